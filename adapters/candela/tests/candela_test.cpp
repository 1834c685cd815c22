/*
 * Loads the colour module from its shared file and drives it through its exported functions alone,
 * so the C interface is tested together with the conversions. Each test gets a new profile library
 * in a temporary folder. Most tests then import a press and a proof profile, export the pair as a
 * table, read the table back and convert pixels with it. The results are compared with LittleCMS's
 * transicc tool, between planar and interleaved layouts, and between 8 and 16 bits. Others spoil
 * profiles or tables byte by byte and check the exact status that comes back.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/peer_tool.h"
#include "shell/interp/cpsi_abi.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;

const fs::path kProfiles = "/usr/share/color/icc/ghostscript";

// The module as the host binds it: by name, from its file.
struct Module {
    // RTLD_NOW resolves the symbols during loading, so a missing dependency shows as a null handle
    // here and not in the middle of a test. The constructor does not report it; SetUp does.
    Module() { handle = dlopen(VQ_CANDELA_MODULE, RTLD_NOW | RTLD_LOCAL); }
    ~Module()
    {
        if (handle)
            dlclose(handle);
    }
    // The caller's type is taken on trust, as dlsym knows only names. A name that is not exported
    // gives null, which SetUp checks for.
    template <class Fn>
    Fn Get(const char* name) const
    {
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
    void* handle;
};

// GoogleTest builds a new fixture for each test, so the module is loaded anew each time. TearDown
// closes the library before the module member is destroyed, since PiClose must run while its code
// is still loaded.
class CandelaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null pointer.
        ASSERT_NE(module.handle, nullptr) << dlerror();
        open = module.Get<PiOpenFn>("PiOpen");
        close = module.Get<PiCloseFn>("PiClose");
        read = module.Get<PiProfReadFn>("PiProfRead");
        import = module.Get<PiProfImportFn>("PiProfImport");
        exportTable = module.Get<PiProfExportFn>("PiProfExport");
        attribute = module.Get<PiAttributeFn>("PiAttribute");
        cctRead = module.Get<CCTReadFn>("CCTRead");
        cctColor = module.Get<CCTColorFn>("CCTColor");
        cctFree = module.Get<CCTFreeFn>("CCTFree");
        // The casts give function pointers of different types one common type, so that a single
        // loop can check them.
        for (void* entry : {(void*)open, (void*)close, (void*)read, (void*)import, (void*)exportTable,
                            (void*)attribute, (void*)cctRead, (void*)cctColor, (void*)cctFree})
            ASSERT_NE(entry, nullptr);
        if (!fs::exists(kProfiles / "default_cmyk.icc") || !fs::exists(kProfiles / "ps_cmyk.icc"))
            VQ_PEER_MISSING("Ghostscript's ICC profiles");
        // The process id and the test's name keep runs that go on at the same time out of each
        // other's files.
        folder = fs::path(::testing::TempDir()) / ("candela_" + std::to_string(getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        // PiOpen creates the missing parent folders too, so this call also makes the folder that
        // the tests write their own files into.
        ASSERT_EQ(open(&library, (folder / "ProfLibRF").c_str()), PI_OK);
        // The progress members are static and outlive a fixture, so what an earlier test left must
        // be cleared here.
        progress.clear();
        abortAt = -1;
    }
    void TearDown() override
    {
        // Still null if SetUp stopped before the library was opened.
        if (library) {
            EXPECT_EQ(close(&library), PI_OK);
        }
        fs::remove_all(folder);
    }

    // Fills an import record and returns the module's result. Giving a link table turns the call
    // into a device-link import, which writes that file instead of a library copy. The status is
    // handed out after failures too, so tests can check it there.
    int Import(const fs::path& path, int32_t variant, int32_t* status = nullptr, const char* linkTable = nullptr)
    {
        // Zeroed, so deviceLink is 0 and the table name empty unless set below.
        ProfileImportRecord record{};
        std::snprintf(record.profilePath, sizeof record.profilePath, "%s", path.c_str());
        if (linkTable) {
            record.deviceLink = 1;
            std::snprintf(record.tableName, sizeof record.tableName, "%s", linkTable);
        }
        const int result = import(library, 1, &record, variant);
        if (status)
            *status = record.status;
        return result;
    }

    // The press and proof pair exported as a table file.
    std::string BuildTable(int32_t variant)
    {
        // The order assigns the roles: the first import is the press, the second the proof, whose
        // variant decides the intent. This counts on a library that has named no profile, or an
        // even number of them, before.
        EXPECT_EQ(Import(kProfiles / "default_cmyk.icc", 0), PI_OK);
        EXPECT_EQ(Import(kProfiles / "ps_cmyk.icc", variant), PI_OK);
        ProfileExportRecord record{};
        const std::string table = (folder / "press_proof.cc").string();
        std::snprintf(record.tableName, sizeof record.tableName, "%s", table.c_str());
        // The module ignores the 2 and the 7; the proof profile's variant from its import is what
        // counts.
        EXPECT_EQ(exportTable(library, 2, &record, 7), PI_OK);
        return table;
    }

    // Has to be static, as the module takes a plain function pointer without a context argument.
    // The call is recorded before the test, so abortAt = 1 lets the first report pass and aborts
    // on the second, while -1 never aborts.
    static int OnProgress(double fraction)
    {
        progress.push_back(fraction);
        return abortAt >= 0 && static_cast<int>(progress.size()) > abortAt ? PI_ABORT : 0;
    }

    Module module;
    PiOpenFn open = nullptr;
    PiCloseFn close = nullptr;
    PiProfReadFn read = nullptr;
    PiProfImportFn import = nullptr;
    PiProfExportFn exportTable = nullptr;
    PiAttributeFn attribute = nullptr;
    CCTReadFn cctRead = nullptr;
    CCTColorFn cctColor = nullptr;
    CCTFreeFn cctFree = nullptr;
    void* library = nullptr;
    fs::path folder;
    // Static because OnProgress has no fixture to reach them through.
    static inline std::vector<double> progress;
    static inline int abortAt = -1;
};

// Each file is imported as variant 3. Reading that variant back must succeed exactly when the
// import did, which shows that a refused profile leaves no copy behind. Variant 4 was never
// imported and must be missing each time.
TEST_F(CandelaTest, ImportsOutputProfilesAndRefusesOthers)
{
    std::ofstream(folder / "noise.icc", std::ios::binary) << std::string("\x13\x37 random bytes, no profile", 27);
    struct Case {
        fs::path path;
        int result;
        int32_t status;
    };
    std::vector<Case> cases = {
        {kProfiles / "default_cmyk.icc", PI_OK, 0},
        // Only the perceptual tables: no colorimetric and no saturation ones.
        {kProfiles / "ps_cmyk.icc", PI_OK, PI_WARN_NO_ATOB1 | PI_WARN_NO_BTOA1 | PI_WARN_NO_ATOB2 | PI_WARN_NO_BTOA2},
        {folder / "noise.icc", PI_FORMAT_ERROR, 0},
        {folder / "missing.icc", PI_OPEN_ERROR, 0},
        {kProfiles / "lab.icc", PI_FORMAT_ERROR, 0},  // a colour-space profile
    };
    // Not present on every system, so this case is added only where the file exists.
    const fs::path display = "/usr/share/color/icc/sRGB.icc";  // a monitor profile
    if (fs::exists(display))
        cases.push_back({display, PI_FORMAT_ERROR, 0});
    for (const auto& c : cases) {
        // A start value the module never reports, so a 0 afterwards proves that the import wrote
        // the status.
        int32_t status = -1;
        EXPECT_EQ(Import(c.path, 3, &status), c.result) << c.path;
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(read(library, c.path.c_str(), 3) == PI_OK, c.result == PI_OK) << c.path;
        EXPECT_NE(read(library, c.path.c_str(), 4), PI_OK) << c.path;
    }
}

// Each warning of an import, from a profile that lacks or spoils one thing.
TEST_F(CandelaTest, ImportWarningsNameWhatTheProfileLacks)
{
    // The whole file is held in memory, and each case below changes its own copy of the bytes.
    std::ifstream in(kProfiles / "default_cmyk.icc", std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The tag table's entry of a tag, renamed so that the profile no longer has it.
    const auto without = [&original](std::initializer_list<const char*> tags) {
        std::string bytes = original;
        // An ICC file has a 128-byte header, then the number of tags as a big-endian word, then
        // 12-byte entries that begin with the tag's signature. Entry 2 thus starts at 132 + 24 =
        // 156.
        const uint32_t count = uint8_t(bytes[128]) << 24 | uint8_t(bytes[129]) << 16 | uint8_t(bytes[130]) << 8 |
                               uint8_t(bytes[131]);
        // The new name is also four characters long, so offsets and file length stay right and
        // only the missing tag can cause a warning.
        for (const char* tag : tags)
            for (uint32_t i = 0; i < count; ++i)
                if (bytes.compare(132 + 12 * i, 4, tag) == 0)
                    bytes.replace(132 + 12 * i, 4, "zzz" + std::to_string(i % 10));
        return bytes;
    };
    // Byte 8 of the header is the major version.
    const auto versioned = [&original](char major) {
        std::string bytes = original;
        bytes[8] = major;
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
        int32_t status;
    } cases[] = {
        {"complete", original, 0},
        {"no A2B1", without({"A2B1"}), PI_WARN_NO_ATOB1},
        {"no B2A1", without({"B2A1"}), PI_WARN_NO_BTOA1},
        {"no A2B2", without({"A2B2"}), PI_WARN_NO_ATOB2},
        {"no B2A2", without({"B2A2"}), PI_WARN_NO_BTOA2},
        {"version 1", versioned(1), PI_WARN_VERSION_OLD},
        {"version 3", versioned(3), PI_WARN_VERSION_NEW},
        {"no wtpt", without({"wtpt"}), PI_WARN_NO_WHITE_POINT},
        {"no A2B0", without({"A2B0"}), PI_WARN_NO_PERCEPTUAL},
        {"no B2A0", without({"B2A0"}), PI_WARN_NO_PERCEPTUAL},
        {"trailing bytes", original + std::string(16, '\0'), PI_WARN_SIZE_MISMATCH},
        {"two at once", without({"A2B1", "wtpt"}), PI_WARN_NO_ATOB1 | PI_WARN_NO_WHITE_POINT},
    };
    // Every case must still import with PI_OK: these defects are reported in the status and do not
    // refuse the profile.
    for (const auto& c : cases) {
        const fs::path path = folder / (std::string(c.name) + ".icc");
        std::ofstream(path, std::ios::binary) << c.bytes;
        int32_t status = -1;
        EXPECT_EQ(Import(path, 0, &status), PI_OK) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

// Goes through a full import, a cancelled one and one without a callback, on the same library.
TEST_F(CandelaTest, ProgressReachesTheCallerAndCancelAborts)
{
    ASSERT_EQ(attribute(library, PI_ATTRIBUTE_PROGRESS, reinterpret_cast<void*>(&OnProgress), 0), PI_OK);
    ASSERT_EQ(Import(kProfiles / "default_cmyk.icc", 0), PI_OK);
    EXPECT_EQ(progress, (std::vector<double>{0, 0.5, 1}));

    progress.clear();
    // The first report, 0, passes and the second, 0.5, aborts. That one comes before the file is
    // copied, which is why the read afterwards finds nothing.
    abortAt = 1;
    EXPECT_EQ(Import(kProfiles / "ps_cmyk.icc", 0), PI_ABORT);
    EXPECT_EQ(progress, (std::vector<double>{0, 0.5}));
    EXPECT_NE(read(library, (kProfiles / "ps_cmyk.icc").c_str(), 0), PI_OK);

    // A null callback ends the reports, and the import that was cancelled before now completes.
    ASSERT_EQ(attribute(library, PI_ATTRIBUTE_PROGRESS, nullptr, 0), PI_OK);
    progress.clear();
    EXPECT_EQ(Import(kProfiles / "ps_cmyk.icc", 0), PI_OK);
    EXPECT_TRUE(progress.empty());
}

// The table file is a device link that LittleCMS's own transicc applies alike.
TEST_F(CandelaTest, ColorsAgreeWithTransiccOnTheExportedLink)
{
    if (std::system("command -v transicc > /dev/null 2>&1") != 0)
        VQ_PEER_MISSING("transicc");
    const std::string table = BuildTable(1);  // Pho1, perceptual
    ColorTable cct{};
    ASSERT_EQ(cctRead(&cct, table.c_str()), PI_OK);
    EXPECT_EQ(cct.colorSpace, CCT_SPACE_CMYK);

    // A fixed seed gives the same pixels in every run, so a failure can be repeated.
    std::mt19937 random(53);
    const int n = 200;
    std::vector<uint8_t> pixels(4 * n);
    for (uint8_t& v : pixels)
        v = static_cast<uint8_t>(random());
    // Kept because the conversion overwrites the pixels, while transicc and the planar pass need
    // the same input.
    const std::vector<uint8_t> original = pixels;
    // Interleaved: channel addresses one byte apart, four samples per pixel.
    void* channels[4] = {pixels.data(), pixels.data() + 1, pixels.data() + 2, pixels.data() + 3};
    ASSERT_EQ(cctColor(&cct, n, channels, 4, channels, 4), PI_OK);

    // transicc reads CMYK in percent and, with -e, writes it encoded in 0..255.
    std::ostringstream input;
    // Enough digits for each percentage to stand for its byte: 128 is written as 50.19607843.
    input.precision(10);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c)
            input << original[4 * i + c] * 100.0 / 255 << ' ';
        input << '\n';
    }
    const fs::path in = folder / "in.txt";
    std::ofstream(in) << input.str();
    FILE* p = popen(("transicc -l" + table + " -e -n -q < " + in.string() + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            // The values are read in the order the pixels were written, four to a pixel.
            double v = -1;
            ASSERT_EQ(std::fscanf(p, "%lf", &v), 1) << i;
            // One 8-bit step is allowed, since transicc's result is not held to whole bytes.
            EXPECT_NEAR(pixels[4 * i + c], v, 1.0) << "pixel " << i << " channel " << c;
        }
    pclose(p);

    // Planar channels give the same result.
    std::vector<uint8_t> planes(4 * n);
    // Channel c of pixel i moves to c * n + i, so each plane is a run of n samples.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            planes[c * n + i] = original[4 * i + c];
    void* planar[4] = {planes.data(), planes.data() + n, planes.data() + 2 * n, planes.data() + 3 * n};
    // Stride 1 with four channels is not chunky, so this call takes the gather and scatter path
    // that the interleaved one skipped. Both use the same 8-bit transform, hence the exact
    // comparison below.
    ASSERT_EQ(cctColor(&cct, n, planar, 1, planar, 1), PI_OK);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(planes[c * n + i], pixels[4 * i + c]);
    EXPECT_EQ(cctFree(&cct), PI_OK);
    // CCTFree zeroes the structure, so no pointer to a deleted transform remains.
    EXPECT_EQ(cct.transform8, nullptr);
}

// Converts the same picture at both depths with one table and compares them in 8-bit units.
TEST_F(CandelaTest, SixteenBitSamplesFollowTheEightBitOnes)
{
    const std::string table = BuildTable(4 + 256);  // Pho2, Lin1: black-point compensated
    ColorTable cct{};
    ASSERT_EQ(cctRead(&cct, table.c_str()), PI_OK);
    const int n = 5000;  // more than one chunk
    std::vector<uint8_t> eight(4 * n);
    std::vector<uint16_t> sixteen(4 * n);
    for (size_t i = 0; i < eight.size(); ++i) {
        // A fixed pattern that wraps at 256: i = 7 gives 259 + 1 = 260, stored as 4.
        eight[i] = static_cast<uint8_t>(i * 37 + i / 7);
        // 257 is 65535 / 255, so full range meets full range: 255 becomes 65535 and 4 becomes
        // 1028.
        sixteen[i] = static_cast<uint16_t>(eight[i] * 257);
    }
    void* c8[4] = {eight.data(), eight.data() + 1, eight.data() + 2, eight.data() + 3};
    void* c16[4] = {sixteen.data(), sixteen.data() + 1, sixteen.data() + 2, sixteen.data() + 3};
    ASSERT_EQ(cctColor(&cct, n, c8, 4, c8, 4), PI_OK);
    // Setting the field is all it takes to change depth, as CCTRead has already built both
    // transforms.
    cct.bitsPerChannel = 16;
    ASSERT_EQ(cctColor(&cct, n, c16, 4, c16, 4), PI_OK);
    // Dividing by 257 returns to the 8-bit scale. The margin covers the different rounding of the
    // two paths.
    for (size_t i = 0; i < eight.size(); ++i)
        ASSERT_NEAR(sixteen[i] / 257.0, eight[i], 1.5) << i;
    // The table has no transform for this depth, so the call must refuse it.
    cct.bitsPerChannel = 12;
    EXPECT_EQ(cctColor(&cct, n, c16, 4, c16, 4), PI_UNSUPPORTED_ERROR);
    cctFree(&cct);
}

// The exported table serves as the device link to import, so no link file has to be supplied with
// the tests.
TEST_F(CandelaTest, DeviceLinkImportWritesTheTableAndOtherTablesAreRefused)
{
    const std::string built = BuildTable(0);
    const std::string table = (folder / "link.cc").string();
    EXPECT_EQ(Import(built, 0, nullptr, table.c_str()), PI_OK);
    ColorTable cct{};
    EXPECT_EQ(cctRead(&cct, table.c_str()), PI_OK);
    cctFree(&cct);
    // An output profile is no link, and no table either.
    EXPECT_EQ(Import(kProfiles / "ps_cmyk.icc", 0, nullptr, table.c_str()), PI_FORMAT_ERROR);
    EXPECT_EQ(cctRead(&cct, (kProfiles / "ps_cmyk.icc").c_str()), PI_FORMAT_ERROR);
    EXPECT_EQ(cctRead(&cct, (folder / "none.cc").c_str()), PI_OPEN_ERROR);
    // The table was zeroed by the CCTFree above and the failed reads left it so; the null channel
    // arrays would be refused as well.
    EXPECT_EQ(cctColor(&cct, 1, nullptr, 1, nullptr, 1), PI_ARGUMENT_ERROR);
    // Nothing to export before a press and a proof profile are named.
    void* fresh = nullptr;
    // A library of its own, because the fixture's already has both profiles named by BuildTable.
    ASSERT_EQ(open(&fresh, (folder / "Other").c_str()), PI_OK);
    ProfileExportRecord record{};
    std::snprintf(record.tableName, sizeof record.tableName, "%s", (folder / "x.cc").c_str());
    EXPECT_EQ(exportTable(fresh, 2, &record, 7), PI_ARGUMENT_ERROR);
    EXPECT_EQ(close(&fresh), PI_OK);
}

// A damaged or hostile table's header may name a colour space outside every value
// LittleCMS names: the table is refused.
TEST_F(CandelaTest, TablesNamingNoKnownSpaceAreRefused)
{
    // Writes a copy of a file with four bytes replaced at the given offset, leaving the length and
    // everything else alone.
    const auto patched = [&](const fs::path& from, const char* name, size_t at) {
        // A signature no profile has, with its top bit set.
        std::ifstream in(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.replace(at, 4, "\x8b\x28\x4a\x09");
        const fs::path to = folder / name;
        std::ofstream(to, std::ios::binary) << bytes;
        return to;
    };
    const fs::path table = BuildTable(0);
    ColorTable cct{};
    EXPECT_EQ(cctRead(&cct, patched(table, "space.cc", 16).c_str()), PI_UNSUPPORTED_ERROR);  // the colour space
    EXPECT_EQ(cctRead(&cct, patched(table, "pcs.cc", 20).c_str()), PI_UNSUPPORTED_ERROR);    // the other side
    // The refusal comes before any transform is created, so the table stays zeroed and needs no
    // CCTFree.
    EXPECT_EQ(cct.transform8, nullptr);
}

}  // namespace
}  // namespace vq::shell::test
