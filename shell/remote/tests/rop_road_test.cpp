// Remote jobs from another process: this test is the workstation's host (the remote-job
// part of the output monitor and its job threads over fakes of the page buffer), and
// jobserverd hands it jobs over the cross-process calls, as a remote job server would.
// The pages are real files, copied and turned on disk.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness/testing/page_files.h"
#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/output/img.h"
#include "shell/remote/rop_job_threads.h"
#include "shell/remote/rop_remoting.h"
#include "shell/remote/rop_workstation.h"
#include "shell/remote/tests/recording_stat_agent.h"
#include "shell/remote/tests/rop_test_support.h"
#include "testing/doubles/jobserver/job_script.h"

// The spawned server is given this environment, so the VQ_RUNTIME_DIR and VQ_REGISTRY set in SetUp
// reach it as well and both processes use the same folders.
extern char** environ;

namespace vq::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kz::testing::TestPage;
using Lines = std::vector<std::string>;

// No DevRec lives at this address. It only tells the device apart when handed to the two stat
// records, and must not be dereferenced.
DevRec* const kRoadDevice = reinterpret_cast<DevRec*>(0x2000);

// A page over a real file: a recipe is a file that says so, any other is an image page,
// turned on disk by the image library as the page buffer turns its pages.
class DiskPage : public test::FakePage {
public:
    // FakePage's constructor runs first and takes only files that begin with "page" or "recipe",
    // which no real TIFF does. Its verdict is therefore worked out again here from the same file.
    DiskPage(const std::string& path, bool recipe, uint32_t options, int32_t attributes, platform::IUnknown* token)
        : FakePage(path, recipe, options, attributes, token)
    {
        // A missing file keeps what the base class set: not valid, with "Page not found" as its
        // error.
        if (not_found)
            return;
        std::ifstream in(path);
        std::string kind;
        in >> kind;
        // The two sides must agree. A recipe needs the word "recipe", and an image page needs
        // anything else, so a TIFF with recipe false gives false == false and is valid. Whether
        // the image can be read shows only when it is turned.
        valid = recipe == (kind == "recipe");
        error = valid ? "" : "Unknown file type";
    }

    // Turns the file into a sibling and renames that over the original, so the page's path never
    // names a half-written image. Returns 0 on success. On any other result the rotation fields
    // stay as they were.
    int Rotate(int angle, bool mirror, const std::atomic<int>& cancel,
               const std::function<void(int, int)>& progress) override
    {
        // A cancel raised before the start leaves the file untouched and gives the same code as
        // FakePage::Rotate.
        if (cancel.load())
            return 1235;
        // The callback captures nothing and gets its state through a void pointer, so the flag and
        // the progress function travel in this struct. It sits on the stack and is good only until
        // Rotate returns.
        struct Context {
            const std::atomic<int>* cancel;
            const std::function<void(int, int)>* progress;
        } context{&cancel, &progress};
        auto report = [](int percent, int step, void* data) {
            auto* c = static_cast<Context*>(data);
            (*c->progress)(percent, step);
            // The flag is read afresh at each report, so a cancel raised in the middle of a turn
            // is passed to the image library at the next one.
            return c->cancel->load();
        };
        const std::string turned = path + ".turned";
        CImg image;
        const int result = image.RotateFile(path.c_str(), turned.c_str(), angle, mirror, report, &context, 1);
        if (result != 0) {
            error = image.GetErrorText();
            return result;
        }
        std::error_code ec;
        // Both names are in the same folder, so the rename replaces the old image in one step.
        fs::rename(turned, path, ec);
        if (ec) {
            error = ec.message();
            return ec.value();
        }
        // Recorded only once the turned file is in place. The test relies on a count of 0 for
        // pages that were never turned.
        rotation = angle;
        wrong_reading = mirror;
        ++rotations;
        return 0;
    }
};

// The page buffer's side: the intake's pages go to the job threads' copy queue.
class RoadHost : public test::FakeHost {
public:
    using FakeHost::FakeHost;

