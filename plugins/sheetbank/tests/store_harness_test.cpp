// The main road: page files imaged through the harness's plug-in device onto the real
// sheetbank module, and the stored files read back by libtiff's tiffinfo and by the
// harness's own readers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness/page_file_factory.h"
#include "harness/plugin_dialog_defn.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "page_files.h"
#include "page_sinks.h"
#include "page_writer_fixture.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "temp_folder.h"

namespace vq::sheetbank::test {
namespace {

namespace fs = std::filesystem;
using namespace vq::harness;

// Images page files through a harness device onto the loaded sheetbank module and checks what the
// output folder then holds. The fixture keeps registry, sources and output in one temporary
// folder, loads the plug-in and collects its settings in `params`, which the device is created
// with. The monitor gathers errors, texts and end-of-page statuses under a mutex, and its event
// wakes the test thread when a page ends. That event has to be reset before an output starts, and
// the device polled until it is idle afterwards. Stored pages are mostly judged by reading source
// and result through the harness readers and comparing the lines. Two tests run the imagepage
// program in a child process instead.
class Notices : public CAPluginMonitor {
public:
    long OnError(uint16_t code, const char* text) override
    {
        std::lock_guard lock(mutex);
        errors.push_back(code);
        texts += text;
        return 0;
    }
    long OnLogMessage(const char* text) override
    {
        std::lock_guard lock(mutex);
        texts += text;
        return 0;
    }
    long OnUIMessage(const char* text, int) override
    {
        std::lock_guard lock(mutex);
        texts += text;
        return 0;
    }
    // The status is appended before the event is set, so a thread woken by the event finds it in
    // the list. The inner block gives the mutex back first, so that thread does not run straight
    // into a held lock.
    long OnEndPage(uint16_t status) override
    {
        {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        }
        pageEnded.set();
        return 0;
    }
    long OnSelect(const char*, const char*, const char*) override { return 0; }
    long OnStartPage(const char*, const char*, unsigned long, const char*) override { return 0; }
    long OnProgress(const ImagingProgress*) override { return 0; }
    long OnMediaEvent(const MediaEvent*) override { return 0; }
    long OnEndJob(uint16_t) override { return 0; }
    long OnDeselect() override { return 0; }
    // The count is a constant: the monitor is a member of the fixture and lives exactly as long as
    // it, so a release must not delete it.
    long AddRef() override { return 1; }
    long Release() override { return 1; }

