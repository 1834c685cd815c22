// enginereport's texts by string id: English built in, replaced id by id from a table file
// ("<id><tab><text>" lines, UTF-8; "enginereport.texts" beside the program), which is how
// the Japanese texts come in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vq::enginereport {

// String ids of the texts besides the error rows (which carry their own).
enum TextId : uint16_t {
    TEXT_UNKNOWN = 110,
    TEXT_ON = 163,
    TEXT_OFF = 164,
    TEXT_NOT_INSTALLED = 191,
    TEXT_READY = 300,
    TEXT_TRANSFERRING,
    TEXT_HIGH,
    TEXT_LOW,
    TEXT_UNKNOWN_DPI,
    TEXT_STATUS_LABEL,
    TEXT_MATERIAL_LABEL,
    TEXT_DRYER_LABEL,
    TEXT_REMAINING_LABEL,
    TEXT_WIDTH_LABEL,
    TEXT_PUNCH_LABEL,
};

class EngineTexts {
public:
    // The English texts.
    EngineTexts();
    // Replaces the texts the file names; false with a reason when it cannot be read or a
    // line is not "<id><tab><text>" (the texts read before it stay).
    bool load(const std::filesystem::path& file, std::string* error);
    std::string text(uint16_t id, const std::string& fallback = {}) const;

private:
    std::map<uint16_t, std::string> texts_;
};

}  // namespace vq::enginereport
