// The output engine on real components: a configuration database committed through a
// session over a plug-in folder of its own (copies of the harness's scripted plug-in, one
// of them named as the system's own device plug-ins, or the null recorder), stored page
// files, and an owner window whose loop runs on the test's thread, collects the posted
// notices and answers the frame's output-disabled requests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/config_db_session.h"
#include "shell/output/page.h"
#include "shell/output/plugin_output_cmd_handler.h"
#include "test_pages.h"

namespace vq::shell::test {

namespace fs = std::filesystem;

// The owner window of the engine.
class EngineFrame : public platform::ThreadMessageLoop {
public:
    struct Notice {
        uint32_t code = 0;
        uint32_t high = 0;
        intptr_t lparam = 0;
    };

    EngineFrame();
    // Handles what is queued until a notice of that code arrives, which is taken with
    // those before it; false after 30 seconds.
    bool WaitFor(uint32_t code, Notice* notice = nullptr);
    // Handles what is queued now; the notices seen so far, taken.
    std::vector<Notice> Drain();

    int disabled = 0;
    int disableRequests = 0;
    std::vector<Notice> notices;
    platform::MessageTarget target;
};

// The recorder plug-ins' script: a roll-fed device type with the job header's settings
// keys and a plug-in menu of three items around a separator.
inline constexpr const char* kRecorderScript =
    "guid 00112233445566778899aabbccddeeff\n"
    "device Recorder kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 cassettes=1\n"
    "supports 42 43 48\n"
    "item 8 /QZXHostJobID 0 64\n"
    "item 8 /QZXMajorDevice 64 64\n"
    "item 8 /QZXMinorDevice 128 32\n"
    "item 8 /QZXStem 160 128\n"
    "settings 288\n"
    "defaulttext 160 out/%f.dat\n"
    "menu 0 1 Clean heads\n"
    "menu 1 0 -\n"
    "menu 2 1 Calibrate\n"
    "menu 3 1 Eject\n";

struct RigOptions {
    std::string recorderRules;  // added to the recorder's script
    std::string ownRules;       // added to the own device plug-in's script
    bool nullRecorder = false;  // the null recorder instead of the scripted plug-ins
    bool session = true;        // without: the engine has no database
};

// One engine on a plug-in folder, a database and a page folder of its own. Devices:
// "Imager" and "Other" on the recorder, "Own" on the own device plug-in ("krtdev..."),
// each with setups "PSet  1".."PSet  3" at X resolutions 2400, 400, 2400 (with the null
// recorder: "Imager" only).
class EngineRig {
public:
    EngineRig(const fs::path& root, const RigOptions& options = {});
    ~EngineRig();

    // A G4 fax page file in the page folder, made a page for that device and setup.
    std::unique_ptr<Page> MakePage(const std::string& fileName, const std::string& device = "Imager",
                                   const std::string& setup = "", const kz::testing::TestPage* image = nullptr);
    // 370; the engine's result.
    intptr_t StartJob(const std::string& device, const std::string& setup = "", const std::string& name = "Job",
                      uint32_t number = 1);
    // 314 for the page (its output path, or `path` when given); the status answered.
    uint32_t Output(Page& page, std::string* text = nullptr, const std::string* path = nullptr);
    // Waits for the device's 369 and hands it to the engine with the retry flag.
    bool PassEndPage(int retryAllowed);
    // Waits for the engine's 316, then 313; the job status.
    JobStatusRecord CloseWhenDone();
    // A page through 314, 369, 316 and 313.
    JobStatusRecord Image(Page& page, int retryAllowed = 1);
    // 309 until none is left: the texts, each joined from its pieces.
    std::vector<std::string> Messages();
    // The job-status log lines among the texts: "<name>\t<kind>".
    static std::vector<std::string> LogLines(const std::vector<std::string>& messages);
    harness::CAPluginDevice* Device() const { return engine->GetDevice(); }

    fs::path folder;
    fs::path plugins;
    fs::path pages;
    CConfigDBSession* session = nullptr;
    EngineFrame frame;
    std::unique_ptr<PluginOutputCmdHandler> engine;
    std::unique_ptr<harness::test::PluginProbe> probe;
    std::unique_ptr<harness::test::PluginProbe> ownProbe;
};

}  // namespace vq::shell::test
