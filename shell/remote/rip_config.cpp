/*
 * Forwards remote configuration calls to the published input channel, which each call looks up
 * afresh because there may be none. Starting a session, sending a command and aborting a job first
 * check the out-pointer, then the caller's control right. A missing channel is mostly no error
 * code: the call returns S_OK and the out-value tells the client.
 */
#include "shell/remote/rip_config.h"

#include "platform/com/rpc/access_list.h"
#include "shell/base/shell_strings.h"
#include "shell/remote/config_input_channel.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

bool MayControl() { return p::rpc::caller_has_right(CLSID_RipCfgIface, p::rpc::kRightControl); }

}  // namespace

HRESULT CRipConfig::StartSession(BSTR, int32_t* pSessionID)
{
    if (!pSessionID)
        return p::E_POINTER;
    if (!MayControl())
        return p::E_ACCESSDENIED;
    *pSessionID = -1;
    // The channel's own result is not passed on: with S_OK, a session number still at -1 means
    // none was started.
    if (CConfigInputChannel* channel = CConfigInputChannel::GetPublished())
        channel->StartSession(0, pSessionID);
    return p::S_OK;
}

HRESULT CRipConfig::StartSessionEx(BSTR, int32_t* pSessionID)
{
    if (!pSessionID)
        return p::E_POINTER;
    if (!MayControl())
        return p::E_ACCESSDENIED;
    *pSessionID = -1;
    if (CConfigInputChannel* channel = CConfigInputChannel::GetPublished())
        channel->StartSessionEx(0, pSessionID);
    return p::S_OK;
}

HRESULT CRipConfig::IsSessionStarted(int32_t SessionID, VARIANT_BOOL* pStarted)
{
    if (!pStarted)
        return p::E_POINTER;
    *pStarted = 0;
    CConfigInputChannel* channel = CConfigInputChannel::GetPublished();
    // Numbers below 1 are answered as not started without asking the channel.
    if (channel && SessionID >= 1)
        *pStarted = channel->IsSessionStarted(SessionID) ? 1 : 0;
    return p::S_OK;
}

HRESULT CRipConfig::DoConfig(int32_t aSessionID, BSTR aCommand, int32_t aMaxResponse, BSTR* pResponse)
{
    // The shorter form differs only in its fixed data type; checks and cleanup are in the longer
    // overload.
    return DoConfig(kConfigDataType, aSessionID, aCommand, aMaxResponse, pResponse);
}

HRESULT CRipConfig::DoConfig(int32_t dataType, int32_t aSessionID, BSTR aCommand, int32_t aMaxResponse,
                             BSTR* pResponse)
{
    if (!pResponse)
        return p::E_POINTER;
    if (!MayControl())
        return p::E_ACCESSDENIED;
    *pResponse = nullptr;
    CConfigInputChannel* channel = CConfigInputChannel::GetPublished();
    // The client gets the explanation as its response text, under S_OK.
    if (!channel) {
        *pResponse = p::bstr_from_ansi(LoadShellText(IDS_CONFIG_INPUT_NOT_AVAILABLE));
        return p::S_OK;
    }
    if (!channel->DoConfig(aSessionID, aCommand, static_cast<uint32_t>(aMaxResponse), pResponse,
                           static_cast<uint32_t>(dataType))) {
        // Whatever the channel left in the response is freed, so a failed command gives a null
        // response, still with S_OK.
        p::SysFreeString(*pResponse);
        *pResponse = nullptr;
    }
    return p::S_OK;
}

HRESULT CRipConfig::EndSession(int32_t aSessionID)
{
    if (CConfigInputChannel* channel = CConfigInputChannel::GetPublished())
        channel->EndSession(aSessionID);
    return p::S_OK;
}

HRESULT CRipConfig::AbortCurrentJob(int32_t* pStatus)
{
    if (!pStatus)
        return p::E_POINTER;
    if (!MayControl())
        return p::E_ACCESSDENIED;
    CConfigInputChannel* channel = CConfigInputChannel::GetPublished();
    *pStatus = channel && channel->AbortCurrentJob() ? 1 : 0;
    // S_FALSE also counts as success, so a client testing only for failure must read the status: 1
    // when the channel reports the abort, otherwise 0.
    return *pStatus ? p::S_OK : p::S_FALSE;
}

}  // namespace vq::shell
