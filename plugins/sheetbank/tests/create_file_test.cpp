/*
 * Checks how output files get their numbers and names, and how their data is staged until it is
 * published or discarded. Each fixture test works in a temporary folder with its own registry
 * store, so the counter starts afresh and expected numbers can be written out. The file tests
 * build on the counter fixture: the store is set up first, then the counter is opened, then one
 * output file record is filled in. That record is reused by later create calls in the same test,
 * so settings and counter steps carry over from one call to the next. A last test covers the texts
 * for system error codes.
 */
#include "plugins/sheetbank/create_file.h"

#include "page_files.h"
#include "platform/registry.h"
#include "platform/staged_file.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/error_names.h"
#include "plugins/sheetbank/file_counter.h"
#include "plugins/sheetbank/output_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vq::sheetbank {
namespace {

using namespace vq::platform;
using test::TempFolder;

// Reads the registry directly, so the tests see what was really stored and not what the counter
// holds in memory. A missing key, a missing value or a wrong type gives 0xFFFFFFFF, which a 24-bit
// counter cannot reach.
uint32_t stored_counter()
{
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, FILE_COUNTER_KEY, KEY_READ, &key) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    uint32_t type = 0, value = 0, size = sizeof value;
    const uint32_t error = reg_query_value(key, FILE_COUNTER_VALUE, &type, &value, &size);
    reg_close_key(key);
    return error == ERROR_SUCCESS && type == REG_DWORD ? value : 0xFFFFFFFF;
}

// Returns void because the ASSERT macros need that; a failed one leaves this helper but does not
// stop the calling test.
void store_counter(uint32_t value)
{
    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, FILE_COUNTER_KEY, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(reg_set_value(key, FILE_COUNTER_VALUE, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
    reg_close_key(key);
}

// A private registry store per test.
class FileCounterTest : public ::testing::Test {
protected:
    void SetUp() override { use_store(folder / "registry.db"); }
    // Runs before the folder member is destroyed, so counter and store are closed while their
    // folder still exists.
    void TearDown() override
    {
        CloseFileCounter();
        registry_close_store();
    }
    void use_store(const std::filesystem::path& path)
    {
        // The counter is closed while the old store is still in place. The path is changed before
        // the store is closed, so that the next registry access opens the new one.
        CloseFileCounter();
        ::setenv("VQ_REGISTRY", path.c_str(), 1);
        registry_close_store();
    }

    TempFolder folder;
};

TEST_F(FileCounterTest, NumbersStartAtOneAndAreStoredAtOnce)
{
    std::string warning;
    ASSERT_TRUE(OpenFileCounter(&warning));
    // The stored value is the next number to hand out, not the last one used. Opening an empty
    // store writes 1, and taking number 1 leaves 2 behind.
    EXPECT_EQ(stored_counter(), 1u);
    EXPECT_EQ(NextFileNumber(), 1u);
    EXPECT_EQ(stored_counter(), 2u);
    EXPECT_EQ(NextFileNumber(), 2u);
    CloseFileCounter();
    ASSERT_TRUE(OpenFileCounter(&warning));
    EXPECT_EQ(NextFileNumber(), 3u) << "the count survives a restart";
}

TEST_F(FileCounterTest, TheCounterWrapsAt24Bits)
{
    // 0xFFFFFF is the largest 24-bit number, 16,777,215. It is still handed out, and then the
    // count goes on with 0, although a fresh store begins at 1.
    store_counter(0xFFFFFF);
    ASSERT_TRUE(OpenFileCounter(nullptr));
    EXPECT_EQ(NextFileNumber(), 16'777'215u);
    EXPECT_EQ(NextFileNumber(), 0u);
    EXPECT_EQ(NextFileNumber(), 1u);
}

TEST_F(FileCounterTest, ANumberTakenByAnotherPageStoreIsNeverHandedOutAgain)
{
    ASSERT_TRUE(OpenFileCounter(nullptr));
    EXPECT_EQ(NextFileNumber(), 1u);
    store_counter(40);  // another process took numbers meanwhile
    // The number comes from the store at the time of the call. A count kept in memory would give 2
    // here and collide with the other process.
    EXPECT_EQ(NextFileNumber(), 40u);
    EXPECT_EQ(stored_counter(), 41u);
}

TEST_F(FileCounterTest, AnUnusableStoreRestartsTheCountEveryRun)
{
    // A plain file where the path needs a folder makes the store impossible to open, whatever
    // rights the test runs with.
    std::ofstream(folder / "not-a-folder").close();
    use_store(folder / "not-a-folder" / "registry.db");
    for (int run = 0; run < 2; ++run) {
        std::string warning;
        // A failed open is not fatal: numbers are still handed out, counted from 1 again after
        // each open.
        EXPECT_FALSE(OpenFileCounter(&warning));
        EXPECT_EQ(warning, "WARNING - Unable to access registry, file numbers will be reset");
        EXPECT_EQ(NextFileNumber(), 1u) << "run " << run;
        EXPECT_EQ(NextFileNumber(), 2u);
        CloseFileCounter();
    }
}

class CreateNewFileTest : public FileCounterTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first, or the counter would be opened on a store that is not
        // this test's own.
        FileCounterTest::SetUp();
        ASSERT_TRUE(OpenFileCounter(nullptr));
        context.pageRecord = &page;
        out = folder / "out";
        std::filesystem::create_directory(out);
        // The trailing separator is there on purpose; the first test checks that it is removed.
        std::strcpy(file.folder, (out.string() + "/").c_str());
        std::strcpy(file.stem, "page");
        std::strcpy(file.extension, "tif");
        std::strcpy(file.viewExtension, "jpg");
    }

    // Returns the error code, 0 for success. Messages are collected so that a test can check both
    // their text and their absence.
    uint32_t create(bool isView = false, const char* colorName = "Cyan", int separation = 1)
    {
        return CreateNewFile(&context, &file, jobName.c_str(), colorName, separation, settings, isView,
                             buffer.data(), buffer.size(), [this](const std::string& m) { messages.push_back(m); });
    }
    std::string name() const { return std::filesystem::path(file.path).filename().string(); }

    std::filesystem::path out;
    plugin::PageRecord page{};
    plugin::PluginContext context{};
    OutputFile file;
    NamingSettings settings;
    std::string jobName = "Brochure";
    std::vector<uint8_t> buffer = std::vector<uint8_t>(OUTPUT_BUFFER_SIZE);
    std::vector<std::string> messages;
};

