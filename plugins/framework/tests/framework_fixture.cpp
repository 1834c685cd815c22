/*
 * Gives each framework test a clean start and reads back what the framework did. SetUp resets the
 * shared state, installs the stepped clock and points the runtime folder into a temporary one.
 * SetPage fills the page record and settings, which Call then hands to PLUGIN through the context.
 * Results are read from the debug log by TracedSelectors, or from the standard output of a rippipe
 * child, which RipPipeChild gathers line by line.
 */
#include "framework_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/rip_pipe.h"

extern char** environ;

namespace vq::plugin::test {

namespace {

// In milliseconds, for one wait on the child's output; each poll in ReadLine starts it anew.
constexpr int CHILD_WAIT_MS = 10000;

}  // namespace

TempFolder::TempFolder()
{
    // mkdtemp replaces the six X characters in place. If it fails, path_ stays empty, which SetUp
    // checks and the destructor skips.
    std::string pattern = (std::filesystem::temp_directory_path() / "vq-framework-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        path_ = pattern;
}

TempFolder::~TempFolder()
{
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> TracedSelectors(const std::filesystem::path& log)
{
    std::vector<std::string> names;
    std::istringstream lines(ReadFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Selector: ", 0) != 0)
            continue;
        std::string name = line.substr(10);
        // getline takes the line feed but leaves the carriage return, so "Selector: D_OPEN\r"
        // becomes "D_OPEN".
        while (!name.empty() && (name.back() == '\r' || name.back() == '\n'))
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

RipPipeChild::RipPipeChild(const std::string& name, int count)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string countText = std::to_string(count);
    char* argv[] = {const_cast<char*>(VQ_RIPPIPE), const_cast<char*>(name.c_str()),
                    const_cast<char*>(countText.c_str()), const_cast<char*>("10"), nullptr};
    const int spawned = ::posix_spawn(&pid_, VQ_RIPPIPE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the write end closed here too, the child's exit reaches ReadLine as end of file.
    out_ = fds[0];
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling an
        // unrelated process.
        pid_ = -1;
        return;
    }
    // Blocks until the child's first line, so a test may open the pipe as soon as started() is
    // true.
    started_ = ReadLine() == "listening";
}

RipPipeChild::~RipPipeChild()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

std::string RipPipeChild::ReadLine()
{
    for (;;) {
        // One read can bring several lines, so the buffer is searched before the child is waited
        // for.
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd poller{out_, POLLIN, 0};
        if (::poll(&poller, 1, CHILD_WAIT_MS) <= 0)
            return {};
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

std::vector<std::string> RipPipeChild::Finish()
{
    std::vector<std::string> lines;
    // An empty string ends the list, whether it came from end of output, a timeout or a blank
    // line.
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine())
        lines.push_back(line);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);  // it has ended already unless it hangs
        ::waitpid(pid_, nullptr, 0);
        // The child has been reaped, so the destructor must not signal a pid that may be in use
        // again.
        pid_ = -1;
    }
    return lines;
}

void FrameworkTest::SetUp()
{
    ASSERT_FALSE(folder_.path().empty());
    ResetFramework();
    SetFrameworkClock(&clock_);
    SetDebugLevel(0);
    control() = TestModuleControl{};
    ::setenv("VQ_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
    // baseFolder holds only a pointer, so the text has to live as long as the context.
    folderText_ = folder_.path().string();
    context_.hostLevel = 2;
    context_.baseFolder = folderText_.c_str();
    settings_ = TestSettings{};
}

void FrameworkTest::TearDown()
{
    CloseRipPipe();
    ResetFramework();
    // The clock is a member of the fixture and must be let go before the fixture is destroyed.
    SetFrameworkClock(nullptr);
    SetDebugLevel(0);
    ::unsetenv("VQ_RUNTIME_DIR");
}

int16_t FrameworkTest::Call(int16_t selector, void* param)
{
    return PLUGIN(selector, &context_, param);
}

TestModuleControl& FrameworkTest::control()
{
    return *vq_framework_test_control();
}

void FrameworkTest::SetPage(int32_t pageNumber, const std::string& pipeName, int32_t jobId)
{
    settings_.tail.XSteermanJobID = jobId;
    // Cleared first, so a shorter name leaves nothing of an earlier one behind.
    std::memset(settings_.tail.XSteermanPipeName, 0, sizeof settings_.tail.XSteermanPipeName);
    std::memcpy(settings_.tail.XSteermanPipeName, pipeName.data(),
                std::min(pipeName.size(), sizeof settings_.tail.XSteermanPipeName));
    page_ = PageRecord{};
    page_.PageHeaderVersion = PAGE_HEADER_VERSION;
    page_.XResolution = 2400;
    page_.YResolution = 2400;
    page_.ImageWidth = 800;
    page_.ImageHeight = 100;
    page_.JobNumber = 12;
    page_.PageNumber = pageNumber;
    std::strcpy(page_.JobName, "Brochure");
    page_.ColorType = 1;
    std::strcpy(page_.ColorName, "black");
    // The record points at the fixture's settings, so a change made to them after SetPage is seen
    // by the next Call.
    page_.PluginParams = &settings_;
    context_.pageRecord = &page_;
}

}  // namespace vq::plugin::test
