#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
        if (fraction >= cancelAt)
            Cancel();
        return CPSIColorProfile::OnProgress(fraction);
    }
    double cancelAt = 2;
};

class ColorProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kProfiles / "default_cmyk.icc") || !fs::exists(kProfiles / "ps_cmyk.icc"))
            GTEST_SKIP() << "Ghostscript's ICC profiles are not installed";
        folder = fs::path(::testing::TempDir()) / ("oca_" + std::to_string(getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "profiles" / "press");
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

    void Prepare(CPSIColorProfile& p)
    {
        p.SetProfileFolder((folder / "profiles").string());
        p.SetLogSink([this](const std::string& line) { log.push_back(line); });
    }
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

    log.clear();
    SetUpPage(profile);
    ColorRequest twelve = Request(pixels, 3, 12);
    EXPECT_EQ(profile.ConvertColors(&twelve), 0);
    EXPECT_EQ(profile.ConvertColors(&twelve), 0);
    ColorRequest kind = Request(pixels);
    kind.kind = 5;
    EXPECT_EQ(profile.ConvertColors(&kind), 0);
    EXPECT_EQ(pixels, Pixels());
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ColorProfileTest, CancelDuringImportConvertsNothing)
{
    CancellingProfile cancelling;
    Prepare(cancelling);
    cancelling.cancelAt = 0.5;
    SetUpPage(cancelling);
    std::vector<uint8_t> pixels = Pixels();
    ColorRequest r = Request(pixels);
    EXPECT_EQ(cancelling.ConvertColors(&r), 0);
    EXPECT_EQ(pixels, Pixels());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("OCA ProfImport: Abort: ", 0), 0u) << log[0];
}

TEST_F(ColorProfileTest, AMissingLibraryIsLoggedAndNothingConverted)
{
    SetInterpreterModuleFolder(folder);
    SetUpPage(profile);
    std::vector<uint8_t> pixels = Pixels();
    ColorRequest r = Request(pixels);
    EXPECT_EQ(profile.ConvertColors(&r), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"*** Missing OCA library: candela.so\r\n"}));
}

TEST_F(ColorProfileTest, StatusesAreReportedByName)
{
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
