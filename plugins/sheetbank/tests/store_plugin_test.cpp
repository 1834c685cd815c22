// The page store's selectors called directly: what it declares, how it names, counts,
// stores, refuses and cleans up pages.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "faxhdr.h"
#include "platform/page_identity.h"
#include "page_files.h"
#include "plugins/framework/settings_template.h"
#include "plugins/sheetbank/page_life.h"
#include "store_fixture.h"

namespace vq::sheetbank::test {
namespace {

using namespace vq::plugin;

// --- What the page store declares ----------------------------------------------------

TEST(StoreDeclarations, TemplateAndDefaultRecord)
{
    // No D_INITIALISE comes first: these selectors answer on a zeroed context, unlike D_OPEN,
    // which is refused without it.
    PluginContext context{};
    // The plug-in writes sizes through this pointer. The caller asks for the size, allocates, then
    // sets `buffer` and asks for the content.
    uint32_t size = 0;
    StioParams params{0, 0, &size};
    ASSERT_EQ(PLUGIN(D_CBSTIODATA, &context, &params), 0);
    EXPECT_EQ(size, 1984u);
    ASSERT_EQ(PLUGIN(D_CBSTIOTEMPL, &context, &params), 0);
    EXPECT_EQ(size, StioTemplateSize(StoreTemplate()));
    // Shares `size` with the queries above. The refusal has to leave it alone, because the buffer
    // below is allocated from it.
    StioParams otherKind{1, 0, &size};
    EXPECT_EQ(PLUGIN(D_CBSTIODATA, &context, &otherKind), PLUGIN_NOT_HANDLED);

    std::vector<uint8_t> flat(size);
    params.buffer = flat.data();
    ASSERT_EQ(PLUGIN(D_GETSTIOTEMPL, &context, &params), 0);
    // 34 settings and the end marker at index 34. They are copied out because a byte buffer holds
    // no dictstruction objects that could be used in place.
    std::vector<dictstruction> items(35);
    std::memcpy(items.data(), flat.data(), 35 * sizeof(dictstruction));
    EXPECT_EQ(items[34].type, DICT_TYPE_END);
    // A sample of rows that pins the record's layout, since offset plus size has to lead to the
    // next field. The stem's 288 + 82 gives 370, where the default record below holds "tif", and
    // the last row's 1484 + 500 gives the record size of 1984.
    const struct {
        int index;
        const char* name;
        uint32_t type, offset, size;
        int32_t minimum, maximum;
    } expected[] = {
        {0, "/QZXColorGen", 8, 0, 32, 0, 0},         {2, "/QZXStem", 8, 288, 82, 0, 0},
        {6, "/QZXColorSuffix", 3, 440, 4, 0, 0},      {9, "/QZXStemMaxLength", 1, 452, 4, 1, 32},
        {12, "/QZXPostProcWhen", 8, 464, 12, 0, 1},   {20, "/QZXViewResolution", 2, 828, 4, 0, 9999},
        {26, "/QZXMiscDevice3", 8, 1194, 256, 0, 0},  {27, "/QZXCyanPlane", 1, 1452, 4, -1, 3},
        {31, "/QZXFileMode", 1, 1468, 4, 0, 2},       {33, "/QZXPostScript", 8, 1484, 500, 0, 0},
    };
    for (const auto& e : expected) {
        const dictstruction& item = items[static_cast<size_t>(e.index)];
        EXPECT_STREQ(item.name, e.name);
        EXPECT_EQ(item.type, e.type) << e.name;
        EXPECT_EQ(item.offset, e.offset) << e.name;
        EXPECT_EQ(item.size, e.size) << e.name;
        EXPECT_EQ(item.minimum, e.minimum) << e.name;
        EXPECT_EQ(item.maximum, e.maximum) << e.name;
    }
    EXPECT_EQ(items[33].reserved6, 9u);
    // Every pointer of the flattened form lies inside it.
    for (int i = 0; i < 34; ++i) {
        // The copied items still point into `flat`, so that vector must stay alive and must not be
        // resized while names are read.
        const auto* name = reinterpret_cast<const uint8_t*>(items[static_cast<size_t>(i)].name);
        EXPECT_TRUE(name >= flat.data() && name < flat.data() + flat.size());
    }

    // Filled with a pattern first, so a byte the plug-in leaves out reads as 0xAA instead of
    // passing for a zero.
    std::vector<uint8_t> record(1984, 0xAA);
    params.buffer = record.data();
    ASSERT_EQ(PLUGIN(D_GETSTIODATA, &context, &params), 0);
    const auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(&record[at])); };
    // Copied with memcpy, since the record is plain bytes here and not an array of integers.
    const auto word = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, &record[at], 4);
        return v;
    };
    // Read at literal offsets rather than through StoreSettings: a field that moved within the
    // struct would otherwise move in the test as well.
    EXPECT_EQ(text(0), "Monochrome");
    EXPECT_EQ(text(32), "");
    EXPECT_EQ(text(288), "j%06+np%02+ps%k.%x");
    EXPECT_EQ(text(370), "tif");
    EXPECT_EQ(text(374), "TIF - multiple strips");
    EXPECT_EQ(text(406), "Embedded");
    EXPECT_EQ(word(452), 8);
    EXPECT_EQ(word(460), 1);
    EXPECT_EQ(text(464), "Never");
    EXPECT_EQ(text(476), "0");
    EXPECT_EQ(text(480), "IBM PC");
    EXPECT_EQ(text(492), "CCITT Group 4");
    EXPECT_EQ(word(820), 1);
    EXPECT_EQ(word(824), 1);
    float resolution;
    std::memcpy(&resolution, &record[828], 4);
    EXPECT_EQ(resolution, 72.0f);
    EXPECT_EQ(word(832), 1);
    for (size_t at : {1452u, 1456u, 1460u, 1464u})
        EXPECT_EQ(word(at), -1);
    EXPECT_EQ(word(1468), 0);
    EXPECT_EQ(text(1472), "Accurate");
    // The gaps that alignment leaves: the text at 406 ends at 438 while the next field starts at
    // 440, and 1194 + 256 ends at 1450 before the integer at 1452. They must be zeroed too, not
    // left at 0xAA.
    for (size_t at : {438u, 439u, 1450u, 1451u})
        EXPECT_EQ(record[at], 0) << at;
}