    // Joins folder and name as they stand, without FakeHost's handling of relative paths. The
    // reported size is 800 by 1200 whatever the file holds; tiff.tif, for one, is really 300 by
    // 170.
    std::unique_ptr<RemoteJobPage> CreatePage(const std::string& fileName, const std::string& folderName,
                                              uint32_t options, int32_t attributes, platform::IUnknown* token,
                                              bool recipe) override
    {
        auto page = std::make_unique<DiskPage>(folderName + fileName, recipe, options, attributes, token);
        page->width = 800;
        page->height = 1200;
        page->resolution = 100;
        return page;
    }
    // The copy queue takes a bare pointer, so ownership is released to it here. The page is
    // appended before the signal, so that a thread woken by it finds the work.
    void QueueForCopy(std::unique_ptr<RemoteJobPage> page) override
    {
        threads->GetCopyQueue().Append(page.release());
        threads->SignalCopyWork();
    }

    // Set by the fixture after construction, because the job threads are themselves built from a
    // reference to this host. It must be set before the first job is queued.
    CRopJobThreads* threads = nullptr;
};

// The output monitor as the workstation sees it.
class RoadMonitor : public RopOutputMonitor {
public:
    RoadMonitor(COutputDlgRemote& remote, CRopJobThreads& threads) : remote_(remote), threads_(threads) {}

    platform::HRESULT OnServerPing() override { return platform::S_OK; }
    platform::HRESULT AddToCopyQueue(platform::IUnknown* token) override { return remote_.AddToCopyQueue(token); }
    // Marks the job's pages in both queues and leaves them there for the job threads to find. The
    // return value says whether any page had the id; the id is recorded either way, so
    // WaitForCancel also wakes for an unknown job.
    bool CancelRemoteJob(const std::string& id) override
    {
        bool found = false;
        for (CRopJobQueue* queue : {&threads_.GetCopyQueue(), &threads_.GetRotateQueue()}) {
            // True only for the first page of each queue. A page stays at the head while it is
            // worked on, so only there can a cancel have to interrupt running work; a job further
            // back just gets its mark, and the one ahead of it goes on.
            bool head = true;
            queue->Walk([&](RemoteJobPage* page, bool) {
                if (page->GetJobID() == id) {
                    // The mark is set from inside the walk, so Walk has to allow its callback to
                    // call back into the queue.
                    queue->MarkCancelled(page);
                    found = true;
                    if (head)
                        threads_.CancelRunning();
                }
                head = false;
                // The walk goes on after a match, so several pages with the same job id are all
                // marked.
                return true;
            });
        }
        {
            // The server's call arrives on another thread while the test thread sleeps in
            // WaitForCancel, so the list needs the lock.
            std::lock_guard<std::mutex> held(lock_);
            cancels_.push_back(id);
        }
        changed_.notify_all();
        return found;
    }
    bool WaitForCancel()
    {
        std::unique_lock<std::mutex> held(lock_);
        // The predicate is checked before sleeping, so a cancel that came in earlier counts too.
        // After 30 seconds without one the result is false.
        return changed_.wait_for(held, 30s, [&] { return !cancels_.empty(); });
    }

private:
    COutputDlgRemote& remote_;
    CRopJobThreads& threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    Lines cancels_;
};

// What ReadTiff found: the size from the file's tags and the pixels with 1 for black, whichever
// way the file stores them.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    TestPage page;
};

// libtiff's reading of a 1-bit page, 1 = black.
bool ReadTiff(const fs::path& path, Image& image)
{
    // If the file can't be opened, the image keeps its earlier contents. The test reuses one Image
    // for several files, so the result must be checked before the pixels are.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint16_t bits = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
    // An absent tag gets the TIFF default here, which is 1 bit per sample.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    image.page.width = static_cast<int>(image.width);
    image.page.height = static_cast<int>(image.height);
    image.page.stride = static_cast<int>(TIFFScanlineSize(tif));
    // Room for all rows is made before any is read. A page 300 pixels wide takes 38 bytes a row,
    // so 170 rows need 6460 bytes.
    image.page.bits.assign(static_cast<size_t>(image.page.stride) * image.height, 0);
    // Any other depth skips the reading loop and gives false; so does the first row that fails.
    bool ok = bits == 1;
    for (uint32_t y = 0; ok && y < image.height; ++y)
        ok = TIFFReadScanline(tif, image.page.row(static_cast<int>(y)), y) >= 0;
    TIFFClose(tif);
    // Min-is-black files store black as 0, so the bits are flipped to make it 1. This flips the
    // padding after each row too, which does no harm because the comparisons stay within the
    // width.
    if (photometric == PHOTOMETRIC_MINISBLACK)
        for (uint8_t& b : image.page.bits)
            b = static_cast<uint8_t>(~b);
    return ok;
}

