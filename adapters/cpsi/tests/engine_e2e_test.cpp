// The real host over the real interpreter module and its Ghostscript engine, run from a
// copy of the program's folder.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/tests/peer_tool.h"
#include "testing/resident_memory.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/cpsi_filter.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/psi_host.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

// Notes what the host passes on: output text, extension calls (answered from a table),
// job parameters, interrupts and log lines.
class Listener : public CPSIExtHandler {
public:
    std::map<std::string, std::string> answers{{"shellstart", "/ok null"}, {"shellstop", "/ok null"}};

    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply, uint32_t& length) override
    {
        std::string value;
        if (argument && argument->kind == kPSString && argument->value.string)
            value = argument->value.string;
        Note(calls, std::string(context.name) + "(" + value + ")@" + std::to_string(context.origin));
        auto it = answers.find(context.name);
        if (it == answers.end())
            return PSI_NOT_HANDLED;
        SetReply(reply, length, it->second.c_str());
        return PSI_HANDLED;
    }
    void OnOutput(const char* text, uint32_t length) override
    {
        if (text)
            Note(output, std::string(text, length), false);
    }
    void OnJobParameter(const char* category, const PSValue* value) override
    {
        if (value && value->key && value->kind == kPSString)
            Note(parameters, std::string(category) + " " + value->key + "=" + value->value.string);
    }
    void OnInterrupt(const char* text, uint32_t length) override { Note(interrupts, std::string(text, length)); }
    const char* GetStatusText() override { return status.empty() ? nullptr : status.c_str(); }

    std::string status;

    // Waits until the output holds the text.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit = 30s)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return output.find(text) != std::string::npos; });
    }
    std::string Output()
    {
        std::lock_guard guard(lock);
        return output;
    }
    std::string Calls()
    {
        std::lock_guard guard(lock);
        return calls;
    }
    std::string Parameters()
    {
        std::lock_guard guard(lock);
        return parameters;
    }
    std::string Interrupts()
    {
        std::lock_guard guard(lock);
        return interrupts;
    }
    void Clear()
    {
        std::lock_guard guard(lock);
        output.clear();
        calls.clear();
        parameters.clear();
        interrupts.clear();
    }

private:
    void Note(std::string& to, const std::string& text, bool line = true)
    {
        std::lock_guard guard(lock);
        to += text;
        if (line)
            to += "\n";
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::string output;
    std::string calls;
    std::string parameters;
    std::string interrupts;
};

// Installs every page device as a 1-bit page of its size and resolution, in bands of 64
// lines, and notes each band (first line, count, FNV-1a of its bytes) before giving it
// back; asks for `repeats` renderings again.
class Device : public CPSIDevice {
public:
    struct Band {
        uint32_t first, lines;
        uint64_t hash;
        int returned;
        std::string colorant;
        uint32_t plateMark;
        size_t ink;  // bytes of full ink
    };