TEST(StoreDeclarations, OptionListsAreAlwaysTerminated)
{
    PluginContext context{};
    // Covers the middle of a list, an index past its end, which gives an empty string, and short
    // buffers. With 8 bytes "TIF - multiple strips" is cut to 7 characters and a terminator; with
    // 1 byte only the terminator fits.
    const struct {
        uint32_t list, index, size;
        const char* expected;
    } cases[] = {
        {1000, 0, 64, "Monochrome"},   {1000, 1, 64, ""},          {1009, 0, 64, "CCITT Group 4"},
        {1009, 3, 64, "SQZ Encoding"}, {1009, 5, 64, ""},          {1016, 1, 64, "ZQN FAX file format"},
        {1026, 1, 64, "None"},         {1031, 2, 64, "Accurate"},  {1048, 3, 64, "Never"},
        {1016, 0, 8, "TIF - m"},       {1009, 0, 1, ""},
    };
    for (const auto& c : cases) {
        char buffer[64];
        // No zero byte is left in the buffer, so an answer that brought no terminator of its own
        // could not compare equal.
        std::memset(buffer, 'x', sizeof buffer);
        PluginStringQuery query{c.list, c.index, c.size, buffer};
        ASSERT_EQ(PLUGIN(D_GETSTRING, &context, &query), 0);
        EXPECT_STREQ(buffer, c.expected) << c.list << "/" << c.index;
    }
    // A list number that is not known also returns 0 but writes nothing, whereas an index past the
    // end of a known list writes an empty string.
    char untouched[8] = "keep";
    PluginStringQuery unknown{1234, 0, sizeof untouched, untouched};
    ASSERT_EQ(PLUGIN(D_GETSTRING, &context, &unknown), 0);
    EXPECT_STREQ(untouched, "keep");
}

TEST(StoreDeclarations, DialogObjectsFormatsAndCapabilities)
{
    PluginContext context{};
    for (uint32_t kind : {0u, 1u, 2u}) {
        DialogDefnParams defn{};
        defn.kind = kind;
        // Preset to a wrong count, so the 0 expected for kind 2 has to be written by the plug-in.
        defn.count = 99;
        ASSERT_EQ(PLUGIN(D_GETDLGDEFN, &context, &defn), 0);
        EXPECT_EQ(defn.count, kind < 2 ? 8u : 0u);
        if (kind < 2) {
            EXPECT_EQ(defn.templateId, 108u);
            EXPECT_EQ(defn.outWord, kind);
        }
    }
    // Room for the 8 objects that D_GETDLGDEFN announces.
    Doobri objects[8] = {};
    DoobrisParams doobris{0, objects, nullptr};
    ASSERT_EQ(PLUGIN(D_GETDOOBRIS, &context, &doobris), 0);
    const uint32_t words[3][10] = {{1002, 6, 0, 1, 0, 0, 1002, 1001, 0xFFFFFFFF, 0},
                                   {1028, 2, 0, 20, 0, 0, 1028, 0, 1029, 0},
                                   {1031, 4, 0, 32, 0, 0, 1031, 0, 1066, 0}};
    // Maps the object numbers onto the three rows above: 0 takes row 0, 6 takes row 1, 7 takes row
    // 2. The first 40 bytes of each object are compared as ten words.
    for (int i : {0, 6, 7}) {
        uint32_t got[10];
        std::memcpy(got, &objects[i], sizeof got);
        EXPECT_TRUE(std::equal(got, got + 10, words[i == 0 ? 0 : i - 5])) << i;
    }

    // The caller goes on asking until `found` is 0: indexes 0 to 2 exist, 3 ends the enumeration.
    for (uint32_t index = 0; index < 4; ++index) {
        RasterFormatEnumParams query{index, 0, 44, 7, {}};
        ASSERT_EQ(PLUGIN(D_GET_RASTER_FORMAT, &context, &query), 0);
        EXPECT_EQ(query.found, index < 3 ? 1u : 0u);
        if (index == 1) {
            EXPECT_EQ(query.format.colorType, 6);
            EXPECT_EQ(query.format.colorValues[3], 3);
            EXPECT_EQ(query.format.compression, 4);
        }
    }
    const struct {
        const char* mode;
        int16_t result;
        int32_t colorType;
    } modes[] = {{"Monochrome", 0, 1}, {"CMYK Pre-separated", 0, 1}, {"CMYK Halftone", 0, 6},
                 {"Grayscale", 0, 2},  {"RGB Color", PLUGIN_NOT_HANDLED, -1}};
    for (const auto& m : modes) {
        StoreSettings s = DefaultStoreSettings();
        set_text(s.ColorGen, m.mode);
        WhichRasterFormatParams which{&s, 0, 44, {}};
        // Preset so that the refused "RGB Color" can be seen to leave the format untouched: its
        // row expects the -1 back.
        which.format.colorType = -1;
        EXPECT_EQ(PLUGIN(D_WHICH_RASTER_FORMAT, &context, &which), m.result) << m.mode;
        EXPECT_EQ(which.format.colorType, m.colorType) << m.mode;
    }

    deviceCapabilities caps;
    // The pattern tells words that were written from words that were not: word 80 must come back
    // as 0, while word 81 must still be 0x5A5A5A5A.
    std::memset(&caps, 0x5A, sizeof caps);
    deviceConfig config{};
    CapabilitiesParams params{&caps, &config};
    ASSERT_EQ(PLUGIN(D_CAPABILITIES, &context, &params), 0);
    // Compared by word number, so the check holds the layout as well as the values.
    uint32_t w[94];
    std::memcpy(w, &caps, sizeof w);
    EXPECT_EQ(w[0], 3u);
    EXPECT_STREQ(caps.typeName, "sheetbank");
    EXPECT_EQ(w[9], 0x4220u);
    EXPECT_EQ(w[10], 23u);
    // The list's entries begin at the word after their count, so entry 21 is word 11 + 21 = 32.
    // Read as signed because the last two of the 23 entries are negative.
    EXPECT_EQ(static_cast<int32_t>(w[11 + 21]), -72);
    EXPECT_EQ(static_cast<int32_t>(w[11 + 22]), -5080);
    EXPECT_EQ(w[43], 23u);
    EXPECT_EQ(w[44 + 17], 2400u);
    EXPECT_EQ(w[76], 2u);
    EXPECT_EQ(w[81], 0x5A5A5A5Au);
    EXPECT_EQ(w[93], 1u);
    EXPECT_EQ(w[80], 0u);
    EXPECT_EQ(config.version, 3u);
    EXPECT_EQ(config.defaultXResolution, 1016);
    EXPECT_EQ(config.perResolution[0], 2500000u);
    EXPECT_EQ(config.perResolution[20], 15000000u);
    // Index 20 holds the last figure. Entries 21 and 22 of the resolution list are the negative
    // ones, and the first of them has no figure here.
    EXPECT_EQ(config.perResolution[21], 0u);
}

