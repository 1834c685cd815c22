/*
 * Runs an Xvfb server of its own and works the windows on it through xdotool, xwininfo and xwd,
 * each started as a child process whose output goes to a temporary file. The constructor starts
 * the server and learns its display number through a pipe; the searches, waits, keys and grabs
 * then name that display in each call. UseForChildren() puts the display into this process's
 * environment, so it has to come before a test program is started, and the destructor ends the
 * server and puts the old values back. ReadXwd() needs no server: it decodes a file such as Grab()
 * leaves into rows of RGB bytes.
 */
#include "testing/xdisplay/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/tests/test_support.h"

extern char** environ;

namespace vq::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Without a PATH the two usual folders are searched. An empty entry, which a shell takes as the
// current folder, is passed over.
bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Starts args[0], looked up on PATH, with its output and errors in `out`, and gives its pid or -1.
// The caller has to reap it. A `keepFd` of 0 or more shows up in the child as descriptor 3.
pid_t SpawnTo(const std::vector<std::string>& args, const fs::path& out, int keepFd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 1 is opened first and 2 made a copy of it, so both share one file offset and
    // neither overwrites what the other wrote.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keepFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    // The pointers borrow the strings of `args`, which outlive the spawn call; the list has to end
    // with a null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns an error number and may leave the pid unspecified, so a failure is
    // brought to the -1 that Reap() expects.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code, or -1 when the program did not end within `limit` (it is killed then).
int Reap(pid_t pid, std::chrono::milliseconds limit)
{
    // A failed spawn stops here: waitpid on -1 would take any child, and kill on -1 would signal
    // every process this one may signal.
    if (pid <= 0)
        return -1;
    int status = 0;
    if (!vq::platform::test::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // A death by signal is told as a shell tells it, 128 plus the signal: 137 for SIGKILL (9). It
    // so never looks like success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program's exit code and output, within `limit`.
int Run(const std::vector<std::string>& args, std::string* out, std::chrono::milliseconds limit = 30s)
{
    // Each run gets a file name of its own. The descriptor is closed at once, since the child
    // opens the file again by name.
    char name[] = "/tmp/vq-xtool-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return -1;
    ::close(fd);
    // -1 stands for a program that did not start as well as for one that ran out of time. The
    // output is read in either case, with whatever was written until then.
    const int code = Reap(SpawnTo(args, name), limit);
    if (out)
        *out = vq::platform::test::read_text(name);
    ::unlink(name);
    return code;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Qt on X adds the program's display name to a window's title.
constexpr std::string_view kQtTitleSeparator = " \u2014 ";

// The title as an extended regular expression matching the title alone or with that suffix.
std::string TitlePattern(const std::string& title)
{
    // Anchored at the start only, so longer titles get through too and TitleMatches() sorts them
    // out. "Typed (into)" becomes "^Typed \(into\)": unescaped, the brackets would be a group and
    // not match themselves.
    std::string pattern = "^";
    for (char c : title) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

bool TitleMatches(const std::string& shown, const std::string& title)
{
    return shown == title || (shown.starts_with(title) && shown.substr(title.size()).starts_with(kQtTitleSeparator));
}

// A variable that was not set is removed again rather than left empty, as programs can tell the
// two apart.
void Restore(const char* name, bool had, const std::string& value)
{
    if (had)
        ::setenv(name, value.c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

// The missing programs with a space between them, such as "xdotool xwd"; empty when all four are
// there.
std::string MissingXTools()
{
    std::string missing;
    for (const char* program : {"Xvfb", "xdotool", "xwininfo", "xwd"})
        if (!OnPath(program))
            missing.append(missing.empty() ? "" : " ").append(program);
    return missing;
}

// The colour as 0xRRGGBB. Rows lie one after another without padding: (1, 1) in a picture 2 wide
// starts at byte (1 * 2 + 1) * 3 = 9. The caller keeps x and y inside the picture.
uint32_t XPicture::Pixel(int x, int y) const
{
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return uint32_t{rgb[at]} << 16 | uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
}

XDisplay::XDisplay(std::chrono::milliseconds limit)
{
    // Close-on-exec keeps these ends out of the server; it gets just the copy made on descriptor
    // 3.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        m_error = "no pipe for Xvfb's display number";
        return;
    }
    // Above 3, so that the child's dup2 onto 3 makes a descriptor that outlives the exec.
    const int writeEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    ::close(ends[1]);
    const fs::path log = fs::temp_directory_path() / ("vq-xvfb-" + std::to_string(::getpid()) + ".log");
    m_server = SpawnTo({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                       log, writeEnd);
    ::close(writeEnd);
    std::string number;
    if (m_server > 0) {
        // The server writes its number once it takes connections; its end closes the pipe.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The time left is worked out anew for each byte, so `limit` bounds the whole wait and
            // not each poll.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd wait{ends[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                break;
            char c = 0;
            // This process has closed its write ends by now, so a server that dies early gives an
            // end of file here instead of using up the limit. "99" and a newline give the display
            // ":99".
            if (::read(ends[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
    }
    ::close(ends[0]);
    if (m_server <= 0 || number.empty()) {
        m_error = m_server <= 0 ? "Xvfb did not start" : "Xvfb gave no display number: " + vq::platform::test::read_text(log);
        if (m_server > 0) {
            ::kill(m_server, SIGKILL);
            Reap(m_server, 10s);
        }
        // Keeps the destructor from signalling a pid that has already been reaped.
        m_server = -1;
    } else {
        m_name = ":" + number;
    }
    // Removed only after the failure message has read it. A running server keeps writing through
    // its open descriptor.
    fs::remove(log);
}

XDisplay::~XDisplay()
{
    // The server may end by itself on SIGTERM; Reap() kills it if it has not after 20 seconds.
    if (m_server > 0) {
        ::kill(m_server, SIGTERM);
        Reap(m_server, 20s);
    }
    if (m_used) {
        Restore("DISPLAY", m_hadDisplay, m_oldDisplay);
        Restore("QT_QPA_PLATFORM", m_hadPlatform, m_oldPlatform);
    }
}

void XDisplay::UseForChildren()
{
    // The old values are saved on the first call only: a second one would save this display as the
    // value to go back to.
    if (!m_used) {
        const char* display = std::getenv("DISPLAY");
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        m_hadDisplay = display != nullptr;
        m_hadPlatform = platform != nullptr;
        m_oldDisplay = display ? display : "";
        m_oldPlatform = platform ? platform : "";
        m_used = true;
    }
    ::setenv("DISPLAY", m_name.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

int XDisplay::Xdotool(const std::vector<std::string>& args, std::string* out) const
{
    // Each call names the display, whatever this process's DISPLAY says.
    std::vector<std::string> line = {"env", "DISPLAY=" + m_name, "xdotool"};
    line.insert(line.end(), args.begin(), args.end());
    return Run(line, out);
}

// A search that fails gives an empty list, the same as one that finds nothing.
std::vector<std::string> XDisplay::Windows(const std::string& title) const
{
    std::string out;
    std::vector<std::string> found;
    // xdotool's match ignores case: the title is compared again as it stands.
    if (Xdotool({"search", "--onlyvisible", "--name", TitlePattern(title)}, &out) != 0)
        return found;
    std::istringstream ids(out);
    std::string id;
    // Errors share the file with the output, so lines that are not plain numbers are dropped. Each
    // id left costs one more xdotool run for its title.
    while (std::getline(ids, id))
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos && TitleMatches(Title(id), title))
            found.push_back(id);
    return found;
}

// Taken before the key or click that opens a menu, this list is the `before` of WaitForNewPopup().
std::vector<std::string> XDisplay::MappedWindows() const
{
    std::string out;
    std::vector<std::string> found;
    if (Xdotool({"search", "--onlyvisible", "--name", ".*"}, &out) != 0)
        return found;
    std::istringstream ids(out);
    std::string id;
    while (std::getline(ids, id))
        if (!id.empty())
            found.push_back(id);
    return found;
}

std::string XDisplay::WaitForNewPopup(const std::vector<std::string>& before, std::chrono::milliseconds limit) const
{
    // A menu's title and type are the toolkit's choice; that it places the window itself is not.
    auto isPopup = [&](const std::string& window) {
        std::string info;
        return Run({"env", "DISPLAY=" + m_name, "xwininfo", "-id", window}, &info) == 0 &&
               info.find("Override Redirect State: yes") != std::string::npos;
    };
    std::string window;
    vq::platform::test::wait_until(
        [&] {
            // The cheap look into `before` comes first, so xwininfo is run for new windows only.
            // On a timeout the id stays empty.
            for (const std::string& id : MappedWindows())
                if (std::find(before.begin(), before.end(), id) == before.end() && isPopup(id)) {
                    window = id;
                    return true;
                }
            return false;
        },
        limit);
    return window;
}

// The first match in xdotool's order, or an empty id when none came within `limit`.
std::string XDisplay::WaitForWindow(const std::string& title, std::chrono::milliseconds limit) const
{
    std::string window;
    vq::platform::test::wait_until(
        [&] {
            const std::vector<std::string> found = Windows(title);
            if (!found.empty())
                window = found.front();
            return !window.empty();
        },
        limit);
    return window;
}

// True at once for a window that has not appeared yet, so wait for it with WaitForWindow() first.
bool XDisplay::WaitWindowGone(const std::string& title, std::chrono::milliseconds limit) const
{
    return vq::platform::test::wait_until([&] { return Windows(title).empty(); }, limit);
}

std::string XDisplay::Title(const std::string& window) const
{
    std::string out;
    // A window can go between the search and this call; its empty title then drops it from a
    // search for any other title.
    if (Xdotool({"getwindowname", window}, &out) != 0)
        return {};
    return Trimmed(out);
}

XGeometry XDisplay::Geometry(const std::string& window) const
{
    // "WINDOW=..", "X=..", "Y=..", "WIDTH=..", "HEIGHT=..", "SCREEN=.." lines.
    std::string out;
    XGeometry geometry;
    if (Xdotool({"getwindowgeometry", "--shell", window}, &out) != 0)
        return geometry;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        // For "WIDTH=300" the sign is at 5 and the number is read from 6 on.
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X")
            geometry.x = value;
        else if (key == "Y")
            geometry.y = value;
        else if (key == "WIDTH")
            geometry.width = value;
        else if (key == "HEIGHT")
            geometry.height = value;
    }
    return geometry;
}

bool XDisplay::Focus(const std::string& window) const
{
    // With no window manager the focus is the server's to give: it is asked for until it
    // holds (a window just mapped may not take it yet).
    return vq::platform::test::wait_until(
        [&] {
            // Ids are compared as text, so `window` has to be in decimal, as Windows() gives it.
            // With -f xdotool names the very window that holds the focus, not a top-level window
            // above it.
            std::string focused;
            Xdotool({"windowfocus", window});
            return Xdotool({"getwindowfocus", "-f"}, &focused) == 0 && Trimmed(focused) == window;
        },
        10s);
}

// Keys go to whichever window has the focus, so Focus() comes first; the same holds for Type().
bool XDisplay::Key(const std::string& keys) const { return Xdotool({"key", "--delay", "20", keys}) == 0; }

bool XDisplay::Type(const std::string& text) const { return Xdotool({"type", "--delay", "10", text}) == 0; }

// x and y count from the window's top left corner. One xdotool run does both, the move before the
// click.
bool XDisplay::Click(const std::string& window, int x, int y, int button) const
{
    return Xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
                    std::to_string(button)}) == 0;
}

bool XDisplay::Grab(const std::string& window, const fs::path& file) const
{
    std::vector<std::string> line = {"env", "DISPLAY=" + m_name, "xwd", "-silent", "-out", file.string()};
    // "root" takes the whole screen instead of one window.
    if (window == "root")
        line.push_back("-root");
    else
        line.insert(line.end(), {"-id", window});
    // The fixed header alone is 100 bytes, so a file with a picture has to be larger.
    return Run(line, nullptr) == 0 &&
           fs::exists(file) && fs::file_size(file) > 100;
}

// Every check comes before the first write to `picture`, so a failure leaves it as it was. `error`
// may be null.
bool ReadXwd(const fs::path& file, XPicture& picture, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = file.string() + ": " + why;
        return false;
    };
    const std::string bytes = vq::platform::test::read_text(file);
    // The header: 25 big-endian words, then the window's name up to the header's size.
    auto word = [&](size_t index) {
        const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + index * 4;
        return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
    };
    // word() does not check its index: this has to come before its first use, and covers 25 words
    // of 4 bytes.
    if (bytes.size() < 100)
        return fail("no XWD header");
    const uint32_t headerSize = word(0), version = word(1), format = word(2), width = word(4), height = word(5),
                   byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
    const uint32_t masks[3] = {word(14), word(15), word(16)};
    if (version != 7 || format != 2)
        return fail("not a Z-pixmap XWD file of version 7");
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return fail("a picture of " + std::to_string(bitsPerPixel) + " bits a pixel");
    // The pixels follow the header and 12 bytes for each colour entry: a header of 102 bytes and
    // one entry put them at 114. The sum is in 64 bits so that large header values cannot wrap
    // round.
    const uint64_t start = uint64_t{headerSize} + uint64_t{colours} * 12;
    // The limits on width and height come before the products, which keeps width times 4 within 32
    // bits. Rows may be longer than their pixels, but not shorter.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || bytesPerLine < width * (bitsPerPixel / 8) ||
        start + uint64_t{bytesPerLine} * height > bytes.size())
        return fail("cut short");
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.assign(size_t{width} * height * 3, 0);
    const size_t step = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are stepped by bytesPerLine, not by width, which passes over their padding.
            const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + start + size_t{y} * bytesPerLine + x * step;
            // Byte order 0 has the lowest byte first: 56 34 12 gives 0x123456. The other order is
            // read from the pixel's last byte back.
            uint32_t value = 0;
            for (size_t i = 0; i < step; ++i)
                value |= uint32_t{at[byteOrder == 0 ? i : step - 1 - i]} << (8 * i);
            for (int channel = 0; channel < 3; ++channel) {
                const uint32_t mask = masks[channel];
                // The count of trailing zeros is undefined for 0, so an empty mask is kept from it
                // and gives level 0.
                const int shift = mask ? __builtin_ctz(mask) : 0;
                const uint32_t top = mask >> shift;
                // Scales a channel of any width to 0..255. Mask 0x00FF00 on 0x123456 gives 0x34,
                // unchanged as top is 255; a 10-bit channel at 512 gives 512 * 255 / 1023 = 127.
                const uint32_t level = top ? ((value & mask) >> shift) * 255 / top : 0;
                picture.rgb[(size_t{y} * width + x) * 3 + channel] = static_cast<uint8_t>(level);
            }
        }
    return true;
}

}  // namespace vq::test