    std::mutex mutex;
    std::vector<uint16_t> errors;
    std::vector<uint16_t> statuses;
    // Error, log and UI texts run together here, so a test finds a message whichever callback
    // brought it.
    std::string texts;
    // Reset before each StartOutput, so that a wait is about the page just started and not about
    // an earlier one.
    platform::Event pageEnded{true, false};
};

// The lines a harness reader delivers for a page file.
std::vector<uint8_t> harness_lines(int type, const fs::path& path, size_t* lineBytes = nullptr)
{
    // EXPECT and an explicit return, because gtest's ASSERT macros need a function that returns
    // void. Two files that both fail to open would compare equal as empty vectors, but the test
    // has failed here by then.
    auto reader = OpenPageFile(type, path.c_str());
    EXPECT_TRUE(reader) << path;
    if (!reader)
        return {};
    testing::CountingSink sink(true);
    EXPECT_TRUE(sink.Start(*reader));
    EXPECT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 0);
    // Handed out apart from the bytes because the bytes alone do not show where lines end: two
    // lines of 100 bytes equal one of 200. When the file cannot be opened the caller's value stays
    // as it was.
    if (lineBytes)
        *lineBytes = sink.lineBytes;
    return sink.data;
}

class StoreHarnessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", folder.path().c_str(), 1);
        // Comes after VQ_REGISTRY is set: a store left open by the test before must not serve this
        // one.
        platform::registry_close_store();
        fs::create_directory(out);
        // A fatal failure in SetUp keeps gtest from running the test body, which is why the tests
        // use `plugin` without a null check.
        ASSERT_TRUE(harness.Create(PLUGIN_FOLDER));
        plugin = harness.GetPlugin("sheetbank");
        ASSERT_TRUE(plugin) << "no sheetbank in " << PLUGIN_FOLDER;
        // The starting values are the plug-in's own; set() changes this object and image() passes
        // it to the device.
        params = plugin->GetParams();
        set("/QZXFolder", out.string());
    }
    void TearDown() override { platform::registry_close_store(); }

    void set(const char* key, const std::string& value)
    {
        // Type and size go in by pointer, so they need variables of their own. The size counts the
        // terminator: "None" is passed as 5 bytes.
        uint32_t type = plugin::DICT_TYPE_BYTES;
        int32_t size = static_cast<int32_t>(value.size() + 1);
        ASSERT_EQ(params.SetValue(plugin->GetDictionary(), key, &type, &size, value.c_str()), 1) << key;
    }

    // Images the files as job `job`; the end-of-page statuses.
    std::vector<uint16_t> image(const std::vector<std::pair<int, fs::path>>& pages, int job = 123)
    {
        {
            // Only the statuses start afresh. Errors and texts keep growing over several calls
            // within one test, so a search in them may meet an earlier job's message.
            std::lock_guard lock(notices.mutex);
            notices.statuses.clear();
        }
        plugin->RegisterMonitor(&notices);
        {
            // The inner scope ends the device before the monitor is unregistered, so notices
            // raised while it closes still have somewhere to go.
            CAPluginDevice device;
            EXPECT_TRUE(device.Create(plugin, "sheetbank", &params, nullptr));
            EXPECT_TRUE(device.StartJob(job, nullptr, "road", nullptr));
            for (const auto& [type, path] : pages) {
                auto reader = OpenPageFile(type, path.c_str());
                EXPECT_TRUE(reader) << path;
                // Skips to the next page rather than returning, so that the job is still ended and
                // the monitor unregistered.
                if (!reader)
                    continue;
                reader->SetJobNumber(job);
                // Done before StartOutput: a reset after it could wipe out the signal of a page
                // that ended quickly and leave the wait to run its full minute.
                notices.pageEnded.reset();
                EXPECT_TRUE(device.StartOutput(reader.get(), nullptr, 0, 0));
                EXPECT_TRUE(platform::wait_for_single_object(notices.pageEnded, 60000) == platform::WAIT_OBJECT_0);
                // The end-of-page notice may come while the device still works. The reader is
                // destroyed at the end of this pass, so the loop waits until the device has let
                // go, for 60000 naps of 1 ms at most.
                for (int i = 0; i < 60000 && device.IsBusy(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            device.EndJob(0, 1);
            device.Close();
        }
        plugin->UnregisterMonitor(&notices);
        return notices.statuses;
    }

    // Sources are written beside the output folder and not into it, so they do not turn up in
    // files().
    fs::path tiff_source(const std::string& name, const harness::testing::TiffImage& image)
    {
        const fs::path path = folder / name;
        EXPECT_TRUE(harness::testing::write_tiff_file(path, image, false));
        return path;
    }

    std::vector<std::string> files() const
    {
        // Lists whatever is there, staging files and name holders included, which is how the abort
        // test sees a page in progress. Sorted because a directory iterator has no defined order.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
    // Built from `folder`, which therefore has to be declared before it.
    fs::path out = folder / "out";
    CAPluginHarness harness;
    CAPlugin* plugin = nullptr;
    CAPluginParams params;
    Notices notices;
};

harness::testing::TiffImage separation(int width, int height, uint32_t seed, const std::string& color)
{
    auto page = kz::testing::make_text_page(width, height, seed);
    auto image = harness::testing::tiff_image_from_page(page);
    image.software = "Veltrane test";
    // The colour is given nowhere else in the source image, and the stored names follow it: "Cyan"
    // ends in sc, "PANTONE 185" in s1.
    image.description = color;
    // Spreads a page over several strips: 700 rows make 10 strips of 64 and a last one of 60.
    image.rowsPerStrip = 64;
    return image;
}

TEST_F(StoreHarnessTest, FaxGrayAndSeparationsStoredLineForLine)
{
    // A G4 fax page, an 8-bit gray TIFF, then four process separations and a spot colour.
    auto faxPage = kz::testing::make_text_page(1600, 900, 21, 200);
    faxPage.clear_padding();
    harness::testing::FaxFileOptions fax;
    fax.compression = 2000;
    const fs::path faxPath = folder / "page.fax";
    harness::testing::write_file(faxPath, harness::testing::make_fax_file(faxPage, fax));

    harness::testing::TiffImage gray;
    gray.width = 700;
    gray.height = 300;
    gray.bitsPerSample = 8;
    gray.compression = 1;
    gray.rowsPerStrip = 32;
    gray.software = "Veltrane test";
    gray.description = "Gray";
    gray.rows.resize(size_t{700} * 300);
    // The row number enters the value too, so neighbouring rows differ: row 0 starts with 0, row 1
    // with (700 * 7 + 3) & 0xFF = 39. A line repeated or moved by one would show.
    for (size_t i = 0; i < gray.rows.size(); ++i)
        gray.rows[i] = static_cast<uint8_t>((i * 7 + i / 700 * 3) & 0xFF);
    const fs::path grayPath = tiff_source("gray.tif", gray);

    // Each page of a job whose colour name differs from the first is a separation of the
    // same page: the fax page and the gray page are jobs of their own.
    EXPECT_EQ(image({{PAGE_FILE_FAX, faxPath}}, 121), std::vector<uint16_t>{0}) << notices.texts;
    EXPECT_EQ(image({{PAGE_FILE_TIFF, grayPath}}, 122), std::vector<uint16_t>{0}) << notices.texts;
    std::vector<std::pair<int, fs::path>> pages;
    std::vector<fs::path> seps;
    uint32_t seed = 30;
    for (const char* color : {"Cyan", "Magenta", "Yellow", "Black", "PANTONE 185"}) {
        // Each separation takes the next seed, 30 to 34, so that its content differs from the
        // others' and two files stored under swapped names would not pass.
        seps.push_back(tiff_source(std::string(color) + ".tif", separation(1001, 700, seed++, color)));
        pages.emplace_back(PAGE_FILE_TIFF, seps.back());
    }
    // One job of five pages: a status of 0 is expected for each, in one list.
    EXPECT_EQ(image(pages), std::vector<uint16_t>(5, 0)) << notices.texts;

    // In sorted order the digit of the spot colour's s1 comes before the letters. The fax and the
    // gray page both count as black, sk, and as page 1 of their own jobs.
    EXPECT_EQ(files(), (std::vector<std::string>{"j000121p01sk.tif", "j000122p01sk.tif", "j000123p01s1.tif",
                                                  "j000123p01sc.tif", "j000123p01sk.tif", "j000123p01sm.tif",
                                                  "j000123p01sy.tif"}))
        << notices.texts;
    const std::vector<std::pair<fs::path, fs::path>> pairs = {
        {faxPath, out / "j000121p01sk.tif"}, {grayPath, out / "j000122p01sk.tif"},
        {seps[0], out / "j000123p01sc.tif"}, {seps[1], out / "j000123p01sm.tif"},
        {seps[2], out / "j000123p01sy.tif"}, {seps[3], out / "j000123p01sk.tif"},
        {seps[4], out / "j000123p01s1.tif"}};
    for (const auto& [source, stored] : pairs) {
        EXPECT_EQ(tiffinfo_complaints(stored), "") << stored;
        // Only the source's type varies; the stored file is a TIFF under the default format, for
        // the fax page as well.
        const int type = source.extension() == ".fax" ? PAGE_FILE_FAX : PAGE_FILE_TIFF;
        size_t sourceBytes = 0, storedBytes = 0;
        const auto expected = harness_lines(type, source, &sourceBytes);
        const auto got = harness_lines(PAGE_FILE_TIFF, stored, &storedBytes);
        ASSERT_EQ(storedBytes, sourceBytes) << stored;
        // A plain truth check, since ASSERT_EQ would print whole pages of bytes on a mismatch.
        ASSERT_TRUE(got == expected) << stored;
    }
    EXPECT_EQ(read_tiff(out / "j000123p01sy.tif").description, "Yellow");
}

TEST_F(StoreHarnessTest, TheHarnessFindsTheSettingsDialog)
{
    EXPECT_EQ(plugin->GetName(), "sheetbank.so");
    EXPECT_EQ(plugin->GetParams().GetSize(), 1984u);
    // The 34 settings without the end marker that follows them in the flattened template.
    EXPECT_EQ(plugin->GetDictionary().GetCount(), 34);
    EXPECT_EQ(plugin->RasterFormats().size(), 3u);
    CAPluginDialogDefn defn;
    ASSERT_EQ(plugin->GetDialog(0, defn, "sheetbank", nullptr), 1);
    EXPECT_EQ(defn.GetTemplate().caption, "Default sheetbank Configuration");
    ASSERT_EQ(defn.GetCount(), 8);
    EXPECT_EQ(defn.GetAt(0).controlId, 1002u);
    EXPECT_EQ(defn.GetAt(0).secondControlId, 1001u);
    // Kind 2 has no dialog, in line with the object count of 0 the page store gives for it when
    // asked directly.
    EXPECT_EQ(plugin->HasDialog(2, "sheetbank", nullptr), 0);
}

TEST_F(StoreHarnessTest, FaxFormatWithG4AndJbig)
{
    const fs::path source = tiff_source("page.tif", separation(2048, 600, 41, "Black"));
    set("/QZXFormat", "ZQN FAX file format");
    set("/QZXViewFormat", "None");
    for (const char* compress : {"CCITT Group 4", "JBIG"}) {
        // Both passes store page 1 of job 7 under the same name. Emptying the folder makes the
        // listing below prove that this pass wrote the file.
        fs::remove_all(out);
        fs::create_directory(out);
        set("/QZXCompress", compress);
        EXPECT_EQ(image({{PAGE_FILE_TIFF, source}}, 7).back(), 0) << notices.texts;
        // Named ".fax": the folder intake passes over ".tmp" files.
        ASSERT_EQ(files(), std::vector<std::string>{"j000007p01sk.fax"});
        const auto expected = harness_lines(PAGE_FILE_TIFF, source);
        // Source and result go through different readers here, TIFF and fax, and still have to
        // deliver the same bytes.
        const auto got = harness_lines(PAGE_FILE_FAX, out / "j000007p01sk.fax");
        ASSERT_TRUE(got == expected) << compress;
    }
}

TEST_F(StoreHarnessTest, AnAbortedPageLeavesNoFileAndTheNextTakesItsName)
{
    // Large enough to be caught halfway: 8000 x 16000 one-bit pixels are 16,000,000 bytes of
    // lines.
    const fs::path big = tiff_source("big.tif", separation(8000, 16000, 71, "Black"));
    const fs::path small = tiff_source("small.tif", separation(600, 200, 72, "Black"));
    // Done by hand because image() offers no moment at which a page could be aborted.
    plugin->RegisterMonitor(&notices);
    {
        CAPluginDevice device;
        ASSERT_TRUE(device.Create(plugin, "sheetbank", &params, nullptr));
        ASSERT_TRUE(device.StartJob(9, nullptr, "abort", nullptr));
        auto reader = OpenPageFile(PAGE_FILE_TIFF, big.c_str());
        ASSERT_TRUE(reader);
        reader->SetJobNumber(9);
        notices.pageEnded.reset();
        ASSERT_TRUE(device.StartOutput(reader.get(), nullptr, 0, 0));
        // Abort once the page store holds the page's name (under its second name too) and
        // writes its staging file.
        for (int i = 0; i < 20000 && files().size() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(files().size(), 3u);
        device.AbortPage();
        // An aborted page must still report its end; without that notice this wait would run into
        // its limit.
        EXPECT_TRUE(platform::wait_for_single_object(notices.pageEnded, 60000) == platform::WAIT_OBJECT_0);
        for (int i = 0; i < 60000 && device.IsBusy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Checked only once the device is idle, since the clean-up may go on after the notice.
        EXPECT_TRUE(files().empty());

        // Same device and same job as the aborted page, so the expected p01 below shows that the
        // abort used up no page number.
        auto next = OpenPageFile(PAGE_FILE_TIFF, small.c_str());
        ASSERT_TRUE(next);
        next->SetJobNumber(9);
        notices.pageEnded.reset();
        ASSERT_TRUE(device.StartOutput(next.get(), nullptr, 0, 0));
        EXPECT_TRUE(platform::wait_for_single_object(notices.pageEnded, 60000) == platform::WAIT_OBJECT_0);
        for (int i = 0; i < 60000 && device.IsBusy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device.EndJob(0, 1);
        device.Close();
    }
    plugin->UnregisterMonitor(&notices);
    EXPECT_EQ(files(), std::vector<std::string>{"j000009p01sk.tif"});
    EXPECT_TRUE(harness_lines(PAGE_FILE_TIFF, out / "j000009p01sk.tif") == harness_lines(PAGE_FILE_TIFF, small));
}

TEST_F(StoreHarnessTest, AnEmptyFolderSettingFailsThePage)
{
    const fs::path source = tiff_source("page.tif", separation(512, 100, 3, "Black"));
    set("/QZXFolder", "");
    const auto statuses = image({{PAGE_FILE_TIFF, source}});
    // A page that fails at its open still reports exactly one end, which is what keeps image()
    // from waiting out its minute.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_NE(statuses[0], 0);
    EXPECT_NE(std::find(notices.errors.begin(), notices.errors.end(), 0x3004), notices.errors.end());
    EXPECT_NE(notices.texts.find("No Work File defined"), std::string::npos) << notices.texts;
    EXPECT_TRUE(files().empty());
}

// Runs imagepage with `args` (its output into `log`), optionally under a file-size limit;
// its exit status.
int run_imagepage(const std::vector<std::string>& args, const fs::path& log, rlim_t fileSizeLimit = 0)
{
    // A process of its own, so that the file-size limit binds imagepage and not the test program.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // Zero stands for no limit. Both the ignored signal and the limit survive execv, so they
        // can be set up here.
        if (fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The pointers lead into `args`, which stays alive in the child's copy of memory until
        // execv replaces it.
        std::vector<char*> argv{const_cast<char*>(IMAGEPAGE)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the list by this null. If it fails, the child leaves with 127.
        argv.push_back(nullptr);
        ::execv(IMAGEPAGE, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Follows the shell's habit: a child killed by signal 9 gives 137, so a crash cannot pass for
    // an exit status of 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(StoreHarnessTest, ImagepageStoresWhatTiffcmpFindsEqual)
{
    const fs::path source = tiff_source("page.tif", separation(1800, 1200, 51, "Black"));
    const fs::path log = folder / "imagepage.log";
    const int status = run_imagepage(
        {"--plugin", "sheetbank", "--set", "/QZXFolder=" + out.string(), "--job", "42", source.string()}, log);
    // Read before the status is checked, so that a failure prints what imagepage said.
    const auto bytes = read_bytes(log);
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_EQ(status, 0) << text;
    const fs::path stored = out / "j000042p01sk.tif";
    EXPECT_NE(text.find("Stored: " + stored.string()), std::string::npos) << text;
    // With -t tiffcmp passes over differing tags and judges the pixels. It has to be on the PATH:
    // a missing tool gives a non-zero result and fails the test too.
    const std::string compare = "tiffcmp -t '" + source.string() + "' '" + stored.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(compare.c_str()), 0);
}

TEST_F(StoreHarnessTest, AFullFileSystemFailsThePageThroughTheHarness)
{
    // 4000 x 3000 one-bit pixels need 1,500,000 bytes when stored with "None", five times the
    // limit of 300,000. Compressed, the page might fit and the test would prove nothing.
    const fs::path source = tiff_source("page.tif", separation(4000, 3000, 61, "Black"));
    const fs::path log = folder / "imagepage.log";
    const int status = run_imagepage({"--plugin", "sheetbank", "--set", "/QZXFolder=" + out.string(), "--set",
                                      "/QZXCompress=None", source.string()},
                                     log, 300000);
    const auto bytes = read_bytes(log);
    const std::string text(bytes.begin(), bytes.end());
    // An ordinary exit with 1: were SIGXFSZ not ignored, the signal would end the program and give
    // a status above 128.
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("error: 0x3001"), std::string::npos) << text;
    EXPECT_NE(text.find("Error Writing File - Disk Full"), std::string::npos) << text;
    EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace vq::sheetbank::test
