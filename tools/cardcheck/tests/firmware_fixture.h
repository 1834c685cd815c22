// Firmware files for the download tests: S-records built record by record (each with its
// count and checksum), written into the test's folder.
#pragma once

#include "tools/cardcheck/firmware_download_hooks.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vq::cardcheck::test {

// One record: type 0-9, the address in the type's width, the data; CR LF after it.
inline std::string srec(int type, uint32_t address, const std::vector<uint8_t>& data)
{
    static const int widths[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int width = widths[type];
    std::vector<uint8_t> bytes{static_cast<uint8_t>(width + data.size() + 1)};
    for (int i = width - 1; i >= 0; --i)
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

// A header, `records` data records of `size` bytes each, and the end record.
inline std::string srec_file(int records, size_t size = 16)
{
    std::string text = srec(0, 0, {'f', 'w'});
    for (int r = 0; r < records; ++r) {
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(r * 7 + i);
        text += srec(1, static_cast<uint32_t>(r * size), data);
    }
    return text + srec(9, 0, {});
}

inline std::filesystem::path write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string without_lf(std::string text)
{
    std::erase(text, '\n');
    return text;
}

// Hooks that keep what a download told.
struct HookLog {
    std::vector<std::string> lines, errors, boxes;
    std::vector<std::pair<int, int>> progress;
    int done = 0;

    FirmwareDownloadHooks hooks()
    {
        FirmwareDownloadHooks h;
        h.log = [this](const std::string& l) { lines.push_back(l); };
        h.log_error = [this](const std::string& l) {
            errors.push_back(l);
            lines.push_back(l);
        };
        h.message_box = [this](const std::string& t) { boxes.push_back(t); };
        h.progress = [this](int pos, int range) { progress.emplace_back(pos, range); };
        h.progress_done = [this] { ++done; };
        return h;
    }
};

}  // namespace vq::cardcheck::test
