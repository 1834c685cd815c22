/*
 * Answers remote calls on a page queue and keeps the queue's properties current. A page operation
 * turns the client's list into ids, packs them into a request record, sends it to the main window
 * and returns the text left in the record's tail. Null pointers and missing rights give error
 * codes, while an empty list or a missing window is answered with a message and S_OK. In the other
 * direction UpdateState turns a monitor report into properties and one event.
 */
#include "shell/remote/rip_queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/rpc/access_list.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// Refusals pass through here too, so a client has to read the text to learn the outcome. The
// string is allocated for the caller.
HRESULT Answer(const std::string& text, BSTR* out)
{
    *out = p::bstr_from_ansi(text);
    return p::S_OK;
}

bool HasMainWindow()
{
    RipMainFrame* frame = GetRipMainFrame();
    return frame && frame->GetRequestWindow();
}

std::string ReplyText(const StatusTail& tail)
{
    // The message is a fixed-size array, so the length is bounded in case it is filled to the last
    // character without a terminator.
    return std::string(tail.message, strnlen(tail.message, sizeof tail.message));
}

// The common start of the page operations: the message when there is nothing to send.
bool Refused(const std::vector<uint32_t>& ids, std::string* message)
{
    // The list is checked before the window, so an empty list gets the no-item text even when
    // there is no main window.
    if (ids.empty())
        *message = LoadShellText(IDS_NO_ITEM);
    else if (!HasMainWindow())
        *message = LoadShellText(IDS_NO_MAIN_FRAME);
    else
        return false;
    return true;
}

}  // namespace

std::vector<uint32_t> ReadItemList(const VARIANT& items)
{
    const CVariantArray list(items);
    std::vector<uint32_t> ids;
    ids.reserve(static_cast<size_t>(list.GetSize()));
    for (int i = 0; i < list.GetSize(); ++i) {
        std::string text;
        if (list.GetType(i) != p::VT_BSTR || !list.GetString(i, text)) {
            // The 0 keeps one id per element, so the ids stay in step with the client's list.
            ids.push_back(0);
            continue;
        }
        // Reads leading decimal digits and ignores the rest: "12abc" gives 12 and "abc" gives 0.
        ids.push_back(static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10)));
    }
    return ids;
}

CRipQueue::CRipQueue(int32_t id, const char* name) : m_nQueueId(id)
{
    m_state.SetString("Name", name);
    m_state.SetLong("StatusCode", 0);
    m_state.SetString("Status", "");
    m_state.SetString("ItemList", "");
    // Clears the change marks left by the initial values, so they are not reported as changes
    // later.
    m_state.SetChanged(nullptr, 0);
}

HRESULT CRipQueue::GetQueueID(int32_t* pQueueID)
{
    if (!pQueueID)
        return p::E_POINTER;
    *pQueueID = m_nQueueId;
    return p::S_OK;
}

HRESULT CRipQueue::MoveItems(int32_t nDestQueueID, int32_t nInsertPosition, const VARIANT& aItems, BSTR* pszMsg)
{
    if (!pszMsg)
        return p::E_POINTER;
    // Checked before the list is read, so a caller without the control right causes no work and no
    // request.
    if (!p::rpc::caller_has_right(kClassId, p::rpc::kRightControl))
        return p::E_ACCESSDENIED;
    std::vector<uint32_t> ids = ReadItemList(aItems);
    std::string message;
    if (Refused(ids, &message))
        return Answer(message, pszMsg);
    MovePageRecord record;
    // The record only borrows the vector's storage. That holds because the request is synchronous
    // and ids outlives it; a queued request would need its own copy.
    record.ids = ids.data();
    record.count = static_cast<int32_t>(ids.size());
    record.position = nInsertPosition;
    record.queueId = nDestQueueID;
    SendRipRequest(REQ_MOVE_PAGE, &record);
    return Answer(ReplyText(record.tail), pszMsg);
}

HRESULT CRipQueue::DeleteItems(const VARIANT& aItems, BSTR* pszMsg)
{
    if (!pszMsg)
        return p::E_POINTER;
    if (!p::rpc::caller_has_right(kClassId, p::rpc::kRightControl))
        return p::E_ACCESSDENIED;
    std::vector<uint32_t> ids = ReadItemList(aItems);
    std::string message;
    if (Refused(ids, &message))
        return Answer(message, pszMsg);
    DeletePageRecord record;
    record.ids = ids.data();
    record.count = static_cast<int32_t>(ids.size());
    SendRipRequest(REQ_DELETE_PAGE, &record);
    return Answer(ReplyText(record.tail), pszMsg);
}

