// Test helpers of the output monitor: a monitor over a page buffer in the temporary folder
// (run from there, so that its "Shell.cfg" is the test's), G4 fax page files put into its
// queues, the queues' ids and their list files as they stand on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "output_fixture.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page_queue_list.h"
#include "shell/remote/rop_control.h"

namespace vq::shell::test {

// The monitor with its protected state in reach of the tests.
class TestMonitor : public COutputDlg {
public:
    using COutputDlg::COutputDlg;
    using COutputDlg::m_timeStateStart;
    using COutputDlg::m_timeNextReport;
    using COutputDlg::MovePagesToQueue;
};

// This site's entity on the configuration server: lets 7 pages wait and records the
// states it is given; the main frame that finds it.
class FakeEntity : public DIEntityConfig {
public:
    platform::HRESULT QueryInterface(const platform::IID&, void**) override { return platform::E_NOINTERFACE; }
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    platform::HRESULT GetTypeInfoCount(uint32_t*) override { return platform::E_NOTIMPL; }
    platform::HRESULT GetTypeInfo(uint32_t, platform::LCID, platform::ITypeInfo**) override
    {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT GetIDsOfNames(const platform::IID&, platform::OLECHAR**, uint32_t, platform::LCID,
                                    platform::DISPID*) override
    {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT Invoke(platform::DISPID, const platform::IID&, platform::LCID, uint16_t, platform::DISPPARAMS*,
                             platform::VARIANT*, platform::EXCEPINFO*, uint32_t*) override
    {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT Identifier(platform::BSTR*) override { return platform::E_NOTIMPL; }
    platform::HRESULT Name(platform::BSTR*) override { return platform::E_NOTIMPL; }
    platform::HRESULT PageLimit(int32_t* count) override
    {
        *count = 7;
        return platform::S_OK;
    }
    platform::HRESULT GetState(int32_t* out) override
    {
        *out = state;
        return platform::S_OK;
    }
    platform::HRESULT SetState(int32_t value) override
    {
        states.push_back(value);
        state = value;
        return platform::S_OK;
    }
    uint32_t references = 1;
    int32_t state = 1;
    std::vector<int32_t> states;
};

class EntityFrame : public RopMainFrame {
public:
    explicit EntityFrame(FakeEntity* entity) : entity_(entity) {}
    platform::ComPtr<DIEntityConfig> ConnectConfigServer() override { return entity_; }

private:
    FakeEntity* entity_;
};

class MonitorTest : public OutputTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A monitor over dir/PageBuff, created (its queues loaded) unless asked not to; with
    // `owned`, its owner is `owner` on this thread.
    // The monitor, its page buffer folder fixed to dir/PageBuff, or (`fromSettings`) read
    // from the settings file as the shell reads it.
    TestMonitor& Make(bool create = true, bool owned = false, bool fromSettings = false);
    // The log lines the monitor posted its owner since the last call.
    std::vector<std::string> Logs();
    // A G4 fax page file in dir/In (job name `job`, `pages` pages) as a page with its
    // id drawn from the counter; the page (the caller owns it).
    Page* NewPage(const std::string& name, const std::string& job = "Job", int placeInJob = -1, int pages = 1);
    // The page of NewPage put at the end of a queue (list rewritten); its id.
    uint32_t Put(int queue, const std::string& name, const std::string& job = "Job", int placeInJob = -1);
    // The operator's move of one page to the end of `queue`, as the network service asks it.
    void MovePage(uint32_t id, int queue);
    std::vector<uint32_t> Ids(int queue);
    // The ids of the queue folder's list file, in order.
    std::vector<uint32_t> ListIds(const std::string& folder);
    // The copies done that the list file keeps for the id; -1 when it is not listed.
    int ListCopiesDone(const std::string& folder, uint32_t id);
    fs::path Folder(const std::string& name) { return dir / "PageBuff" / name; }
    // The file of the queued page (queued files carry their page's id in their names).
    fs::path PathOf(uint32_t id);

    platform::ThreadMessageLoop loop;
    std::vector<std::string> logs;
    // The commands the monitor sent its owner: wParam and lParam.
    std::vector<std::pair<uintptr_t, intptr_t>> commands;
    // The abort requests among them, as sent.
    std::vector<AbortRecord> aborts;
    // The owner: keeps log lines, answers no request (no engine behind it).
    platform::MessageTarget owner{loop, [this](platform::Message& message) -> intptr_t {
                                      if (message.id == WM_LOG_TEXT)
                                          if (const std::string* text = message.record_as<std::string>())
                                              logs.push_back(*text);
                                      if (message.id == WM_LOG_TEXT && message.wparam == LOG_TEXT_WRITTEN &&
                                          message.lparam)
                                          logs.push_back(*reinterpret_cast<const std::string*>(message.lparam));
                                      if (message.id != WM_OUTPUT_MONITOR_COMMAND)
                                          return 0;
                                      commands.emplace_back(message.wparam, message.lparam);
                                      if (message.wparam == REQ_ABORT_IMAGING && message.lparam)
                                          aborts.push_back(*reinterpret_cast<const AbortRecord*>(message.lparam));
                                      return -1;
                                  }};
    fs::path here;
    uint64_t freeSpace = uint64_t{1} << 40;
    std::unique_ptr<TestMonitor> monitor;
};

}  // namespace vq::shell::test
