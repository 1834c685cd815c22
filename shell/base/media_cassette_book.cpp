/*
 * Queues media events until the configuration database can be written, then records them oldest
 * first. UpdateCassette adds an event and at once calls Flush; what a refused lock leaves behind
 * waits for the next such event or an outside call to Flush.
 */
#include "shell/base/media_cassette_book.h"

#include <cstring>

#include "shell/base/config_db_session.h"

namespace vq::shell {

namespace {

// Stops at size, so a name that fills its field without a closing zero is still read within
// bounds.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

CMediaCassetteBook::~CMediaCassetteBook() { SetConfigSession(nullptr); }

void CMediaCassetteBook::SetConfigSession(CConfigDBSession* session)
{
    // AddRef precedes Release so that setting the same session again cannot drop its last
    // reference in between.
    if (session)
        session->AddRef();
    if (m_pSession)
        m_pSession->Release();
    m_pSession = session;
}

void CMediaCassetteBook::UpdateCassette(const harness::MediaEvent& event)
{
    if (!m_pSession)
        return;
    if (event.event != harness::MEDIA_EVENT_PAGE_ENDED && event.event != MEDIA_EVENT_CASSETTE_LOADED)
        return;
    m_pending.push_back({event.event, field(event.deviceName, sizeof event.deviceName),
                         field(event.cassetteName, sizeof event.cassetteName),
                         field(event.slotName, sizeof event.slotName), event.mediaUsed});
    Flush();
}

bool CMediaCassetteBook::Flush()
{
    if (m_pending.empty() || !m_pSession)
        return m_pending.empty();
    CShellConfigDB* database = nullptr;
    if (m_pSession->Lock(&database, true, 0) < 0 || !database)
        return false;
    bool recorded = false;
    while (!m_pending.empty()) {
        const Update& u = m_pending.front();
        // An update for a device or cassette the database does not know is dropped.
        if (u.event == MEDIA_EVENT_CASSETTE_LOADED)
            recorded |= database->LoadMediaCassette(u.device.c_str(), u.cassette.c_str(), u.slot.c_str(), u.length) != 0;
        else
            recorded |= database->UpdateMediaCassette(u.device.c_str(), u.cassette.c_str(), u.length) != 0;
        m_pending.pop_front();
    }
    // recorded is true when at least one update was accepted.
    m_pSession->Unlock(database, recorded);
    return true;
}

}  // namespace vq::shell
