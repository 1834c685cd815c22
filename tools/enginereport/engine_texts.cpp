/*
 * Keeps one map from string id to text, filled with English first and then overwritten line by
 * line from a table file. Loading stops at the first bad line, and lookups fall back to the
 * caller's text for ids the map lacks.
 */
#include "tools/enginereport/engine_texts.h"

#include <fstream>

namespace vq::enginereport {

EngineTexts::EngineTexts()
    : texts_{{TEXT_UNKNOWN, "unknown"},
             {TEXT_ON, "on"},
             {TEXT_OFF, "off"},
             {TEXT_NOT_INSTALLED, "not installed"},
             {TEXT_READY, "Ready"},
             {TEXT_TRANSFERRING, "Transferring"},
             {TEXT_HIGH, "High"},
             {TEXT_LOW, "Low"},
             {TEXT_UNKNOWN_DPI, "??? dpi"},
             {TEXT_STATUS_LABEL, "Status"},
             {TEXT_MATERIAL_LABEL, "Material"},
             {TEXT_DRYER_LABEL, "Dryer"},
             {TEXT_REMAINING_LABEL, "Remaining"},
             {TEXT_WIDTH_LABEL, "Material Width"},
             {TEXT_PUNCH_LABEL, "Punch"}}
{
}

bool EngineTexts::load(const std::filesystem::path& file, std::string* error)
{
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string();
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Files with CRLF line ends leave a '\r' here, which would end up in the text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        unsigned long id = 0;
        size_t used = 0;
        try {
            id = tab == std::string::npos ? 0 : std::stoul(line.substr(0, tab), &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // The number has to fill the whole field before the tab: "300x" stops at 3 of 4 characters
        // and fails. An empty field gives used and tab both 0, so the test for id 0 catches it.
        if (tab == std::string::npos || used != tab || id == 0 || id > 0xFFFF) {
            *error = file.string() + " line " + std::to_string(number) + ": not \"<id><tab><text>\"";
            return false;
        }
        // A later line for the same id wins. The text may be empty or hold more tabs, and ids
        // outside TextId are stored too.
        texts_[static_cast<uint16_t>(id)] = line.substr(tab + 1);
    }
    return true;
}

std::string EngineTexts::text(uint16_t id, const std::string& fallback) const
{
    const auto it = texts_.find(id);
    return it == texts_.end() ? fallback : it->second;
}

}  // namespace vq::enginereport
