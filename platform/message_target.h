// Numbered messages between threads, with the rules of Win32's SendMessage and
// PostMessage that the system's windows and threads rely on:
// - send runs the handler on the thread that owns the target and returns its result;
//   on that thread it calls the handler directly;
// - a thread blocked in send still handles the sends addressed to its own loop, so two
//   threads that send to each other do not deadlock;
// - a send or post to a target whose loop has ended fails at once;
// - post queues the message; the queue owns the message's record until it is handled
//   (or dropped when the loop ends), and releases it exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vq::platform {

inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;

// Base of the records that posted messages carry.
struct MessageRecord {
    virtual ~MessageRecord() = default;
};

template <class T>
struct Record final : MessageRecord {
    template <class... Args>
    explicit Record(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
};

template <class T, class... Args>
std::unique_ptr<MessageRecord> make_record(Args&&... args)
{
    return std::make_unique<Record<T>>(std::forward<Args>(args)...);
}

struct Message {
    uint32_t id = WM_NULL;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
    // Posted messages only. A handler that keeps the record moves it out.
    std::unique_ptr<MessageRecord> record;

    // The record's value when it holds a T, else null.
    template <class T>
    T* record_as() const
    {
        auto* r = dynamic_cast<Record<T>*>(record.get());
        return r ? &r->value : nullptr;
    }
};

struct LoopState;
class MessageTarget;

// The message queue of one thread, its owner: the thread that constructed it.
class MessageLoop {
public:
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;
    virtual ~MessageLoop();

    bool is_owner_thread() const;
    bool ended() const;
    // Any thread: the sends queued and not yet taken by the owner (a sender waits on each).
    size_t pending_sends() const;
    // Ends the loop: waiting sends fail, queued posts are released, later ones refused.
    void end();

    // The loop owned by the calling thread, or null.
    static MessageLoop* current();

protected:
    MessageLoop();
    // Owner thread: handles every waiting send, then at most max_posts posted messages.
    // Returns the number of messages handled.
    size_t dispatch(size_t max_posts);
    // Called with the loop's lock held whenever work arrives, from any thread.
    virtual void wake_locked() {}
    // Calls wake_locked() when messages are still queued.
    void wake_if_pending();

    const std::shared_ptr<LoopState> state_;

    friend class MessageTarget;
};

// A plain-thread loop for headless programs and worker threads.
class ThreadMessageLoop : public MessageLoop {
public:
    ThreadMessageLoop() = default;
    ~ThreadMessageLoop() override;

    // Owner thread: handles messages until quit(), then ends the loop and returns the
    // code given to quit(). Posted messages queued before the quit are handled first.
    int run();
    // Any thread.
    void quit(int exit_code = 0);
    // Owner thread: handles what is queued now without waiting; returns how many.
    size_t pump();
};

// A thread of its own running a ThreadMessageLoop; stopping it quits and joins.
class MessageThread {
public:
    MessageThread();
    ~MessageThread();
    MessageLoop& loop() { return *loop_; }
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ThreadMessageLoop* loop_ = nullptr;
};

// The receiver of messages (a window in the design). Lives on its loop's owner thread
// and must be destroyed there; destroying it drops its queued posts and fails the
// sends still waiting for it.
class MessageTarget {
public:
    using Handler = std::function<intptr_t(Message&)>;

    explicit MessageTarget(MessageLoop& loop, Handler handler = {});
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;
    virtual ~MessageTarget();

    // From any thread. False when the loop has ended (the record is then released).
    bool post(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0,
              std::unique_ptr<MessageRecord> record = nullptr);
    // From any thread. The handler's result, or nothing when the loop has ended or
    // ends before the handler runs.
    std::optional<intptr_t> send(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);

protected:
    virtual intptr_t handle_message(Message& message);

private:
    friend struct LoopState;
    friend class MessageLoop;

    std::shared_ptr<LoopState> loop_;
    Handler handler_;
};

}  // namespace vq::platform
