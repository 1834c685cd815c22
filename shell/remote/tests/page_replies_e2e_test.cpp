// Remote clients ask the real shell, stand-alone and offscreen, about the pages of its page
// buffer through its network command service on the loopback, each request sent by the
// Python struct client of the service's tests: a page's queue and status and its header,
// the band map of a page a sender writes band by band into the monitored folder, pages
// moved into Held (and refused by Imaging), pages deleted (and the imaging page refused).
// The page being imaged stays so: the film folder is a file and the abort alarm waits.
#include <sys/prctl.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

struct Reply {
    int status = -1;
    int value = 0;
    std::string data;
};

class PageRepliesTest : public RealShellTest {
protected:
    // One request through the Python client.
    Reply Ask(const std::string& name, const std::vector<long>& ints = {}, const std::vector<std::string>& strings = {})
    {
        std::vector<std::string> args = {VQ_PYTHON3, VQ_NETCMD_CALL, std::to_string(port), name};
        for (long i : ints)
            args.insert(args.end(), {"-i", std::to_string(i)});
        for (const std::string& s : strings)
            args.insert(args.end(), {"-s", s});
        const fs::path out = root / "call.out";
        Reply reply;
        if (Finish(Spawn(args, out), 60s) != 0) {
            ADD_FAILURE() << name << ": " << ReadAll(out);
            return reply;
        }
        const std::string text = ReadAll(out);
        const size_t eol = text.find('\n');
        size_t length = 0;
        std::istringstream(text.substr(0, eol)) >> reply.status >> reply.value >> length;
        reply.data = text.substr(eol + 1);
        EXPECT_EQ(reply.data.size(), length) << name;
        return reply;
    }

    // The ids of a queue, by queuepagelist.
    std::vector<uint32_t> QueueIds(int queue)
    {
        std::istringstream lines(Ask("queuepagelist", {queue}).data);
        int count = 0;
        lines >> count;
        std::vector<uint32_t> ids;
        for (int i = 0; i < count; ++i) {
            uint32_t id = 0;
            lines >> std::hex >> id;
            ids.push_back(id);
        }
        return ids;
    }

    // The seven lines of a pagestatusqueue reply: id, name, site, queue, status, time, text.
    std::vector<std::string> PageStatus(uint32_t id)
    {
        const Reply status = Ask("pagestatusqueue", {static_cast<long>(id)});
        std::vector<std::string> lines;
        std::istringstream in(status.data);
        for (std::string line; lines.size() < 7 && std::getline(in, line);)
            lines.push_back(line);
        EXPECT_EQ(lines.size(), 7u) << status.data;
        lines.resize(7);
        return lines;
    }

    static std::string Hex(uint32_t id)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", id);
        return text;
    }

    uint16_t port = 0;
};