TEST(StoreDeclarations, SelectorsAnsweredAndNoOthers)
{
    PluginContext context{};
    // Runs past both ends of the selector numbers. A negative one arrives in the query as a huge
    // unsigned value, -2 as 4294967294, and must be refused like other unknown numbers.
    for (int selector = -2; selector <= 110; ++selector) {
        SelectorSupportParams query{static_cast<uint32_t>(selector)};
        // Written out as numbers and not taken from the plug-in's constants: 26 of the 113 values
        // tried are answered. A selector that is added or dropped has to be changed here too.
        const bool expected = selector == 0 || (selector >= 2 && selector <= 6) || selector == 8 ||
                              (selector >= 10 && selector <= 14) || (selector >= 20 && selector <= 27) ||
                              selector == 41 || selector == 44 || selector == 46 || selector == 47 ||
                              selector == 48 || selector == 103;
        EXPECT_EQ(PLUGIN(D_SELECTOR_SUPPORT, &context, &query), expected ? 0 : PLUGIN_NOT_HANDLED) << selector;
    }
    // Now the calls themselves, on either side of the range: 104 is one above the highest selector
    // answered. Their parameter pointer is null, so the refusal has to come before parameters are
    // read.
    EXPECT_EQ(PLUGIN(-1, &context, nullptr), PLUGIN_NOT_HANDLED);
    EXPECT_EQ(PLUGIN(104, &context, nullptr), PLUGIN_NOT_HANDLED);
    EXPECT_EQ(PLUGIN(D_FIND_DEVICE_TYPE, &context, nullptr), PLUGIN_NOT_HANDLED);
    // Page selectors need D_INITIALISE first.
    EXPECT_EQ(PLUGIN(D_OPEN, &context, nullptr), PLUGIN_NOT_HANDLED);
    GetFlagsParams flags{4};
    ASSERT_EQ(PLUGIN(D_GET_FLAGS, &context, &flags), 0);
    // The 4 passed in comes back as 5: the plug-in adds its bit to those already set.
    EXPECT_EQ(flags.flags, 5u);
    ErrorIconParams icon{0, 1, 0};
    ASSERT_EQ(PLUGIN(D_ERROR_ICON, &context, &icon), 0);
    EXPECT_EQ(icon.icon, 103);
}

