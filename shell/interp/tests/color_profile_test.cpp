/*
 * Tests how a page's pixels are converted with a colour table that is built from ICC profiles on
 * first need and kept on disk for later pages. The settings name the profiles and make up the
 * table's file name; ConvertColors then loads or builds that table and changes the pixels in
 * place, and EndPage switches the conversion off until the settings are made again. One fixture
 * runs the colour module on Ghostscript's profiles, the other a fake one whose warnings and
 * exceptions are scripted. Both point the shared module folder at their library and reset it
 * afterwards.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/peer_tool.h"
#include "shell/interp/interp_host.h"
#include "shell/interp/module_folder.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;

const fs::path kProfiles = "/usr/share/color/icc/ghostscript";

// Cancels once the library reports the given fraction.
class CancellingProfile : public CPSIColorProfile {
public:
    int OnProgress(double fraction) override
    {
        // Cancel comes before the base class is called, so that its answer to this very report can
        // already reflect it.
        if (fraction >= cancelAt)
            Cancel();
        return CPSIColorProfile::OnProgress(fraction);
    }
    // A fraction does not get as far as 2, so nothing is cancelled until a test lowers this.
    double cancelAt = 2;
};

class ColorProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kProfiles / "default_cmyk.icc") || !fs::exists(kProfiles / "ps_cmyk.icc"))
            VQ_PEER_MISSING("Ghostscript's ICC profiles");
        folder = fs::path(::testing::TempDir()) / ("oca_" + std::to_string(getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "profiles" / "press");
        // The press profile lies in a subfolder and has a second dot in its name, so the tests
        // cover how both are dropped from the table name: press/Coated.v2.icc gives Coated.
        fs::copy_file(kProfiles / "default_cmyk.icc", folder / "profiles" / "press" / "Coated.v2.icc");
        fs::copy_file(kProfiles / "ps_cmyk.icc", folder / "profiles" / "Proof.icc");
        SetInterpreterModuleFolder(VQ_CANDELA_DIR);
        Prepare(profile);
    }
    void TearDown() override
    {
        SetInterpreterModuleFolder({});
        fs::remove_all(folder);
    }

    // Also used for profile objects that a test makes itself, whose lines then land in the same
    // log. The sink captures the fixture, so such an object must not log after the fixture is
    // gone.
    void Prepare(CPSIColorProfile& p)
    {
        p.SetProfileFolder((folder / "profiles").string());
        p.SetLogSink([this](const std::string& line) { log.push_back(line); });
    }
    // These settings hold for one page, so they are made again after each EndPage. Tone 0 and
    // intent 1 lead to the table name Coated_Proof_Clmp_Pho1.cc.
    static void SetUpPage(CPSIColorProfile& p)
    {
        p.SetProfile(CPSIColorProfile::kPressProfile, "press/Coated.v2.icc");
        p.SetProfile(CPSIColorProfile::kProofProfile, "Proof.icc");
        p.SetRenderingIntent(1);
        p.SetToneCompression(0);
        p.SetMode(CPSIColorProfile::kPressProof);
    }
    // An interleaved CMYK request over the pixels.
    static ColorRequest Request(std::vector<uint8_t>& pixels, uint32_t space = 3, uint32_t bits = 8)
    {
        ColorRequest r{};
        // Four bytes make one CMYK pixel, so the 256 bytes of Pixels are 64 pixels. Interleaved
        // data needs only channels[0]. The space and bits arguments change what the request claims
        // and not the buffer, which lets a test make a request that does not suit the table.
        r.pixels = static_cast<uint32_t>(pixels.size() / 4);
        r.interleaved = 1;
        r.channels[0] = pixels.data();
        r.colorSpace = space;
        r.bitsPerChannel = bits;
        return r;
    }
    static std::vector<uint8_t> Pixels()
    {
        std::vector<uint8_t> p(4 * 64);
        // 29 is odd, so the 256 bytes take every value once.
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(i * 29);
        return p;
    }

    fs::path folder;
    CPSIColorProfile profile;
    std::vector<std::string> log;
};

TEST_F(ColorProfileTest, TableNamesFollowTheSettings)
{
    // A proof table's name is joined from the press profile, the proof profile, a tone code and an
    // intent code. Tone 512 with intent 255 gives HKey and NoRI, and 6 * 256 with 4 gives Lin2 and
    // Pho2. A device link table takes only the link's own name, cut at its first dot, so
    // my.link.icc becomes my.cc.
    const struct {
        int32_t mode;
        int32_t tone;
        int32_t intent;
        const char* name;
    } cases[] = {
        {CPSIColorProfile::kPressProof, 0, 0, "Coated_Proof_Clmp_Clrm.cc"},
        {CPSIColorProfile::kPressProof, 512, 255, "Coated_Proof_HKey_NoRI.cc"},
        {CPSIColorProfile::kPressProof, 6 * 256, 4, "Coated_Proof_Lin2_Pho2.cc"},
        {CPSIColorProfile::kDeviceLink, 0, 0, "my.cc"},
    };
    profile.SetProfile(CPSIColorProfile::kPressProfile, "press/Coated.v2.icc");
    profile.SetProfile(CPSIColorProfile::kProofProfile, "Proof.icc");
    // The fixture puts no such file in the folder: building a name does not need the profile to
    // exist.
    profile.SetProfile(CPSIColorProfile::kDeviceLinkProfile, "links/my.link.icc");
    for (const auto& c : cases) {
        profile.SetMode(c.mode);
        profile.SetToneCompression(c.tone);
        profile.SetRenderingIntent(c.intent);
        EXPECT_EQ(profile.BuildTableName(), (folder / "profiles").string() + "/" + c.name);
    }
}

TEST_F(ColorProfileTest, TheFirstPageBuildsTheTableAndTheNextReusesIt)
{
    const std::string table = (folder / "profiles" / "Coated_Proof_Clmp_Pho1.cc").string();
    std::vector<std::vector<uint8_t>> results;
    // The press profile is deleted after page 0, so page 1 can only succeed by loading the stored
    // table. Equal pixels then show that the stored table works like the freshly built one. In the
    // log the import warnings appear once, the closing line once per page.
    for (int page = 0; page < 2; ++page) {
        SetUpPage(profile);
        std::vector<uint8_t> pixels = Pixels();
        ColorRequest r = Request(pixels);
        EXPECT_EQ(profile.ConvertColors(&r), 1) << page;
        EXPECT_TRUE(fs::exists(table));
        results.push_back(pixels);
        profile.EndPage();
        // The next page finds the table without its profiles.
        fs::remove(folder / "profiles" / "press" / "Coated.v2.icc");
    }
    EXPECT_NE(results[0], Pixels());
    EXPECT_EQ(results[0], results[1]);
    // The proof profile has only perceptual tables: the warnings of its import.
    EXPECT_EQ(log, (std::vector<std::string>{"OCA Import: Missing required Colorimetric tag (AtoB1)\r\n",
                                             "OCA Import: Missing Colorimetric tag (BtoA1)\r\n",
                                             "OCA Import: Missing Saturation tag (AtoB2)\r\n",
                                             "OCA Import: Missing Saturation tag (BtoA2)\r\n",
                                             "Applied Output Color Adjustment\r\n",
                                             "Applied Output Color Adjustment\r\n"}));
    // Off after the page: nothing is converted.
    std::vector<uint8_t> pixels = Pixels();
    ColorRequest r = Request(pixels);
    EXPECT_EQ(profile.ConvertColors(&r), 0);
    EXPECT_EQ(pixels, Pixels());
}

TEST_F(ColorProfileTest, RequestsTheTableDoesNotSuitStayUnconverted)
{
    SetUpPage(profile);
    std::vector<uint8_t> pixels = Pixels();
    // Colour space 2 is reported as RGB, which the CMYK table does not take; 3 is the CMYK it is
    // built for.
    ColorRequest rgb = Request(pixels, 2);
    rgb.pixels = 64;
    EXPECT_EQ(profile.ConvertColors(&rgb), 0);
    ColorRequest cmyk = Request(pixels);
    EXPECT_EQ(profile.ConvertColors(&cmyk), 0);  // failed for the rest of the page
    EXPECT_EQ(pixels, Pixels());
    // Logged once, after the import's warnings.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "*** OCA Error: Unmatched colorspace: profile = CMYK, CPSI = RGB\r\n");
    EXPECT_EQ(std::count(log.begin(), log.end(), log.back()), 1);
    profile.EndPage();

    // A new page clears the failure. The table was already built on the page before, so no import
    // warnings precede the error about the bit depth.
    log.clear();
    SetUpPage(profile);
    ColorRequest twelve = Request(pixels, 3, 12);
    EXPECT_EQ(profile.ConvertColors(&twelve), 0);
    EXPECT_EQ(profile.ConvertColors(&twelve), 0);
    ColorRequest kind = Request(pixels);
    // The page has failed by now, so this request is refused without a line of its own.
    kind.kind = 5;
    EXPECT_EQ(profile.ConvertColors(&kind), 0);
    EXPECT_EQ(pixels, Pixels());
    EXPECT_EQ(log, std::vector<std::string>{"*** OCA Error: 12 bits per channel are not converted\r\n"});
}

TEST_F(ColorProfileTest, CancelDuringImportConvertsNothing)
{
    CancellingProfile cancelling;
    Prepare(cancelling);
    // The import is aborted at the first report of at least 0.5, so there is no table to apply and
    // the pixels stay as they were.
    cancelling.cancelAt = 0.5;
    SetUpPage(cancelling);
    std::vector<uint8_t> pixels = Pixels();
    ColorRequest r = Request(pixels);
    EXPECT_EQ(cancelling.ConvertColors(&r), 0);
    EXPECT_EQ(pixels, Pixels());
    ASSERT_FALSE(log.empty());
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the line open.
    EXPECT_EQ(log[0].rfind("OCA ProfImport: Abort: ", 0), 0u) << log[0];
}

TEST_F(ColorProfileTest, AMissingLibraryIsLoggedAndNothingConverted)
{
    // This folder holds the profiles but no candela.so, so the failure comes from the module and
    // not from its input.
    SetInterpreterModuleFolder(folder);
    SetUpPage(profile);
    std::vector<uint8_t> pixels = Pixels();
    ColorRequest r = Request(pixels);
    EXPECT_EQ(profile.ConvertColors(&r), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"*** Missing OCA library: candela.so\r\n"}));
}

TEST_F(ColorProfileTest, StatusesAreReportedByName)
{
    // The status is returned unchanged, and 0 logs nothing. Known codes get a name, such as Abort
    // for -10, while the others, negative or positive, are printed by number.
    const struct {
        int status;
        const char* line;
    } cases[] = {
        {0, nullptr},
        {-10, "OCA Op: Abort: d\r\n"},
        {-4, "OCA Op: Open Error: d\r\n"},
        {-12, "OCA Op: Unknown status -12: d\r\n"},
        {3, "OCA Op: Unknown status 3: d\r\n"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(profile.ReportError(c.status, "Op", "d"), c.status);
        EXPECT_EQ(log, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace vq::shell::test

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;

TEST(ColorProfileWarnings, EachWarningBitHasItsLine)
{
    const std::string atob1 = "OCA Import: Missing required Colorimetric tag (AtoB1)\r\n";
    const std::string btoa1 = "OCA Import: Missing Colorimetric tag (BtoA1)\r\n";
    const std::string version = "OCA Import: Unsupported profile version\r\n";
    const std::string size = "OCA Import: Profile size does not match its header\r\n";
    // The lines come in a fixed order: in the three-flag case AtoB1, BtoA1, then the size. Bits
    // without a text share a single blank line, so 0x600, which is two such bits, adds one line
    // and not two.
    const struct {
        int32_t warnings;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {}},
        {PI_WARN_NO_ATOB1, {atob1}},
        {PI_WARN_NO_BTOA1, {btoa1}},
        {PI_WARN_NO_ATOB2, {"OCA Import: Missing Saturation tag (AtoB2)\r\n"}},
        {PI_WARN_NO_BTOA2, {"OCA Import: Missing Saturation tag (BtoA2)\r\n"}},
        {PI_WARN_VERSION_OLD, {version}},
        {PI_WARN_VERSION_NEW, {version}},
        {PI_WARN_VERSION_OLD | PI_WARN_VERSION_NEW, {version}},  // one warning, two ends
        {PI_WARN_NO_WHITE_POINT, {"OCA Import: Missing Media White Point tag (wtpt)\r\n"}},
        {PI_WARN_NO_PERCEPTUAL, {"OCA Import: Missing Perceptual tag (AtoB0 or BtoA0)\r\n"}},
        {PI_WARN_SIZE_MISMATCH, {size}},
        {PI_WARN_SIZE_MISMATCH | PI_WARN_NO_BTOA1 | PI_WARN_NO_ATOB1, {atob1, btoa1, size}},
        {0x200, {"\r\n"}},  // a bit without a text
        {0x600 | PI_WARN_NO_ATOB1, {atob1, "\r\n"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPSIColorProfile::ImportWarningLines(c.warnings), c.lines) << c.warnings;
}

// What the progress dialog was told, in order.
class RecordingDialog : public CColorProgressFace {
public:
    // The list belongs to the test, so its entries can be read while the profile owns the dialog.
    explicit RecordingDialog(std::vector<std::string>& seen) : seen_(seen) {}
    void Show(const std::string& text) override { seen_.push_back("show " + text); }
    void SetPercent(int percent) override { seen_.push_back("percent " + std::to_string(percent)); }
    void Hide() override { seen_.push_back("hide"); }
    // Compares addresses, so a second dialog of the same type is not taken for this one.
    bool IsDialog(const void* dialog) const override { return dialog == this; }

private:
    std::vector<std::string>& seen_;
};

// A host with nothing but the colour-profile object, for the interpreter's callback.
class ProfileOnlyHost : public CPSIHost {
public:
    // Keeps only a reference: the profile stays with the fixture and must outlive this host.
    explicit ProfileOnlyHost(CPSIColorProfile& profile) : profile_(profile) {}
    void AddHandler(CPSIExtHandler*) override {}
    void RemoveHandler(CPSIExtHandler*) override {}
    int StartInterpreter(const PSIStartParams&, PSIThreadStartRoutine, ThreadPriorityOwner*) override { return 0; }
    void RequestShutdown() override {}
    void AbortJob() override {}
    void StopInterpreter() override {}
    CPSIColorProfile* GetColorProfile() override { return &profile_; }

private:
    CPSIColorProfile& profile_;
};

// The host's object over the scripted colour module.
class ScriptedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Opens the same file the profile will load later. The dynamic loader gives both the one
        // copy, so what script sets here is what the profile's calls meet. Holding this handle
        // also keeps that copy and its settings loaded.
        module = dlopen(VQ_FAKE_CANDELA_DIR "/candela.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        script = reinterpret_cast<ScriptFn>(dlsym(module, "FakeCandelaScriptOf"));
        ASSERT_NE(script, nullptr);
        // Clears what an earlier test may have scripted before the profile uses the library.
        script(0, 0, CCT_SPACE_CMYK);
        folder = fs::path(::testing::TempDir()) / ("oca_scripted_" + std::to_string(getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        SetInterpreterModuleFolder(VQ_FAKE_CANDELA_DIR);
        profile = std::make_unique<CPSIColorProfile>();
        profile->SetProfileFolder(folder.string());
        profile->SetLogSink([this](const std::string& line) { log.push_back(line); });
        profile->SetProfile(CPSIColorProfile::kPressProfile, "press/Coated.v2.icc");
        profile->SetProfile(CPSIColorProfile::kProofProfile, "Proof.icc");
        profile->SetRenderingIntent(1);
        profile->SetMode(CPSIColorProfile::kPressProof);
    }
    void TearDown() override
    {
        // The profile goes first, while the module is still loaded, so that nothing it may hold
        // there is released after the code is gone.
        profile.reset();
        SetInterpreterModuleFolder({});
        // TearDown runs even when SetUp stopped at its first assertion, and module is null then.
        if (module)
            dlclose(module);
        fs::remove_all(folder);
    }
    ColorRequest Request()
    {
        ColorRequest r{};
        // Four CMYK pixels of 4 bytes each fill the 16-byte array.
        r.pixels = 4;
        r.interleaved = 1;
        r.channels[0] = pixels;
        r.colorSpace = 3;
        r.bitsPerChannel = 8;
        return r;
    }

    using ScriptFn = void (*)(int32_t importWarnings, int throwInOpen, int32_t tableSpace);
    void* module = nullptr;
    ScriptFn script = nullptr;
    fs::path folder;
    std::unique_ptr<CPSIColorProfile> profile;
    std::vector<std::string> log;
    uint8_t pixels[16] = {};
};

TEST_F(ScriptedLibraryTest, ImportsAndTheExportShowTheirProgressAndWarnings)
{
    std::vector<std::string> seen;
    int made = 0;
    RecordingDialog* dialog = nullptr;
    profile->SetProgressDialogFactory([&](platform::MessageTarget*) {
        ++made;
        auto d = std::make_unique<RecordingDialog>(seen);
        // The raw pointer is kept because ownership leaves with the return, and the cancel check
        // below needs the dialog's address.
        dialog = d.get();
        return d;
    });
    profile->CreateProgressDialog(nullptr);
    // The second call finds the dialog already made, so the factory runs only once.
    profile->CreateProgressDialog(nullptr);
    EXPECT_EQ(made, 1);

    script(PI_WARN_NO_ATOB1 | PI_WARN_NO_WHITE_POINT, 0, CCT_SPACE_CMYK);
    ColorRequest r = Request();
    EXPECT_EQ(profile->ConvertColors(&r), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"show Importing profile:\r\nCoated.v2.icc", "percent 25", "hide",
                                              "show Importing profile:\r\nProof.icc", "percent 25", "hide",
                                              "show Creating ColorCircuit Profile:\r\nCoated_Proof_Clmp_Pho1.cc",
                                              "hide"}));
    const std::vector<std::string> warnings = {"OCA Import: Missing required Colorimetric tag (AtoB1)\r\n",
                                               "OCA Import: Missing Media White Point tag (wtpt)\r\n"};
    // The script gives both imports the same two warnings, so the pair is expected twice, once per
    // profile.
    std::vector<std::string> expected = warnings;
    expected.insert(expected.end(), warnings.begin(), warnings.end());
    EXPECT_EQ(log, expected);

    // Only the object's own dialog cancels.
    RecordingDialog other(seen);
    EXPECT_EQ(profile->OnProgressCancel(&other), -1);
    EXPECT_FALSE(profile->IsCancelled());
    EXPECT_EQ(profile->OnProgressCancel(dialog), 0);
    EXPECT_TRUE(profile->IsCancelled());
}

TEST_F(ScriptedLibraryTest, LibraryFaultsAreLoggedAndEndThePagesConversions)
{
    const struct {
        const char* name;
        const char* folder;
        int throwInOpen;
        const char* line;
        bool passedOn;
    } cases[] = {
        {"missing entry", VQ_FAKE_CANDELA_PARTIAL_DIR, 0, "*** Error in OCA library: Missing entry in candela.so\r\n",
         false},
        {"exception", VQ_FAKE_CANDELA_DIR, 1, "*** Error in OCA library: unknown  exception in candela.so\r\n", true},
    };
    // The two faults end differently: a missing entry gives the result 0, while an exception is
    // logged and then passed on to the caller. In both cases the page counts as failed from then
    // on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetInterpreterModuleFolder(c.folder);
        script(0, c.throwInOpen, CCT_SPACE_CMYK);
        // A new object for each case starts without a loaded library or a failed page left over
        // from the one before.
        CPSIColorProfile fresh;
        fresh.SetProfileFolder(folder.string());
        fresh.SetLogSink([this](const std::string& line) { log.push_back(line); });
        fresh.SetProfile(CPSIColorProfile::kDeviceLinkProfile, "link.icc");
        fresh.SetMode(CPSIColorProfile::kDeviceLink);
        log.clear();
        ColorRequest r = Request();
        if (c.passedOn)
            EXPECT_THROW(fresh.ConvertColors(&r), std::runtime_error);
        else
            EXPECT_EQ(fresh.ConvertColors(&r), 0);
        // The rest of the page is left alone: no second try, no second line.
        EXPECT_EQ(fresh.ConvertColors(&r), 0);
        fresh.EndPage();
        EXPECT_EQ(log, std::vector<std::string>{c.line});
    }
}

TEST_F(ScriptedLibraryTest, TheInterpretersCallbackNeverSeesAnException)
{
    script(0, 1, CCT_SPACE_CMYK);
    ProfileOnlyHost host(*profile);
    // The callback finds its profile through the host instance, so this host has to be installed
    // before convert is called.
    CPSIHost::SetInstanceSource([&host] { return &host; }, [] {});
    ColorRequest r = Request();
    const ColorConvertRecord* record = profile->GetCallbackRecord();
    // Starts at -1 so that the 0 expected below must have come from the callback.
    int result = -1;
    // The same fault leaves ConvertColors as an exception, so the callback has to catch it and
    // answer 0, meaning nothing was converted.
    EXPECT_NO_THROW(result = record->convert(&r, nullptr));
    // The source refers to the local host, so it is removed before that goes out of scope; a later
    // GetInstance would otherwise hand out a dead object.
    CPSIHost::SetInstanceSource({}, {});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log, std::vector<std::string>{"*** Error in OCA library: unknown  exception in candela.so\r\n"});
}

}  // namespace
}  // namespace vq::shell::test
