// A window's message target as other threads reach it: posts and sends that never touch
// a window that is gone. The window's thread attaches its target and detaches it before
// the window goes; from then on messages to it do nothing.
//
// A send from another thread is queued behind the posts before it and waited for; a send
// on the window's own thread runs the handler at once. A send whose window goes before it
// is handled answers nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/message_target.h"

namespace vq::shell {

class GuardedTarget {
public:
    // Window thread. The target's handler must be wrapped by Answering.
    void Attach(platform::MessageTarget* target);
    // Window thread: no message reaches the target after this returns.
    void Detach();
    bool Attached() const;

    // Any thread. False when no target is attached or its loop has ended.
    bool Post(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0,
              std::unique_ptr<platform::MessageRecord> record = nullptr);
    // Any thread. The handler's result, or nothing when no target is attached or the
    // target went before handling it.
    std::optional<intptr_t> Send(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);
    // Any thread: handled at once on the window's thread, posted from any other without
    // waiting, for a caller the window's thread may itself be waiting for.
    void SendOrPost(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);

    // The handler of an attached target: runs `handler` and answers a waiting sender.
    static platform::MessageTarget::Handler Answering(platform::MessageTarget::Handler handler);

private:
    mutable std::mutex lock_;
    platform::MessageTarget* target_ = nullptr;
    std::thread::id owner_;
};

}  // namespace vq::shell
