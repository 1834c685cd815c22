// The X display of the window tests: its grabs read back as xwd writes them, and a server of
// its own that a program's window appears on, is found by its title and takes keys.
#include "testing/xdisplay/x_display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <fstream>

#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"

namespace vq::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void PutWord(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// An XWD file of 2 x 2 pixels of 24 bits, each in `bytes` bytes of the given order.
std::string Xwd(uint32_t bitsPerPixel, uint32_t byteOrder, const std::vector<uint32_t>& pixels)
{
    const uint32_t bytes = bitsPerPixel / 8, line = 2 * bytes + 2;  // rows padded
    const std::string name = "w";
    std::string out;
    const uint32_t header[25] = {100 + static_cast<uint32_t>(name.size()) + 1, 7, 2, 24, 2, 2, 0, byteOrder, 32,
                                 byteOrder, 32, bitsPerPixel, line, 4, 0xFF0000, 0x00FF00, 0x0000FF, 8, 256, 1,
                                 2, 2, 0, 0, 0};
    for (uint32_t word : header)
        PutWord(out, word);
    out += name + '\0';
    out += std::string(12, '\0');  // one colour-map entry, unused by a true-colour picture
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x)
            for (uint32_t i = 0; i < bytes; ++i) {
                const uint32_t shift = 8 * (byteOrder == 0 ? i : bytes - 1 - i);
                out += static_cast<char>((pixels[y * 2 + x] >> shift) & 0xFF);
            }
        out += std::string(2, '\x55');
    }
    return out;
}

TEST(ReadXwd, PixelsOfEitherByteOrderAndSizeAndDamagedFiles)
{
    platform::test::TempDir folder;
    const std::vector<uint32_t> pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
    struct Case {
        uint32_t bits, order;
    };
    for (const Case c : {Case{32, 0}, Case{32, 1}, Case{24, 0}, Case{24, 1}}) {
        const fs::path file = folder / "grab.xwd";
        std::ofstream(file, std::ios::binary) << Xwd(c.bits, c.order, pixels);
        XPicture picture;
        std::string error;
        ASSERT_TRUE(ReadXwd(file, picture, &error)) << c.bits << "/" << c.order << ": " << error;
        ASSERT_EQ(picture.width, 2);
        ASSERT_EQ(picture.height, 2);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(picture.Pixel(i % 2, i / 2), pixels[i]) << c.bits << "/" << c.order << " pixel " << i;
    }
    struct Damaged {
        std::string name, bytes, error;
    };
    const std::string whole = Xwd(32, 0, pixels);
    std::string depth = whole;
    depth[47] = 16;  // bits a pixel
    for (const Damaged& d : {Damaged{"short header", whole.substr(0, 60), "no XWD header"},
                             Damaged{"cut", whole.substr(0, whole.size() - 3), "cut short"},
                             Damaged{"16 bits", depth, "16 bits a pixel"}}) {
        const fs::path file = folder / "damaged.xwd";
        std::ofstream(file, std::ios::binary) << d.bytes;
        XPicture picture;
        std::string error;
        EXPECT_FALSE(ReadXwd(file, picture, &error)) << d.name;
        EXPECT_NE(error.find(d.error), std::string::npos) << d.name << ": " << error;
    }
}