    DeviceParams* GetDeviceParams() override { return &params; }
    int SetPageDevice(intptr_t target, intptr_t entries, intptr_t mode, intptr_t) override
    {
        if (mode == 0 || !target)
            return 1;
        float size[2] = {0, 0}, resolution[2] = {72, 72};
        for (auto* e = reinterpret_cast<const PSValue*>(entries); e; e = e->next) {
            float* to = e->key && !std::strcmp(e->key, "PageSize")       ? size
                        : e->key && !std::strcmp(e->key, "HWResolution") ? resolution
                                                                           : nullptr;
            if (to && e->kind == kPSPair) {
                to[0] = e->value.real;
                to[1] = e->second;
            }
        }
        auto* p = reinterpret_cast<DeviceParams*>(target);
        p->bitsPerSample = planar || rgbPlanar ? 8 : 1;
        p->colorKind = planar ? 3 : rgbPlanar ? 2 : 0;
        p->planeMode = 2;
        p->words28[33 - 28] = planar || rgbPlanar ? 1 : 0;
        p->colorants = planar ? &cmyk : rgbPlanar ? &rgb : nullptr;
        p->pageWidth = static_cast<int32_t>(size[0] * resolution[0] / 72 + 0.5f);
        p->pageHeight = static_cast<int32_t>(size[1] * resolution[1] / 72 + 0.5f);
        p->bytesPerLine = (p->bitsPerSample * p->pageWidth + 31) / 32 * 4;
        p->linesPerBand = 64;
        return 1;
    }
    int OutputBand(DeviceParams* p, RenderedBand* band, int32_t* repeat) override
    {
        uint64_t hash = 0xcbf29ce484222325ull;
        size_t ink = 0;
        for (uint32_t i = 0; i < band->lineCount * static_cast<uint32_t>(p->bytesPerLine); ++i) {
            hash = (hash ^ band->samples[i]) * 0x100000001b3ull;
            ink += band->samples[i] == 0xFF;
        }
        std::lock_guard guard(lock);
        const bool last = band->firstLine + band->lineCount >= static_cast<uint32_t>(p->pageHeight);
        if (last && repeats > 0) {
            --repeats;
            *repeat = 1;
        }
        if (interruptAt-- == 0)
            CPSIEntryTable::Interrupt();
        bands.push_back({band->firstLine, band->lineCount, hash,
                         CPSIEntryTable::ReturnBuffer(reinterpret_cast<intptr_t>(band)),
                         band->colorant ? band->colorant : "", band->plateMark, ink});
        return 1;
    }
    std::vector<Band> Bands()
    {
        std::lock_guard guard(lock);
        return bands;
    }

    DeviceParams params{};
    std::mutex lock;
    std::vector<Band> bands;
    int repeats = 0;
    int interruptAt = -1;  // the band after which the device interrupts the interpreter
    bool planar = false;     // 8-bit CMYK planes instead of 1-bit pages
    bool rgbPlanar = false;  // 8-bit RGB planes instead of 1-bit pages
    const char* cmykNames[4] = {"Cyan", "Magenta", "Yellow", "Black"};
    const char* rgbNames[3] = {"Red", "Green", "Blue"};
    struct ColorantList {
        int32_t count;
        const char** names;
    } cmyk{4, cmykNames}, rgb{3, rgbNames};
};

// The engine processes this test started.
std::vector<pid_t> Engines()
{
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        // Other processes come and go while the list is read: a file that fails is skipped.
        FILE* stat = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
        if (!stat)
            continue;
        char buffer[512] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
        std::fclose(stat);
        const std::string text(buffer, n);
        const size_t close = text.rfind(')');
        if (close == std::string::npos || text.find("(psengine)") == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        if (parent == getpid() && state != 'Z')
            out.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return out;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = std::filesystem::path(::testing::TempDir()) /
               ("cpsi_e2e_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base);
        program = base / "prog";
        disk = base / "disk";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(disk);
        const std::filesystem::path built(VQ_PROGRAM_DIR);
        std::filesystem::copy_file(built / "cpsi3011.so", program / "cpsi3011.so");
        std::filesystem::copy_file(built / "psengine", program / "psengine");
        std::filesystem::copy(built / "sys", program / "sys", std::filesystem::copy_options::recursive);
        setenv("VQ_DATA_ROOT", disk.c_str(), 1);
        // A crash of the engine is to end it by its signal, not in the sanitizer's report.
        const char* sanitizer = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":handle_segv=0").c_str(), 1);
        CPSIEntryTable::Finalize(1);
        SetInterpreterModuleFolder(program);
    }

    void TearDown() override
    {
        if (host) {
            host->StopInterpreter();
            host->RemoveHandler(&listener);
            CPSIHost::ReleaseInstance();
        }
        CPSIEntryTable::Finalize(1);
        SetInterpreterModuleFolder({});
        unsetenv("VQ_DATA_ROOT");
        EXPECT_TRUE(Engines().empty());
        std::filesystem::remove_all(base);
    }

    // The time-outs the engine runs with, in seconds.
    void SetTimeouts(int interrupt, int job)
    {
        std::ofstream(program / "sys" / "PSParam")
            << "/GSOptions [ ]\n/SystemParams << >>\n/InterruptTimeout " << interrupt << "\n/JobTimeout " << job << "\n";
    }

    void Start()
    {
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        ASSERT_NE(host, nullptr);
        host->AddHandler(&listener);
        host->SetWorkingDirectory(disk);
        ASSERT_EQ(host->StartInterpreter({&device, 8u << 20}, nullptr, nullptr), 1);
    }

    // One streamed job in blocks cut at the offsets; WriteJobData's results, the end's last.
    std::vector<int> RunJob(const std::string& job, std::vector<size_t> cuts = {})
    {
        std::vector<int> results;
        host->BeginJob(++jobNumber);
        EXPECT_EQ(host->StartJobInit("", "e2e"), 1);
        cuts.push_back(job.size());
        size_t at = 0;
        for (size_t cut : cuts) {
            results.push_back(host->WriteJobData(job.data() + at, static_cast<uint32_t>(cut - at)));
            at = cut;
        }
        results.push_back(host->WriteJobData(nullptr, 0));
        host->EndJob();
        return results;
    }

    // The interpreter does not start: each of its three engines failed its boot with the reason.
    void ExpectThreeFailedBoots(const std::string& reason)
    {
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        ASSERT_NE(host, nullptr);
        host->AddHandler(&listener);
        host->SetWorkingDirectory(disk);
        EXPECT_EQ(host->StartInterpreter({&device, 8u << 20}, nullptr, nullptr), 0);
        const std::string output = listener.Output();
        size_t boots = 0;
        for (size_t at = output.find(reason); at != std::string::npos; at = output.find(reason, at + 1))
            ++boots;
        EXPECT_EQ(boots, 3u) << output;
        EXPECT_TRUE(Engines().empty());
    }

    void ExpectEngineBack()
    {
        listener.Clear();
        const std::vector<int> results = RunJob("(back again) = flush\n");
        EXPECT_EQ(results, (std::vector<int>{1, 1}));
        EXPECT_NE(listener.Output().find("back again"), std::string::npos) << listener.Output();
    }

    std::filesystem::path base, program, disk;
    Listener listener;
    Device device;
    CPSILibraryHost* host = nullptr;
    uint32_t jobNumber = 0;
};

