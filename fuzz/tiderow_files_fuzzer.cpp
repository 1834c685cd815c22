// The readers of the files tiderow takes from outside fed arbitrary bytes:
// "VirtualMagazine.ini", "Shell.cfg", the Active queue's "Queue.Lst" and "DeviceBackup".
// The first byte picks the reader; the magazine names must fit list 6 and the readers
// must answer without reading past what they were given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugins/devices/tiderow/tiderow_files.h"
#include "plugins/devices/tiderow/tiderow_settings.h"
#include "plugins/framework/shell_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::plugin;
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        const auto names = vq::tiderow::ParseMagazineText(text);
        if (names.size() > vq::tiderow::MAX_MAGAZINES)
            std::abort();
        for (const std::string& name : names)
            if (name.empty() || name.size() > vq::tiderow::MAGAZINE_LINE_MAX)
                std::abort();
        vq::tiderow::SetMagazineNames(names);
        break;
    }
    case 1: {
        const std::filesystem::path folder = PageBufferFolderFrom(&text, "", "/program");
        if (folder.empty())
            std::abort();
        break;
    }
    case 2: {
        QueueListDevices devices;
        if (NextPageDeviceIn(text, &devices) == ShellFileRead::Ok &&
            (devices.next.empty() || devices.next.size() > SHELL_FILE_LINE_MAX))
            std::abort();
        break;
    }
    default: {
        std::string value;
        const std::string_view device = std::string_view(text).substr(0, text.find('\n'));
        (void)DeviceSettingIn(text, device.substr(0, 32), "VovaVirtualSelection", &value);
        break;
    }
    }
    return 0;
}
