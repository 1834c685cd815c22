// A stand-in for the status viewer: a message target on a thread of its own that keeps
// every message the comms thread posts.
#pragma once

#include "platform/message_target.h"
#include "tools/platewatch/viewer_messages.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vq::platewatch::test {

struct ViewerMessage {
    uint32_t id;
    uintptr_t wparam;
    intptr_t lparam;
    std::string text;
};

class ViewerLog {
public:
    ViewerLog()
    {
        target_ = std::make_unique<platform::MessageTarget>(thread_.loop(), [this](platform::Message& m) {
            const std::string* text = m.record_as<std::string>();
            {
                std::lock_guard lock(lock_);
                messages_.push_back({m.id, m.wparam, m.lparam, text ? *text : std::string()});
            }
            changed_.notify_all();
            return intptr_t{0};
        });
    }
    ~ViewerLog()
    {
        // Once the loop has ended nothing runs on its thread: the target may go from here.
        thread_.stop();
        target_.reset();
    }

    platform::MessageTarget* target() { return target_.get(); }

    std::vector<ViewerMessage> messages() const
    {
        std::lock_guard lock(lock_);
        return messages_;
    }
    // Waits for a message that `match` accepts.
    bool wait_for(const std::function<bool(const ViewerMessage&)>& match,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, limit, [&] {
            for (const ViewerMessage& m : messages_)
                if (match(m))
                    return true;
            return false;
        });
    }
    bool wait_for_text(uint32_t id, const std::string& text) const
    {
        return wait_for([&](const ViewerMessage& m) { return m.id == id && m.text == text; });
    }
    bool wait_for_value(uint32_t id, uintptr_t wparam) const
    {
        return wait_for([&](const ViewerMessage& m) { return m.id == id && m.wparam == wparam; });
    }

private:
    platform::MessageThread thread_;
    std::unique_ptr<platform::MessageTarget> target_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<ViewerMessage> messages_;
};

}  // namespace vq::platewatch::test