TEST_F(CreateNewFileTest, ThePlainStemGetsTheCounterAndTheFileIsOpenForWriting)
{
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(std::string(file.path), (out / "page_1.tif").string());
    EXPECT_STREQ(file.folder, out.c_str()) << "the trailing separator goes";
    EXPECT_EQ(file.fileNumber, 1u);
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(file.write("data", 1, 4), 4u);
    EXPECT_EQ(file.close(), 0u);
    // Until it is published the name holds an empty file and the data lies beside it under
    // a hidden staging name.
    EXPECT_EQ(std::filesystem::file_size(file.path), 0u);
    ASSERT_TRUE(file.is_staged());
    EXPECT_TRUE(platform::is_staging_name(file.staging)) << file.staging;
    EXPECT_EQ(std::filesystem::file_size(out / file.staging), 4u);
    EXPECT_EQ(file.publish(), 0u);
    EXPECT_EQ(std::filesystem::file_size(file.path), 4u);
    // One entry means that publishing left no staging file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1);
}

TEST_F(CreateNewFileTest, ADiscardedFileTakesItsReservationAlong)
{
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(file.write("data", 1, 4), 4u);
    file.discard();
    EXPECT_FALSE(file.is_staged());
    EXPECT_TRUE(std::filesystem::is_empty(out));

    // A file put in the reservation's place by somebody else is never replaced nor removed.
    for (const bool publish : {true, false}) {
        ASSERT_EQ(create(), 0u);
        EXPECT_EQ(file.write("page", 1, 4), 4u);
        EXPECT_EQ(file.close(), 0u);
        const std::filesystem::path path = file.path;
        std::filesystem::remove(path);
        std::ofstream(path) << "other";
        if (publish)
            EXPECT_EQ(file.publish(), ERROR_FILE_EXISTS);
        else
            file.discard();
        EXPECT_FALSE(file.is_staged());
        EXPECT_EQ(harness::testing::read_file(path), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'})) << publish;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1)
            << publish;
        std::filesystem::remove(path);
    }

    // A reservation removed meanwhile: the page takes the free name.
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(file.write("page", 1, 4), 4u);
    EXPECT_EQ(file.close(), 0u);
    std::filesystem::remove(file.path);
    EXPECT_EQ(file.publish(), 0u);
    EXPECT_EQ(std::filesystem::file_size(file.path), 4u);
}

TEST_F(CreateNewFileTest, TheBuiltInMasks)
{
    struct Case {
        int jobNameStem;
        bool file8Dot3Name;
        const char* stem;
        const char* expected;
    };
    // The counter is not reset between cases, so the numbers 1 to 4 follow the order of the rows,
    // and moving one changes the expected names. Short names fill eight characters: "ab" is padded
    // to six and "Brochure" cut to six before the two digits. In the last row the percent signs
    // make the stem a mask; %n gives 0 there, so it is not the counter, which has already passed
    // 4.
    const Case cases[] = {
        {0, false, "page", "page_1.tif"},
        {0, true, "ab", "ab____02.tif"},
        {1, false, "page", "Brochure_0003.tif"},
        {1, true, "page", "Brochu04.tif"},
        {0, false, "%j-%n.%x", "Brochure-0.tif"},
    };
    for (const Case& c : cases) {
        file.jobNameStem = c.jobNameStem;
        settings.file8Dot3Name = c.file8Dot3Name;
        std::strcpy(file.stem, c.stem);
        ASSERT_EQ(create(), 0u) << c.stem;
        EXPECT_EQ(name(), c.expected);
        file.close();
    }
}

TEST_F(CreateNewFileTest, ATakenNameStepsTheCounter)
{
    // Numbers 1 and 2 are spent on the taken names, and the record must hold the number that
    // finally went into the name.
    std::ofstream(out / "page_1.tif").close();
    std::ofstream(out / "page_2.tif").close();
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(name(), "page_3.tif");
    EXPECT_EQ(file.fileNumber, 3u);
}

TEST_F(CreateNewFileTest, AMaskWithoutTheCounterEndsInANameWrap)
{
    // Without a counter in the mask the next try yields the same name again, so the call has to
    // give up with an error instead of trying on.
    std::strcpy(file.stem, "%j.%x");
    std::ofstream(out / "Brochure.tif").close();
    EXPECT_EQ(create(), ERROR_FILE_EXISTS);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "sheetbank: CreateNewFile failed - name wrap (" + (out / "Brochure.tif").string() + ")\n");
    EXPECT_FALSE(file.is_open());
}

