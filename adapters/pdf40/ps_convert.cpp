#include "adapters/pdf40/ps_convert.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

extern char** environ;

namespace vq::pdf40 {

namespace {

// The prolog's definitions the EPS writer's inserted lines and page setup use.
constexpr std::string_view kPrologDefinitions =
    "/PDFVars 2 dict def PDFVars/InitAll{}put\n"
    "/PDF 4 dict def PDF begin\n"
    "/re{4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath}bind def\n"
    "/W{clip}bind def /n{newpath}bind def\n"
    "end\n";

std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// The text inside a PostScript string's parentheses.
std::string Escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u > 0x7E) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", u);
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

// A page size in whole points: a hostile document's page may be larger than any integer,
// or of no size a number can say.
int32_t WholePoints(float size)
{
    if (!(size > 0.0f))
        return 0;
    if (size >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(size + 0.5f);
}

bool StartsWith(std::string_view line, std::string_view prefix)
{
    return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string PassThroughStub(const std::string& copyPath, int pageIndex, const PageAttributes& page)
{
    const PageBox& c = page.crop;
    // Moves the crop box's corner to the origin of the page, turned as the page is turned.
    std::string place;
    switch (page.rotation) {
    case 90: place = "270 rotate " + Number(-c.right) + " " + Number(-c.bottom) + " translate"; break;
    case 180: place = "180 rotate " + Number(-c.right) + " " + Number(-c.top) + " translate"; break;
    case 270: place = "90 rotate " + Number(-c.left) + " " + Number(-c.top) + " translate"; break;
    default: place = Number(-c.left) + " " + Number(-c.bottom) + " translate"; break;
    }
    // The copy's name is ours (letters, digits, "/", "-", "."): no escaping needed.
    // The name is the page's own: removed once open, the file itself goes with the reader.
    return "%!PS\n(" + copyPath + ") (r) file (" + copyPath + ") deletefile runpdfbegin\n" + std::to_string(pageIndex + 1) +
           " pdfgetpage pop\ngsave\n" + place + "\nPDFFile " + std::to_string(pageIndex) +
           " .PDFDrawPage\ngrestore\n"
           // Not runpdfend: its setpagedevice would erase the page before the caller's showpage.
           "pdfclose PDFSave restore end\n";
}

std::string DamageWarning(const std::string& file, const std::string& damage)
{
    // The interpreter hands out what a job prints in pieces of this size, and the shell
    // logs a piece only when it starts a "%%[" line.
    constexpr size_t kPiece = 128;
    const std::string cause = damage.substr(0, 48);
    const auto text = [&](const std::string& shown) {
        return "%%[ Warning: PDF file " + shown + " repaired (" + cause + ") ]%%";
    };
    std::string name = std::filesystem::path(file).filename().string(), shown = name;
    while (text(shown).size() + 1 > kPiece && name.size() > 1) {
        name.erase(0, std::max<size_t>(1, name.size() / 8));
        shown = std::string("...") + name;
    }
    std::string line = "(";
    line += Escaped(text(shown));
    line += ") = flush\n";
    return line;
}

bool PsNormalizer::Flush(size_t atLeast)
{
    if (ok_ && out_.size() >= atLeast && !out_.empty()) {
        ok_ = sink_(out_);
        out_.clear();
    }
    return ok_;
}

void PsNormalizer::Line(std::string_view line)
{
    // `line` includes its line end when it has one.
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (inHeader_) {
        if (StartsWith(text, "%%BoundingBox:"))
            sawBoundingBox_ = true;
        else if (StartsWith(text, "%%DocumentProcessColors:"))
            sawProcessColors_ = true;
        else if (text == "%%EndComments") {
            if (!sawBoundingBox_) {
                out_ += "%%BoundingBox: 0 0 " + std::to_string(WholePoints(page_.width)) + " " +
                        std::to_string(WholePoints(page_.height)) + "\n";
            }
            if (!sawProcessColors_)
                out_ += "%%DocumentProcessColors: Cyan Magenta Yellow Black\n";
            inHeader_ = false;
        }
    }
    if (text == "/EPS2Write false def") {
        out_ += "/EPS2Write true def\n";  // its only use: the showpage after each page
        return;
    }
    if (text == "/SetPageSize true def") {
        out_ += "/SetPageSize false def\n";  // the page is placed, not sized
        return;
    }
    if (!setupDone_ && StartsWith(text, "%%Page:")) {
        out_ += "%%BeginSetup\n%%EndSetup\n";
        out_ += kDroppableLines;
        setupDone_ = true;
    }
    if (text == "%%Trailer" && setupDone_)
        out_ += "end end\n";  // the two dictionaries begun after the setup
    out_ += line;
    if (text == "%%BeginProlog")
        out_ += kPrologDefinitions;
    else if (text == "%%EndSetup" && !setupDone_) {
        if (line.size() == text.size())
            out_ += "\n";
        out_ += kDroppableLines;
        setupDone_ = true;
    }
}

bool PsNormalizer::Feed(std::string_view data)
{
    while (ok_ && !data.empty()) {
        const size_t end = data.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(data);
            break;
        }
        if (partial_.empty()) {
            Line(data.substr(0, end + 1));
        } else {
            partial_.append(data.substr(0, end + 1));
            Line(partial_);
            partial_.clear();
        }
        data.remove_prefix(end + 1);
        Flush(64 * 1024);
    }
    return ok_;
}

bool PsNormalizer::Finish()
{
    if (!partial_.empty()) {
        std::string last;
        last.swap(partial_);
        Line(last);
    }
    return Flush(1);
}

int ConvertWithGhostscript(const std::string& copyPath, int first, int last, int languageLevel,
                           const PageAttributes& page, const std::function<bool(std::string_view)>& write,
                           const std::function<bool()>& cancelled)
{
    if (copyPath.empty())
        return kConvertNoCopy;
    // ps2write writes level 2 or 3.
    const int level = languageLevel >= 3 ? 3 : 2;
    // A name starting with "-" or "%" would be read as an option or a device.
    const std::string input = copyPath.front() == '/' ? copyPath : "./" + copyPath;
    std::vector<std::string> args = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sDEVICE=ps2write",
        "-dFirstPage=" + std::to_string(first + 1), "-dLastPage=" + std::to_string(last + 1),
        "-dLanguageLevel=" + std::to_string(level), "-sstdout=%stderr", "-sOutputFile=%stdout", "-f", input,
    };
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return kConvertNotStarted;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "gs", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return kConvertNotStarted;
    }

    PsNormalizer normalizer(page, write);
    bool stopped = false;
    char buffer[64 * 1024];
    for (;;) {
        if (cancelled && cancelled()) {
            stopped = true;
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!normalizer.Feed(std::string_view(buffer, static_cast<size_t>(n)))) {
            stopped = true;
            break;
        }
    }
    if (stopped)
        kill(child, SIGTERM);
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped)
        return kConvertStopped;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return kConvertFailed;
    return normalizer.Finish() ? kConvertOk : kConvertStopped;
}

}  // namespace vq::pdf40