TEST(XDisplay, AProgramsWindowIsFoundByTitleTakesKeysAndIsGrabbed)
{
    if (const std::string missing = MissingXTools(); !missing.empty())
        VQ_PEER_MISSING(missing);
    platform::test::TempDir folder;
    XDisplay display;
    ASSERT_TRUE(display.Started()) << display.Error();
    EXPECT_EQ(display.Name().rfind(':', 0), 0u) << display.Name();
    display.UseForChildren();

    // A program's window: a line that keeps what is typed into it once Return is pressed.
    const std::string title = "Typed (into) [this] line.";
    const fs::path typed = folder / "typed.txt";
    const pid_t program = platform::test::run_child([&] {
        int argc = 1;
        char name[] = "xdisplay_line";
        char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QLineEdit line;
        line.setWindowTitle(QString::fromStdString(title));
        line.resize(300, 40);
        QObject::connect(&line, &QLineEdit::returnPressed, [&] {
            std::ofstream(typed) << line.text().toStdString();
            application.quit();
        });
        line.show();
        return application.exec();
    });
    ASSERT_GT(program, 0);
    const std::string window = display.WaitForWindow(title, 60s);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(display.Windows("Typed (into)").empty()) << "a title matches whole";
    EXPECT_TRUE(display.Windows("typed (into) [this] line.").empty()) << "a title matches as it stands";

    const XGeometry geometry = display.Geometry(window);
    EXPECT_EQ(geometry.width, 300);
    EXPECT_EQ(geometry.height, 40);
    const fs::path grab = folder / "line.xwd";
    ASSERT_TRUE(display.Grab(window, grab));
    XPicture picture;
    std::string error;
    ASSERT_TRUE(ReadXwd(grab, picture, &error)) << error;
    EXPECT_EQ(picture.width, geometry.width);
    EXPECT_EQ(picture.height, geometry.height);

    ASSERT_TRUE(display.Focus(window));
    ASSERT_TRUE(display.Type("a/b.c-1"));
    ASSERT_TRUE(display.Key("Return"));
    EXPECT_EQ(platform::test::wait_child(program), 0);
    EXPECT_EQ(platform::test::read_text(typed), "a/b.c-1");
    EXPECT_TRUE(display.WaitWindowGone(title, 30s));
}

// A menu is told from the windows around it by its id and as a pop-up: one key maps it as a
// window of the program's start goes and another comes, as the shell's splash and status window
// do, which leaves a count of windows one up before the menu is there.
TEST(XDisplay, ANewPopupIsTheMenuThatWasNotThereBefore)
{
    if (const std::string missing = MissingXTools(); !missing.empty())
        VQ_PEER_MISSING(missing);
    XDisplay display;
    ASSERT_TRUE(display.Started()) << display.Error();
    display.UseForChildren();

    const pid_t program = platform::test::run_child([&] {
        int argc = 1;
        char name[] = "xdisplay_menu";
        char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        QLineEdit main, start, status;
        main.setWindowTitle("Main");
        start.setWindowTitle("Start");
        status.setWindowTitle("Status");
        QMenu menu;
        menu.addAction("Entry");
        QObject::connect(&main, &QLineEdit::returnPressed, [&] {
            start.close();
            status.move(400, 400);
            status.show();
            // Later than the status window, as a menu a loaded machine is slow to open.
            QTimer::singleShot(500, &menu, [&] { menu.popup(main.mapToGlobal(QPoint(0, main.height()))); });
        });
        QObject::connect(&menu, &QMenu::aboutToHide, &application, &QApplication::quit);
        main.resize(300, 40);
        start.move(0, 200);
        main.show();
        start.show();
        return application.exec();
    });
    ASSERT_GT(program, 0);
    const std::string main = display.WaitForWindow("Main", 60s);
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(display.WaitForWindow("Start", 60s).empty());
    const std::vector<std::string> before = display.MappedWindows();

    ASSERT_TRUE(display.Focus(main));
    ASSERT_TRUE(display.Key("Return"));
    const std::string menu = display.WaitForNewPopup(before, 60s);
    ASSERT_FALSE(menu.empty());
    EXPECT_TRUE(display.Windows("Start").empty());
    const std::vector<std::string> status = display.Windows("Status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(menu, status.front());
    EXPECT_NE(menu, main);
    EXPECT_EQ(std::count(before.begin(), before.end(), menu), 0);

    ASSERT_TRUE(display.Key("Escape"));
    EXPECT_EQ(platform::test::wait_child(program), 0);
}

}  // namespace
}  // namespace vq::test
