// kestrel's calibration test jobs: the base file of "Usr/DvCalibrationTest/" below the
// base folder copied to the kind's test file, the test's line and "%%EOF" appended, and
// the file moved into "DvCalibrationJob/" there, a job an operator sends like any other.
// The values come from the kind's dialog, which the ui library shows on the GUI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "plugins/devices/kestrel/calibration_values.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::kestrel {

inline constexpr const char* CALIBRATION_BASE_FILE = "DvCalibrationTestBase.ps";
inline constexpr const char* CALIBRATION_JOB_FOLDER = "DvCalibrationJob";

// "<base>/Usr/DvCalibrationTest/", absolute.
std::filesystem::path CalibrationFolder(const std::filesystem::path& baseFolder);
// "DvCalibrationFilterTest.ps" or "DvCalibrationFocusTest.ps".
const char* CalibrationTestFileName(int kind);
// `text` as a PostScript string literal, parentheses included.
std::string PostScriptString(std::string_view text);
// "\n<kind> <start> <step> <count> (<folder>) DvCalibrationTest\n%%EOF\n".
std::string CalibrationTail(int kind, const TestValues& values, const std::filesystem::path& folder);
// Builds the job: its path in the job folder, or empty after logging why not.
std::filesystem::path BuildCalibrationJob(const std::filesystem::path& baseFolder, int kind,
                                          const TestValues& values);

// The values last accepted for a kind, for the process's life.
TestValues& LastTestValues(int kind);
// Shows a kind's dialog over `values`: 1 OK (values set), 2 cancelled, negative when it
// cannot be shown.
using TestDialogFn = int (*)(int kind, TestValues* values);
// The dialog to use; null: the ui library, loaded when first needed.
void SetTestDialog(TestDialogFn dialog);
// Menu 4 and 5: the dialog, then on OK the job.
void RunCalibrationTest(plugin::PluginContext* context, int kind);

}  // namespace vq::kestrel