TEST(StoreNames, JobAndColourNamesCleanedAndReadBounded)
{
    // A leading number goes with its dots and spaces, and the rest is cut at the first
    // parenthesis, even if text follows: "Flyer (draft) v2" becomes "Flyer". "(Cyan)" stays whole,
    // since cutting it would leave no name.
    const struct {
        const char* in;
        const char* out;
    } jobs[] = {{"12. Brochure (Cyan)", "Brochure"}, {"Brochure", "Brochure"}, {"3...  Cover", "Cover"},
                {"Plan (a (b)) ", "Plan"},        {"(Cyan)", "(Cyan)"},     {"Flyer (draft) v2", "Flyer"}};
    for (const auto& j : jobs)
        EXPECT_EQ(CleanJobName(j.in, 256), j.out) << j.in;
    // Unlike a job name, a colour name loses only particular endings: "(Composite)" goes,
    // "(Other)" stays.
    EXPECT_EQ(CleanColorName("Cyan (Composite)", 32), "Cyan");
    EXPECT_EQ(CleanColorName("Spot (Other)", 32), "Spot (Other)");
    // Eight letters and no terminator, as in a record field filled to the brim. The second
    // argument has to end the read.
    const char full[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    EXPECT_EQ(CleanJobName(full, sizeof full), "ABCDEFGH");
    EXPECT_EQ(CleanColorName(full, sizeof full), "ABCDEFGH");
}

// --- Pages through the page store ----------------------------------------------------

class StoreTest : public StoreFixture {};

TEST_F(StoreTest, SeparationsAndPagesNamedAndCounted)
{
    // 301 pixels end inside a word, so the comparison also covers lines with padding after the
    // last pixel.
    const Plane plane = make_plane(301, 40, 1, 7);
    // The page number rises when a colour comes back that the page already has: the second "Cyan"
    // opens page 2, and the "Magenta" after it joins that page.
    const struct {
        const char* color;
        int page;
    } separations[] = {{"Cyan", 1},        {"Magenta", 1}, {"Yellow", 1}, {"Black", 1},
                       {"PANTONE 185", 1}, {"Cyan", 2},    {"Magenta", 2}};
    for (const auto& s : separations) {
        store(plane, 123, s.color);
        // set_page clears the record for every page, so the number found here was written by the
        // page store.
        EXPECT_EQ(page.PageNumber, s.page) << s.color;
    }
    // Needed before the listing: under the default "Never" the last page gets its final name only
    // when the next page opens or the job ends.
    end_job();
    EXPECT_EQ(files(), (std::vector<std::string>{"j000123p01s1.tif", "j000123p01sc.tif", "j000123p01sk.tif",
                                                  "j000123p01sm.tif", "j000123p01sy.tif", "j000123p02sc.tif",
                                                  "j000123p02sm.tif"}));
    const auto read = read_tiff(out / "j000123p01sm.tif");
    expect_plane(read, plane);
    EXPECT_EQ(read.description, "Magenta");
    EXPECT_EQ(read.subIfds.size(), 1u);  // the embedded view

    // Another job starts its counters again.
    store(plane, 124, "Black");
    end_job();
    EXPECT_TRUE(std::filesystem::exists(out / "j000124p01sk.tif"));
}

TEST_F(StoreTest, AnAbortedPageLeavesNoFileAndItsNameIsTakenAgain)
{
    const Plane plane = make_plane(200, 64, 1, 9);
    store(plane, 5, "Cyan");
    set_page(plane, 5, "Magenta");
    ASSERT_EQ(open(), 0);
    // Sixteen of the 64 lines, so the abort meets a page that has begun to be written.
    write(plane.data, plane.words, 0, 16);
    close(true);
    // Cyan already stands under its final name, because opening Magenta finished it. Of Magenta
    // neither a staging file nor an empty name holder remains.
    EXPECT_EQ(files(), std::vector<std::string>{"j000005p01sc.tif"});
    store(plane, 5, "Magenta");
    EXPECT_EQ(named_files(), (std::vector<std::string>{"j000005p01sc.tif", "j000005p01sm.tif"}));
    // Read from the staging file, as finishing still waits for the next page.
    expect_plane(read_tiff(staged("j000005p01sm.tif")), plane);

    // The first separation of a page aborted: the page starts again, whichever colour comes.
    int number = 2;
    for (const char* color : {"Cyan", "Magenta"}) {
        // Both passes open with Cyan and abort it; only the colour stored afterwards differs. The
        // number seen at the aborted open must be the one the stored page gets.
        set_page(plane, 5, "Cyan");
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(page.PageNumber, number);
        write(plane.data, plane.words, 0, 16);
        close(true);
        store(plane, 5, color);
        // The first pass stores Cyan as page 2, and Magenta then completes that page. In the
        // second pass Cyan opens page 3 and is aborted, and Magenta alone becomes page 3, which is
        // why the listing below has p03sm and no p03sc.
        EXPECT_EQ(page.PageNumber, number++) << color;
        if (std::string(color) == "Cyan")
            store(plane, 5, "Magenta");
    }
    end_job();
    EXPECT_EQ(files(), (std::vector<std::string>{"j000005p01sc.tif", "j000005p01sm.tif", "j000005p02sc.tif",
                                                  "j000005p02sm.tif", "j000005p03sm.tif"}));
}

TEST_F(StoreTest, FinishingWaitsForTheNextPageUnlessPerSeparation)
{
    const Plane plane = make_plane(120, 20, 1, 3);
    store(plane, 9, "Black");
    // "Never": the page's TIFF is complete on disk, beside its name, but its view follows at
    // the next page; its name is held by an empty file meanwhile.
    const std::filesystem::path written = staged("j000009p01sk.tif");
    ASSERT_FALSE(written.empty()) << ::testing::PrintToString(files());
    EXPECT_TRUE(read_tiff(written).ok);
    // Either no view is recorded yet or the one recorded cannot be read yet; both count as not
    // finished.
    EXPECT_TRUE(read_tiff(written).subIfds.empty() || read_tiff(written, 1).ok == false);
    EXPECT_EQ(std::filesystem::file_size(out / "j000009p01sk.tif"), 0u);
    end_job();
    EXPECT_EQ(files(), std::vector<std::string>{"j000009p01sk.tif"});
    EXPECT_EQ(read_tiff(out / "j000009p01sk.tif").subIfds.size(), 1u);

    // With this setting the page is finished at its close, so name and view are there before
    // end_job.
    set_text(settings.PostProcWhen, "Per Sep");
    store(plane, 10, "Black");
    EXPECT_EQ(read_tiff(out / "j000010p01sk.tif").subIfds.size(), 1u);
    end_job();
}

// A page whose finishing waits for the next page and then cannot take its name (another
// writer filled the name meanwhile) fails that next page's open: nothing of it is left, and
// the job that stored it hears of a failure instead of a page stored.
TEST_F(StoreTest, ADeferredPageThatCannotTakeItsNameFailsTheNextOpen)
{
    const Plane plane = make_plane(120, 20, 1, 3);
    store(plane, 9, "Black");
    ASSERT_FALSE(staged("j000009p01sk.tif").empty()) << ::testing::PrintToString(files());
    // Turns the empty file that holds the name into a foreign one of 10 bytes, so the deferred
    // page must not replace it.
    std::ofstream(out / "j000009p01sk.tif") << "somebody's";

    set_page(plane, 9, "Black");
    // A status of its own: pages refused for their own settings return 0 from open and show the
    // failure in errorCode only. Here the failure belongs to the page before.
    EXPECT_EQ(open(), plugin::PLUGIN_NOT_HANDLED);
    EXPECT_NE(context.errorCode, 0u);
    EXPECT_NE(messages().find("Error 80 Finishing  File"), std::string::npos) << messages();
    EXPECT_EQ(files(), std::vector<std::string>{"j000009p01sk.tif"});
    // Still the other writer's 10 bytes: the deferred page was dropped, not put over them.
    EXPECT_EQ(std::filesystem::file_size(out / "j000009p01sk.tif"), 10u);

    // The store goes on with the next page.
    store(plane, 10, "Black");
    end_job();
    EXPECT_EQ(files(), (std::vector<std::string>{"j000009p01sk.tif", "j000010p01sk.tif"}));
    expect_plane(read_tiff(out / "j000010p01sk.tif"), plane);
}

TEST_F(StoreTest, AFaxPageIsWholeOnDiskAtItsCloseAndTakesItsNameWhenFinished)
{
    const Plane plane = make_plane(300, 40, 1, 7);
    // The default embedded view has no place in a fax file: the page goes without it.
    ASSERT_STREQ(settings.ViewFormat, "Embedded");
    set_text(settings.Format, "ZQN FAX file format");
    set_text(settings.Compress, "CCITT Group 4");
    auto header = [](const std::filesystem::path& path) {
        const std::vector<uint8_t> bytes = harness::testing::read_file(path);
        FaxHeader h{};
        const char* error = "";
        // The parser gets at most the first 4096 bytes, but the pair returned carries the length
        // of the whole file, so that Size can be compared with it.
        EXPECT_GT(extractFaxHeader(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 4096),
                                   &h, &error),
                  0)
            << error;
        return std::make_pair(h, bytes.size());
    };
    store(plane, 21, "Black");
    // Finishing waits for the end of the job, yet the body is on disk with its Size.
    const std::filesystem::path written = staged("j000021p01sk.fax");
    ASSERT_FALSE(written.empty()) << ::testing::PrintToString(files());
    const auto [closed, closedLength] = header(written);
    // Checked before end_job: the header must already state the full length at the page's close,
    // not once the page is finished.
    EXPECT_EQ(closed.Size, closedLength);
    EXPECT_EQ(closed.NumberOfPages, 0);
    // The final name exists, but only as an empty file that holds it.
    EXPECT_EQ(std::filesystem::file_size(out / "j000021p01sk.fax"), 0u);
    end_job();
    EXPECT_EQ(files(), std::vector<std::string>{"j000021p01sk.fax"}) << messages();
    const auto [finished, finishedLength] = header(out / "j000021p01sk.fax");
    EXPECT_EQ(finished.Size, finishedLength);
    // Finishing gives the file its name and adds nothing to it.
    EXPECT_EQ(finishedLength, closedLength);
}

