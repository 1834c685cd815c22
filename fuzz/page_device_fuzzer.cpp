// Page-device requests as the interpreter hands them over (a value-tree text read into
// an entry list) through the check and the installation, against a device whose limits
// come from the first bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/psvalue/ps_value_tree.h"
#include "shell/interp/page_device.h"
#include "shell/interp/psi_memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::shell;
    if (size < 8)
        return 0;
    CPageDeviceSetup setup;
    setup.record.ColorType = data[0] % 8;
    setup.record.ColorBits[0] = data[1] == 0xFA ? -6 : data[1] % 33;
    setup.caps.configured = data[2] & 1;
    setup.caps.unlimited = data[2] & 2;
    setup.caps.setupOverridesJob = data[2] & 4;
    setup.caps.pairing = data[2] & 8 ? 2 : 0;
    setup.caps.maxMediaWidth = data[3];
    setup.caps.maxMediaLength = data[4];
    setup.caps.bandBudget = 1 + data[5] * 4096;
    setup.caps.xCount = setup.caps.yCount = 3;
    const int32_t list[3] = {1200, -2000, 2540};
    std::memcpy(setup.caps.xResolutions, list, sizeof list);
    std::memcpy(setup.caps.yResolutions, list, sizeof list);
    setup.loadingFlag = data[6] & 1;
    setup.ignoreNegative = data[6] & 2;
    const int mode = data[7] % 3;

    const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
    CPSValueTree request(text.c_str());
    DeviceParams params = DefaultDeviceParams();
    setup.SetPageDevice(&params, request.GetRoot(), 0);
    setup.SetPageDevice(&params, request.GetRoot(), mode == 0 ? 2 : mode);
    return 0;
}
