// A status-manager client that records every event as one line, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/remote/stat_agent.h"

namespace vq::shell::test {

// Turns each status event into a line of text and appends it to a list under a lock, so events may
// arrive on another thread than the test's. A test calls take to get the lines gathered so far.
class RecordingStatAgent : public StatAgent {
public:
    void QEvtFx(long action, long parameter, DevRec* device) override
    {
        add("Fx " + std::to_string(action) + " " + std::to_string(parameter) + name(device));
    }
    void QEvtFxMsg(long action, long parameter, const std::u16string& message, DevRec* device) override
    {
        add("FxMsg " + std::to_string(action) + " " + std::to_string(parameter) + " '" + narrow(message) + "'" +
            name(device));
    }
    void QEvtJob(const std::u16string& job_name, DevRec* device, const std::u16string& text, unsigned long number,
                 const std::u16string& third_text) override
    {
        add("Job '" + narrow(job_name) + "'" + name(device) + " '" + narrow(text) + "' " + std::to_string(number) +
            " '" + narrow(third_text) + "'");
    }

    std::vector<std::string> take()
    {
        // The list is swapped for an empty one under the lock, so an event lands in this batch or
        // the next, not in both.
        std::lock_guard<std::mutex> held(lock_);
        return std::exchange(events_, {});
    }

    // Cuts each UTF-16 unit down to a char, so only ASCII text is kept as it was.
    static std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

private:
    // Tells only whether a device was given, not which one.
    static std::string name(DevRec* device) { return device ? " @dev" : " @none"; }
    void add(std::string line)
    {
        std::lock_guard<std::mutex> held(lock_);
        events_.push_back(std::move(line));
    }

    std::mutex lock_;
    std::vector<std::string> events_;
};

}  // namespace vq::shell::test