// Each page file carries an identity of its own, on disk from the page's open on, where
// the readers of its header skip it: TIFF and fax files read as they did.
TEST_F(StoreTest, EachPageFileCarriesAnIdentityOfItsOwnThatReadersSkip)
{
    const Plane plane = make_plane(300, 40, 1, 7);
    // Collected over both formats, so an identity used twice shows up even between a TIFF and a
    // fax file.
    std::set<std::string> identities;
    for (const char* format : {"TIF - multiple strips", "ZQN FAX file format"}) {
        SCOPED_TRACE(format);
        set_text(settings.Format, format);
        const std::string extension = std::string(format).starts_with("TIF") ? ".tif" : ".fax";
        for (const char* color : {"Cyan", "Black"}) {
            set_page(plane, 31, color);
            ASSERT_EQ(open(), 0);
            // Good for these two colours only: whatever does not start with C is taken as black.
            const std::string name = std::string("j000031p01s") + (color[0] == 'C' ? "c" : "k") + extension;
            const std::filesystem::path writing = staged(name);
            ASSERT_FALSE(writing.empty()) << ::testing::PrintToString(files());
            // Read before a band is written, so the identity has to reach the disk with the open
            // itself.
            const std::string identity = platform::read_page_identity(writing.string());
            EXPECT_EQ(identity.size(), platform::PAGE_IDENTITY_DIGITS);
            EXPECT_TRUE(identities.insert(identity).second) << identity;
            write_plane(plane);
            close();
        }
        end_job();
        for (const char* name : {"j000031p01sc", "j000031p01sk"}) {
            const std::filesystem::path path = out / (name + extension);
            // The lookup runs over the whole set, so it shows that finishing kept an identity that
            // was handed out, not which of the pages it belongs to.
            EXPECT_TRUE(identities.contains(platform::read_page_identity(path.string()))) << path;
            if (extension == ".tif") {
                expect_plane(read_tiff(path), plane);
            } else {
                const std::vector<uint8_t> bytes = harness::testing::read_file(path);
                FaxHeader h{};
                const char* error = "";
                EXPECT_GT(extractFaxHeader(reinterpret_cast<const char*>(bytes.data()), 4096, &h, &error), 0) << error;
                EXPECT_EQ(h.Size, bytes.size());
            }
        }
        // Leaves the folder empty for the second format, which uses the same job number and
        // colours.
        for (const std::string& file : files())
            std::filesystem::remove(out / file);
    }
    // Two formats with two colours each.
    EXPECT_EQ(identities.size(), 4u);
}

TEST_F(StoreTest, LeftoversOfAStoreThatDiedGoWhenTheFolderIsFirstWrittenAgain)
{
    // A child that has exited and been waited for supplies a process number that no longer belongs
    // to a running writer.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(out / name) << bytes; };
    // Staging names are a dot, the final name, the writer's process number, a counter and .tmp.
    // The process number is what tells a dead store's files from a living one's.
    const std::string died = ".j000001p01sk.tif." + std::to_string(dead);
    const std::string running = ".kept.tif." + std::to_string(::getpid());
    // A dead store's page, under the name the next page of job 1 takes: the name is free again.
    put(died + ".0.tmp", "half a page");
    // An empty file is how a store holds a name, so together with the staging file above this
    // looks like a page cut off halfway.
    put("j000001p01sk.tif", "");
    // A running writer's file and the name it holds stay.
    put(running + ".0.tmp", "being written");
    put("kept.tif", "");
    // A name written to since is no reservation of the dead store's.
    put(".other.tif." + std::to_string(dead) + ".1.tmp", "half");
    // Has content, so it must stay although the staging file beside it belongs to the dead
    // process.
    put("other.tif", "somebody's");

    const Plane plane = make_plane(64, 16, 1, 3);
    // The first page written to the folder sets off the clean-up. Job 1 then takes exactly the
    // name the dead store held; were it not freed, the page could not be stored under it.
    store(plane, 1, "Black");
    end_job();
    // Both staging files of the dead process are gone, and the running writer's pair is untouched.
    EXPECT_EQ(files(), (std::vector<std::string>{running + ".0.tmp", "j000001p01sk.tif", "kept.tif", "other.tif"}));
    expect_plane(read_tiff(out / "j000001p01sk.tif"), plane);
    EXPECT_EQ(std::filesystem::file_size(out / "other.tif"), 10u);
}

