// A main frame for the published objects' tests: its window answers on the calling thread
// (the test's own loop) with what the test says and records every request, with copies of
// the ids the page records carried; its listener lists are plain lists.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/remote/remote_services.h"

namespace vq::shell::test {

// Stands in for the main frame: constructing one makes it the current frame, and a shell request
// sent to its window is unpacked by code into one of these records before the test's answer
// function gives the result. Ids and text are copied out of the sender's record, so a test can
// check them after the call has ended. Fields that a request code does not fill keep their zero or
// empty defaults.
struct RecordedRequest {
    uint32_t code = 0;
    std::vector<uint32_t> ids;
    int32_t position = 0;
    int32_t queue = 0;
    int32_t value = 0;
    std::string text;
};

class RecordingFrame final : public RipMainFrame {
public:
    // Answers a request: writes its reply into the record; the handler's result.
    using Answer = std::function<intptr_t(uint32_t code, void* record)>;

    RecordingFrame() { SetRipMainFrame(this); }
    ~RecordingFrame() override
    {
        // Clears the registration only while it is still this frame's. If a second frame was built
        // after this one, it stays registered when this one goes.
        if (GetRipMainFrame() == this)
            SetRipMainFrame(nullptr);
    }

    platform::MessageTarget* GetRequestWindow() override { return withWindow ? &target : nullptr; }
    int AddOutputListener(CRipOutputListener* l) override { return Add(output, l); }
    int RemoveOutputListener(CRipOutputListener* l) override { return Remove(output, l); }
    int AddInterpreterListener(CRipOutputListener* l) override { return Add(interpreter, l); }
    int RemoveInterpreterListener(CRipOutputListener* l) override { return Remove(interpreter, l); }
    bool IsEmbedded() override { return embedded; }

    // The result is -1 until a test sets its own function. Keep it non-empty, since calling an
    // empty std::function throws.
    Answer answer = [](uint32_t, void*) -> intptr_t { return -1; };
    std::vector<RecordedRequest> requests;
    std::vector<CRipOutputListener*> output;
    std::vector<CRipOutputListener*> interpreter;
    bool withWindow = true;
    bool embedded = false;

private:
    static int Add(std::vector<CRipOutputListener*>& list, CRipOutputListener* l)
    {
        list.push_back(l);
        return 1;
    }
    // Takes out every equal entry, while Add keeps duplicates: a listener added twice is gone
    // after one removal. An unknown listener also gives 1.
    static int Remove(std::vector<CRipOutputListener*>& list, CRipOutputListener* l)
    {
        list.erase(std::remove(list.begin(), list.end(), l), list.end());
        return 1;
    }

    intptr_t Handle(platform::Message& message)
    {
        if (message.id != WM_SHELL_REQUEST)
            return 0;
        // The code alone decides which type the pointer is cast to, so a sender must pair them
        // correctly.
        const auto code = static_cast<uint32_t>(message.wparam);
        void* record = reinterpret_cast<void*>(message.lparam);
        RecordedRequest r;
        r.code = code;
        if (code == REQ_MOVE_PAGE) {
            auto* move = static_cast<MovePageRecord*>(record);
            r.ids.assign(move->ids, move->ids + move->count);
            r.position = move->position;
            r.queue = move->queueId;
        } else if (code == REQ_DELETE_PAGE) {
            auto* del = static_cast<DeletePageRecord*>(record);
            r.ids.assign(del->ids, del->ids + del->count);
        } else if (code == REQ_REDIRECT_PAGE) {
            auto* redirect = static_cast<RedirectPageRecord*>(record);
            r.ids = redirect->ids;
            r.text = redirect->destination;
        } else if (code == REQ_PAGE_INFO) {
            r.ids = {static_cast<PageInfoRecord*>(record)->pageId};
            r.value = static_cast<PageInfoRecord*>(record)->capacity;
        } else if (code == REQ_SET_DISABLE_OUTPUT) {
            r.value = static_cast<FlagRecord*>(record)->value;
        }
        // Recorded before the answer runs, so the answer finds its own request last in the list,
        // and what it writes into the sender's record does not change the copy.
        requests.push_back(r);
        return answer(code, record);
    }

    // Must stay declared before the target, which is built on it and has to be destroyed first.
    platform::ThreadMessageLoop loop_;
    platform::MessageTarget target{loop_, [this](platform::Message& m) { return Handle(m); }};
};

}  // namespace vq::shell::test
