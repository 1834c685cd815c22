// A real X server for tests that drive a program's windows as an operator does: Xvfb on a
// display number it picks itself (-displayfd), windows found by their title, keys, text and
// clicks sent through xdotool (the XTEST extension, as a keyboard would), a pop-up told by
// xwininfo, windows grabbed with xwd and read back as RGB pixels. Not shipped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vq::test {

// The programs XDisplay runs that are not installed ("Xvfb xdotool"); empty when all are.
std::string MissingXTools();

struct XGeometry {
    int x = 0, y = 0;  // on the screen
    int width = 0, height = 0;
};

// A grabbed window: RGB, three bytes a pixel, rows top down.
struct XPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t Pixel(int x, int y) const;  // 0xRRGGBB
};

class XDisplay {
public:
    // Starts Xvfb (one 1280x1024 screen of 24 bits); Started() tells whether it came up.
    explicit XDisplay(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Ends the server (and with it every window still on it) and gives back DISPLAY.
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool Started() const { return m_server > 0 && !m_name.empty(); }
    // Why the server did not start: its own words.
    const std::string& Error() const { return m_error; }
    // ":N"
    const std::string& Name() const { return m_name; }

    // Every program this process starts from now on opens its windows here: DISPLAY, and Qt's
    // xcb platform (the test build's default is offscreen).
    void UseForChildren();

    // The ids of the mapped windows titled `title`: the whole title, or the title Qt shows on X,
    // `title` + " — " + the program's display name.
    std::vector<std::string> Windows(const std::string& title) const;
    // Every mapped window, titled or not (menus and other pop-ups too).
    std::vector<std::string> MappedWindows() const;
    // A pop-up (a menu: a window the program places itself, override-redirect) that is not
    // among `before`, the ids MappedWindows gave before the action that opens it, once one is
    // mapped; empty when none came within `limit`. A count of windows misses a menu that maps
    // while another window goes, and takes a window mapped meanwhile for it.
    std::string WaitForNewPopup(const std::vector<std::string>& before, std::chrono::milliseconds limit) const;
    // The first of them once one is there; empty when none came within `limit`.
    std::string WaitForWindow(const std::string& title, std::chrono::milliseconds limit) const;
    // No mapped window titled `title` is left, within `limit`.
    bool WaitWindowGone(const std::string& title, std::chrono::milliseconds limit) const;
    // The window's title; empty when it has gone.
    std::string Title(const std::string& window) const;
    XGeometry Geometry(const std::string& window) const;

    // Gives `window` the keyboard focus and waits until it has it.
    bool Focus(const std::string& window) const;
    // Keys as xdotool names them ("ctrl+p", "Return", "Escape"), to the window with the focus.
    bool Key(const std::string& keys) const;
    // Text typed into the window with the focus.
    bool Type(const std::string& text) const;
    // A click of `button` at (x, y) in `window`.
    bool Click(const std::string& window, int x, int y, int button = 1) const;

    // The window's pixels as xwd grabs them ("root": the whole screen), kept at `file` (XWD
    // format); false when the grab failed.
    bool Grab(const std::string& window, const std::filesystem::path& file) const;

    // xdotool with `args`; its exit code, -1 when it did not end within 30 s. Its output in
    // `out` when given.
    int Xdotool(const std::vector<std::string>& args, std::string* out = nullptr) const;

private:
    pid_t m_server = -1;
    std::string m_name, m_error;
    std::string m_oldDisplay, m_oldPlatform;
    bool m_hadDisplay = false, m_hadPlatform = false, m_used = false;
};

// An XWD file of 24 or 32 bits a pixel (what xwd writes of a true-colour window); false, with
// `error` said, when the file is of another kind or cut short.
bool ReadXwd(const std::filesystem::path& file, XPicture& picture, std::string* error = nullptr);

}  // namespace vq::test