TEST_F(StoreTest, ThePostProcessCommandFindsThePageAndItsViewWholeUnderTheirNames)
{
    const Plane plane = make_plane(600, 120, 1, 17);
    std::filesystem::create_directory(out / "copies");
    set_text(settings.ViewFormat, "TIF file");
    // Page and view each take a number of their own from %u, which keeps two TIFF files from
    // claiming one name.
    set_text(settings.Stem, "v%u.%x");
    set_text(settings.PostProcWhen, "Per Sep");
    // "copies" is a relative path, so the command finds it only when it runs in the output folder.
    set_text(settings.PostProcess, "/bin/cp %f %v copies");
    settings.PostProcEnable = 1;
    settings.PostProcWait = 1;
    store(plane, 1, "Black");
    end_job();
    std::vector<std::string> named = named_files();
    // The page, its view and the "copies" folder itself.
    EXPECT_EQ(named.size(), 3u) << ::testing::PrintToString(files());
    for (const std::string& name : named) {
        if (name == "copies")
            continue;
        // The command copied the files at the moment it ran. Equal bytes now show that they were
        // complete then and were not changed afterwards.
        EXPECT_EQ(harness::testing::read_file(out / "copies" / name), harness::testing::read_file(out / name)) << name;
    }
    // In sorted order "copies" comes first and the page next, followed by its view.
    expect_plane(read_tiff(out / "copies" / named[1]), plane);
}

TEST_F(StoreTest, RefusedCombinationsKeepTheStatusWordButSayWhy)
{
    const Plane gray = make_plane(64, 8, 8, 1);
    const Plane mono = make_plane(64, 8, 1, 1);
    // The first three rows differ in depth on purpose: `plane` supplies the bits that go with the
    // mode, so the refusal is about the combination.
    const struct {
        const char* mode;
        const char* format;
        const Plane* plane;
    } cases[] = {{"CMYK Contone", "ZQN FAX file format", &gray},
                 {"Merge Separations", "TIF - multiple strips", &gray},
                 {"Merge Halftone Separations", "TIF - multiple strips", &mono},
                 {"CMYK Page Descreen", "TIF file", &mono},
                 {"Monochrome", "TIF - multiple tiles", &mono},
                 {"Monochrome", "BMP file", &mono}};
    for (const auto& c : cases) {
        set_text(settings.ColorGen, c.mode);
        set_text(settings.Format, c.format);
        set_page(*c.plane, 1, "Black");
        page.ColorType = 0;  // the setting decides
        // The call itself succeeds and the refusal stands in errorCode. The page still counts as
        // open, so it is closed like any other.
        ASSERT_EQ(open(), 0);
        ASSERT_EQ(context.errorCode, 0x1005u) << c.mode << "/" << c.format;
        EXPECT_NE(messages().find("Unsupported format/color/compress combination"), std::string::npos);
        // error_text passes only the low 12 bits, so 0x1005 is looked up as 5. The same code gives
        // "Invalid Permission" for an unwritable folder, so the text depends on what failed last
        // and not on the number alone.
        EXPECT_EQ(error_text(context.errorCode), "Unsupported format/color/compress combination");
        close();
    }
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(error_text(0x3001), "Disk Full");
}

TEST_F(StoreTest, FolderSettingsThatCannotHoldPages)
{
    const Plane plane = make_plane(64, 8, 1, 1);
    set_text(settings.Folder, "");
    set_page(plane, 1, "Black");
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(context.errorCode, 0x3004u);
    EXPECT_NE(messages().find("sheetbank: No Work File defined"), std::string::npos);
    EXPECT_EQ(context.pendingKind, MESSAGE_UI_STYLE_0);
    close();

    // Neither is created or resolved on the caller's behalf: a relative folder and a missing one
    // are refused with the same code.
    for (const std::string& bad : {std::string("relative/folder"), (folder / "missing").string()}) {
        set_text(settings.Folder, bad);
        set_page(plane, 1, "Black");
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(context.errorCode, 0x3008u) << bad;
        EXPECT_NE(messages().find("creating file"), std::string::npos);
        EXPECT_EQ(error_text(context.errorCode), "PATH NOT FOUND");
        close();
    }
}

TEST_F(StoreTest, NamesNeverLeaveTheFolder)
{
    const Plane plane = make_plane(64, 8, 1, 1);
    const auto elsewhere = folder / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // One link to a folder and, below, one to a file that does not exist. Following either would
    // put a page outside the output folder.
    std::filesystem::create_directory_symlink(elsewhere, out / "link");
    std::filesystem::create_directory(out / "sub");
    std::filesystem::create_symlink(elsewhere / "target.tif", out / "file.tif");
    // Four ways out: through a linked folder, straight up, up by way of an existing sub-folder,
    // and through a linked file.
    for (const char* stem : {"link/a%u.%x", "../b%u.%x", "sub/../../c%u.%x", "file.tif"}) {
        set_text(settings.Stem, stem);
        settings.FileMode = std::string(stem) == "file.tif" ? 1 : 0;
        set_page(plane, 1, "Black");
        ASSERT_EQ(open(), 0);
        EXPECT_NE(context.errorCode, 0u) << stem;
        close();
    }
    // Also covers the linked file: had the link been followed, target.tif would have been created
    // here.
    EXPECT_TRUE(files_in(elsewhere).empty());
    EXPECT_TRUE(files_in(folder / "out" / "sub").empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "b1.tif"));

    // A sub-folder that exists is fine.
    set_text(settings.Stem, "sub/d.%x");
    // The loop left the mode at 1 with its last stem.
    settings.FileMode = 0;
    store(plane, 1, "Black");
    end_job();
    EXPECT_EQ(files_in(out / "sub"), std::vector<std::string>{"d.tif"});
}

TEST_F(StoreTest, PreSeparatedLinesWithoutPlaneSettingsRepeatTheFirstQuarter)
{
    // Each line: four quarters of 2 words; the first quarter is the one stored for all.
    Plane line = make_plane(256, 24, 1, 5);
    set_text(settings.ColorGen, "CMYK Pre-separated");
    set_text(settings.ViewFormat, "None");
    set_page(line, 1, "Composite");
    // Cleared so that the ColorGen setting decides how the lines are read, not the type set_page
    // derived from the depth.
    page.ColorType = 0;
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(context.errorCode, 0u) << messages();
    // Bands of 10, 10 and 4 lines, so the four planes have to be put together across band borders.
    write_plane(line, 10);
    close();
    end_job();
    ASSERT_EQ(files().size(), 1u);
    const auto read = read_tiff(out / files()[0]);
    ASSERT_TRUE(read.ok) << tiff_messages();
    EXPECT_EQ(read.samples, 4);
    EXPECT_EQ(read.width, 64u);
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < line.height; ++y) {
            const auto full = line.stored(y);
            ASSERT_EQ(read.rows[static_cast<size_t>(k * line.height + y)],
                      std::vector<uint8_t>(full.begin(), full.begin() + 8))
                << k << "," << y;
        }
}