// The boot job's calls: the shell's start, then the second phase asking for the imagers'
// setups and announcing them (none here: no handler answers for a configuration).
const std::string kBootCalls = "shellstart()@1\nconfigenumdevices()@1\ninfosetups()@1\n";

TEST_F(EngineTest, BootsWithShellstartAndShutsDownWithShellstop)
{
    Start();
    EXPECT_EQ(listener.Calls(), kBootCalls);
    RunJob("/QZXBooted where { pop (phase two ran) = } if flush\n");
    EXPECT_NE(listener.Output().find("phase two ran"), std::string::npos) << listener.Output();
    host->RequestShutdown();
    EXPECT_NE(listener.Calls().find("shellstop()@2"), std::string::npos) << listener.Calls();
}

TEST_F(EngineTest, AnEngineThatCannotBootIsTriedThreeTimes)
{
    std::ofstream(program / "sys" / "bootphase1") << "nosuchoperator\n";
    ExpectThreeFailedBoots("(boot failed");
}

// The boot has a deadline of its own: a job time-out shorter than a slow boot does not end it,
// and a boot that never ends is given up after the boot time-out.
TEST_F(EngineTest, TheBootDeadlineIsTheBootTimeoutNotTheJobTimeout)
{
    const std::filesystem::path boot = program / "sys" / "bootphase1";
    std::ifstream in(boot);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream(program / "sys" / "PSParam") << "/GSOptions [ ]\n/SystemParams << >>\n/JobTimeout 1\n";
    std::ofstream(boot) << "/QZXSlowBoot realtime def { realtime QZXSlowBoot sub 2500 ge { exit } if } loop\n"
                        << original;
    Start();
    ExpectEngineBack();
}

TEST_F(EngineTest, ABootThatNeverEndsIsGivenUpAfterTheBootTimeout)
{
    std::ofstream(program / "sys" / "PSParam") << "/GSOptions [ ]\n/JobTimeout 600\n/BootTimeout 1\n";
    std::ofstream(program / "sys" / "bootphase1") << "{} loop\n";
    ExpectThreeFailedBoots("(boot time-out)");
}

