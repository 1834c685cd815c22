// CEngineDiagDoc: enginedoctor's document. Its log of plain lines (no channels, no time
// stamps) that every engine operation writes through `EngineLog`, the settings block, and
// what the start report found: the engine type, whether a recorder was found, its product
// revision and ROM 2 version, and the single-board cards.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/report_state.h"
#include "tools/enginedoctor/engine/engine_log.h"
#include "tools/enginedoctor/engine/engine_type.h"
#include "tools/enginedoctor/engine_settings.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::enginedoctor {

using cardcheck::format;

class CEngineDiagDoc : public EngineLog {
public:
    // The settings are read from `settings_file` now and written there by `close()`.
    explicit CEngineDiagDoc(std::filesystem::path settings_file = SETTINGS_FILE);

    // Appends a line (its line ends taken off) and tells the views.
    void AddLine(std::string_view line) override;
    // Takes the last line away (the typed line's echo).
    void RemoveLastLine();
    const std::vector<std::string>& lines() const { return lines_; }
    int count() const { return static_cast<int>(lines_.size()); }
    bool has_line(std::string_view text) const;
    // Every line followed by "\r\n". False with the system's reason.
    bool save(const std::filesystem::path& path, std::string* error) const;
    // Writes the settings; false with the reason.
    bool close(std::string* error);

    // Told after every change of the log.
    std::function<void()> update_views;

    EngineSettings settings;
    EngineType engine_type = ENGINE_SDP_ECO1630;
    bool recorder_found = false;
    int revision = 0;  // product revision level, 0 unknown
    int rom2 = 0;      // ROM 2 version, 0 unknown
    cardcheck::DriverFamily interface_cards{"BirchmontSB"};

private:
    std::filesystem::path settings_file_;
    std::vector<std::string> lines_;
};

}  // namespace vq::enginedoctor
