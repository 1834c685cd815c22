/*
 * Drives a PluginOutputCmdHandler from a test by passing it command records directly and picking
 * its notices out of the frame's message loop. The EngineRig constructor lays out folders,
 * plug-ins, database and engine in that order; StartJob, Output, PassEndPage and CloseWhenDone
 * then carry a page through the engine. WaitFor and Drain pump the loop on the calling thread
 * before they look at the stored notices. Command records live on the caller's stack, and their
 * address travels as lparam.
 */
#include "engine_fixture.h"

#include <thread>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "page_files.h"

namespace vq::shell::test {

// Output-disabled requests are answered on the spot through the FlagRecord that lparam points to,
// and an unknown request gets -1. Device notices are only stored here; WaitFor and Drain take them
// out later.
EngineFrame::EngineFrame()
    : target(*this, [this](platform::Message& m) -> intptr_t {
          if (m.id == WM_SHELL_REQUEST) {
              auto* record = reinterpret_cast<FlagRecord*>(m.lparam);
              switch (LowHalf(m.wparam)) {
              case REQ_SET_DISABLE_OUTPUT:
                  ++disableRequests;
                  disabled = record->value;
                  return 0;
              case REQ_GET_DISABLE_OUTPUT:
                  record->value = disabled;
                  record->status = 0;
                  return 0;
              }
              return -1;
          }
          if (m.id == WM_DEVICE_NOTIFY)
              notices.push_back({LowHalf(m.wparam), HighHalf(m.wparam), m.lparam});
          return 0;
      })
{
}

bool EngineFrame::WaitFor(uint32_t code, Notice* notice)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pump();
        for (size_t i = 0; i < notices.size(); ++i) {
            if (notices[i].code != code)
                continue;
            if (notice)
                *notice = notices[i];
            // With 316, 369, 316 stored, waiting for 369 drops the first two and leaves the last
            // 316 for the next wait. Waits therefore have to follow the order in which the notices
            // arrive.
            notices.erase(notices.begin(), notices.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return true;
        }
        // The deadline is tested after the scan, so a notice handled by the last pump is still
        // found. On a timeout the stored notices stay for Drain.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<EngineFrame::Notice> EngineFrame::Drain()
{
    pump();
    std::vector<Notice> out;
    out.swap(notices);
    return out;
}

namespace {

// Returns void because the fatal ASSERT macros need it. A failed one leaves only this function, so
// the constructor still goes on to unlock the database.
void AddDevice(harness::CAPluginConfigDB& db, const char* name, const char* plugin)
{
    harness::CAImagerConfig* config = db.AddImageDevice(name, plugin, plugin, "a", "Film");
    ASSERT_NE(config, nullptr) << name;
    config->deviceLocation = std::string("Room of ") + name;
    ASSERT_EQ(db.LoadMediaCassette(name, "Cassette  1", "Slot A", 100000.0f), 1);
    const int xres[] = {2400, 400, 2400};
    for (int i = 0; i < 3; ++i) {
        const std::string setup = "PSet  " + std::to_string(i + 1);
        config->AddImagerSetup(setup.c_str(), nullptr, 0);
        harness::CAImagerSetup* s = config->LookupSetup(setup.c_str(), 0);
        ASSERT_NE(s, nullptr);
        // Going from the first setup to the second changes the X resolution from 2400 to 400;
        // going from the first to the third leaves it alone.
        s->page.SetXResolution(xres[i]);
        s->page.SetYResolution(2400);
        // The page's own values reach the plug-in.
        s->overrideJob = 0;
    }
}

}  // namespace

EngineRig::EngineRig(const fs::path& root, const RigOptions& options)
{
    // Shared by the rigs of the process, so the first gets rig1 and Plugin1, the second rig2 and
    // Plugin2, even under the same root.
    static int count = 0;
    folder = root / ("rig" + std::to_string(++count));
    plugins = folder / "plugin" / "device";
    pages = folder / "pages";
    fs::create_directories(plugins);
    fs::create_directories(pages);
    if (options.nullRecorder) {
        fs::copy_file(VQ_NULL_RECORDER_MODULE, plugins / "nullrecorder.so");
    } else {
        const fs::path recorder =
            harness::test::add_scripted_plugin(plugins, "recorder.so", kRecorderScript + options.recorderRules);
        std::string own = kRecorderScript + options.ownRules;
        // The 15 characters replaced are exactly "device Recorder". The first match lies in the
        // common script, ahead of any ownRules text.
        own.replace(own.find("device Recorder"), 15, "device KrtRecorder");
        const fs::path krtdev = harness::test::add_scripted_plugin(plugins, "krtdevrec.so", own);
        probe = std::make_unique<harness::test::PluginProbe>(recorder);
        ownProbe = std::make_unique<harness::test::PluginProbe>(krtdev);
    }

    if (options.session) {
        // A database of its own in the test's registry store.
        const std::string name = "Plugin" + std::to_string(count);
        CConfigDBSession::Open(&session, name.c_str(), plugins.c_str(), nullptr);
        EXPECT_NE(session, nullptr);
        CShellConfigDB* writer = nullptr;
        if (session && session->Lock(&writer, true, 0) == platform::S_OK) {
            if (options.nullRecorder) {
                AddDevice(*writer, "Imager", "Null Recorder");
            } else {
                AddDevice(*writer, "Imager", "Recorder");
                AddDevice(*writer, "Other", "Recorder");
                AddDevice(*writer, "Own", "KrtRecorder");
            }
            EXPECT_EQ(session->Unlock(writer, true), platform::S_OK);
        }
    }
    // The engine keeps working with frame.target, so the frame has to outlive it. Without a
    // session the pointer handed over is null.
    engine = std::make_unique<PluginOutputCmdHandler>(session, &frame.target, "Plugin");
}

EngineRig::~EngineRig()
{
    // The engine goes first, while its window and database still exist. The pump then handles what
    // it left queued, and the session is released last.
    engine.reset();
    frame.pump();
    if (session)
        session->Release();
}

std::unique_ptr<Page> EngineRig::MakePage(const std::string& fileName, const std::string& device,
                                          const std::string& setup, const kz::testing::TestPage* image)
{
    // A copy, because clearing the padding changes the page and the caller's image is const.
    kz::testing::TestPage page = image ? *image : kz::testing::make_text_page(512, 96, 7);
    page.clear_padding();
    harness::testing::FaxFileOptions options;
    options.compression = 2000;
    options.jobName = fs::path(fileName).stem().string();
    options.pageNumber = 2;
    harness::testing::write_file(pages / fileName, harness::testing::make_fax_file(page, options));
    // Ids run on across rigs; the first page made gets 0x101.
    static uint32_t id = 0x100;
    return std::make_unique<Page>(fileName, pages.string(), PAGE_STATUS_NEW, ++id, device, setup, 0, -1, nullptr, "");
}

intptr_t EngineRig::StartJob(const std::string& device, const std::string& setup, const std::string& name,
                             uint32_t number)
{
    JobStartRecord job{name, number, "", device, setup};
    return engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job));
}

