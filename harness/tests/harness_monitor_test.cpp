// The harness monitor: the events a plug-in's notices turn into, the workstation's record,
// and a job of two pages imaged through a plug-in device with the status manager double
// as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "harness/harness_monitor.h"
#include "stat_agent_fixture.h"
#include "page_pipeline_fixture.h"
#include "wait_idle.h"

namespace vq::harness {
namespace {

using test::Queued;
using test::StatManagerTest;
namespace c = test::calls;

// A monitor's notices and the events each queues, case by case; the agent has no server
// here, so its queueing trace is what the monitor did.
struct Step {
    std::function<void(CAStatAgentMonitor&)> notice;
    std::vector<std::string> queued;
};
struct MonitorCase {
    const char* what;
    std::vector<Step> steps;
};

auto Start(unsigned long page)
{
    return [page](CAStatAgentMonitor& m) { m.OnStartPage("J", "H", page, "C"); };
}
auto Progress(int delivered, int imaged)
{
    return [delivered, imaged](CAStatAgentMonitor& m) {
        ImagingProgress progress{};
        progress.linesDelivered = delivered;
        progress.linesImaged = imaged;
        m.OnProgress(&progress);
    };
}
auto Error(uint16_t code, const char* text)
{
    return [code, text](CAStatAgentMonitor& m) { m.OnError(code, text); };
}
void EndPage(CAStatAgentMonitor& m) { m.OnEndPage(0); }
void EndJob(CAStatAgentMonitor& m) { m.OnEndJob(0); }
void Deselect(CAStatAgentMonitor& m) { m.OnDeselect(); }

std::string Host(long action) { return Queued("WS", 0, 3, action, 0); }
std::string Dev(long action, long code = 0, const std::string& text = "")
{
    return Queued("Imager", 0, 3, action, code, text);
}
std::string HostJob(long page) { return Queued("WS", 0, 2, 0, page, "J", "H", "C"); }
std::string DevJob(long page) { return Queued("Imager", 0, 2, 0, page, "J", "H", "C"); }

TEST_F(StatManagerTest, MonitorTransitions)
{
    agent_ = StatAgent::Create(u".");
    ASSERT_NE(agent_, nullptr);
    DevRec* ws = agent_->NewDev(u"WS", u"KRT-Vav3", u"ROP");
    agent_->NewDev(u"Imager", u"Recorder", u"Imager");

    const MonitorCase cases[] = {
        {"a page imaged, then the job's end and the deselection",
         {{Start(1), {Host(3), HostJob(1)}},
          {Progress(10, 10), {Dev(3), Host(3), DevJob(1)}},
          {Progress(20, 20), {}},
          {EndPage, {Dev(1)}},
          {EndJob, {Host(1)}},
          {Deselect, {Host(1)}}}},
        {"a code without severity changes nothing",
         {{Start(2), {Host(3), HostJob(2)}}, {Error(0x0123, "x"), {}}, {EndPage, {Dev(1)}}}},
        {"the most severe code is kept; one as severe replaces it",
         {{Start(1), {Host(3), HostJob(1)}},
          {Error(0x3123, "Jam"), {Dev(4, 0x3123, "Jam"), DevJob(1)}},
          {Error(0x1055, "Warm"), {Dev(4, 0x3123, "Jam")}},
          {Error(0x3124, "Door"), {Dev(4, 0x3124, "Door")}},
          {Error(0x4001, "Dead"), {Dev(4, 0x4001, "Dead")}},
          {EndJob, {Host(1), Dev(2, 0x4001, "Dead")}}}},
        {"a quiet code ends the page without a final device report",
         {{Start(1), {Host(3), HostJob(1)}},
          {Error(0x3FFA, "Quiet"), {Host(3)}},
          {Error(0x1123, "Low"), {}},
          {EndPage, {}}}},
        {"a waiting code, then lines imaged",
         {{Start(1), {Host(3), HostJob(1)}},
          {Error(0x2FF8, "Load"), {Host(3)}},
          {Progress(50, 0), {}},
          {Progress(60, 60), {Dev(3), Host(3), DevJob(1)}},
          {EndPage, {Dev(1)}}}},
        {"lines delivered but none imaged wait; imaging resumes past the error's line",
         {{Start(1), {Host(3), HostJob(1)}},
          {Progress(50, 0), {Host(3)}},
          {Progress(40, 40), {Dev(3), Host(3), DevJob(1)}},
          {Error(0x3123, "Jam"), {Dev(4, 0x3123, "Jam")}},
          {Progress(40, 40), {}},
          {Progress(41, 41), {Dev(3)}},
          {EndPage, {Dev(1)}}}},
        {"a new page forgets the last page's error",
         {{Start(1), {Host(3), HostJob(1)}},
          {Error(0x3123, "Jam"), {Dev(4, 0x3123, "Jam"), DevJob(1)}},
          {EndPage, {Dev(2, 0x3123, "Jam")}},
          {Start(2), {Host(3), HostJob(2)}},
          {EndPage, {Dev(1)}}}},
        {"a job ended without a page",
         {{EndJob, {Host(1)}}, {Deselect, {Host(1)}}}},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.what);
        size_t seen = trace_->Queued().size();
        auto news = [&] {
            auto all = trace_->Queued();
            std::vector<std::string> out(all.begin() + static_cast<ptrdiff_t>(seen), all.end());
            seen = all.size();
            return out;
        };
        auto* monitor = new CAStatAgentMonitor(nullptr, agent_, ws);
        EXPECT_EQ(news(), std::vector<std::string>{Queued("WS", 0, 3, 1, 0)});
        EXPECT_EQ(monitor->AddRef(), 1);
        monitor->OnSelect("Imager", "", "Recorder");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i].notice(*monitor);
            EXPECT_EQ(news(), c.steps[i].queued) << "step " << i;
        }
        EXPECT_EQ(monitor->Release(), 0);
        EXPECT_EQ(news(), std::vector<std::string>{Queued("WS", 0, 3, 0, 0)});
    }
}

