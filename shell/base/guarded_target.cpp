/*
 * Guards a window's target pointer with a mutex and remembers the thread that attached it, which
 * decides whether a send runs directly or is queued. A queued send carries a Reply that shares a
 * ReplyState with the waiting sender. The handler made by Answering fills it in, or the Reply's
 * destructor does so when the message is dropped.
 */
#include "shell/base/guarded_target.h"

#include <condition_variable>

namespace vq::shell {

namespace {

// Held by shared_ptr on both sides, so it outlives whichever of the sender and the message ends
// first. `done` with an empty `result` means that the message was dropped.
struct ReplyState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<intptr_t> result;
};

// Travels with a send queued for another thread; released unanswered, it tells the
// sender that the message was dropped.
struct Reply {
    explicit Reply(std::shared_ptr<ReplyState> s) : state(std::move(s)) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { Finish(std::nullopt); }

    void Finish(std::optional<intptr_t> result)
    {
        std::lock_guard lock(state->mutex);
        // The first answer wins, so the destructor's empty one cannot replace a result already
        // given.
        if (state->done)
            return;
        state->done = true;
        state->result = result;
        state->cv.notify_all();
    }

    std::shared_ptr<ReplyState> state;
};

}  // namespace

void GuardedTarget::Attach(platform::MessageTarget* target)
{
    std::lock_guard lock(lock_);
    target_ = target;
    // Must run on the window's own thread, because this identity later lets a send call the
    // handler directly.
    owner_ = std::this_thread::get_id();
}

void GuardedTarget::Detach()
{
    std::lock_guard lock(lock_);
    target_ = nullptr;
}

bool GuardedTarget::Attached() const
{
    std::lock_guard lock(lock_);
    return target_ != nullptr;
}

bool GuardedTarget::Post(uint32_t id, uintptr_t wparam, intptr_t lparam,
                         std::unique_ptr<platform::MessageRecord> record)
{
    // Held during the post, so Detach cannot finish while the target is in use.
    std::lock_guard lock(lock_);
    return target_ && target_->post(id, wparam, lparam, std::move(record));
}

std::optional<intptr_t> GuardedTarget::Send(uint32_t id, uintptr_t wparam, intptr_t lparam)
{
    std::unique_lock lock(lock_);
    platform::MessageTarget* target = target_;
    if (!target)
        return std::nullopt;
    if (owner_ == std::this_thread::get_id()) {
        // Only this thread detaches the target, so it stays while its handler runs.
        lock.unlock();
        return target->send(id, wparam, lparam);
    }
    // If the post fails, no one will handle the message, so the sender returns at once without
    // waiting.
    auto state = std::make_shared<ReplyState>();
    if (!target->post(id, wparam, lparam, platform::make_record<Reply>(state)))
        return std::nullopt;
    // Wait outside the lock: the window's thread may detach meanwhile, which drops the
    // message and so answers this wait.
    lock.unlock();
    std::unique_lock wait(state->mutex);
    // Testing `done` covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    state->cv.wait(wait, [&] { return state->done; });
    return state->result;
}

void GuardedTarget::SendOrPost(uint32_t id, uintptr_t wparam, intptr_t lparam)
{
    std::unique_lock lock(lock_);
    platform::MessageTarget* target = target_;
    if (!target)
        return;
    if (owner_ == std::this_thread::get_id()) {
        // The mutex is not recursive: a handler that posts or detaches through this object would
        // deadlock if it were still held.
        lock.unlock();
        target->send(id, wparam, lparam);
        return;
    }
    target->post(id, wparam, lparam);
}

platform::MessageTarget::Handler GuardedTarget::Answering(platform::MessageTarget::Handler handler)
{
    // An empty handler answers 0. A message without a Reply, such as a plain post, just returns
    // its result. Without this wrapper, a queued send would be handled and yet come back as
    // dropped.
    return [handler = std::move(handler)](platform::Message& message) -> intptr_t {
        const intptr_t result = handler ? handler(message) : 0;
        if (auto* reply = message.record_as<Reply>())
            reply->Finish(result);
        return result;
    };
}

}  // namespace vq::shell
