// The frame's side of the configuration server: the client and its ping, and the image
// library's registry defaults the frame writes at creation.
#include <array>

#include "platform/format_message.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/app/bstr_string.h"
#include "shell/app/registry_settings.h"
#include "shell/app/shell_strings.h"
#include "shell/app/ui/main_frame.h"

namespace vq::shell::ui {

namespace p = vq::platform;

bool CMainFrame::OpenConfigServer()
{
    if (!m_pConfigClient && !m_strConfigServer.empty()) {
        m_pConfigClient = CConfigServerClient::Create(m_strConfigServer);
        if (m_pConfigClient)
            m_pConfigPing = std::make_unique<CConfigServerPing>(m_strConfigServer, m_pTarget.get());
    }
    return m_pConfigClient != nullptr;
}

void CMainFrame::CloseConfigServer()
{
    if (m_pConfigPing || m_pChangeListener || m_pConfigClient)
        TraceCloseStep("configuration server");
    m_pConfigPing.reset();
    m_pChangeListener.reset();
    if (m_pConfigClient) {
        m_pConfigClient->Release();
        m_pConfigClient = nullptr;
    }
}

bool CMainFrame::IsOnConfigServer()
{
    if (!m_pConfigClient)
        return false;
    try {
        m_pConfigClient->FindEntity(m_strComputerName, IID_ConfigWorkstationType);
        return true;
    } catch (const p::ComError&) {
        return false;
    }
}

void CMainFrame::InitImageRotationKey()
{
    const std::string key = CRegistryRoot("Shell", ".cfg").GetCompanyKey() + "VAD\\1.0\\ImageRotation";
    struct Default {
        const char* name;
        uint32_t value;
    };
    static constexpr std::array<Default, 5> kDefaults = {{{"UseVeltrane", 1},
                                                          {"UseVeltraneDCMP", 1},
                                                          {"UseVeltraneROT", 0},
                                                          {"TIFFStripSizeKB", 512},
                                                          {"AllowVirtualMemory", 0}}};
    auto fail = [&](uint32_t code) {
        LogMessage(p::format_message(LoadShellText(IDS_ROTATION_KEY_ERROR), {key, GetSystemErrorText(code)}));
    };
    p::RegKey rotation{};
    uint32_t code = p::reg_create_key(p::HKEY_LOCAL_MACHINE, key, p::KEY_ALL_ACCESS, &rotation);
    if (code != p::ERROR_SUCCESS) {
        fail(code);
        return;
    }
    for (const Default& entry : kDefaults) {
        uint32_t type = 0;
        uint32_t value = 0;
        uint32_t size = sizeof value;
        code = p::reg_query_value(rotation, entry.name, &type, &value, &size);
        if (code == p::ERROR_SUCCESS)
            continue;
        // Only a missing value gets its default; one the user set stays.
        if (code == p::ERROR_FILE_NOT_FOUND)
            code = p::reg_set_value(rotation, entry.name, p::REG_DWORD, &entry.value, sizeof entry.value);
        if (code != p::ERROR_SUCCESS)
            fail(code);
    }
    p::reg_close_key(rotation);
}

}  // namespace vq::shell::ui