TEST_F(CreateNewFileTest, FileModesOverwriteAndExisting)
{
    std::strcpy(file.stem, "%j.%x");
    {
        std::ofstream(out / "Brochure.tif") << "old contents";
    }
    // The mask has no counter, so the name is the same each time and only the file mode decides
    // what happens to the file already there.
    file.fileMode = FILE_MODE_OVERWRITE;
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(file.file_length(), 0u) << "overwritten";
    file.close();

    {
        std::ofstream(out / "Brochure.tif") << "eps file";
    }
    file.fileMode = FILE_MODE_EXISTING;
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(file.file_length(), 8u) << "kept as it is";
    // What is added goes into a copy; the file takes it only when whole.
    ASSERT_EQ(file.seek(false, 8), 0u);
    EXPECT_EQ(file.write(" + view", 1, 7), 7u);
    EXPECT_EQ(file.close(), 0u);
    EXPECT_EQ(std::filesystem::file_size(out / "Brochure.tif"), 8u);
    EXPECT_EQ(file.publish(), 0u);
    const std::vector<uint8_t> whole = harness::testing::read_file(out / "Brochure.tif");
    EXPECT_EQ(std::string(whole.begin(), whole.end()), "eps file + view");

    jobName = "Missing";
    // This mode does not create a file, and a missing one is reported by the code alone, without a
    // message.
    EXPECT_EQ(create(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(messages.empty());
}

TEST_F(CreateNewFileTest, AViewFileKeepsTheNumberAndTakesTheViewExtension)
{
    ASSERT_EQ(create(), 0u);
    file.close();
    // %u gives the number of the page file, still 1, where a newly taken number would be 2. The
    // view's name goes to viewPath, so path and extension keep the page's values.
    std::strcpy(file.stem, "%j_%u_view.%x");
    file.fileMode = FILE_MODE_OVERWRITE;
    ASSERT_EQ(create(true), 0u);
    EXPECT_EQ(std::filesystem::path(file.viewPath).filename(), "Brochure_1_view.jpg");
    EXPECT_EQ(std::filesystem::path(file.path).filename(), "page_1.tif");
    EXPECT_STREQ(file.extension, "tif");
    EXPECT_EQ(file.fileNumber, 1u);
}

TEST_F(CreateNewFileTest, TheColourSuffixReplacesTheExtension)
{
    file.colorSuffix = 1;
    ASSERT_EQ(create(false, "Magenta", 2), 0u);
    EXPECT_EQ(name(), "page_1.mag");
}

TEST_F(CreateNewFileTest, AJobNameCannotLeaveTheFolder)
{
    std::strcpy(file.stem, "%j.%x");
    // Only the last part of the job name is used, so the file lands in the output folder and not
    // two levels above it.
    jobName = "../../escaped";
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(std::string(file.path), (out / "escaped.tif").string());
    EXPECT_TRUE(std::filesystem::exists(out / "escaped.tif"));
}

TEST_F(CreateNewFileTest, AMissingFolderIsAnError)
{
    // The folder is not created on demand.
    std::strcpy(file.folder, (out / "nowhere").c_str());
    EXPECT_EQ(create(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(file.is_open());
}

TEST(ErrorNames, ConstantNamesWithBlanks)
{
    EXPECT_STREQ(Win32ErrorName(0), "SUCCESS");
    EXPECT_STREQ(Win32ErrorName(2), "FILE NOT FOUND");
    EXPECT_STREQ(Win32ErrorName(5), "ACCESS DENIED");
    EXPECT_STREQ(Win32ErrorName(80), "FILE EXISTS");
    EXPECT_STREQ(Win32ErrorName(112), "DISK FULL");
    EXPECT_STREQ(Win32ErrorName(1117), "IO DEVICE");
    // Codes without a name give a fixed text, whether they lie between known codes, as 35 does, or
    // far outside, as 0xFFFFFFFF does.
    EXPECT_STREQ(Win32ErrorName(35), "Unknown Error Code");
    EXPECT_STREQ(Win32ErrorName(1901), "Unknown Error Code");
    EXPECT_STREQ(Win32ErrorName(0xFFFFFFFF), "Unknown Error Code");
}

}  // namespace
}  // namespace vq::sheetbank
