// psrun: runs PostScript files through the real interpreter host, one job per file, and
// prints what comes back: the jobs' output as it is, log lines as "[log] ...", extension
// calls as "[ext] ..." and interrupts as "[interrupt] ...". Exit code 0 when no job
// failed (refused, aborted or ended by a PostScript error).
//
// It runs the interpreter module, its engine and "sys/" from a copy of its own folder, on a
// disk in a temporary folder unless one is given.
//
// usage: psrun [--disk FOLDER] file.ps...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/cpsi_filter.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"

using namespace vq::shell;
namespace fs = std::filesystem;

namespace {

class Printer : public CPSIExtHandler {
public:
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply, uint32_t& length) override
    {
        std::string value;
        CPSValueTree::Write(value, argument, 0);
        Print("[ext] " + std::string(context.name) + " " + value + "\n");
        if (std::strcmp(context.name, "shellstart") != 0 && std::strcmp(context.name, "shellstop") != 0)
            return PSI_NOT_HANDLED;
        SetReply(reply, length, "/ok null");
        return PSI_HANDLED;
    }
    void OnOutput(const char* text, uint32_t length) override
    {
        if (!text)
            return;
        const std::string chunk(text, length);
        Print(chunk);
        std::lock_guard guard(lock_);
        jobOutput_ += chunk;
    }
    void OnLogMessage(const char* text, uint32_t length) override { Print("[log] " + std::string(text, length)); }
    void OnInterrupt(const char* text, uint32_t length) override
    {
        Print("[interrupt] " + std::string(text, length) + "\n");
    }
    void OnAbort() override
    {
        std::lock_guard guard(lock_);
        aborted_ = true;
    }

    // Whether the job since the last call failed.
    bool TakeFailure()
    {
        std::lock_guard guard(lock_);
        const bool failed = aborted_ || jobOutput_.find("%%[ Error:") != std::string::npos;
        aborted_ = false;
        jobOutput_.clear();
        return failed;
    }

private:
    void Print(const std::string& text)
    {
        std::lock_guard guard(lock_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    std::mutex lock_;
    std::string jobOutput_;
    bool aborted_ = false;
};

// The module, its engine and its resources, copied from the program's folder.
bool CopyProgram(const fs::path& to)
{
    const fs::path from = vq::platform::program_folder();
    std::error_code ec;
    fs::create_directories(to, ec);
    fs::copy_file(from / CPSIEntryTable::kLibraryName, to / CPSIEntryTable::kLibraryName, ec);
    if (!ec)
        fs::copy_file(from / "psengine", to / "psengine", ec);
    if (!ec)
        fs::copy(from / "sys", to / "sys", fs::copy_options::recursive, ec);
    if (ec)
        std::fprintf(stderr, "psrun: cannot copy the interpreter from %s: %s\n", from.c_str(), ec.message().c_str());
    return !ec;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path disk;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--disk") == 0 && i + 1 < argc)
            disk = argv[++i];
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: psrun [--disk FOLDER] file.ps...\n");
            return 2;
        } else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: psrun [--disk FOLDER] file.ps...\n");
        return 2;
    }
    for (std::string& file : files)
        file = fs::absolute(file).string();

    std::error_code ec;
    const fs::path scratch = fs::temp_directory_path(ec) / ("psrun-" + std::to_string(getpid()));
    if (!CopyProgram(scratch / "program"))
        return 1;
    if (disk.empty())
        disk = scratch / "disk";
    fs::create_directories(disk, ec);
    disk = fs::absolute(disk);
    setenv("VQ_DATA_ROOT", disk.c_str(), 1);
    SetInterpreterModuleFolder(scratch / "program");

    int failed = 0;
    Printer printer;
    // The output device answers the device operators; without a plug-in device it outputs
    // no page.
    CPSIOutputDevice device;
    device.SetLogSink([&printer](const std::string& line) { printer.OnLogMessage(line.data(), line.size()); });
    auto* host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
    if (!host) {
        std::fprintf(stderr, "psrun: the interpreter cannot be loaded\n");
        failed = 1;
    } else {
        host->AddHandler(&printer);
        host->SetWorkingDirectory(disk);
        if (!host->StartInterpreter({&device, 64u << 20}, nullptr, nullptr)) {
            std::fprintf(stderr, "psrun: the interpreter did not start\n");
            failed = 1;
        } else {
            printer.TakeFailure();
            uint32_t number = 0;
            for (const std::string& file : files) {
                std::printf("[job] %s\n", file.c_str());
                std::fflush(stdout);
                host->BeginJob(++number);
                bool ok = host->StartJobInit("", fs::path(file).stem().c_str()) == 1;
                ok = ok && host->SubmitFile(file.c_str()) == 1;
                ok = host->WriteJobData(nullptr, 0) == 1 && ok;
                host->EndJob();
                if (printer.TakeFailure() || !ok) {
                    std::printf("[failed] %s\n", file.c_str());
                    ++failed;
                }
            }
            host->RequestShutdown();
        }
        host->StopInterpreter();
        host->RemoveHandler(&printer);
        CPSIHost::ReleaseInstance();
    }
    CPSIEntryTable::Finalize(1);
    fs::remove_all(scratch, ec);
    std::fflush(stdout);
    return failed ? 1 : 0;
}
