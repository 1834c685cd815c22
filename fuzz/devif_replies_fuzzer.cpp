// Device replies are outside data: the bytes a recorder answers to inquiries and mode
// senses, and the bytes a card answers as statuses and frames, go through what the tools
// make of them — scsiprobe's and enginereport's fields, drumwatch's status record and
// remaining media, the card's frames and device type, the sense packing — which must read
// only what came back, whatever its length.
#include "platform/device.h"
#include "platform/registry.h"
#include "tools/devif/card_port.h"
#include "tools/devif/recorder_port.h"
#include "tools/drumwatch/drum_service.h"
#include "tools/enginereport/engine_watch.h"
#include "tools/scsiprobe/recorder_watch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace p = vq::platform;

std::vector<uint8_t> g_data;
size_t g_next = 0;

// The next reply: a length byte, then that many bytes (fewer when the input ends).
std::vector<uint8_t> next_reply()
{
    if (g_next >= g_data.size())
        return {};
    const size_t stated = g_data[g_next];
    ++g_next;
    const size_t n = std::min(stated, g_data.size() - g_next);
    std::vector<uint8_t> reply(g_data.begin() + static_cast<std::ptrdiff_t>(g_next),
                               g_data.begin() + static_cast<std::ptrdiff_t>(g_next + n));
    g_next += n;
    return reply;
}

// A device answering every read with the next reply, cut to the caller's buffer.
struct ReplyDevice : p::DeviceBackend {
    uint32_t control(uint32_t, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t* returned) override
    {
        const auto reply = next_reply();
        if (reply.empty() && !out.empty())
            return 0x20E0;  // no answer
        const size_t n = std::min(reply.size(), out.size());
        if (n)
            std::memcpy(out.data(), reply.data(), n);
        *returned = static_cast<uint32_t>(n);
        return 0;
    }
    uint32_t write(std::span<const uint8_t>) override { return 0; }
};

void set_up()
{
    char dir[] = "/tmp/vq-fuzz-devif-XXXXXX";
    if (!::mkdtemp(dir))
        std::abort();
    ::setenv("VQ_REGISTRY", (std::string(dir) + "/registry.db").c_str(), 1);
    ::setenv("VQ_DATA_ROOT", dir, 1);
    p::register_device_backend("replies", {[](const p::DeviceConfig&, std::string*) {
                                               return std::unique_ptr<p::DeviceBackend>(new ReplyDevice);
                                           },
                                           false});
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_LOCAL_MACHINE, p::DEVICES_KEY, p::KEY_ALL_ACCESS, &key) != 0)
        std::abort();
    static const char backend[] = "replies";
    p::reg_set_value(key, "Backend", p::REG_SZ, backend, sizeof backend);
    p::reg_close_key(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    g_data.assign(data, data + size);
    g_next = 0;

    vq::devif::CardFrame frame;
    size_t used = 0;
    std::string error;
    if (vq::devif::parse_frame({data, size}, &frame, &used, &error)) {
        vq::devif::DeviceType type;
        vq::devif::decode_device_type(frame, &type, &error);
    }
    uint32_t packed = 0;
    vq::devif::pack_sense({data, size}, &packed);

    {
        vq::scsiprobe::ProbeWatch probe("DorvaneScsiPrinter0", 1, 1);
        vq::enginereport::EngineWatch engine("DorvaneScsiPrinter1", 1, 2, vq::enginereport::EngineTexts{});
        bool copies = false;
        probe.start(&copies);
        engine.start(&copies);
        for (int i = 0; i < 3; ++i) {
            probe.tick();
            engine.tick();
        }
    }
    vq::drumwatch::check_remaining_media();
    if (auto card = vq::devif::CardPort::open("BirchmontSB0", nullptr)) {
        vq::devif::DeviceType type;
        card->device_type(&type, &error);
        card->read_frame(&frame, &error);
    }
    return 0;
}