TEST_F(StoreTest, DescreenedPageIsGrayAtTheViewResolution)
{
    const Plane plane = make_plane(800, 160, 1, 11);
    set_text(settings.ColorGen, "Monochrome Descreen");
    // 2400 / 300 gives areas of 8 x 8 pixels, which turn the 800 x 160 page into 100 x 20.
    settings.ViewResolution = 300;
    set_page(plane, 1, "Black");
    page.ColorType = 0;
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(context.errorCode, 0u) << messages();
    write_plane(plane, 16);
    close();
    end_job();
    const auto read = read_tiff(out / "j000001p01sk.tif");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.bits, 8);
    EXPECT_EQ(read.width, 100u);
    EXPECT_EQ(read.height, 20u);
    EXPECT_EQ(read.xResolution, 300);
    EXPECT_TRUE(read.subIfds.empty());  // a gray page has no view
    // Each gray pixel counts the black of its 8 x 8 area.
    for (int y = 0; y < 20; y += 7)
        for (int x = 0; x < 100; x += 13) {
            // Pixel x is bit 31 - x % 32 of word x / 32, counted from the top bit.
            int black = 0;
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx)
                    black += (plane.line(y * 8 + dy)[(x * 8 + dx) / 32] >> (31 - (x * 8 + dx) % 32)) & 1;
            // More black gives a higher value: 64 black pixels make 255, 32 make 127. The
            // tolerance of 4 allows for rounding.
            EXPECT_NEAR(read.rows[static_cast<size_t>(y)][static_cast<size_t>(x)], black * 255 / 64, 4)
                << x << "," << y;
        }
}

TEST_F(StoreTest, SubsampledViewFileBesideThePage)
{
    const Plane plane = make_plane(2400, 340, 1, 13);
    set_text(settings.ViewFormat, "TIF file");
    set_text(settings.Stem, "v%u.%x");
    set_text(settings.PostProcWhen, "Per Sep");
    set_page(plane, 1, "Black");
    ASSERT_EQ(open(), 0);
    write_plane(plane, 100);
    close();
    end_job();
    const auto names = files();
    ASSERT_EQ(names.size(), 2u);
    // The page took the first number and the view the second, so the view is the later name.
    const auto view = read_tiff(out / names[1]);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.bits, 1);
    EXPECT_EQ(view.width, 71u);  // steps of 34
    EXPECT_EQ(view.height, 10u);
    EXPECT_EQ(view.xResolution, 72);
    for (int r = 0; r < 10; ++r)
        for (int j = 0; j < 70; ++j) {  // source bits / step: the last pixel stays white
            const int x = j * 34;
            const bool black = (plane.line(r * 34)[x / 32] >> (31 - x % 32)) & 1;
            ASSERT_EQ((view.rows[static_cast<size_t>(r)][static_cast<size_t>(j / 8)] >> (7 - j % 8)) & 1, black ? 1 : 0)
                << r << "," << j << " " << view.compression << " " << view.photometric;
        }
    expect_plane(read_tiff(out / names[0]), plane);
}

TEST_F(StoreTest, HalftonePlanesStoredWithAFourPlaneGrayView)
{
    // Bands of a CMYK halftone page hold four planes one after another.
    std::vector<Plane> planes;
    for (uint32_t k = 0; k < 4; ++k)
        planes.push_back(make_plane(1016, 254, 1, 40 + k));
    const Plane& cyan = planes[0];
    set_page(cyan, 1, "Composite");
    // Replaces the 1 that set_page derived from the depth: the planes are one-bit, but the page is
    // a four-plane halftone.
    page.ColorType = 6;
    page.XResolution = page.YResolution = 1016;
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(context.errorCode, 0u) << messages();
    const int words = cyan.words;
    for (int y = 0; y < cyan.height; y += 20) {
        const int lines = std::min(20, cyan.height - y);
        // Holds the same lines of all four planes in turn, so plane k starts k * lines * words
        // into the band. `lines` counts one plane's lines, and the last band has 14.
        std::vector<uint32_t> band;
        for (const Plane& p : planes)
            band.insert(band.end(), p.data.begin() + static_cast<long>(y) * words,
                        p.data.begin() + static_cast<long>(y + lines) * words);
        // Called directly, since write() points into the data of a single plane.
        plugin::OutputParams params{band.data(), static_cast<uint32_t>(lines), 0, 0, -1};
        ASSERT_EQ(PLUGIN(D_OUTPUT, &context, &params), 0);
    }
    close();
    end_job();
    ASSERT_EQ(files().size(), 1u);
    const auto path = out / files()[0];
    const auto read = read_tiff(path);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.samples, 4);
    for (int k = 0; k < 4; ++k)
        expect_plane(read, planes[static_cast<size_t>(k)], k);
    ASSERT_EQ(read.subIfds.size(), 1u);
    const auto view = read_tiff(path, 1);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.samples, 4);
    EXPECT_EQ(view.bits, 8);
    // Per plane the engines reduce by a whole factor: the nearest resolution not above 72.
    EXPECT_GT(view.xResolution, 60);
    // 1016 / 14 is 72.6 and still too high, so the factor is 15 and the view comes out near 67.7.
    EXPECT_LE(view.xResolution, 72);
    EXPECT_EQ(tiffinfo_complaints(path), "");
}

TEST_F(StoreTest, GrayPageStoredAsItCame)
{
    const Plane gray = make_plane(333, 50, 8, 17);
    store(gray, 77, "Gray");
    end_job();
    // The colour "Gray" is stored under the letter of black.
    const auto read = read_tiff(out / "j000077p01sk.tif");
    EXPECT_EQ(read.bits, 8);
    EXPECT_TRUE(read.subIfds.empty());
    expect_plane(read, gray);
}