TEST_F(EngineTest, AJobInFiveBlocksReadsAcrossThemAndGetsItsExtensionCallsAnswered)
{
    Start();
    listener.answers["qzxtest"] = "/ok (answered)";
    std::string image(300, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7);
    const std::string job = "/qzxtest (first) qzxExtCall == == ==\n"
                            "/data currentfile 300 string readstring\n" + image +
                            " pop def\n(sum ) print 0 data { add } forall ==\n"
                            "/qzxtest (second) qzxExtCall pop pop =\n"
                            "/nobody null qzxExtCall == == pop\n";
    int sum = 0;
    for (char c : image)
        sum += static_cast<unsigned char>(c);
    const size_t start = job.find("readstring");
    const std::vector<int> results = RunJob(job, {7, start + 3, start + 100, start + 250});
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    const std::string output = listener.Output();
    EXPECT_NE(output.find("1\n(answered)\n/ok\n"), std::string::npos) << output;
    EXPECT_NE(output.find("sum " + std::to_string(sum) + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("ok\n0\n(unknown external)\n"), std::string::npos) << output;
    EXPECT_EQ(listener.Calls(), kBootCalls + "qzxtest(first)@0\nqzxtest(second)@0\nnobody()@0\n");
}

TEST_F(EngineTest, UserParametersAndStatusdictSendTheJobName)
{
    Start();
    RunJob("<< /JobName (alpha) >> setuserparams\nstatusdict /jobname (beta) put\n");
    EXPECT_EQ(listener.Parameters(), "user JobName=alpha\nuser JobName=beta\n");
    EXPECT_EQ(host->GetJobName(), "beta");
}

TEST_F(EngineTest, AnErrorEndsItsJobAndTheNextJobRuns)
{
    Start();
    const std::vector<int> results = RunJob("(before) = flush\nfoo\n(after) =\n", {20, 24});
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1}));
    const std::string output = listener.Output();
    EXPECT_NE(output.find("before\n%%[ Error: undefined; OffendingCommand: foo ]%%\n"
                          "%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("after"), std::string::npos);
    ExpectEngineBack();
}

TEST_F(EngineTest, FilesOutsideTheDiskAreRefused)
{
    Start();
    const std::filesystem::path outside = base / "outside.txt";
    const struct {
        std::string job;
        bool allowed;
    } cases[] = {
        {"(/etc/passwd) (r) file 100 string readstring pop print\n", false},
        {"(" + outside.string() + ") (w) file (x) writestring\n", false},
        {"(rip/../../outside.txt) (w) file (x) writestring\n", false},
        {"(rip/inside.txt) (w) file dup (x) writestring closefile (written) =\n", true},
    };
    for (const auto& c : cases) {
        listener.Clear();
        RunJob(c.job);
        const std::string output = listener.Output();
        EXPECT_EQ(output.find("%%[ Error: invalidfileaccess") != std::string::npos, !c.allowed) << c.job << output;
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(base / "outside.txt"));
    EXPECT_TRUE(std::filesystem::exists(disk / "rip" / "inside.txt"));
}

// A PFB font of a name no interpreter knows, made from a URW font with t1utils.
TEST_F(EngineTest, ASubmittedFontIsConvertedAndFoundByLaterJobsAndEngines)
{
    const std::filesystem::path source = "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb";
    if (!std::filesystem::exists(source) || std::system("command -v t1disasm t1asm > /dev/null 2>&1") != 0)
        VQ_PEER_MISSING("t1utils or the URW fonts");
    const std::filesystem::path font = base / "VqTestSans.pfb";
    ASSERT_EQ(std::system(("t1disasm '" + source.string() + "' | sed 's/NimbusSans-Regular/VqTestSans/g' | t1asm -b > '" +
                           font.string() + "'")
                              .c_str()),
              0);
    Start();
    host->BeginJob(++jobNumber);
    ASSERT_EQ(host->StartJobInit("", "font"), 1);
    EXPECT_EQ(host->SubmitFile(font.c_str()), 1);
    EXPECT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    EXPECT_EQ(listener.Output().find("Error"), std::string::npos) << listener.Output();
    EXPECT_TRUE(std::filesystem::exists(disk / "rip" / "fonts" / "VqTestSans"));
    EXPECT_FALSE(std::filesystem::exists(disk / "rip" / "tmp" / "tempfont"));

    const std::string job = "/VqTestSans findfont /FontName get == flush\n";
    RunJob(job);
    EXPECT_NE(listener.Output().find("/VqTestSans\n"), std::string::npos) << listener.Output();
    // A new engine finds it on the disk.
    const std::vector<pid_t> engines = Engines();
    ASSERT_EQ(engines.size(), 1u);
    kill(engines[0], SIGKILL);
    ASSERT_TRUE(listener.WaitForOutput("interpreter stopped"));
    listener.Clear();
    RunJob(job);
    EXPECT_NE(listener.Output().find("/VqTestSans\n"), std::string::npos) << listener.Output();
}

// The file filter waits at its summary and end comments until the job answers them.
TEST_F(EngineTest, SummaryCommentsOfASubmittedFileAreAnsweredByTheJob)
{
    Start();
    const std::filesystem::path file = base / "page.ps";
    std::ofstream(file) << "%!PS\n(file body) = flush\n";
    host->BeginJob(++jobNumber);
    ASSERT_EQ(host->StartJobInit("", "summary"), 1);
    const std::string setup =
        "/filtercomment << /Enable true /Names [ (%%PSDocSummary) (%%PSDocEnd) ] >> qzxExtCall pop pop pop\n"
        "/filterinitparams << /filterps << /emitDocSummary true /emitDocEnd true /Synchronize true >> >>"
        " qzxExtCall pop pop pop\n";
    EXPECT_EQ(host->WriteJobData(setup.data(), static_cast<uint32_t>(setup.size())), 1);
    EXPECT_EQ(host->SubmitFile(file.c_str()), 1);
    EXPECT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    // A comment left unanswered is given up with a warning in the job's output.
    const std::string output = listener.Output();
    EXPECT_NE(output.find("file body"), std::string::npos) << output;
    EXPECT_EQ(output.find("Synchronize error"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

TEST_F(EngineTest, AJobClearingTheTemporaryFolderLeavesTheEngineWorking)
{
    Start();
    RunJob("(rip/tmp/*) { deletefile } 256 string filenameforall (cleared) = flush\n");
    EXPECT_NE(listener.Output().find("cleared"), std::string::npos) << listener.Output();
    ExpectEngineBack();
}

// A job that computes for two seconds without output still has its status polled.
TEST_F(EngineTest, StatusIsPolledWhileAJobComputes)
{
    Start();
    listener.status = "[busy]";
    RunJob("/t0 realtime def { realtime t0 sub 2000 gt { exit } if } loop (computed) = flush\n");
    listener.status.clear();
    const std::string output = listener.Output();
    const size_t computed = output.find("computed");
    ASSERT_NE(computed, std::string::npos) << output;
    EXPECT_NE(output.find("[busy][busy]"), std::string::npos) << output;
}

// The stop is said once, in the output; the job's thread ends with an interrupt of no text
// of its own. A host that says why it interrupted ("interruptreason") is named as the reason.
TEST_F(EngineTest, AbortJobStopsALoopWithinTheInterruptTimeout)
{
    SetTimeouts(2, 600);
    Start();
    const struct {
        const char* answer;  // the host's to "interruptreason"; null: none
        const char* line;
    } cases[] = {
        {nullptr, "%%[ Error: interpreter stopped (interrupt time-out); job flushed ]%%"},
        {"/ok (reset by the operator)", "%%[ Error: interpreter stopped (reset by the operator); job flushed ]%%"},
    };
    for (const auto& c : cases) {
        listener.Clear();
        if (c.answer)
            listener.answers["interruptreason"] = c.answer;
        std::vector<int> results;
        std::thread job([&] { results = RunJob("(looping) = flush {} loop\n"); });
        ASSERT_TRUE(listener.WaitForOutput("looping"));
        const auto asked = std::chrono::steady_clock::now();
        host->AbortJob();
        job.join();
        // Far below the job time-out: the interrupt time-out stopped it.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
        EXPECT_EQ(results.back(), 0);
        const std::string output = listener.Output();
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
        EXPECT_EQ(output.find("interpreter stopped"), output.rfind("interpreter stopped")) << output;
        EXPECT_EQ(listener.Interrupts(), "\n");
        ExpectEngineBack();
    }
}

// A host that will not wait out the interrupt ("interruptcutshort": the shell closes) has the
// engine ended once the interrupt is not reached at once, named by that answer; a host that
// does not say so keeps the interrupt time-out, and the reason it gives then.
TEST_F(EngineTest, AnInterruptTheHostCutsShortEndsTheLoopBeforeItsTimeOut)
{
    SetTimeouts(6, 600);
    Start();
    listener.answers["interruptreason"] = "/ok (reset by the operator)";
    const struct {
        const char* cutShort;  // the host's answer to "interruptcutshort"; null: none
        const char* line;
    } cases[] = {
        {"/ok (shell closing)", "%%[ Error: interpreter stopped (shell closing); job flushed ]%%"},
        {nullptr, "%%[ Error: interpreter stopped (reset by the operator); job flushed ]%%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        listener.Clear();
        if (c.cutShort)
            listener.answers["interruptcutshort"] = c.cutShort;
        else
            listener.answers.erase("interruptcutshort");
        std::vector<int> results;
        std::thread job([&] { results = RunJob("(looping) = flush {} loop\n"); });
        ASSERT_TRUE(listener.WaitForOutput("looping"));
        const auto asked = std::chrono::steady_clock::now();
        host->AbortJob();
        job.join();
        if (!c.cutShort) {
            EXPECT_GE(std::chrono::steady_clock::now() - asked, 6s);
        }
        EXPECT_EQ(results.back(), 0);
        const std::string output = listener.Output();
        EXPECT_NE(output.find(c.line), std::string::npos) << output;
        EXPECT_EQ(output.find("interpreter stopped"), output.rfind("interpreter stopped")) << output;
        ExpectEngineBack();
    }
}

TEST_F(EngineTest, APageAskedForAgainIsRenderedAgainFromItsCommandList)
{
    device.repeats = 1;
    Start();
    const std::vector<int> results =
        RunJob("<< /PageSize [72 36] /HWResolution [300 300] >> setpagedevice 0 0 36 20 rectfill showpage\n");
    EXPECT_EQ(results.back(), 1);
    const std::vector<Device::Band> bands = device.Bands();
    // 150 lines in bands of 64, twice.
    ASSERT_EQ(bands.size(), 6u) << listener.Output();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bands[i].first, 64 * i);
        EXPECT_EQ(bands[i].first, bands[i + 3].first);
        EXPECT_EQ(bands[i].lines, i == 2 ? 22u : 64u);
        EXPECT_EQ(bands[i].hash, bands[i + 3].hash);
    }
    EXPECT_NE(bands[0].hash, bands[2].hash);  // the band with the ink differs from the paper
    for (const Device::Band& band : bands)
        EXPECT_EQ(band.returned, 0);
    EXPECT_EQ(CPSIEntryTable::ReturnBuffer(0), -1);  // not a band of the engine's
    EXPECT_EQ(listener.Output().find("Error"), std::string::npos) << listener.Output();
}

// Fifty jobs of two page sizes through one engine: text in several fonts, a shading and an
// image on each page. Once both sizes were seen the engine's resident memory stays level:
// its display devices are neither resized nor given up between jobs (either would leave
// their band buffers behind in Ghostscript).
TEST_F(EngineTest, FiftyJobsLeaveTheEnginesMemoryLevel)
{
    // What the engine keeps, not what the sanitizer's allocator holds back.
    const std::string sanitizer = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (sanitizer + ":quarantine_size_mb=0").c_str(), 1);
    Start();
    setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
    const std::vector<pid_t> engines = Engines();
    ASSERT_EQ(engines.size(), 1u);
    const auto job = [](int size) {
        return "<< /PageSize [" + std::to_string(size) + " 216] /HWResolution [300 300] >> setpagedevice\n"
               "/Times-Roman findfont 14 scalefont setfont 18 190 moveto (Times Roman) show\n"
               "/Helvetica-Bold findfont 20 scalefont setfont 18 160 moveto (Helvetica Bold) show\n"
               "/Courier findfont 9 scalefont setfont 18 140 moveto (Courier) show\n"
               "gsave 18 60 200 60 rectclip << /ShadingType 2 /ColorSpace /DeviceGray /Coords [18 0 218 0]\n"
               "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> shfill grestore\n"
               "gsave 230 20 translate 40 40 scale 16 16 8 [16 0 0 -16 0 16]\n"
               "{ 16 string 0 1 15 { 1 index exch dup 16 mul put } for } image grestore\n"
               "showpage\n";
    };
    size_t settled = 0, highest = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(RunJob(job(i % 2 ? 288 : 360)).back(), 1) << listener.Output();
        const size_t kib = vq::testing::resident_kib(engines[0]);
        if (i == 5)
            settled = kib;
        if (i > 5)
            highest = std::max(highest, kib);
    }
    EXPECT_EQ(device.Bands().size(), 50u * 15);  // 900 lines in bands of 64
    ASSERT_GT(settled, 0u);
    EXPECT_LT(highest, settled + 6 * 1024) << "after job 6: " << settled << " KiB, highest since: " << highest
                                            << " KiB";
}

TEST_F(EngineTest, AnInterruptFromTheDeviceStopsThePageAndItsJob)
{
    device.interruptAt = 0;
    Start();
    RunJob("<< /PageSize [72 36] /HWResolution [300 300] >> setpagedevice 0 0 36 20 rectfill showpage\n"
           "(after the page) = flush\n");
    // Of the page's three bands, at most those the ring's two slots held when the stop came.
    EXPECT_LE(device.Bands().size(), 2u);
    const std::string output = listener.Output();
    EXPECT_NE(output.find("%%[ Error:"), std::string::npos) << output;
    EXPECT_EQ(output.find("after the page"), std::string::npos) << output;
    listener.Clear();
    RunJob("(next job) = flush\n");
    EXPECT_TRUE(listener.WaitForOutput("next job"));
}

TEST_F(EngineTest, CmykPlanesComeAsOneBandCallPerPlaneInColorantOrder)
{
    device.planar = true;
    Start();
    RunJob("<< /PageSize [72 36] /HWResolution [100 100] >> setpagedevice\n"
           "1 0 0 0 setcmykcolor 0 0 36 36 rectfill 0 0 0 1 setcmykcolor 36 0 18 36 rectfill showpage\n");
    const std::vector<Device::Band> bands = device.Bands();
    // 50 lines: one band of each plane.
    ASSERT_EQ(bands.size(), 4u) << listener.Output();
    const char* names[] = {"Cyan", "Magenta", "Yellow", "Black"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bands[i].colorant, names[i]);
        EXPECT_EQ(bands[i].plateMark, i == 3 ? 1u : 0u);
        EXPECT_EQ(bands[i].lines, 50u);
        EXPECT_EQ(bands[i].returned, 0);
    }
    // Cyan on the left two thirds, black knocking it out on the last third (the shared
    // column goes to black): the 75 inked columns of all 50 lines.
    EXPECT_EQ(bands[0].ink + bands[3].ink, 75u * 50);
    EXPECT_GT(bands[0].ink, 48u * 50);
    EXPECT_GT(bands[3].ink, 24u * 50);
    EXPECT_EQ(bands[1].ink, 0u);
    EXPECT_EQ(bands[2].ink, 0u);
}