// Whether `turned` is `source` turned by 180 degrees.
bool TurnedHalfway(const TestPage& source, const TestPage& turned)
{
    if (turned.width != source.width || turned.height != source.height)
        return false;
    // Pixel (x, y) must land at (width - 1 - x, height - 1 - y). On the 256 by 90 fax page, (0, 0)
    // goes to (255, 89).
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            if (turned.pixel(source.width - 1 - x, source.height - 1 - y) != source.pixel(x, y))
                return false;
    return true;
}

// Whether `turned` is `source` turned a quarter, either way.
bool TurnedQuarter(const TestPage& source, const TestPage& turned)
{
    // A quarter turn swaps the sides, so 300 by 170 has to come back as 170 by 300.
    if (turned.width != source.height || turned.height != source.width)
        return false;
    // Each direction is followed across the whole page. Accepting either one pixel by pixel would
    // let through a page that mixes the two.
    bool clockwise = true, counter = true;
    for (int y = 0; y < source.height && (clockwise || counter); ++y)
        for (int x = 0; x < source.width; ++x) {
            // On a 300 by 170 page, clockwise takes (0, 0) to (169, 0), the top right corner.
            clockwise = clockwise && turned.pixel(source.height - 1 - y, x) == source.pixel(x, y);
            // Counterclockwise takes the same (0, 0) to (0, 299), the bottom left corner.
            counter = counter && turned.pixel(y, source.width - 1 - x) == source.pixel(x, y);
        }
    return clockwise || counter;
}

// Random dots with a solid block in the top left corner, a third of the width by a quarter of the
// height: 100 by 42 on a 300 by 170 page. The block makes the page lopsided, so a wrong turn can't
// pass for the right one.
TestPage MarkedPage(int width, int height, uint32_t seed)
{
    TestPage page = kz::testing::make_random_page(width, height, seed, 30);
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 3; ++x)
            page.set(x, y);
    page.clear_padding();
    return page;
}

// Builds the workstation's side around one temporary folder. The order of the members matters: the
// folder comes first because the paths and the host are made from it, and the job threads come
// last because they take the host, the remote part and both records.
class RemoteRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "run");
        fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("VQ_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir.path() / "registry.db").c_str(), 1);
        // Closed once VQ_REGISTRY points into the temporary folder, so that a store opened earlier
        // isn't carried into this test.
        platform::registry_close_store();
        fs::create_directories(jobs);
        fs::create_directories(queue / "Error");
        // The slash is needed because CopyToFolder appends the file name directly. MoveTo adds its
        // own, so the error folder goes without.
        host.buffer_directory = queue.string() + "/";
        host.error_folder = (queue / "Error").string();
        host.threads = &threads;
        platform::co_initialize_ex(nullptr, platform::COINIT_MULTITHREADED);
        RegisterRopInterfaces();
    }
    void TearDown() override
    {
        // First of all, because the threads use the host and the records let go below. This also
        // covers a test that left early through a failed ASSERT.
        threads.StopJobThreads();
        // The fixture made both records with new and holds them as bare pointers, so it has to
        // give up its references by hand.
        copyRecord->Release();
        rotateRecord->Release();
        // The pages hold the server's tokens: let go of them before the connections.
        host.active.clear();
        host.held_pages.clear();
        platform::rpc::shutdown();
        platform::co_uninitialize();
        platform::registry_close_store();
        // The temporary folder goes away with the fixture, so later tests must not find its paths
        // in the environment.
        for (const char* name : {"VQ_RUNTIME_DIR", "VQ_REGISTRY"})
            ::unsetenv(name);
    }

    // The first page filed for the job, or null. The list still owns it. No lock is taken, so call
    // this only after the job threads have stopped.
    test::FakePage* Filed(const std::vector<std::unique_ptr<test::FakePage>>& pages, const std::string& job)
    {
        for (const auto& page : pages)
            if (page->job_id == job)
                return page.get();
        return nullptr;
    }

    platform::test::TempDir dir;
    fs::path jobs = dir.path() / "PageBuff";  // the job folder when none is set
    fs::path queue = dir.path() / "Queue";
    RoadHost host{dir.path()};
    CJobStatusHistory history{""};
    COutputDlgRemote remote{host, history};
    test::RecordingStatAgent agent;
    CStatAgentJob* copyRecord = new CStatAgentJob(nullptr, &agent, kRoadDevice);
    CStatAgentJob* rotateRecord = new CStatAgentJob(nullptr, &agent, kRoadDevice);
    CRopJobThreads threads{host, remote, copyRecord, rotateRecord, RopJobThreadTimes{2000ms, 20ms}};
};

