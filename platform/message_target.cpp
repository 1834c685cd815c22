#include "platform/message_target.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vq::platform {

namespace {

enum class SendState { waiting, done, failed };

}  // namespace

struct PendingSend {
    LoopState* sender;  // whose mutex guards state and result, whose cv the sender waits on
    MessageTarget* target;
    Message message;
    SendState state = SendState::waiting;
    intptr_t result = 0;
};

struct Posted {
    MessageTarget* target;
    Message message;
};

// Shared by a loop and its targets, so a target that outlives its loop only sees
// "ended". Threads without a loop get a private one while they wait in send.
struct LoopState {
    std::mutex mutex;
    std::condition_variable cv;  // the owner waits here, in run() or blocked in send()
    std::deque<PendingSend*> sends;
    std::deque<Posted> posts;
    std::thread::id owner = std::this_thread::get_id();
    MessageLoop* loop = nullptr;  // null once ended
    bool ended = false;
    bool quit = false;
    int exit_code = 0;

    static void complete(PendingSend* send, SendState state, intptr_t result)
    {
        std::lock_guard guard(send->sender->mutex);
        send->state = state;
        send->result = result;
        send->sender->cv.notify_all();
    }

    // Runs one waiting send on the owner thread.
    static void serve(PendingSend* send)
    {
        intptr_t result = send->target->handle_message(send->message);
        complete(send, SendState::done, result);
    }
};

namespace {

thread_local MessageLoop* t_current_loop = nullptr;

}  // namespace

MessageLoop::MessageLoop() : state_(std::make_shared<LoopState>())
{
    assert(t_current_loop == nullptr && "a thread owns at most one message loop");
    state_->loop = this;
    t_current_loop = this;
}

MessageLoop::~MessageLoop()
{
    end();
    if (t_current_loop == this)
        t_current_loop = nullptr;
}

MessageLoop* MessageLoop::current()
{
    return t_current_loop;
}

bool MessageLoop::is_owner_thread() const
{
    return state_->owner == std::this_thread::get_id();
}

bool MessageLoop::ended() const
{
    std::lock_guard guard(state_->mutex);
    return state_->ended;
}

size_t MessageLoop::pending_sends() const
{
    std::lock_guard guard(state_->mutex);
    return state_->sends.size();
}

void MessageLoop::end()
{
    std::deque<PendingSend*> sends;
    std::deque<Posted> posts;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->ended)
            return;
        state_->ended = true;
        state_->loop = nullptr;
        sends.swap(state_->sends);
        posts.swap(state_->posts);
    }
    for (PendingSend* s : sends)
        LoopState::complete(s, SendState::failed, 0);
    // Records are released here, outside the lock: their destructors may post.
}

size_t MessageLoop::dispatch(size_t max_posts)
{
    assert(is_owner_thread());
    size_t handled = 0;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (!state_->sends.empty()) {
            PendingSend* s = state_->sends.front();
            state_->sends.pop_front();
            lock.unlock();
            LoopState::serve(s);
            ++handled;
            lock.lock();
            continue;
        }
        if (max_posts == 0 || state_->posts.empty())
            return handled;
        Posted p = std::move(state_->posts.front());
        state_->posts.pop_front();
        lock.unlock();
        p.target->handle_message(p.message);
        p.message.record.reset();
        --max_posts;
        ++handled;
        lock.lock();
    }
}

void MessageLoop::wake_if_pending()
{
    std::lock_guard guard(state_->mutex);
    if (!state_->ended && (!state_->sends.empty() || !state_->posts.empty()))
        wake_locked();
}

ThreadMessageLoop::~ThreadMessageLoop()
{
    end();
}

int ThreadMessageLoop::run()
{
    assert(is_owner_thread());
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (!state_->sends.empty() || !state_->posts.empty()) {
            lock.unlock();
            dispatch(1);
            lock.lock();
            continue;
        }
        if (state_->quit || state_->ended)
            break;
        state_->cv.wait(lock);
    }
    const int code = state_->exit_code;
    lock.unlock();
    end();
    return code;
}