TEST_F(EngineTest, RgbPlanesComeAsOneBandCallPerPlaneInColorantOrder)
{
    device.rgbPlanar = true;
    Start();
    RunJob("<< /PageSize [72 36] /HWResolution [100 100] >> setpagedevice\n"
           "0 0 1 setrgbcolor 0 0 36 36 rectfill 0 1 0 setrgbcolor 36 0 18 36 rectfill showpage\n");
    const std::vector<Device::Band> bands = device.Bands();
    // 50 lines: one band of each plane.
    ASSERT_EQ(bands.size(), 3u) << listener.Output();
    const char* names[] = {"Red", "Green", "Blue"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bands[i].colorant, names[i]);
        EXPECT_EQ(bands[i].plateMark, i == 2 ? 1u : 0u);
        EXPECT_EQ(bands[i].lines, 50u);
        EXPECT_EQ(bands[i].returned, 0);
    }
    // Full samples are light: paper in every plane, blue on the left two thirds and green
    // on the next sixth (the shared column goes to green): the 75 painted columns of all
    // 50 lines.
    const size_t paper = bands[0].ink, green = bands[1].ink - paper, blue = bands[2].ink - paper;
    EXPECT_EQ(green + blue, 75u * 50);
    EXPECT_GT(paper, 23u * 50);
    EXPECT_GT(blue, 48u * 50);
    EXPECT_GT(green, 23u * 50);
}