uint32_t EngineRig::Output(Page& page, std::string* text, const std::string* path)
{
    OutputPageRecord record;
    CopyRecordText(record.path, path ? *path : page.GetOutputPath());
    record.page = &page;
    // Preset to a non-zero value, so a status the engine never writes cannot pass for the 0 that
    // Image takes as acceptance.
    record.status = 0xFFFFFFFF;
    EXPECT_EQ(engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_OUTPUT_PAGE, reinterpret_cast<intptr_t>(&record)), 1);
    if (text)
        *text = record.text;
    return record.status;
}

bool EngineRig::PassEndPage(int retryAllowed)
{
    EngineFrame::Notice notice;
    if (!frame.WaitFor(NOTIFY_END_PAGE, &notice))
        return false;
    EXPECT_EQ(static_cast<HandlerId>(notice.lparam), engine->GetId());
    // The notice goes back with its own lparam, the handler id checked above, and the retry flag
    // beside the code in wparam.
    engine->HandleMessage(WM_DEVICE_NOTIFY, MakeWParam(NOTIFY_END_PAGE, static_cast<uint32_t>(retryAllowed)),
                          notice.lparam);
    return true;
}

JobStatusRecord EngineRig::CloseWhenDone()
{
    JobStatusRecord status;
    EngineFrame::Notice notice;
    // These checks do not return, so the status is still asked for after a timeout.
    EXPECT_TRUE(frame.WaitFor(NOTIFY_OUTPUT_DONE, &notice));
    EXPECT_EQ(static_cast<HandlerId>(notice.lparam), engine->GetId());
    EXPECT_EQ(engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_JOB_STATUS, reinterpret_cast<intptr_t>(&status)), 1);
    return status;
}

JobStatusRecord EngineRig::Image(Page& page, int retryAllowed)
{
    const uint32_t answer = Output(page);
    EXPECT_EQ(answer, 0u) << engine->GetErrorText();
    // A refused page ends here with a default status; waiting for its end-page notice could cost
    // the full 30 seconds.
    if (answer != 0)
        return {};
    EXPECT_TRUE(PassEndPage(retryAllowed));
    return CloseWhenDone();
}

std::vector<std::string> EngineRig::Messages()
{
    std::vector<std::string> texts;
    // Tells whether the previous piece announced more. It starts false, so back() is not reached
    // on an empty list. "ab" marked as continuing, then "cd", gives the one text "abcd".
    bool continues = false;
    for (;;) {
        NextMessageRecord record;
        engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_NEXT_MESSAGE, reinterpret_cast<intptr_t>(&record));
        if (record.status == DEVICE_NO_MESSAGE)
            return texts;
        if (continues)
            texts.back() += record.text;
        else
            texts.emplace_back(record.text);
        continues = record.status == DEVICE_MESSAGE_CONTINUES;
    }
}

std::vector<std::string> EngineRig::LogLines(const std::vector<std::string>& messages)
{
    std::vector<std::string> lines;
    for (const std::string& m : messages) {
        const size_t first = m.find('\t');
        if (first == std::string::npos)
            continue;
        // "Job\tDone\tmore" gives "Job\tDone". With a single tab the search yields npos and substr
        // keeps the whole text.
        const size_t second = m.find('\t', first + 1);
        lines.push_back(m.substr(0, second));
    }
    return lines;
}

}  // namespace vq::shell::test
