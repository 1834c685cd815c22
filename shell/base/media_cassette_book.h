// CMediaCassetteBook: the cassette bookkeeping of media events. Media used (page ended) and
// cassettes loaded anew are recorded in the configuration database through the session's
// writer lock, taken without waiting so the user-interface thread never blocks; while
// another writer holds it (the device dialog, a server load) the updates wait, in order,
// for the next time the lock is granted.
#pragma once

#include <deque>
#include <string>

#include "harness/plugin_event_dispatch.h"

namespace vq::shell {

class CConfigDBSession;

// The event that records a cassette's remaining length and supply slot anew.
inline constexpr int32_t MEDIA_EVENT_CASSETTE_LOADED = 5;

class CMediaCassetteBook {
public:
    // The session (with a reference of its own while kept); null: none.
    void SetConfigSession(CConfigDBSession* session);
    CConfigDBSession* GetConfigSession() const { return m_pSession; }
    ~CMediaCassetteBook();

    // Keeps the update of a page-ended or cassette-loaded event and records what waits.
    // Without a session nothing is kept.
    void UpdateCassette(const harness::MediaEvent& event);
    // Records the waiting updates when the writer lock is granted now; true when none waits after.
    bool Flush();
    size_t Pending() const { return m_pending.size(); }

private:
    struct Update {
        int32_t event;
        std::string device;
        std::string cassette;
        std::string slot;
        float length;
    };

    CConfigDBSession* m_pSession = nullptr;
    std::deque<Update> m_pending;
};

}  // namespace vq::shell
