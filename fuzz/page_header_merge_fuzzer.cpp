// The plug-in device's page set-up, header merge, product-line options, media booking
// and band sizing on any page record and any stored configuration: the input gives the
// page record's bytes, the device's capability words, its feed, cut and media settings,
// a cassette, and a setup with its own page record, as a damaged page file or registry
// could. The device runs on the null recorder, loaded as a product-line plug-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::harness;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= uint32_t{byte()} << (8 * i);
        return w;
    }
    float real()
    {
        const uint32_t w = word();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    void fill(void* target, size_t n)
    {
        auto* out = static_cast<uint8_t*>(target);
        for (size_t i = 0; i < n; ++i)
            out[i] = byte();
    }
    std::string text(size_t most)
    {
        std::string s;
        for (size_t n = byte() % (most + 1); n > 0; --n)
            s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

CAPluginHarness* product_harness()
{
    static CAPluginHarness* harness = [] {
        char pattern[] = "/tmp/vq-fuzz-merge-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (!dir)
            std::abort();
        const fs::path module = fs::path(dir) / "krtdev_null.so";
        fs::copy_file(VQ_NULL_RECORDER, module);
        auto* h = new CAPluginHarness;
        if (!h->Create(module.c_str()) || !h->GetPlugin("Null Recorder"))
            std::abort();
        return h;
    }();
    return harness;
}

void fill_page(Reader& in, CAPageImage& page)
{
    in.fill(&page.GetRecord(), sizeof(vq::plugin::PageRecord));
    page.SetPluginParams(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    CAPluginConfigDB db(product_harness());
    CAImagerConfig* config = db.AddImageDevice("Press", "Null Recorder", "Null Recorder", "a:t1", "Test");
    if (!config)
        std::abort();

    auto& caps = config->Capabilities();
    caps.kindWord = in.word();
    caps.maxWidth = in.real();
    caps.maxLength = in.real();
    caps.deviceFlags[1] = in.word();
    caps.flagWordA = in.word();
    caps.flagWordB = in.word();
    config->disableMM = in.byte() & 1;
    config->disableCM = in.byte() & 1;
    config->takeupOLP = in.byte() & 1;
    config->bufferSize = in.word();
    config->bandSize = in.word();
    config->feedLengthBetweenPage = in.real();
    config->feedPageAdjust = in.real();
    config->feedCutAdjust = in.real();
    config->cutAfterJob = in.byte() & 1;
    config->cutAfterPage = in.byte() & 1;
    config->cutAfterPageCount = in.word();
    config->minimumCut = in.byte() & 1;
    config->minimumCutLength = in.real();
    config->maximumCut = in.byte() & 1;
    config->maximumCutLength = in.real();
    config->feedLengthSinceCut = in.real();
    config->pagesSinceCut = in.word();

    if (CACassette* cassette = config->LookupCassette("Cassette  1")) {
        cassette->width = in.real();
        cassette->height = in.real();
        cassette->length = in.real();
        cassette->thickness = in.real();
        cassette->warnLength = in.real();
        cassette->warning = in.byte() & 1;
    }
    if (in.byte() & 1)
        config->SupplyStation().LoadSlot("Slot A", "Cassette  1");

    CAImagerSetup* setup = config->LookupSetup("", 0);
    setup->overrideJob = in.byte() & 1;
    setup->psetPassThru = in.byte() & 1;
    setup->psetOverride = in.byte() & 1;
    setup->psetNumber = in.word();
    setup->scaleEnable = in.byte() & 1;
    setup->xscaleFactor = in.word();
    setup->yscaleFactor = in.word();
    setup->punchEnable = in.byte() & 1;
    setup->punchDefault = in.byte() & 1;
    setup->punchNum = in.word();
    setup->punchDst1 = in.real();
    setup->punchDst2 = in.real();
    setup->punchDst3 = in.real();
    setup->punchStn1 = in.text(8);
    setup->punchStn2 = in.text(8);
    setup->punchStn3 = in.text(8);
    setup->cassette = (in.byte() & 1) ? "Cassette  1" : in.text(12);
    fill_page(in, setup->page);

    CAPluginDevice device;
    if (!device.Create(&db, "Press", nullptr))
        std::abort();
    CAPageImage page;
    fill_page(in, page);
    const int setupNumber = static_cast<int32_t>(in.word());
    device.SetPageSetup(&page, 0, nullptr, nullptr, setupNumber);
    CABandSize bands;
    CAPluginDevice::ComputeBandSize(page, uint64_t{config->bufferSize} << 20, uint64_t{config->bandSize} << 10,
                                    bands);
    if (device.MergePageHeader(device.DeviceConfig(), device.CurrentSetup(), &page)) {
        device.MapKRTDEVflags();
        device.UpdateMedia(in.byte() & 1);
    }
    return 0;
}
