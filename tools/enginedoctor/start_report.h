// The report enginedoctor's document writes at start: its version, the system, the SCSI
// recorders it can open (each with its identity, read through `CEnginePrinter`) and the
// single-board interface cards, then the separator. What it finds decides which menu
// entries are enabled.
#pragma once

#include "tools/cardcheck/system_report.h"
#include "tools/enginedoctor/engine_diag_doc.h"

#include <chrono>
#include <functional>
#include <string>

namespace vq::enginedoctor {

inline constexpr const char* PROGRAM_VERSION = "enginedoctor version 3.5";
inline constexpr int MAX_RECORDERS = 8;

struct StartOptions {
    std::string program_path;  // the running program's file (its version note)
    std::chrono::milliseconds console_wait{250};
    std::function<void(const std::string&)> message_box;
};

// The single-board card walk's texts in enginedoctor's words.
extern const cardcheck::SingleBoardTexts ENGINE_SB_TEXTS;

// "<system>, version <major>.<minor>, build <n>" of a kernel release such as "6.1.0-18-amd64";
// empty when the release cannot be read.
std::string system_version_line(const std::string& system, const std::string& release);

void run_start_report(CEngineDiagDoc& doc, const StartOptions& options);

}  // namespace vq::enginedoctor
