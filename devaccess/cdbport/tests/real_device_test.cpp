// A recorder on a real sg node, when the registry store's device map names one
// (DorvaneScsiPrinter<n> with Backend "sg"); skipped otherwise, as in CI.
#include "devaccess/cdbport/cdbport.h"
#include "platform/device.h"
#include "platform/scsi_generic.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::cdbport::test {
namespace {

namespace p = vq::platform;
namespace d = vq::devaccess;

void log_nothing(const char*) {}

// Takes the first of units 0 to 7 whose Backend is "sg" and only asks it questions: no page is
// started, so nothing is imaged.
TEST(RealRecorder, AnswersInquiryAndTestUnitReady)
{
    std::string name;
    for (int n = 0; n < 8 && name.empty(); ++n) {
        p::DeviceConfig config;
        const std::string candidate = "DorvaneScsiPrinter" + std::to_string(n);
        if (p::read_device_config(candidate, &config, nullptr) && config.backend == "sg")
            name = candidate;
    }
    if (name.empty())
        GTEST_SKIP() << "no DorvaneScsiPrinter<n> with Backend \"sg\" in the device map";
    InitDll32("cdbport.so", log_nothing, 0);
    vq::plugin::PageRecord record{};
    d::PageImageParams params{};
    params.paramsVersion = d::PARAMS_VERSION;
    // std::string::copy writes no terminator. The zeroed params and the one byte held back keep
    // deviceName terminated, even for a name that is cut.
    name.copy(params.deviceName, sizeof params.deviceName - 1);
    PluginContext ctx{};
    ctx.pluginSlot = &params;
    ctx.pageRecord = &record;
    ASSERT_EQ(BIFOpen(&ctx), 0) << name;
    uint8_t inquiry[96] = {};
    InquiryRequest request{0, 0, inquiry, sizeof inquiry};
    EXPECT_EQ(GetInquiryPage(&ctx, &request), 0);
    const int32_t ready = IssueScsiClassIoctl(&ctx, p::SCSI_IOCTL_TEST_UNIT_READY);
    // A sense is packed as key, code and qualifier, one byte each, as in 0x020401. The key has
    // only four bits, so bits 20 to 23 are clear in a sense, whereas a result such as -1 fails the
    // check.
    EXPECT_TRUE(ready == 0 || (ready & 0xF00000) == 0) << "ready, or a sense the recorder gave: " << std::hex << ready;
    BIFClose(&ctx);
    UnloadDll32();
}

}  // namespace
}  // namespace vq::cdbport::test