void ThreadMessageLoop::quit(int exit_code)
{
    std::lock_guard guard(state_->mutex);
    state_->quit = true;
    state_->exit_code = exit_code;
    state_->cv.notify_all();
}

size_t ThreadMessageLoop::pump()
{
    size_t queued;
    {
        std::lock_guard guard(state_->mutex);
        queued = state_->posts.size();
    }
    // Only what was queued before the call, so a handler that posts again cannot
    // keep pump() from returning.
    return dispatch(queued);
}

struct MessageThread::Impl {
    std::thread thread;
};

MessageThread::MessageThread() : impl_(std::make_unique<Impl>())
{
    std::promise<ThreadMessageLoop*> started;
    auto ready = started.get_future();
    impl_->thread = std::thread([&started] {
        ThreadMessageLoop loop;
        started.set_value(&loop);
        loop.run();
    });
    loop_ = ready.get();
}

MessageThread::~MessageThread()
{
    stop();
}

void MessageThread::stop()
{
    if (!impl_->thread.joinable())
        return;
    loop_->quit();
    impl_->thread.join();
}

MessageTarget::MessageTarget(MessageLoop& loop, Handler handler)
    : loop_(loop.state_), handler_(std::move(handler))
{
}

MessageTarget::~MessageTarget()
{
    std::vector<PendingSend*> failed;
    std::vector<Posted> dropped;
    {
        std::lock_guard guard(loop_->mutex);
        for (auto it = loop_->sends.begin(); it != loop_->sends.end();) {
            if ((*it)->target == this) {
                failed.push_back(*it);
                it = loop_->sends.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = loop_->posts.begin(); it != loop_->posts.end();) {
            if (it->target == this) {
                dropped.push_back(std::move(*it));
                it = loop_->posts.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (PendingSend* s : failed)
        LoopState::complete(s, SendState::failed, 0);
}

intptr_t MessageTarget::handle_message(Message& message)
{
    return handler_ ? handler_(message) : 0;
}

bool MessageTarget::post(uint32_t id, uintptr_t wparam, intptr_t lparam, std::unique_ptr<MessageRecord> record)
{
    std::lock_guard guard(loop_->mutex);
    if (loop_->ended)
        return false;  // the record is released by the caller's unique_ptr going out of scope
    loop_->posts.push_back(Posted{this, Message{id, wparam, lparam, std::move(record)}});
    loop_->cv.notify_all();
    loop_->loop->wake_locked();
    return true;
}

std::optional<intptr_t> MessageTarget::send(uint32_t id, uintptr_t wparam, intptr_t lparam)
{
    if (loop_->owner == std::this_thread::get_id()) {
        {
            std::lock_guard guard(loop_->mutex);
            if (loop_->ended)
                return std::nullopt;
        }
        Message message{id, wparam, lparam, nullptr};
        return handle_message(message);
    }

    // A thread without a loop of its own waits on a private state that never receives.
    MessageLoop* own = MessageLoop::current();
    LoopState private_state;
    LoopState* sender = own ? own->state_.get() : &private_state;

    PendingSend request{sender, this, Message{id, wparam, lparam, nullptr}};
    {
        std::lock_guard guard(loop_->mutex);
        if (loop_->ended)
            return std::nullopt;
        loop_->sends.push_back(&request);
        loop_->cv.notify_all();
        loop_->loop->wake_locked();
    }

    std::unique_lock lock(sender->mutex);
    while (request.state == SendState::waiting) {
        if (!sender->sends.empty()) {
            PendingSend* incoming = sender->sends.front();
            sender->sends.pop_front();
            lock.unlock();
            LoopState::serve(incoming);
            lock.lock();
            continue;
        }
        sender->cv.wait(lock);
    }
    if (request.state == SendState::failed)
        return std::nullopt;
    return request.result;
}

}  // namespace vq::platform
