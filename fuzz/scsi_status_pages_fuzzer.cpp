// What SCSI recorders answer the SCSI modules, as their decoders read it: the first byte
// picks the page (wherry's vendor page or one of its mode pages 0x21 to 0x26; from 0xF0 on
// dinghy's scanner status or supply cassette page), the rest is the page, at most the buffer
// the module reads it into.
#include "plugins/devices/dinghy/dinghy_media.h"
#include "plugins/devices/dinghy/dinghy_status.h"
#include "plugins/devices/wherry/wherry_pages.h"
#include "plugins/framework/device_module.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vq::wherry;

// dinghy's decoders reach the framework, which asks the linked module (wherry's) for itself.
[[maybe_unused]] static const vq::plugin::DeviceModule& kModule = vq::plugin::ThisDeviceModule();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] >= 0xF0) {
        // dinghy reads both pages into a 1024-byte buffer.
        const std::vector<uint8_t> page(data + 1, data + 1 + std::min<size_t>(size - 1, 1024));
        if (data[0] & 1) {
            vq::dinghy::SupplyLeftTenths(page);
        } else {
            static const char* const kTypes[] = {"dinghy 2000", "dinghy 4000", "dinghy 8000", "dinghy 8200", nullptr};
            for (const char* type : kTypes)
                vq::dinghy::CheckScannerStatus(page, type);
        }
        return 0;
    }
    // A copy of exactly the page's length: a read past it is caught.
    const size_t limit = data[0] % 6 == 0 ? VENDOR_PAGE_SIZE : MODE_PAGE_SIZE;
    const std::vector<uint8_t> page(data + 1, data + 1 + std::min(size - 1, limit));
    switch (data[0] % 6) {
    case 0: {
        VendorData vendor;
        std::copy(page.begin(), page.end(), vendor.c0.begin());
        if (FirmwareVersions(vendor).size() > 40)
            __builtin_trap();
        PunchInstalled(vendor);
        break;
    }
    case 1: {
        HdCondition hd;
        if (ReadHdCondition(page, &hd) && (hd.disks > 255 || hd.imagesLeft > 255))
            __builtin_trap();
        break;
    }
    case 2: {
        InitialSetup setup;
        ReadInitialSetup(page, &setup);
        break;
    }
    case 3: {
        PunchParameters punch;
        ReadPunchParameters(page, &punch);
        break;
    }
    default: {
        // The material and output pages feed the dimension check.
        MaterialParameters material;
        OutputParameters output;
        const bool readMaterial = ReadMaterialParameters(page, &material);
        ReadOutputParameters(page, &output);
        if (!readMaterial)
            break;
        DimensionCheck check;
        check.xResolution = check.yResolution = 3000;
        check.pw = page.size() * 100;
        check.ph = page.size() * 1000;
        check.burnout = page[0] % 2 ? 35 : 0;
        check.cutlineCode = page[1] % 3;
        check.ripEdges = 65535;
        check.cutlineLength = 990;
        const DimensionResult r = CheckDimensions(check, material, output);
        if (r.error != 0 && r.error != 0x600001 && r.error != 0x600002)
            __builtin_trap();
        MaterialName(page[10]);
        break;
    }
    }
    return 0;
}
