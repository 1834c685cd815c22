// The main road for a device module's tests: a private registry store, data root and
// working folder; pages stored through the harness by sheetbank, read back by the
// harness's readers and imaged through the real module (named by the fixture) and
// cardport onto the simulated card; films read back with libtiff.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "harness/plugin.h"
#include "harness/plugin_harness.h"
#include "platform/sync.h"
#include "test_pages.h"

namespace vq::devtest {

namespace fs = std::filesystem;

class RoadNotices : public harness::CAPluginMonitor {
public:
    long OnError(uint16_t code, const char* text) override;
    long OnLogMessage(const char* text) override;
    long OnUIMessage(const char* text, int) override;
    long OnEndPage(uint16_t status) override;
    long OnSelect(const char*, const char*, const char*) override { return 0; }
    long OnStartPage(const char*, const char*, unsigned long, const char*) override { return 0; }
    long OnProgress(const harness::ImagingProgress*) override { return 0; }
    long OnMediaEvent(const harness::MediaEvent*) override { return 0; }
    long OnEndJob(uint16_t) override { return 0; }
    long OnDeselect() override { return 0; }
    long AddRef() override { return 1; }
    long Release() override { return 1; }

    std::mutex mutex;
    std::vector<uint16_t> errors;
    std::vector<uint16_t> statuses;
    std::string texts;
    std::string errorTexts;  // what the operator is told of each error, a line each
    platform::Event pageEnded{true, false};
};

// A page for the recorder: its file, the file's kind and the page record's additions.
struct RoadPage {
    int type = 0;  // PAGE_FILE_*
    fs::path path;
    int leftMargin = 0, topMargin = 0, preFeed = 0, postFeed = 0, bottomMargin = 0;
    std::string jobName = {};  // empty: the reader's own
    int cutAfterPage = 0;
};

// A film the simulated recorder wrote: 1 = black rows and the sidecar's lines.
struct Film {
    fs::path path;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows;
    std::string sidecar;
};

class RoadFixture : public ::testing::Test {
protected:
    explicit RoadFixture(std::string moduleName = "halyard") : module(std::move(moduleName)) {}
    void SetUp() override;
    void TearDown() override;

    // A value of a device's key in the registry store ("" for the Devices key).
    void SetDevice(const std::string& device, const std::string& name, const std::string& value);
    // Sets the simulated card up: "pair" (Birchmont0 with pers0) or "pci" (BirchmontSB0).
    void UseCard(const std::string& card, const std::string& model, const std::string& faults = "");
    // The settings file: `text`, then the module's section with no settle after Start Page.
    void WriteSettingsFile(const std::string& text);
    // Loads the plug-ins; they list the boards the registry store sets up at that time.
    void Load();

    // Stores the page through sheetbank as "tiff" (G4 strips) or "fax" (G4 fax file).
    fs::path Store(const kz::testing::TestPage& page, const std::string& format, int job, float resolution = 2400);
    // Images the pages as one job through the module on a device type; the end-of-page statuses.
    std::vector<uint16_t> Image(const std::vector<RoadPage>& pages, const std::string& type,
                                const std::vector<std::pair<std::string, std::string>>& settings = {},
                                int job = 77);
    // The films and sidecars that appeared since the last call, oldest first.
    std::vector<Film> NewFilms();
    std::vector<fs::path> NewSidecars();

    std::string module;
    // The plug-ins' base folder when set before Load (else the harness's default).
    fs::path baseFolder;
    // The plug-ins' folder when set before Load (else the build's, BuiltPluginFolder).
    fs::path pluginFolder;
    fs::path folder;
    fs::path store;
    fs::path film;
    fs::path previous;  // the working folder before the test
    harness::CAPluginHarness plugins;
    harness::CAPlugin* device = nullptr;
    harness::CAPlugin* sheetbank = nullptr;
    RoadNotices notices;
    std::vector<fs::path> seen;
};

// The folder the build puts the plug-ins and cardport in.
fs::path BuiltPluginFolder();

// The page's rows clipped to the width, 1 = black.
std::vector<uint8_t> PageRows(const kz::testing::TestPage& page);
// A rectangle of a film's pixels: whether every one is `black`.
bool FilmAll(const Film& film, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool black);
// The film's pixels from (x0, y0) on, the page's size, against the page.
bool FilmHoldsPage(const Film& film, uint32_t x0, uint32_t y0, const kz::testing::TestPage& page);

}  // namespace vq::devtest
