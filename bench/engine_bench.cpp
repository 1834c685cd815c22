// Pages per minute through the output engine beside the harness alone, on the same
// null-recorder device of one configuration database: the A4 2400 dpi page stored as a G4
// fax page file, four copies of it imaged as one job. The engine is driven as the main
// frame drives it, back to back: 370, then per page 314 and the answers 369 -> 316 -> 313;
// the harness's plug-in device images the same stored pages through their readers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/imager_config.h"
#include "harness/page_file_fax.h"
#include "harness/plugin_device.h"
#include "page_files.h"
#include "platform/message_target.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "shell/base/config_db_session.h"
#include "shell/output/page.h"
#include "shell/output/plugin_output_cmd_handler.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
namespace kt = vq::kz::testing;
namespace pf = vq::platform;
using namespace vq::shell;

// Pages per job; SetRates also uses it to turn jobs into pages.
constexpr int kPages = 4;

// The owner window: keeps the notices the frame waits for and, as the main frame does,
// drains the engine's texts after each 318 and the device's media events after each 508
// (a device that goes leaves its queues to drain first).
class Frame : public pf::ThreadMessageLoop {
public:
    Frame()
        : target(*this, [this](pf::Message& m) -> intptr_t {
              if (m.id != WM_DEVICE_NOTIFY)
                  return -1;
              const uint32_t code = LowHalf(m.wparam);
              // The engine is tested because it needs this target for its construction and can
              // only be attached afterwards.
              if (code == NOTIFY_TEXT_QUEUED && engine) {
                  NextMessageRecord text;
                  do
                      engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_NEXT_MESSAGE, reinterpret_cast<intptr_t>(&text));
                  while (text.status != DEVICE_NO_MESSAGE);
              } else if (code == NOTIFY_MEDIA_EVENT && m.lparam) {
                  // The notice's lParam is the queue itself; its events are taken out and dropped.
                  auto* queue = reinterpret_cast<vq::harness::CAMediaEventQueue*>(m.lparam);
                  while (queue->GetMediaEvent()) {
                  }
              }
              // Recorded after the draining, so WaitFor returns a notice only once its queue is
              // empty. Drained notices are recorded too, and stay until a later match removes
              // them.
              seen.push_back({code, m.lparam});
              return 0;
          })
    {
    }

    // Null until BM_Engine sets it.
    CmdHandler* engine = nullptr;
    // Handles messages until a notice of that code came; its lParam.
    intptr_t WaitFor(uint32_t code)
    {
        // Takes the first match and discards everything before it. With TEXT_QUEUED, END_PAGE and
        // OUTPUT_DONE in the list, waiting for END_PAGE removes two entries and leaves
        // OUTPUT_DONE. Waits must therefore follow the order in which notices arrive, since one
        // that was skipped is lost. There is no timeout.
        for (;;) {
            pump();
            for (size_t i = 0; i < seen.size(); ++i) {
                if (seen[i].first != code)
                    continue;
                const intptr_t lparam = seen[i].second;
                seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return lparam;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    std::vector<std::pair<uint32_t, intptr_t>> seen;
    // Declared after the members its handler uses, so it is destroyed before them.
    pf::MessageTarget target;
};

// The device, its database and the stored pages, made once.
struct Setup {
    fs::path folder;
    fs::path plugins;
    CConfigDBSession* session = nullptr;
    std::vector<std::unique_ptr<Page>> pages;

    Setup()
    {
        std::string pattern = (fs::temp_directory_path() / "vq-engine-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        plugins = folder / "plugin" / "device";
        fs::create_directories(plugins);
        fs::copy_file(VQ_NULL_RECORDER_MODULE, plugins / "nullrecorder.so");
        // Leaves whatever store was open and opens one inside the temporary folder, so the run has
        // a configuration of its own.
        pf::registry_close_store();
        if (pf::registry_open_store(folder / "registry.db", nullptr) != 0)
            std::abort();
        // The outcome is judged by whether a session came back.
        CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr);
        if (!session)
            std::abort();
        CShellConfigDB* writer = nullptr;
        if (session->Lock(&writer, true, 0) != pf::S_OK ||
            !writer->AddImageDevice("Imager", "Null Recorder", "Null Recorder", "a", "Film"))
            std::abort();
        writer->LoadMediaCassette("Imager", "Cassette  1", "Slot A", 1.0e9f);
        if (session->Unlock(writer, true) != pf::S_OK)
            std::abort();

        vq::harness::testing::FaxFileOptions options;
        options.compression = 2000;
        // The page is encoded once and the same bytes are written under four names, so every page
        // of a job costs the same to read and image.
        const auto bytes = vq::harness::testing::make_fax_file(kt::make_a4_2400dpi_page(), options);
        for (int i = 0; i < kPages; ++i) {
            const std::string name = "Page" + std::to_string(i) + ".fax";
            vq::harness::testing::write_file(folder / name, bytes);
            pages.push_back(std::make_unique<Page>(name, folder.string(), PAGE_STATUS_NEW, 0x100 + i, "Imager", "", 0,
                                                   -1, nullptr, ""));
        }
    }
    ~Setup()
    {
        // Pages and session are let go before the store is closed, and the folder goes last
        // because it holds the store, the plug-in module and the page files.
        pages.clear();
        session->Release();
        pf::registry_close_store();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Built by whichever benchmark runs first, before its timed loop, and destroyed at process exit.
Setup& Shared()
{
    static Setup setup;
    return setup;
}

// The library divides a rate counter by the elapsed time, so the factor 60 turns seconds into
// minutes: 30 jobs in 5 seconds give 30 * 4 * 60 / 5 = 1440 pages per minute.
void SetRates(benchmark::State& state)
{
    state.counters["pages_per_minute"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPages * 60.0, benchmark::Counter::kIsRate);
}

void BM_Engine(benchmark::State& state)
{
    Setup& setup = Shared();
    // Declared before the engine, so that the engine is destroyed while the target it was given
    // still exists.
    Frame frame;
    PluginOutputCmdHandler engine(setup.session, &frame.target, "Plugin");
    frame.engine = &engine;
    for (auto _ : state) {
        JobStartRecord job{"Bench", 1, "", "Imager", ""};
        // Starting a job reports success as a return value of 1, while outputting a page reports
        // through the record, where 0 means success.
        if (engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job)) != 1)
            std::abort();
        for (auto& page : setup.pages) {
            OutputPageRecord record;
            CopyRecordText(record.path, page->GetOutputPath());
            record.page = page.get();
            engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_OUTPUT_PAGE, reinterpret_cast<intptr_t>(&record));
            if (record.status != 0)
                std::abort();
            // The frame only records the end-of-page notice; handing it back to the engine with
            // its original lParam is what lets the page go on to OUTPUT_DONE. The status is asked
            // for after that, and the next page is sent only once this one counts as completed.
            const intptr_t self = frame.WaitFor(NOTIFY_END_PAGE);
            engine.HandleMessage(WM_DEVICE_NOTIFY, MakeWParam(NOTIFY_END_PAGE, 1), self);
            frame.WaitFor(NOTIFY_OUTPUT_DONE);
            JobStatusRecord status;
            engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_JOB_STATUS, reinterpret_cast<intptr_t>(&status));
            if (status.code != DEVICE_COMPLETED)
                std::abort();
        }
        engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_CLEAR_JOB, reinterpret_cast<intptr_t>("Job done"));
        // The wait is an argument, so it finishes before the call is made: the engine gets the
        // end-of-job notice back with the lParam it arrived with.
        engine.HandleMessage(WM_DEVICE_NOTIFY, NOTIFY_END_JOB, frame.WaitFor(NOTIFY_END_JOB));
    }
    SetRates(state);
}
// CPU time is taken for the whole process, so work on other threads counts, while the rate is
// based on wall time.
BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(5);