TEST_F(StatManagerTest, TheWorkstationRecord)
{
    const std::string computer = platform::computer_name();
    struct {
        const char* name;
        const char* category;
        const char* type;
        std::string expected_name;
        std::u16string expected_type;
    } cases[] = {
        {nullptr, "ROP", "KRT-Vav3", computer, u"KRT-Vav3"},
        {"", "ROP", nullptr, computer, u"ROP"},
        {"WS1", "ROP", nullptr, "WS1", u"ROP"},
        {"WS2", "ROP", "", "WS2", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_name);
        CAHarnessMonitor monitor;
        ASSERT_EQ(monitor.Create(nullptr, ".", c.name, c.category, c.type, -1), 0);
        agent_ = StatAgent::Create(static_cast<const char16_t*>(nullptr));
        const DevRec* record = agent_->GetDevRec(platform::ansi_to_wide(c.expected_name));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetType(), c.expected_type);
        EXPECT_EQ(record->GetCat(), u"ROP");
        EXPECT_EQ(record->GetToken(), 0);
        ASSERT_TRUE(DeleteAgent());
    }
}

// Two harnesses of one workstation: the second's record is dropped for the first's, and
// its monitors report with the record the agent keeps.
TEST_F(StatManagerTest, TwoHarnessesShareTheWorkstationRecord)
{
    test::TempFolder folder;
    std::vector<std::unique_ptr<CAPluginHarness>> harnesses;
    for (const char* name : {"one", "two"}) {
        const auto dir = folder.path() / name;
        std::filesystem::create_directories(dir);
        test::add_scripted_plugin(dir, std::string(name) + ".so", test::kRecorderScript);
        harnesses.push_back(std::make_unique<CAPluginHarness>());
        ASSERT_EQ(harnesses.back()->Create(dir.c_str()), 1);
    }
    CAHarnessMonitor monitor;
    ASSERT_EQ(monitor.Create(harnesses[0].get(), ".", "WS", "ROP", "KRT-Vav3", -1), 0);
    ASSERT_EQ(monitor.Create(harnesses[1].get(), ".", "WS", "ROP", "Rastrel_Image", -1), 0);
    agent_ = StatAgent::Create(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(agent_->GetDevRec(u"WS")->GetType(), u"KRT-Vav3");
    harnesses[1].reset();
    harnesses[0].reset();
    EXPECT_EQ(trace_->Queued(), (std::vector<std::string>{
                                    Queued("WS", 0, 1, 0, 0),
                                    Queued("WS", 0, 3, 1, 0),
                                    Queued("WS", 0, 1, 0, 0),
                                    Queued("WS", 0, 3, 1, 0),
                                    Queued("WS", 0, 3, 0, 0),
                                    Queued("WS", 0, 3, 0, 0),
                                }));
}

// A job of two stored pages output through a plug-in device whose plug-in the harness
// monitor watches: the status manager hears of the workstation, the device, the job on
// both and every state change, in order.
TEST_F(StatManagerTest, ATwoPageJobAsTheStatusManagerHearsIt)
{
    test::TempFolder folder;
    const auto plugins = folder.path() / "plugin" / "device";
    std::filesystem::create_directories(plugins);
    test::add_scripted_plugin(plugins, "recorder.so", test::kRecorderScript);
    auto harness = std::make_unique<CAPluginHarness>();
    ASSERT_EQ(harness->Create(plugins.c_str()), 1);
    CAPluginConfigDB db(harness.get());
    ASSERT_NE(db.AddImageDevice("Imager", "Recorder", "Recorder", "a", "Film"), nullptr);
    CAPlugin* plugin = harness->GetPlugin("Recorder");
    ASSERT_NE(plugin, nullptr);

    StartAgentThenDouble();
    ASSERT_EQ(CAHarnessMonitor().Create(harness.get(), "statmgr.test", "WS", "ROP", "KRT-Vav3", -1), 0);
    ASSERT_TRUE(WaitCalls(4));
    // The workstation's registration, and the one of the connection, may come either side
    // of the monitor's first report.
    auto setup = Calls();
    EXPECT_EQ(setup[0], c::Client(1));
    std::vector<std::string> rest(setup.begin() + 1, setup.end());
    std::vector<std::string> expected{c::Device(1, "WS", "KRT-Vav3", "ROP", 1),
                                      c::Device(1, "WS", "KRT-Vav3", "ROP", 1), c::Fx(1, 1, 0)};
    std::sort(rest.begin(), rest.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rest, expected);

    test::RecordingMonitor ends;
    plugin->RegisterMonitor(&ends);
    {
        CAPluginDevice device;
        ASSERT_EQ(device.Create(&db, "Imager", nullptr), 1);
        ASSERT_EQ(device.StartJob(7, "HJ-7", "Brochure", nullptr), 1);
        for (int page = 1; page <= 2; ++page) {
            auto text = kz::testing::make_text_page(800, 600, 11 + page, 100);
            text.clear_padding();
            testing::FaxFileOptions options;
            options.compression = 2000;
            options.pageNumber = page;
            options.numberOfPages = 2;
            options.jobName = "Brochure";
            const auto file = folder.path() / ("page" + std::to_string(page) + ".fax");
            testing::write_file(file.string(), testing::make_fax_file(text, options));
            uint32_t error = 0;
            auto reader = OpenPageFile(PAGE_FILE_FAX, file.c_str(), &error);
            ASSERT_NE(reader, nullptr) << error;
            ASSERT_EQ(device.StartOutput(reader.get(), nullptr, 0, 0), 1) << std::hex << device.GetLastError();
            ASSERT_TRUE(ends.WaitEndPage());
            ASSERT_TRUE(test::WaitIdle(device));
            ASSERT_TRUE(test::wait_for_readers(*reader));
        }
        ASSERT_EQ(device.EndJob(0, 0), 1);
        ASSERT_TRUE(ends.WaitEndJob());
        ASSERT_TRUE(test::WaitIdle(device));
        device.Close();
    }
    plugin->UnregisterMonitor(&ends);
    EXPECT_EQ(ends.Events("start"),
              (std::vector<std::string>{"start Brochure|HJ-7|1|black", "start Brochure|HJ-7|2|black"}));
    harness.reset();  // the monitor goes with its plug-in

    const std::vector<std::string> job{
        c::Device(1, "Imager", "Recorder", "Imager", 2),
        // page 1: started, imaging, ended
        c::Fx(1, 3, 0), c::Job(1, "Brochure", "HJ-7", 1, "black"),
        c::Fx(2, 3, 0), c::Fx(1, 3, 0), c::Job(2, "Brochure", "HJ-7", 1, "black"),
        c::Fx(2, 1, 0),
        // page 2
        c::Fx(1, 3, 0), c::Job(1, "Brochure", "HJ-7", 2, "black"),
        c::Fx(2, 3, 0), c::Fx(1, 3, 0), c::Job(2, "Brochure", "HJ-7", 2, "black"),
        c::Fx(2, 1, 0),
        // the job's end, the deselection, the monitor's release
        c::Fx(1, 1, 0), c::Fx(1, 1, 0), c::Fx(1, 0, 0),
    };
    ASSERT_TRUE(WaitCalls(4 + job.size()));
    ASSERT_TRUE(DeleteAgent());
    auto all = Calls();
    std::vector<std::string> reported(all.begin() + 4, all.end());
    auto wanted = job;
    wanted.push_back(c::Unregister(1));
    EXPECT_EQ(reported, wanted);
}

}  // namespace
}  // namespace vq::harness
