// What a firmware download tells its caller: log lines, the file-error box, progress, and
// whether the user asked it to stop. The downloads run off the user-interface thread, so
// every hook must be safe to call from the download's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vq::cardcheck {

struct FirmwareDownloadHooks {
    std::function<void(const std::string& line)> log;        // one line, without its end
    std::function<void(const std::string& line)> log_error;  // refusals; `log` when unset
    std::function<void(const std::string& text)> message_box;
    std::function<void(int pos, int range)> progress;  // (0, range) when the dialog opens
    std::function<void()> progress_done;
    std::function<bool()> aborted;

    void line(const std::string& text) const;
    void error(const std::string& text) const;
    void box(const std::string& text) const;
};

// The whole file, or false with errno's value in *error.
bool read_firmware_file(const std::string& path, std::vector<uint8_t>* bytes, int* error);

// The file-error box's text.
std::string file_error_text(const std::string& path, int error);

// The line that refuses a file with broken S-records before anything is sent.
std::string srecord_refusal(const std::string& reason);

}  // namespace vq::cardcheck
