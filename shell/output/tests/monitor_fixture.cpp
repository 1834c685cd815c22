/*
 * Runs a monitor inside a temporary folder and looks at its queues from two sides: the ids held in
 * memory and the ids and copy counts in the list files on disk. SetUp makes that folder the
 * working directory, Make builds the monitor there, and NewPage and Put feed it generated fax
 * files. Log lines reach the tests only once Logs has pumped the message loop.
 */
#include "monitor_fixture.h"

#include <fstream>
#include <sstream>

#include "page_files.h"
#include "shell/base/config_file.h"
#include "shell/output/page_record.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell::test {

void MonitorTest::SetUp()
{
    OutputTest::SetUp();
    here = fs::current_path();
    fs::current_path(dir);
    mkdir("In");
}

void MonitorTest::TearDown()
{
    // The monitor goes first, while the working directory and the owner it may point to are still
    // those it ran with.
    monitor.reset();
    fs::current_path(here);
    OutputTest::TearDown();
}

TestMonitor& MonitorTest::Make(bool create, bool owned, bool fromSettings)
{
    // The new monitor is constructed before the assignment destroys the old one, so a test that
    // restarts on the same folder resets `monitor` first.
    monitor = std::make_unique<TestMonitor>(owned ? &owner : nullptr);
    monitor->SetFreeSpaceSource([this] { return freeSpace; });
    if (fromSettings)
        std::ofstream(dir / SHELL_CONFIG_FILE) << "/Shell <<\n  /BufferQueueDirectory (" << (dir / "PageBuff").string()
                                               << "/)\n>>\n";
    else
        monitor->SetBufferDirectory((dir / "PageBuff").string());
    if (create)
        monitor->Create();
    return *monitor;
}

std::vector<std::string> MonitorTest::Logs()
{
    loop.pump();
    return std::exchange(logs, {});
}

Page* MonitorTest::NewPage(const std::string& name, const std::string& job, int placeInJob, int pages)
{
    harness::testing::FaxFileOptions options;
    options.compression = 2000;
    options.jobName = job;
    options.numberOfPages = pages;
    // The seed outlives a single test and grows with each page, so every file is drawn from a
    // different seed.
    static uint32_t seed = 1;
    harness::testing::write_file(dir / "In" / name,
                                 harness::testing::make_fax_file(make_marked_page(64, 40, ++seed), options));
    return new Page(name, (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, placeInJob, nullptr, "");
}

void MonitorTest::MovePage(uint32_t id, int queue)
{
    MovePageRecord record;
    record.ids = &id;
    record.count = 1;
    record.position = -1;
    record.queueId = queue;
    monitor->MovePages(record);
}

uint32_t MonitorTest::Put(int queue, const std::string& name, const std::string& job, int placeInJob)
{
    Page* page = NewPage(name, job, placeInJob);
    // The id is read before the page is handed over, so the pointer is not needed after the call.
    const uint32_t id = page->GetId();
    EXPECT_EQ(monitor->AddPageToQueue(queue, page, -1, true), 1) << name;
    return id;
}

fs::path MonitorTest::PathOf(uint32_t id)
{
    Page page;
    return monitor->FindPage(id, page) ? fs::path(page.GetPath()) : fs::path();
}

std::vector<uint32_t> MonitorTest::Ids(int queue)
{
    // Offers room for 256 ids, then cuts the vector to the count reported.
    std::vector<uint32_t> ids(256);
    int count = 0;
    monitor->Queue(queue).GetIds(ids.data(), count, static_cast<int>(ids.size()), 0);
    ids.resize(static_cast<size_t>(count));
    return ids;
}

namespace {

void ReadListFile(const fs::path& path, CPageRecordArray& records)
{
    // A file that cannot be opened yields empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ParseQueueList(text.str(), records, 0);
}

}  // namespace

std::vector<uint32_t> MonitorTest::ListIds(const std::string& folder)
{
    CPageRecordArray records;
    ReadListFile(Folder(folder) / QUEUE_LIST_FILE_NAME, records);
    std::vector<uint32_t> ids;
    for (int i = 0; i < records.GetCount(); ++i)
        ids.push_back(records.GetAt(i)->PageId);
    return ids;
}

int MonitorTest::ListCopiesDone(const std::string& folder, uint32_t id)
{
    CPageRecordArray records;
    ReadListFile(Folder(folder) / QUEUE_LIST_FILE_NAME, records);
    for (int i = 0; i < records.GetCount(); ++i)
        if (records.GetAt(i)->PageId == id)
            return records.GetAt(i)->CopiesDone;
    return -1;
}

}  // namespace vq::shell::test