TEST_F(StoreTest, UnterminatedNamesAndBadPageRecordsAreRefusedCleanly)
{
    const Plane plane = make_plane(64, 8, 1, 1);
    set_page(plane, 1, "Black");
    // Fills the whole field, leaving no terminator, so a reader has to stop at the field's size.
    std::memset(page.JobName, 'J', sizeof page.JobName);
    std::memset(page.ColorName, 'C', sizeof page.ColorName);
    // Brings both names into the file name, where an overlong read would matter.
    set_text(settings.Stem, "%j_%s.%x");
    set_text(settings.Folder, std::string(300, 'x'));  // fills the field unterminated
    set_text(settings.Folder, out.string());
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(context.errorCode, 0u) << messages();
    write_plane(plane);
    close();
    end_job();
    ASSERT_EQ(files().size(), 1u);

    // Each row breaks one rule: no width, no height, lines shorter than the image, a negative
    // resolution, a negative line width.
    const struct {
        int width, height, dataWidth, resolution;
    } bad[] = {{0, 8, 64, 2400}, {64, 0, 64, 2400}, {64, 8, 32, 2400}, {64, 8, 64, -300}, {64, 8, -64, 2400}};
    for (const auto& b : bad) {
        set_page(plane, 2, "Black");
        page.ImageWidth = b.width;
        page.ImageHeight = b.height;
        page.DataWidth = b.dataWidth;
        page.XResolution = b.resolution;
        ASSERT_EQ(open(), 0);
        EXPECT_NE(context.errorCode, 0u);
        EXPECT_EQ(error_text(context.errorCode), "INVALID DATA");
        // write() expects a 0 here too: bands sent to a page that failed at its open are taken
        // without an error of their own.
        write(plane.data, plane.words, 0, 8);  // ignored
        close();
    }
    // The one file is the good page's from above; the five refused pages added nothing.
    EXPECT_EQ(files().size(), 1u);
}

// Runs `body` in a child process (which may change its limits or its user) and returns
// its exit code.
template <typename Body>
int in_child(Body body)
{
    // The child works on a copy of the fixture. Its changes to settings, context and limits do not
    // come back; only its files and its exit code do. gtest failures inside the child are not seen
    // by the parent either, which is why the bodies return a different number for each check.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Signals are moved above the bodies' own codes, so a crash by signal 11 reads as 111.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(StoreTest, AFullFileSystemFailsThePageAndLeavesNoFile)
{
    // Uncompressed the page takes 500 * 2000 = 1,000,000 bytes against a limit of 200,000, so
    // writing fails while bands still come in.
    const Plane plane = make_plane(4000, 2000, 1, 19);
    set_text(settings.Compress, "None");
    const int code = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{200000, 200000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        set_page(plane, 1, "Black");
        if (open() != 0 || context.errorCode != 0)
            return 2;
        write_plane(plane, 100);
        // Status and text are taken before close and end_job, so they show that the failure was
        // reported during the bands.
        const uint32_t status = context.errorCode;
        const std::string text = messages();
        close();
        end_job();
        if (status != 0x3001)
            return 3;
        if (text.find("sheetbank: Error Writing File - Disk Full") == std::string::npos)
            return 4;
        return files().empty() ? 0 : 5;
    });
    EXPECT_EQ(code, 0);
    // Looked at again from the parent, after the child has ended.
    EXPECT_TRUE(files().empty());
}

// A page that fits the write buffer reaches the disk only at its close: a full file system
// fails it there, with the status the job reads after the page, and leaves no file; the
// next page, once there is room, is stored.
TEST_F(StoreTest, AFullFileSystemAtThePagesCloseFailsThePageAndLeavesNoFile)
{
    // 512 x 512 one-bit pixels are 32,768 bytes: twice the limit of 16,384 set below, yet small
    // enough to wait in the write buffer.
    const Plane plane = make_plane(512, 512, 1, 23);
    set_text(settings.Compress, "None");
    const int code = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered and its old value kept. A process without privileges may
        // raise it again up to the hard limit, which the second page here depends on.
        const rlim_t room = limit.rlim_cur;
        limit.rlim_cur = 16384;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        set_page(plane, 1, "Black");
        if (open() != 0 || context.errorCode != 0)
            return 2;
        write_plane(plane, 64);
        if (context.errorCode != 0)
            return 3;  // still in the buffer
        close();
        // The code has to outlast the close, because the bands ended without an error and nothing
        // reported the failure earlier.
        if (context.errorCode != 0x3001)
            return 4;
        if (messages().find("sheetbank: Error 112 Finishing  File - ") == std::string::npos)
            return 5;
        if (!files().empty())
            return 6;
        limit.rlim_cur = room;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The same job and colour again, now with room: the failed page must not block the name or
        // the store.
        set_page(plane, 1, "Black");
        if (open() != 0 || context.errorCode != 0)
            return 7;
        write_plane(plane, 64);
        close();
        end_job();
        // Checked after end_job, since the page's finishing is put off until then and could still
        // fail.
        if (context.errorCode != 0)
            return 8;
        return files().size() == 1 ? 0 : 9;
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(files().size(), 1u);
    // The file was written by the child, so the parent reads it back from disk and compares it
    // with its own copy of the plane.
    expect_plane(read_tiff(out / files()[0]), plane);
}

TEST_F(StoreTest, AnUnwritableFolderFailsThePage)
{
    const Plane plane = make_plane(64, 8, 1, 1);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(out.c_str(), 0555);
    // The outer folder is opened to other users so that the child can still reach `out`, which
    // nobody may write to. The group is given up before the user, because after setuid the right
    // to change groups is gone.
    const int code = in_child([&] {
        // Root writes anywhere: the child gives that up first.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 2;
        set_page(plane, 1, "Black");
        if (open() != 0)
            return 3;
        if (context.errorCode != 0x1005)
            return 4;
        // The same 0x1005 as a refused combination, told apart by its text.
        if (error_text(context.errorCode) != "Invalid Permission")
            return 5;
        // Reaching this point with the message found is the one way to 0; each other exit names
        // the check that failed.
        return messages().find("creating file") == std::string::npos ? 6 : 0;
    });
    ::chmod(out.c_str(), 0755);
    // The folder is writable again by now, so that it can be cleaned up whatever the child
    // returned.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace vq::sheetbank::test
