/*
 * Turns values entered in a dialog into a PostScript test job. RunCalibrationTest shows the dialog
 * with the values last accepted for the kind and, on acceptance, has BuildCalibrationJob copy the
 * base file, append a tail holding the values and move the result into the job folder. Failures
 * are logged and end the run; a failed build returns an empty path.
 */
#include "plugins/devices/kestrel/kestrel_calibration.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_init.h"

namespace vq::kestrel {

namespace fs = std::filesystem;
using plugin::DebugPrint;

namespace {

constexpr const char* kUiLibrary = "ui/kestrel_dialogs.so";
constexpr const char* kUiFunction = "KestrelShowTestDialog";

// When set, it is used in place of the dialog from the UI library; null means the library's.
TestDialogFn gDialog = nullptr;

// Cleanup after a failure already logged, so an error here is dropped.
void Remove(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace

fs::path CalibrationFolder(const fs::path& baseFolder)
{
    std::error_code ec;
    fs::path base = fs::absolute(baseFolder, ec);
    if (ec)
        base = baseFolder;
    // The empty last part leaves a separator at the end: "/work" becomes
    // "/work/Usr/DvCalibrationTest/", and the tail passes the folder on in that form.
    return base.lexically_normal() / "Usr" / "DvCalibrationTest" / "";
}

const char* CalibrationTestFileName(int kind)
{
    return kind == KIND_FOCUS ? "DvCalibrationFocusTest.ps" : "DvCalibrationFilterTest.ps";
}

// Parentheses and backslashes would end or alter a PostScript string, so each gets a backslash:
// a(b becomes (a\(b).
std::string PostScriptString(std::string_view text)
{
    std::string out = "(";
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

std::string CalibrationTail(int kind, const TestValues& values, const fs::path& folder)
{
    char numbers[96];
    // The leading newline keeps the tail off the base file's last line.
    std::snprintf(numbers, sizeof numbers, "\n%d %" PRIu64 " %" PRIu64 " %" PRIu64 " ", kind, values.start,
                  values.step, values.count);
    return numbers + PostScriptString(folder.string()) + " DvCalibrationTest\n%%EOF\n";
}

fs::path BuildCalibrationJob(const fs::path& baseFolder, int kind, const TestValues& values)
{
    const fs::path folder = CalibrationFolder(baseFolder);
    const fs::path base = folder / CALIBRATION_BASE_FILE;
    const fs::path test = folder / CalibrationTestFileName(kind);
    std::error_code ec;
    if (!fs::exists(base, ec))
        DebugPrint(3, "Calibration test base file could not be found\r\n");
    fs::copy_file(base, test, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        DebugPrint(3, "Failed to create calibration test file: error - 0x%lx\r\n", static_cast<long>(ec.value()));
        return {};
    }
    if (!fs::exists(test, ec)) {
        DebugPrint(3, "Calibration test file could not be found\r\n");
        return {};
    }
    {
        std::ofstream out(test, std::ios::binary | std::ios::app);
        if (out)
            out << CalibrationTail(kind, values, folder);
        // Flushing before the check brings out write errors that buffering would hide.
        out.flush();
        if (!out) {
            DebugPrint(3, "Failed to open calibration test file for configuration\r\n");
            Remove(test);
            return {};
        }
    }
    const fs::path jobs = folder / CALIBRATION_JOB_FOLDER;
    const fs::path job = jobs / test.filename();
    fs::create_directories(jobs, ec);
    // The move comes last, so the job folder receives only a completed file.
    if (!ec)
        fs::rename(test, job, ec);
    if (ec) {
        DebugPrint(3, "Failed to move calibration test file: error - 0x%lx\r\n", static_cast<long>(ec.value()));
        Remove(test);
        return {};
    }
    return job;
}

TestValues& LastTestValues(int kind)
{
    static std::array<TestValues, 2> values = {FirstTestValues(KIND_BASE_INTENSITY), FirstTestValues(KIND_FOCUS)};
    return values[kind == KIND_FOCUS ? 1 : 0];
}

void SetTestDialog(TestDialogFn dialog)
{
    gDialog = dialog;
}

void RunCalibrationTest(plugin::PluginContext* context, int kind)
{
    TestDialogFn dialog = gDialog;
    if (!dialog) {
        // Looked up once and kept, even when the result is null.
        static const auto ui = reinterpret_cast<TestDialogFn>(plugin::PluginLibraryFunction(kUiLibrary, kUiFunction));
        dialog = ui;
    }
    // The dialog edits a copy, so cancelling leaves the remembered values alone.
    TestValues values = LastTestValues(kind);
    const int answer = dialog ? dialog(kind, &values) : -1;
    if (answer < 0) {
        DebugPrint(3, "Failed to display configuration dialog box: error - 0x%lx\r\n", static_cast<long>(-answer));
        return;
    }
    if (answer != 1)
        return;
    // Stored before the build, so the values are kept even if it fails.
    LastTestValues(kind) = values;
    BuildCalibrationJob(context && context->baseFolder ? context->baseFolder : ".", kind, values);
}

}  // namespace vq::kestrel