HRESULT CRipQueue::RedirectItems(const VARIANT& aItems, BSTR szCommArg, BSTR* pszMsg)
{
    if (!pszMsg)
        return p::E_POINTER;
    if (!p::rpc::caller_has_right(kClassId, p::rpc::kRightControl))
        return p::E_ACCESSDENIED;
    std::vector<uint32_t> ids = ReadItemList(aItems);
    std::string message;
    if (Refused(ids, &message))
        return Answer(message, pszMsg);
    RedirectPageRecord record;
    // This record owns its list, unlike the pointer and count of the move and delete records, so
    // ids must not be used after the move.
    record.ids = std::move(ids);
    // A null BSTR counts as an empty string and becomes an empty destination.
    record.destination = szCommArg ? p::wide_to_ansi(p::bstr_view(szCommArg)) : "";
    // Nobody takes the request: the client is told so rather than given an empty success.
    if (SendRipRequest(REQ_REDIRECT_PAGE, &record) < 0)
        return Answer(LoadShellText(IDS_INTERNAL_ERROR), pszMsg);
    return Answer(ReplyText(record.tail), pszMsg);
}

HRESULT CRipQueue::GetItems(const VARIANT&, VARIANT*) { return p::E_NOTIMPL; }

// Returns one text per id: the id on its own line, the page information, a newline and the reply
// message. With no ids or no main window the client gets an empty array and S_OK.
HRESULT CRipQueue::GetItemInfo(const VARIANT& aItemIDs, VARIANT* pItemInfoList)
{
    if (!pItemInfoList)
        return p::E_POINTER;
    p::VariantInit(pItemInfoList);
    const std::vector<uint32_t> ids = ReadItemList(aItemIDs);
    CVariantArray result;
    if (!ids.empty() && HasMainWindow()) {
        std::vector<char> buffer(kItemInfoSize);
        for (uint32_t id : ids) {
            // The buffer is reused for every id; clearing it keeps the previous page's text out of
            // a shorter answer.
            std::fill(buffer.begin(), buffer.end(), '\0');
            const int n = std::snprintf(buffer.data(), buffer.size(), "%u\n", id);
            PageInfoRecord record;
            record.pageId = id;
            record.text = buffer.data() + n;
            // The id line uses up part of the allowance: for page 42, "42\n" takes 3 characters,
            // so the information starts at offset 3 with 10107 left of 10110.
            record.capacity = kItemInfoFree - n;
            const intptr_t sent = SendRipRequest(REQ_PAGE_INFO, &record);
            // A negative result means the request was not taken, so the tail is filled in here and
            // the client still gets a text for this id.
            if (sent < 0) {
                record.tail.status = static_cast<int32_t>(sent);
                CopyRecordText(record.tail.message, LoadShellText(IDS_INTERNAL_ERROR));
            }
            std::string text(buffer.data(), strnlen(buffer.data(), kItemInfoFree));
            text += '\n';
            text += ReplyText(record.tail);
            result.AddString(text.c_str());
        }
    }
    result.ToVariant(pItemInfoList);
    return p::S_OK;
}

void CRipQueue::UpdateState(const QueueStateEvent& state)
{
    std::string items;
    // A null item pointer is read as an empty list whatever the count says. Pages 7 "a" and 9 "b"
    // become "7\ta\n9\tb\n".
    for (int32_t i = 0; state.items && i < state.count; ++i) {
        const QueuePageEntry& entry = state.items[i];
        items += std::to_string(entry.pageId);
        items += '\t';
        items.append(entry.name, strnlen(entry.name, sizeof entry.name));
        items += '\n';
    }
    {
        // The three properties change under one guard so that they belong to the same report. The
        // guard ends before FireChanges, so sinks are not called while it is held.
        auto guard = LockNotifier();
        m_state.SetLong("StatusCode", state.statusCode);
        m_state.SetString("Status", state.statusText ? state.statusText : "");
        m_state.SetString("ItemList", items.c_str());
    }
    m_state.FireChanges();
}

}  // namespace vq::shell
