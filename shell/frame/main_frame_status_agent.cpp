// The frame's side of the status manager: the agent, and the harnesses whose plug-ins
// report to it.
#include "harness/harness_monitor.h"
#include "harness/stat_agent.h"
#include "platform/format_message.h"
#include "platform/system_info.h"
#include "shell/base/config_db_session.h"
#include "shell/base/shell_strings.h"
#include "shell/frame/main_frame.h"

namespace vq::shell::ui {

namespace p = vq::platform;

// May be called again whenever the configuration or the set of harnesses changes: the agent is
// made once, and m_reportedHarnesses keeps a harness from getting a second monitor. With no status
// manager host configured it does nothing.
void CMainFrame::CreateStatusAgent()
{
    std::lock_guard guard(m_configLock);
    if (m_strStatMgrHost.empty())
        return;
    if (!m_pStatusAgent) {
        // A failed creation leaves the pointer null, so the next call tries again; no harness is
        // reported until an agent exists.
        m_pStatusAgent = harness::StatAgent::Create(m_strStatMgrHost.c_str());
        if (!m_pStatusAgent) {
            LogMessage(p::format_message(LoadShellText(IDS_NO_STATUS_AGENT), {m_strStatMgrHost}));
            return;
        }
    }
    if (m_strComputerName.empty())
        m_strComputerName = p::computer_name();
    harness::CAPluginHarness* session = m_pDeviceSession ? m_pDeviceSession->GetHarness() : nullptr;
    const char* host = m_strStatMgrHost.c_str();
    const char* name = m_strComputerName.c_str();
    if (IsRipMode()) {
        // The type stays the product's whatever the configuration server named the application.
        const std::string product = LoadShellText(IDS_PRODUCT_RIP);
        // With a buffered device, the session's harness takes the default mode text and the mode
        // word goes to the buffered harness below. Without one, the session's harness takes the
        // mode word, if there is one.
        const std::string category =
            !m_pBufferedDevice && !m_strModeWord.empty() ? m_strModeWord : LoadShellText(IDS_MODE_ROP);
        if (session && m_reportedHarnesses.insert(session).second)
            harness::CAHarnessMonitor().Create(session, host, name, category.c_str(), product.c_str(), -1);
        if (m_pBufferedDevice && m_pBufferedHarness && m_reportedHarnesses.insert(m_pBufferedHarness.get()).second)
            harness::CAHarnessMonitor().Create(m_pBufferedHarness.get(), host, name, m_strModeWord.c_str(),
                                               product.c_str(), -1);
        return;
    }
    // Unlike the RIP branch's local strings, these defaults are written to the members and remain
    // for later calls.
    if (m_strModeWord.empty())
        m_strModeWord = LoadShellText(IDS_MODE_ROP);
    if (m_strProductWord.empty())
        m_strProductWord = LoadShellText(IDS_PRODUCT_ROP);
    if (session && m_reportedHarnesses.insert(session).second)
        harness::CAHarnessMonitor().Create(session, host, name, m_strModeWord.c_str(), m_strProductWord.c_str(), -1);
}

void CMainFrame::DeleteStatusAgent()
{
    delete m_pStatusAgent;
    m_pStatusAgent = nullptr;
    // Forgetting the harnesses lets a later CreateStatusAgent give each of them a monitor again.
    m_reportedHarnesses.clear();
}

}  // namespace vq::shell::ui