TEST_F(PageRepliesTest, PagesAskedMovedAndDeletedThroughTheNetworkService)
{
    const std::string shellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
    const std::string vqreg = (kProgramDir / "vqreg").string();
    port = free_port();
    for (const auto& step : std::vector<std::vector<std::string>>{
             {vqreg, "add", shellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
             {vqreg, "add", shellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
              std::to_string(port)},
             {vqreg, "add", shellKey + "\\Alarm", "-v", "Alarm on Abort", "-t", "REG_DWORD", "-d", "1"},
             {vqreg, "add", shellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
         })
        ASSERT_EQ(Finish(Spawn(step, root / "step.out"), 60s), 0) << ReadAll(root / "step.out");
    // Stand-alone: no interpreter beside the shell.
    fs::remove(program / "cpsi3011.so");
    fs::remove(program / "psengine");
    fs::remove_all(root / "film");
    WriteAll(root / "film", "not a folder");
    // The page buffer holds a page for each of Active, Held and Completed.
    const fs::path buffer = root / "PageBuff";
    for (const char* queue : {"Active", "Held", "Completed"}) {
        fs::create_directories(buffer / queue);
        fs::copy_file(root / "sample-gs.tif", buffer / queue / (std::string(queue) + ".tif"));
    }
    const auto pageSize = static_cast<long>(fs::file_size(root / "sample-gs.tif"));
    // Root reads every file: without these rights the shell meets a map its sender keeps
    // from it as another user's shell would.
    if (::geteuid() == 0) {
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            ASSERT_EQ(::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0), 0);
    }

    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s))
        << "port " << port << " was taken by another program\n" << Log() << ReadAll(root / "shell.err");
    NetService net;
    ASSERT_TRUE(net.Connect(port)) << Log();
    // The Active page fails on the film folder and stays the one being imaged.
    ASSERT_TRUE(WaitFor([&] { return net.ImagingStatus() == kAlarmWaiting; }, 120s)) << Log();

    const std::vector<uint32_t> imaging = QueueIds(2), held = QueueIds(3), completed = QueueIds(1);
    ASSERT_EQ(imaging.size(), 1u) << Log();
    ASSERT_EQ(held.size(), 1u) << Log();
    ASSERT_EQ(completed.size(), 1u) << Log();

    const std::vector<std::string> lines = PageStatus(held[0]);
    EXPECT_EQ(lines[0], Hex(held[0]));
    EXPECT_EQ(lines[3], "3");  // Held
    EXPECT_EQ(lines[4], "4");
    EXPECT_EQ(lines[6], std::string("Held Queue") + '\0');
    const Reply unknown = Ask("pagestatusqueue", {0x7777});
    EXPECT_NE(unknown.data.find("\n-1\n0\n"), std::string::npos) << unknown.data;
    EXPECT_NE(unknown.data.find("Page not found"), std::string::npos) << unknown.data;

    const Reply info = Ask("pageinfo", {static_cast<long>(held[0])});
    EXPECT_NE(info.data.find("\n/Size " + std::to_string(pageSize) + "\n"), std::string::npos) << info.data;
    EXPECT_NE(info.data.find("\n/CompressionType TIFF\n"), std::string::npos) << info.data;
    // The header's last line whole, then the empty message.
    EXPECT_NE(info.data.find("\n/CreateTimeLocale "), std::string::npos) << info.data;
    EXPECT_EQ(info.data.substr(info.data.size() - 2), std::string("\n") + '\0');

    // A sender writes a page band by band into the monitored folder (the page buffer).
    const uint32_t sending = 0x00abcdef;
    const fs::path map = buffer / (Hex(sending) + ".map");
    EXPECT_EQ(Ask("blockmap", {static_cast<long>(sending)}).value, 0);  // nothing yet
    WriteAll(map, std::string(4, '\1'));
    fs::permissions(map, fs::perms::none);
    EXPECT_EQ(Ask("blockmap", {static_cast<long>(sending)}).value, 1);  // busy: it may not be read
    fs::permissions(map, fs::perms::owner_read | fs::perms::owner_write);
    // Ten bands of which the third and the tenth are missing, the eleventh half written.
    std::string entries;
    for (int band = 0; band < 10; ++band)
        entries += band == 2 || band == 9 ? std::string(4, '\0') : std::string("\1\0\0\0", 4);
    WriteAll(map, entries + "\1\0");
    const Reply partial = Ask("blockmap", {static_cast<long>(sending)});
    EXPECT_EQ(partial.value, 2);
    EXPECT_EQ(partial.data, "\xFB\xFD");
    // The finished page: complete, and so it stays once the intake has queued it.
    fs::copy_file(root / "sample-gs.tif", buffer / (Hex(sending) + ".tmp"));
    fs::rename(buffer / (Hex(sending) + ".tmp"), buffer / (Hex(sending) + ".fax"));
    EXPECT_TRUE(WaitFor([&] { return Ask("blockmap", {static_cast<long>(sending)}).value == 3; }, 30s));
    fs::remove(map);
    ASSERT_TRUE(WaitFor(
        [&] { return Ask("pagelist", {}, {""}).data.find(Hex(sending)) != std::string::npos; }, 60s))
        << Log();
    EXPECT_EQ(Ask("blockmap", {static_cast<long>(sending)}).value, 3);
    // Filed by the folder intake, the page carries the Active queue's status at once.
    const std::vector<std::string> filed = PageStatus(sending);
    EXPECT_EQ(filed[3], "0");  // Active
    EXPECT_EQ(filed[4], "5");
    EXPECT_EQ(filed[6], std::string("Active Queue") + '\0');

    // movepage: the Completed page into Held, at its top, where the move stops at an unknown
    // id: of three ids asked, one page moved; into Imaging, refused.
    const Reply moved = Ask("movepage", {3, 0, 3}, {Hex(completed[0]) + " 7777 " + Hex(held[0])});
    EXPECT_EQ(moved.data, "1\n" + Hex(completed[0]) + " \nPage not found" + '\0');
    EXPECT_EQ(QueueIds(3), (std::vector<uint32_t>{completed[0], held[0]}));
    EXPECT_TRUE(QueueIds(1).empty());
    bool inHeld = false;
    for (const auto& entry : fs::directory_iterator(buffer / "Held"))
        inHeld = inHeld || entry.path().filename().string().rfind("Completed.tif", 0) == 0;
    EXPECT_TRUE(inHeld) << "the moved page's file is not in Held/";
    const Reply refused = Ask("movepage", {2, -1, 1}, {Hex(held[0])});
    EXPECT_EQ(refused.data, std::string("0\n\nCannot move pages to Imaging queue") + '\0');
    EXPECT_EQ(QueueIds(3).size(), 2u);

    // deletepage: the Held page goes with its file; the imaging page is refused, so one
    // page is counted.
    std::vector<fs::path> heldFiles;
    for (const auto& entry : fs::directory_iterator(buffer / "Held"))
        if (entry.path().filename().string().rfind("Held.tif", 0) == 0)
            heldFiles.push_back(entry.path());
    ASSERT_EQ(heldFiles.size(), 1u);
    const Reply deleted = Ask("deletepage", {2}, {Hex(imaging[0]) + " " + Hex(held[0])});
    EXPECT_EQ(deleted.data, "1\n" + Hex(held[0]) + " \nPage is being imaged, cannot delete" + '\0');
    EXPECT_FALSE(fs::exists(heldFiles[0]));
    EXPECT_EQ(QueueIds(3), std::vector<uint32_t>{completed[0]});
    EXPECT_EQ(QueueIds(2), imaging);

    net.client.reset();
    EXPECT_GE(CloseShell(30s), 0) << Log();
}

}  // namespace