// The device is created and closed inside the timed loop, so its setup is part of every job here,
// whereas BM_Engine constructs its engine once outside the loop.
void BM_Harness(benchmark::State& state)
{
    Setup& setup = Shared();
    // Auto-reset and initially unsignalled: each wait uses up one page's signal. It lives outside
    // the loop, so it outlasts every device that holds a pointer to it.
    pf::Event pageEnded(false, false);
    for (auto _ : state) {
        CShellConfigDB* db = nullptr;
        if (setup.session->Lock(&db, false, 0) != pf::S_OK)
            std::abort();
        vq::harness::CAPluginDevice device;
        if (!device.Create(db, "Imager", nullptr))
            std::abort();
        // The database is locked only while the device is created from it, not during output.
        setup.session->Unlock(db, false);
        // The plug-in keeps the notice targets an engine gave it: none here but the event.
        device.SetProgressNotify(nullptr, 0, 0, 0);
        device.SetLogNotify(nullptr, 0, 0, 0);
        device.SetMessageNotify(nullptr, 0, 0, 0);
        device.SetMediaNotify(nullptr, 0, 0, 0);
        device.SetErrorNotify(nullptr, 0, 0, 0);
        device.SetEndJobNotify(nullptr, 0, 0, 0);
        device.SetEndPageNotify(&pageEnded);
        if (!device.StartJob(1, "", "Bench", ""))
            std::abort();
        for (auto& page : setup.pages) {
            vq::harness::CAPageFileFax reader;
            if (!reader.Create(page->GetOutputPath().c_str()) || !device.StartOutput(&reader, "", 0, 0))
                std::abort();
            // The end-of-page event alone isn't enough: the reader is a local whose address the
            // device was given, so the loop also waits until the device is idle before the reader
            // is destroyed and the next page starts.
            pf::wait_for_single_object(pageEnded, pf::INFINITE);
            while (device.IsBusy())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        device.EndJob(0, 1);
        device.Close();
    }
    SetRates(state);
}
BENCHMARK(BM_Harness)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
