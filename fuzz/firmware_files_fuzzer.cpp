// Firmware files and their names are outside data: the S-record checks must judge any bytes
// without reading past them and pass only files whose every line is a record; the store
// comes from any name; the monitor's state from any console answer.
#include "tools/cardcheck/interface_firmware_download.h"
#include "tools/cardcheck/recorder_firmware_download.h"
#include "tools/cardcheck/srecord_file.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::cardcheck;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    if (check_srecords(text, &reason)) {
        if (!reason.empty() || text.find('S') == std::string_view::npos)
            std::abort();
        // Every line that is not blank is a record.
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
            if (end > at && text[at] != 'S')
                std::abort();
            at = end + 1;
        }
    } else if (reason.empty()) {
        std::abort();
    }

    // The first line as a file name.
    const std::string_view name = text.substr(0, std::min(text.find('\n'), text.size()));
    const int store = firmware_store(name);
    if (store != -1 && store != STORE_APPLICATION && store != STORE_BOOT && store != STORE_DIAGNOSTIC)
        std::abort();
    is_srecord_name(name);
    if (size >= 4) {
        const uint32_t n = data[1] | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16);
        const auto cdb = write_buffer_cdb(store < 0 ? STORE_APPLICATION : store, n, n, data[0] & 1);
        if (cdb[0] != 0x3B || cdb[1] != 0x05 || ((cdb[2] & 0xC0) == 0xC0) != bool(data[0] & 1))
            std::abort();
    }
    monitor_state(text);
    return 0;
}