TEST_F(EngineTest, AbortJobReachesAJobAtItsNextExtensionCall)
{
    Start();
    listener.answers["qzxtest"] = "/ok null";
    std::vector<int> results;
    std::thread job([&] { results = RunJob("(calling) = flush { /qzxtest null qzxExtCall pop pop pop } loop\n"); });
    ASSERT_TRUE(listener.WaitForOutput("calling"));
    host->AbortJob();
    job.join();
    const std::string output = listener.Output();
    EXPECT_NE(output.find("%%[ Error: interrupt; OffendingCommand: qzxExtCall ]%%\n"
                          "%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("interpreter stopped"), std::string::npos) << output;
    EXPECT_TRUE(listener.Interrupts().empty());
    ExpectEngineBack();
}

TEST_F(EngineTest, AnEngineKilledMidJobFailsTheJobAndANewOneTakesTheNext)
{
    for (const int signal : {SIGKILL, SIGSEGV}) {
        if (!host)
            Start();
        listener.Clear();
        std::vector<int> results;
        std::thread job([&] { results = RunJob("(working) = flush {} loop\n"); });
        ASSERT_TRUE(listener.WaitForOutput("working"));
        const std::vector<pid_t> engines = Engines();
        ASSERT_EQ(engines.size(), 1u);
        kill(engines[0], signal);
        job.join();
        EXPECT_EQ(results.back(), 0) << signal;
        EXPECT_NE(listener.Output().find("interpreter stopped (engine ended by signal " + std::to_string(signal) + ")"),
                  std::string::npos)
            << listener.Output();
        ExpectEngineBack();
        // No second shellstart: the new engine boots by itself.
        EXPECT_EQ(listener.Calls().find("shellstart"), std::string::npos);
    }
}

// An engine killed at rest costs no job: nothing is flushed, no job's thread is ended, and
// the next job runs on its successor.
TEST_F(EngineTest, AnEngineKilledBetweenJobsIsRestartedWithoutFlushingAJob)
{
    Start();
    RunJob("(first) = flush\n");
    listener.Clear();
    const std::vector<pid_t> engines = Engines();
    ASSERT_EQ(engines.size(), 1u);
    kill(engines[0], SIGKILL);
    ASSERT_TRUE(listener.WaitForOutput("%%[ interpreter stopped (")) << listener.Output();
    EXPECT_EQ(listener.Output().find("job flushed"), std::string::npos) << listener.Output();
    EXPECT_EQ(listener.Output().find("Error"), std::string::npos) << listener.Output();
    EXPECT_TRUE(listener.Interrupts().empty()) << listener.Interrupts();
    ExpectEngineBack();
    EXPECT_EQ(listener.Output().find("job flushed"), std::string::npos) << listener.Output();
}

TEST_F(EngineTest, AJobThatQuitsTheInterpreterCostsOnlyItself)
{
    Start();
    const std::vector<int> results = RunJob("true 0 startjob pop quit\n");
    EXPECT_EQ(results.back(), 0);
    EXPECT_NE(listener.Output().find("interpreter stopped (interpreter failure [-101])"), std::string::npos)
        << listener.Output();
    EXPECT_EQ(listener.Interrupts(), "\n");  // one, the line above said why
    ExpectEngineBack();
}

TEST_F(EngineTest, AJobWithoutProgressFailsAfterTheJobTimeout)
{
    SetTimeouts(10, 2);
    Start();
    const auto begun = std::chrono::steady_clock::now();
    const std::vector<int> results = RunJob("{} loop\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
    EXPECT_EQ(results.back(), 0);
    EXPECT_NE(listener.Output().find("interpreter stopped (job time-out)"), std::string::npos) << listener.Output();
    ExpectEngineBack();
}

}  // namespace
}  // namespace vq::shell::test
