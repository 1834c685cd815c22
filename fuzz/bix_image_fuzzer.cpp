// The BIX reader on any bytes: it refuses with a message, or accepts an image whose every
// segment lies in the file and in the controller's 64 KiB; such an image downloads in
// transfers that never wrap past 0xFFFF.
#include "devaccess/cardport/usb_download.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vq::cardport;
namespace p = vq::platform;

namespace {

// Answers every transfer and traps on one that leaves the address space.
class CheckingInterface : public p::UsbBackend {
public:
    p::UsbIds ids() const override { return {0x04B4, 0x8613}; }
    p::UsbStatus control(const p::UsbSetup& setup, std::span<uint8_t> data, uint32_t, uint32_t* transferred) override
    {
        if (data.size() > 64 || uint32_t{setup.value} + data.size() > 0x10000)
            __builtin_trap();
        *transferred = static_cast<uint32_t>(data.size());
        return p::UsbStatus::Success;
    }
    p::UsbStatus transfer(uint8_t, std::span<uint8_t>, uint32_t, uint32_t*) override { return p::UsbStatus::Stall; }
    void cancel() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool loaded = [] {
        set_loader_image(true, {4, 0, 0, 0, 0, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 1});
        return true;
    }();
    (void)loaded;
    for (bool dv : {false, true}) {
        BixImage image;
        std::string message;
        uint32_t error = 0;
        const bool ok = parse_bix(std::span<const uint8_t>(data, size), dv, &image, &message, &error);
        if (message.empty() || ok != (error == 0))
            __builtin_trap();
        if (!ok) {
            if (!image.segments.empty() || !image.file.empty())
                __builtin_trap();
            continue;
        }
        if (size > MAX_BIX_FILE || image.segments.empty() || image.bytes > size)
            __builtin_trap();
        for (size_t i = 1; i < image.segments.size(); ++i) {
            const BixSegment& s = image.segments[i];
            if (s.size < 4 || s.size > 4100 || s.offset + s.size > image.bytes || s.address + s.size - 4 > 0x10000)
                __builtin_trap();
        }
        if (!dv) {
            p::UsbDevice device("BirchmontUSB0", std::make_unique<CheckingInterface>());
            if (!download_bix_image(&device, image, true))
                __builtin_trap();
        }
    }
    return 0;
}