// Five jobs go in and J4 is cancelled while all still wait; only then do the job threads start.
// Four pages are awaited, the server is let go, everything is stopped, and the results are checked
// last.
TEST_F(RemoteRoad, AServerInAnotherProcessHandsOverJobs)
{
    const TestPage tiff = MarkedPage(300, 170, 3);
    const TestPage fax = MarkedPage(256, 90, 4);
    ASSERT_TRUE(harness::testing::write_tiff_file(jobs / "tiff.tif", harness::testing::tiff_image_from_page(tiff),
                                                  false));
    harness::testing::FaxFileOptions g4;
    g4.compression = 2000;
    harness::testing::write_file(jobs / "fax.fax", harness::testing::make_fax_file(fax, g4));
    // This first word is what makes DiskPage accept the file as a recipe.
    std::ofstream(jobs / "recipe.xml") << "recipe";
    ASSERT_TRUE(harness::testing::write_tiff_file(jobs / "later.tif", harness::testing::tiff_image_from_page(tiff),
                                                  false));
    // Lies beside the PageBuff folder and not in it, which is why J5 is turned away with status
    // 101.
    std::ofstream(dir.path() / "outside.tif") << "page";

    // The job threads start after the cancellation, so that it finds its job waiting.
    const std::string script = "process J1 FileName=" + (jobs / "tiff.tif").string() +
                               " Options=i:0x32\n"
                               "process J2 plain FileName=" + (jobs / "fax.fax").string() +
                               " Options=i:0x40000034\n"
                               "process J3 FileName=" + (jobs / "recipe.xml").string() +
                               " Options=i:0x10\n"
                               "process J4 FileName=" + (jobs / "later.tif").string() +
                               " Options=i:0x38 | ErrorPolicy=i:2\n"
                               "process J5 FileName=" + (dir.path() / "outside.tif").string() +
                               " Options=i:0x10\n"
                               "ping\n"
                               "version\n"
                               "cancel J4\n"
                               "wait 3\n"
                               "hold\n";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the server starts. Its "wait 3" matches the three lines that come back: two for J5
    // and one for J4.
    std::ofstream(dir.path() / "script.txt") << script;

    CoROPWorkstation workstation(10s, 100ms);
    RoadMonitor monitor(remote, threads);
    // Attached before the class is registered, so that the server's first call already finds a
    // monitor.
    workstation.AttachMonitor(&monitor);
    auto factory = platform::make_com<platform::SingletonFactory>(workstation.GetUnknown());
    uint32_t cookie = 0;
    // Has to come before the spawn, since the server may ask for the class as soon as it runs.
    ASSERT_EQ(platform::co_register_class_object(CLSID_CoROPWorkstation, factory.get(), platform::CLSCTX_LOCAL_SERVER,
                                                 platform::REGCLS_MULTIPLEUSE, &cookie),
              platform::S_OK);

    const fs::path out = dir.path() / "server.jsonl";
    const fs::path err = dir.path() / "server.err";
    std::vector<std::string> args{VQ_JOBSERVERD, "--host", std::to_string(::getpid()), "--script",
                                  (dir.path() / "script.txt").string(), "--out", out.string()};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The server holds until its input ends: the job threads read the cancelled job's policy
    // from the server's objects, which must still be there.
    int hold[2];
    // Close-on-exec keeps the write end out of the child. With a copy of its own, the server would
    // never see its input end.
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on descriptor 0 doesn't carry the close-on-exec flag, so the read end survives
    // as the server's standard input.
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    // The server's error output goes to a file and is printed if it exits badly.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(hold[0]);
    // The ASSERT below leaves the test when the spawn failed, so the write end is closed first.
    if (spawned != 0)
        ::close(hold[1]);
    ASSERT_EQ(spawned, 0);

    // This result and the next are only stored. An ASSERT at this point would leave with the
    // server still running and the monitor still attached.
    const bool cancelled = monitor.WaitForCancel();
    threads.StartJobThreads();
    // Four of the five jobs end as filed pages: J1 and J3 active, J2 and J4 held. J5 is refused
    // and never becomes one.
    const bool filed = host.WaitForPages(4);
    ::close(hold[1]);
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + 60s;
    // With its input closed the server should finish by itself. It is polled every 20 ms for up to
    // 60 seconds and then killed, in which case WIFEXITED is false and the test fails.
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // From here on the host's lists no longer change, so the checks below can read them without
    // the lock.
    threads.StopJobThreads();
    platform::co_revoke_class_object(cookie);
    // The workstation was given a plain pointer to the monitor, a local of this test, so it is
    // taken back before the monitor goes.
    workstation.DetachMonitor(&monitor);
    workstation.Shutdown();
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(filed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(err).rdbuf();

    Lines lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const Lines expected = {
        R"({"call":"process","job":"J1","result":"0x00000000"})",
        R"({"call":"process","job":"J2","result":"0x00000000"})",
        R"({"call":"process","job":"J3","result":"0x00000000"})",
        R"({"call":"process","job":"J4","result":"0x00000000"})",
        R"({"call":"process","job":"J5","result":"0x00000000"})",
        R"({"call":"ping","result":"0x00000000"})",
        R"({"call":"version","result":"0x00000000","version":210})",
        R"({"call":"cancel","job":"J4","result":"0x00000000","cancelled":true})",
        // What came back: the job outside the job folders at once, the cancelled one later.
        R"({"job":"J5","status":101,"text":"File outside the job folders"})",
        R"({"job":"J5","complete":"0x00000001"})",
        R"({"job":"J4","status":106,"text":"JobCancelled"})",
    };
    // Compares order as well as content. J4's status can only come after J5's lines, because its
    // page is not looked at until the job threads start.
    EXPECT_EQ(lines, expected);

    // The TIFF page and the recipe in the Active queue, copied; the TIFF turned a quarter.
    ASSERT_EQ(host.active.size(), 2u);
    // Looked up by job id, so the check doesn't depend on which page was filed first.
    test::FakePage* j1 = Filed(host.active, "J1");
    test::FakePage* j3 = Filed(host.active, "J3");
    ASSERT_TRUE(j1 && j3);
    // The path moved to the copy in the queue folder, which is the file that was turned.
    EXPECT_EQ(j1->path, (queue / "tiff.tif").string());
    Image image;
    ASSERT_TRUE(ReadTiff(j1->path, image));
    EXPECT_TRUE(TurnedQuarter(tiff, image.page));
    EXPECT_EQ(j3->path, (queue / "recipe.xml").string());
    EXPECT_EQ(j3->rotations, 0);

    // The fax page held as its job asks, turned halfway; the cancelled job held unturned,
    // its file as it came.
    ASSERT_EQ(host.held_pages.size(), 2u);
    test::FakePage* j2 = Filed(host.held_pages, "J2");
    test::FakePage* j4 = Filed(host.held_pages, "J4");
    ASSERT_TRUE(j2 && j4);
    EXPECT_EQ(j2->path, (queue / "fax.fax").string());
    ASSERT_TRUE(ReadTiff(j2->path, image));
    EXPECT_TRUE(TurnedHalfway(fax, image.page));
    // J4 carried its mark before any job thread ran, so it never came to a turn.
    EXPECT_EQ(j4->rotations, 0);
    ASSERT_TRUE(ReadTiff(jobs / "later.tif", image));
    // A quarter turn would have made this 170 by 300.
    EXPECT_TRUE(image.width == 300 && image.height == 170);
    // The job files themselves are left alone.
    ASSERT_TRUE(ReadTiff(jobs / "tiff.tif", image));
    EXPECT_TRUE(image.width == 300 && image.height == 170);
}

// The server's script: what each step carries, and the lines it refuses.
TEST(JobServerScript, StepsAndRefusals)
{
    std::string error;
    auto steps = jobserver::ParseScript("# a job, a map without the fast face, a server without a map\n"
                                        "process J1 FileName=/jobs/a.tif Options=i:0x40000034 Copies=i:-2\n"
                                        "process J2 plain PSet=3 | ErrorPolicy=i:3 ImagerName=Dev\n"
                                        "process J3 | nomap\n"
                                        "\n"
                                        "cancel J1\nping\nversion\nwait 3\n",
                                        error);
    ASSERT_TRUE(steps) << error;
    // Seven steps from nine lines: the comment and the empty line yield none.
    ASSERT_EQ(steps->size(), 7u);
    const jobserver::ScriptStep& first = (*steps)[0];
    EXPECT_EQ(first.verb, "process");
    EXPECT_EQ(first.id, "J1");
    ASSERT_EQ(first.jobValues.size(), 3u);
    EXPECT_EQ(first.jobValues[0].text, "/jobs/a.tif");
    // The "i:" in front makes a value an integer; without it the value stays text.
    EXPECT_TRUE(first.jobValues[1].integer);
    EXPECT_EQ(static_cast<uint32_t>(first.jobValues[1].number), 0x40000034u);
    EXPECT_EQ(first.jobValues[2].number, -2);
    EXPECT_FALSE(first.plain);
    const jobserver::ScriptStep& second = (*steps)[1];
    EXPECT_TRUE(second.plain);
    ASSERT_EQ(second.jobValues.size(), 1u);
    EXPECT_FALSE(second.jobValues[0].integer);  // a setup number as the server sends it: text
    // Values after the bar belong to the server's map, those before it to the job's.
    ASSERT_EQ(second.serverValues.size(), 2u);
    EXPECT_EQ(second.serverValues[1].name, "ImagerName");
    EXPECT_TRUE(second.serverMap);
    // The word "nomap" after the bar stands for a server without a map, as opposed to an empty
    // one.
    EXPECT_FALSE((*steps)[2].serverMap);
    EXPECT_EQ((*steps)[3].id, "J1");
    EXPECT_EQ((*steps)[6].count, 3);

    // The control steps: a job, a number (hexadecimal or decimal), a lower bound and ids.
    steps = jobserver::ParseScript("enable\nstatus J1\nremove J2\nflush-queue 0x0F\ncount 8\n"
                                   "remove-jobs 1 J3 J4\nflush-history\n",
                                   error);
    ASSERT_TRUE(steps) << error;
    ASSERT_EQ(steps->size(), 7u);
    EXPECT_EQ((*steps)[1].id, "J1");
    EXPECT_EQ((*steps)[2].id, "J2");
    EXPECT_EQ((*steps)[3].count, 0x0F);
    EXPECT_EQ((*steps)[4].count, 8);
    // The first number is the bound and goes to count; the words after it are the ids.
    EXPECT_EQ((*steps)[5].count, 1);
    EXPECT_EQ((*steps)[5].ids, (std::vector<std::string>{"J3", "J4"}));

    const std::pair<const char*, const char*> refused[] = {
        {"process\n", "line 1: a job needs an id"},
        {"ping\nprocess J1 Options=i:12x\n", "line 2: not a value: Options=i:12x"},
        {"process J1 Options=i:0x1FFFFFFFF\n", "line 1: not a value: Options=i:0x1FFFFFFFF"},
        {"process J1 =5\n", "line 1: not a value: =5"},
        {"cancel\n", "line 1: cancel needs a job id"},
        {"wait -1\n", "line 1: wait needs a count"},
        {"print J1\n", "line 1: unknown step print"},
        {"status\n", "line 1: status needs a job id"},
        {"count\n", "line 1: count needs a number"},
        {"flush-queue 0x1G\n", "line 1: not a number: 0x1G"},
    };
    for (const auto& [text, why] : refused) {
        // Cleared each time, so that the text of the previous case can't satisfy this one.
        error.clear();
        EXPECT_FALSE(jobserver::ParseScript(text, error)) << text;
        EXPECT_EQ(error, why) << text;
    }
}

}  // namespace
}  // namespace vq::shell
