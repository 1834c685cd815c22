// What SCSI recorders answer the SCSI modules, as their decoders read it: the first byte
// picks the module and the page (wherry's vendor page or one of its mode pages 0x21 to 0x26;
// from 0xF0 on dinghy's scanner status or supply cassette page; below that with its top bit
// set, mizzen's status, parameter or exposure pages and its sense), the rest is the page, at
// most the buffer the module reads it into.
#include "plugins/devices/dinghy/dinghy_media.h"
#include "plugins/devices/dinghy/dinghy_status.h"
#include "plugins/devices/mizzen/mizzen_errors.h"
#include "plugins/devices/mizzen/mizzen_pages.h"
#include "plugins/devices/wherry/wherry_pages.h"
#include "plugins/framework/device_module.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vq::wherry;

// dinghy's decoders reach the framework, which asks the linked module (wherry's) for itself.
[[maybe_unused]] static const vq::plugin::DeviceModule& kModule = vq::plugin::ThisDeviceModule();

namespace {

void MizzenPage(uint8_t selector, const uint8_t* data, size_t size)
{
    namespace mz = vq::mizzen;
    const size_t limits[] = {mz::STATUS_PAGE0_SIZE, mz::STATUS_PAGE1_SIZE, mz::PORT_INFO_SIZE,
                             mz::MACHINE_CAPS_SIZE, mz::EXPOSURE_PAGE_SIZE};
    const size_t kind = selector % 6;
    const std::vector<uint8_t> page(data, data + std::min(size, kind < 5 ? limits[kind] : size_t{4}));
    switch (kind) {
    case 0: {
        mz::EngineStatus status;
        if (mz::ReadEngineStatus(page, &status) && page.size() < 19)
            __builtin_trap();
        break;
    }
    case 1: {
        uint32_t code = 0;
        mz::ReadErrorCode(page, &code);
        if (mz::RecorderErrorRow(code) > 0x11)
            __builtin_trap();
        break;
    }
    case 2: {
        mz::PortInfo port;
        mz::ReadPortInfo(page, &port);
        break;
    }
    case 3: {
        mz::MachineCaps caps;
        mz::ReadMachineCaps(page, &caps);
        break;
    }
    case 4: {
        // The exposure page read back, with the page's resolutions taken from it.
        if (page.size() < 4)
            break;
        const int32_t x = (page[0] << 8) | page[1], y = (page[2] << 8) | page[3];
        const mz::ParameterCheck check = mz::CheckParameters(x, y, page[0], page[1] & 1);
        const size_t slot = mz::ExposureSlot(x, y, page[1] & 1, check.halfY);
        if (slot < mz::FIRST_EXPOSURE_SLOT || slot >= mz::EXPOSURE_PAGE_SIZE)
            __builtin_trap();
        break;
    }
    default: {
        // A command's error as cdbport gives it (sense key, ASC, ASCQ), reported as class 23.
        uint32_t number = 0;
        for (const uint8_t b : page)
            number = number << 8 | b;
        mz::SenseWords sense;
        if (mz::SenseOf(number, &sense) && sense.key != ((number >> 8) & 0xFF))
            __builtin_trap();
        if (mz::ImagesetterStatus(number, page.empty() ? 1 : page[0] % 4 + 1) == 0)
            __builtin_trap();
        break;
    }
    }
}

}  // namespace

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
    if (data[0] & 0x80) {
        MizzenPage(data[0], data + 1, size - 1);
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
