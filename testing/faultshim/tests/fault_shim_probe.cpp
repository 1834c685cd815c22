// What the fault shim's test runs with the shim preloaded: the shell's own writes of marks,
// pages' untold state, log lines and page moves into the queues' folders, below ROOT (which
// holds PageBuff/Active, PageBuff/Held and log). A page to move into Held from another file
// system lies in ELSEWHERE when one is given. Each step says on the standard output what its
// caller saw: "NAME ok" or "NAME failed: WHY"; the untold rows' states after their steps as
// "note row NAME untold|telling|gone"; the steps the
// write trace counted as "steps N"; the recorder's records go into ROOT/film, the COM socket's
// removal is timed in ROOT/run/com ("socket removed in N ms").
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/write_trace.h"
#include "shell/base/atomic_file.h"
#include "shell/base/page_book.h"
#include "shell/output/file_ops.h"
#include "shell/output/page_marks.h"

namespace {

namespace fs = std::filesystem;
namespace s = vq::shell;

void Said(const char* step, bool ok, const std::string& why = {})
{
    if (ok)
        std::printf("%s ok\n", step);
    else
        std::printf("%s failed: %s\n", step, why.empty() ? std::strerror(errno) : why.c_str());
}

void Write(const fs::path& path, const std::string& text)
{
    std::string error;
    Said(("write " + path.filename().string()).c_str(), s::replace_file(path, text, &error), error);
}

void Marks(const fs::path& active)
{
    const std::string page = (active / "page.p").string();
    s::PageMarks marks;
    marks.id = 0xABCD;
    // What a run before this one marked.
    std::printf("earlier marks %s\n", s::ReadPageMarks(page, marks.id).film == s::FilmMark::kOnFilm ? "found" : "lost");
    marks.film = s::FilmMark::kFilmBegun;
    std::string error;
    Said("marks", s::WritePageMarks(page, marks, &error), error);
    marks.film = s::FilmMark::kOnFilm;
    Said("marks again", s::WritePageMarks(page, marks, &error), error);
    std::printf("marks read %s\n", s::ReadPageMarks(page, marks.id).film == s::FilmMark::kOnFilm ? "back" : "none");
    Write(active / ".other", "another hidden file\n");
}

void Notes(const fs::path& buffer)
{
    // As the interpreter's output device writes a page's untold state: untold, being told,
    // then told for one of them.
    const std::shared_ptr<s::PageBook> book = s::PageBook::Open(buffer.string());
    Said("book", book != nullptr);
    if (!book)
        return;
    std::map<std::string, std::string> keys;
    for (const char* name : {"kept", "told"}) {
        s::UntoldPage page;
        page.page = std::string("page ") + name;
        page.lastFile = "page.p";
        keys[name] = book->WriteUntold(page);
        Said("note", !keys[name].empty());
        Said("note telling", book->MarkTelling(keys[name]));
    }
    Said("note told", book->Told(keys["told"]));
    for (const auto& [name, key] : keys) {
        const char* state = "gone";
        for (const s::UntoldPage& page : book->UntoldPages())
            if (page.key == key)
                state = page.telling ? "telling" : "untold";
        std::printf("note row %s %s\n", name.c_str(), state);
    }
    Write(buffer / ".other", "another hidden file\n");
    Said("other unlink", ::unlink((buffer / ".other").c_str()) == 0);
}

// As the log document writes: opened for appending, a write a line; and some lines that come
// in one write, a line in two writes, lines in one writev.
void Log(const fs::path& file)
{
    const char* const writes[][3] = {
        {"1. a: stored\r\n"},
        {"1. a: imaged again after a restart\r\n"},
        {"b\r\n2. b: imaged again: it was already on film, not filed\r\nc\r\n"},
        {"3. c: filmed before the restart, not imaged again\r\n4. d: kept in Held, not to be imaged again\r\n"},
        {"5. e: imaged again", ": its last film was cut short once its recorder had taken it\r\n", "f\r\n"},
        {"7. i(Gray)\tAborted\t\t20:20:41 12/17/26\r\n"},
        {"8. k: filmed before the restart, but its client may not know it was stored (k.tif)\r\n"},
        {"9. p(K): imaged again after a restart\r\n9. p(C): stored\r\n"},
        {"g\r\n", "6. h: imaged again after", " a restart\r\nh\r\n"},
    };
    for (size_t i = 0; i < std::size(writes); ++i) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        bool ok = fd >= 0;
        if (i + 1 == std::size(writes)) {
            iovec vector[3];
            size_t total = 0;
            for (int k = 0; k < 3; ++k) {
                vector[k] = {const_cast<char*>(writes[i][k]), std::strlen(writes[i][k])};
                total += vector[k].iov_len;
            }
            ok = ok && ::writev(fd, vector, 3) == static_cast<ssize_t>(total);
        } else {
            for (const char* text : writes[i])
                ok = ok && (!text || ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text)));
        }
        ok = ::close(fd) == 0 && ok;
        Said(("log " + file.filename().string()).c_str(), ok);
    }
}

