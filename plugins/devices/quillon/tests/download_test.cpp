// The download file's reader and the download thread over a scripted card.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "plugins/devices/quillon/quillon_download.h"
#include "plugins/devices/testing/scripted_card.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"

namespace vq::quillon::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

TEST(DownloadFile, ReadsPausesAndRecordsOfEitherCase)
{
    // Pauses under two seconds come out as 2: WAIT:0 and WAIT:1 both do, while WAIT:3 stays 3. A
    // blank line yields no entry, and WAIT:-1 ends the reading, so the text after it is no error.
    const struct {
        const char* text;
        std::vector<DownloadLine> lines;
    } cases[] = {
        {"WAIT:1\n0A1B\nWAIT:3\n", {{2, {}}, {0, {0x0A, 0x1B}}, {3, {}}}},
        {"0a1b\r\n\r\nff00\r", {{0, {0x0A, 0x1B}}, {0, {0xFF, 0x00}}}},
        {"WAIT:0\nWAIT:-1\n0A\nnot read", {{2, {}}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<DownloadLine> lines;
        std::string error;
        ASSERT_TRUE(ParseDownloadFile(c.text, &lines, &error)) << c.text << ": " << error;
        // Stops the test on a different count, because the loop below indexes both vectors with
        // the same i.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.text;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].pauseSeconds, c.lines[i].pauseSeconds) << c.text;
            EXPECT_EQ(lines[i].record, c.lines[i].record) << c.text;
        }
    }
}

// A line the recorder would get wrong refuses the whole file.
TEST(DownloadFile, RefusesALineItCannotSendWhole)
{
    // 600 digits make 300 bytes, over the limit of 252; the valid second line does not save the
    // file.
    std::string longFirst(600, '0');
    longFirst += "\n0A";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"0A1B\n0A1\n", "line 2: a record has an odd number of hex digits"},
        {"0G\n", "line 1: a record has a character that is no hex digit"},
        {"WAIT:x\n", "line 1: a pause needs a number of seconds"},
        {std::string(506, 'A'), "line 1: a record has more than 252 bytes"},
        {longFirst, "line 1: a record has more than 252 bytes"},
    };
    for (const auto& c : cases) {
        // Starts with one entry, so the check below shows that a refused file hands over nothing,
        // not even the good line before the bad one.
        std::vector<DownloadLine> lines = {{5, {}}};
        std::string error;
        EXPECT_FALSE(ParseDownloadFile(c.text, &lines, &error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lines.size(), 1u);  // untouched
    }
    std::vector<DownloadLine> lines;
    std::string error;
    // The longest record that passes: 504 digits are 252 bytes, and 506 above are one byte too
    // many. With the command's three leading bytes that makes 255, the most a one-byte length can
    // hold.
    EXPECT_TRUE(ParseDownloadFile(std::string(504, 'a'), &lines, &error)) << error;
    EXPECT_EQ(DownloadRecordCommand(std::vector<uint8_t>{0x0A, 0x1B}), (std::vector<uint8_t>{10, 2, 4, 0x0A, 0x1B}));
}

// Called from the download's thread while the test reads the fields, hence the atomics.
class Progress final : public DownloadProgress {
public:
    // The count is stored before the flag, so a reader that sees opened also sees the right steps.
    void Opened(size_t n) override { steps = n; opened = true; }
    void Stepped() override { ++stepped; }
    void Closed() override { closed = true; }
    std::atomic<size_t> steps = 0, stepped = 0;
    std::atomic<bool> opened = false, closed = false;
};

class DownloadThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep test runs side by side from sharing a file.
        file = std::filesystem::temp_directory_path() /
               ("quillon-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".DLD");
        card.Open();
    }
    void TearDown() override
    {
        // Has to come first: it joins the thread, which may still be using the card, the file and
        // progress. Members are destroyed in reverse order, so progress goes before download.
        download.Stop();
        CloseCard(nullptr);
        std::filesystem::remove(file);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // download starts.
    void Write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

    ScriptedCard card;
    Downloader download;
    Progress progress;
    std::filesystem::path file;
};

TEST_F(DownloadThread, SendsTheRecordsBetweenItsPauses)
{
    Write("WAIT:1\n0A1B\nWAIT:3\n");
    download.Start(file, true, &progress);
    ASSERT_TRUE(download.WaitEnded(std::chrono::seconds(120)));
    EXPECT_EQ(download.Result(), DownloadResult::Completed);
    ASSERT_EQ(card.frames.size(), 1u);
    // The 5 counts the bytes after it: three leading ones and the record's two.
    EXPECT_EQ(card.frames[0], (std::vector<uint8_t>{0xF5, 5, 10, 2, 4, 0x0A, 0x1B}));
    // Pauses count as steps too: two pauses and one record make 3.
    EXPECT_EQ(progress.steps, 3u);
    EXPECT_EQ(progress.stepped, 3u);
    EXPECT_TRUE(progress.closed);
}

TEST_F(DownloadThread, AFileWithABadLineSendsNothing)
{
    // The first line is good, yet it is not sent: the whole file is read and checked before the
    // progress opens or a command goes out.
    Write("0A1B\n0a1\n");
    download.Start(file, true, &progress);
    ASSERT_TRUE(download.WaitEnded(std::chrono::seconds(120)));
    EXPECT_EQ(download.Result(), DownloadResult::Failed);
    EXPECT_TRUE(card.frames.empty());
    EXPECT_FALSE(progress.opened);
}

TEST_F(DownloadThread, ARefusedRecordStopsTheDownload)
{
    Write("0A1B\n0C0D\n");
    // After the refusal comes 0x2C, which fetches the recorder's error; the second record is never
    // sent, and the progress is closed all the same.
    card.statuses[0xF5] = {CARD_DEVICE_ERROR};
    download.Start(file, true, &progress);
    ASSERT_TRUE(download.WaitEnded(std::chrono::seconds(120)));
    EXPECT_EQ(download.Result(), DownloadResult::Failed);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0xF5, 0x2C}));
    EXPECT_TRUE(progress.closed);
}

// The user's abort and a stop each end a long pause at once; the thread is joined.
TEST_F(DownloadThread, AbortAndStopEndAPause)
{
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "abort" : "stop");
        Progress seen;
        card.frames.clear();
        Write("WAIT:600\n0A1B\n");
        download.Start(file, true, &seen);
        // Waits until the download is under way, using WaitEnded as a short sleep; the Running
        // check ends the loop if the thread finishes without opening the progress.
        while (!seen.opened && download.Running())
            download.WaitEnded(std::chrono::milliseconds(10));
        if (abort)
            download.Abort();
        else
            download.Stop();
        ASSERT_TRUE(download.WaitEnded(std::chrono::seconds(120)));
        // The two ways out are told apart by the result: an abort reads as Aborted, a stop as
        // Failed.
        EXPECT_EQ(download.Result(), abort ? DownloadResult::Aborted : DownloadResult::Failed);
        EXPECT_TRUE(card.frames.empty());
        EXPECT_TRUE(seen.closed);
    }
}

TEST(DownloadStop, WithNoThreadReturnsAtOnce)
{
    Downloader idle;
    idle.Stop();
    EXPECT_FALSE(idle.Running());
    EXPECT_EQ(idle.Result(), DownloadResult::None);
}

}  // namespace
}  // namespace vq::quillon::test