// As the simulated recorder writes its records: a whole film of the aborted page, one of
// another page, and a failed one of the aborted page.
void Records(const fs::path& folder)
{
    fs::create_directories(folder);
    const char* const records[] = {"job=7. i(Gray)\npage=1\nstatus=ok\n", "job=1. a(Gray)\npage=1\nstatus=ok\n",
                                   "job=7. i(Gray)\npage=1\nstatus=failed: cut\n"};
    for (size_t i = 0; i < std::size(records); ++i) {
        const fs::path path = folder / ("BirchmontSB0-00000" + std::to_string(i + 1) + ".txt");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const size_t size = std::strlen(records[i]);
        Said(("record " + path.filename().string()).c_str(),
             fd >= 0 && ::write(fd, records[i], size) == static_cast<ssize_t>(size) && ::close(fd) == 0);
    }
}

// The COM socket's removal at a clean exit: how long it took.
void Socket(const fs::path& folder)
{
    fs::create_directories(folder);
    Write(folder / "4242.sock", "");
    const auto begun = std::chrono::steady_clock::now();
    std::error_code ec;
    Said("socket remove", fs::remove(folder / "4242.sock", ec), ec.message());
    std::printf("socket removed in %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - begun)
                                                   .count()));
}

void Page(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    Said(("page " + path.filename().string()).c_str(), fd >= 0 && ::write(fd, "page\n", 5) == 5 && ::close(fd) == 0);
}

void Moves(const fs::path& buffer, const fs::path& elsewhere)
{
    for (const char* name : {"renamed.p", "active.p", "copied.p", ".hidden.p"})
        Page(buffer / name);
    Said("move to Held", s::move_file_no_replace((buffer / "renamed.p").string(), (buffer / "Held/renamed.p").string()) == 0);
    Said("move to Active", s::move_file_no_replace((buffer / "active.p").string(), (buffer / "Active/active.p").string()) == 0);
    const std::atomic<int> cancel{0};
    Said("copy to Held", s::copy_file_no_replace((buffer / "copied.p").string(), (buffer / "Held/copied.p").string(),
                                                  &cancel, nullptr, nullptr) == 0);
    Said("hidden to Held", std::rename((buffer / ".hidden.p").c_str(), (buffer / "Held/.hidden.p").c_str()) == 0);
    Write(buffer / "Held/Queue.Lst", "renamed.p\n");
    if (!elsewhere.empty()) {
        Page(elsewhere / "across.p");
        Said("move across to Held",
             s::move_file_no_replace((elsewhere / "across.p").string(), (buffer / "Held/across.p").string()) == 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fault_shim_probe ROOT [ELSEWHERE]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const char* preload = std::getenv("LD_PRELOAD");
    std::printf("preload \"%s\"\n", preload ? preload : "");
    Marks(root / "PageBuff/Active");
    Notes(root / "PageBuff");
    Log(root / "log/shell.log");
    Log(root / "log/other.log");
    Records(root / "film");
    Socket(root / "run/com");
    Moves(root / "PageBuff", argc > 2 ? fs::path(argv[2]) : fs::path());
    std::printf("steps %lu\n", vq::platform::write_steps_counted());
    return 0;
}
