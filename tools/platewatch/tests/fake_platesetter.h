// A platesetter on a pseudo-terminal: the monitor opens the slave end by its path, the
// test holds the master. A thread reads what the monitor sends and answers each command
// (ended by a carriage return) with the lines its script gives; the test can also say
// lines of its own at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vq::platewatch::test {

// The lines (without their carriage return) that answer one command.
using DeviceScript = std::function<std::vector<std::string>(const std::string& command)>;

// How a device writes its catalogue answers.
struct AnswerStyle {
    bool quoted = true;       // the medium's name between quotes; none without them
    bool value = true;        // the medium's " E<value>"
    bool two_digits = false;  // the slot written "01"
};

// A device that is READY, holds the given media names (slots 1-16 answer "CM P", the rest
// "CP E") and resolutions, and echoes nothing. Lines it does not know get no answer.
inline DeviceScript catalogue_script(std::vector<std::string> media = {"Plate A", "Plate B"},
                               std::vector<int> resolutions = {2400, 1200}, AnswerStyle style = {})
{
    return [media, resolutions, style](const std::string& command) -> std::vector<std::string> {
        const auto slot = [&](size_t n) {
            std::string text = style.two_digits && n < 10 ? "0" : "";
            return text.append(std::to_string(n));
        };
        if (command == "W")
            return {"W0"};
        if (command.rfind("CM P", 0) == 0) {
            const size_t n = std::stoul(command.substr(4));
            if (n > media.size())
                return {"CM E"};
            std::string line = "CM P";
            line.append(slot(n));
            if (style.quoted)
                line.append(" \"").append(media[n - 1]).append("\"");
            if (style.value)
                line.append(" E").append(std::to_string(n * 10));
            return {line};
        }
        if (command.rfind("CP P", 0) == 0)
            return {"CP E"};
        if (command.rfind("CR R", 0) == 0) {
            const size_t n = std::stoul(command.substr(4));
            if (n > resolutions.size())
                return {"CR E"};
            // The value stands at offset 7 of the reply.
            std::string line = "CR R";
            line.append(slot(n)).append(style.two_digits ? " " : " =").append(std::to_string(resolutions[n - 1]));
            return {line};
        }
        return {};
    };
}

class FakePlatesetter {
public:
    using Script = DeviceScript;

    explicit FakePlatesetter(Script script = catalogue_script()) : script_(std::move(script))
    {
        char name[256] = {};
        int slave = -1;
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        ::close(slave);
        path_ = name;
        reader_ = std::thread([this] { read_loop(); });
    }
    ~FakePlatesetter()
    {
        stop_ = true;
        reader_.join();
        ::close(master_);
    }

    const std::string& path() const { return path_; }

    // A line from the device, with its carriage return.
    void say(const std::string& line) { write_all(line + "\r"); }
    void write_all(const std::string& bytes)
    {
        std::lock_guard lock(write_lock_);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void set_script(Script script)
    {
        std::lock_guard lock(lock_);
        script_ = std::move(script);
    }

    // Everything the monitor sent so far.
    std::string received() const
    {
        std::lock_guard lock(lock_);
        return received_;
    }
    // Waits until the monitor has sent `text` (counted from `from`); false after the deadline.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60),
                  size_t from = 0) const
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, limit, [&] { return received_.find(text, from) != std::string::npos; });
    }
    size_t count(const std::string& text) const
    {
        std::lock_guard lock(lock_);
        size_t n = 0;
        for (size_t at = received_.find(text); at != std::string::npos; at = received_.find(text, at + 1))
            ++n;
        return n;
    }

private:
    void read_loop()
    {
        std::string pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                // No monitor holds the line (it hangs up between opens).
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::vector<std::string> commands;
            {
                std::lock_guard lock(lock_);
                received_.append(buffer, static_cast<size_t>(n));
                pending.append(buffer, static_cast<size_t>(n));
                for (size_t cr; (cr = pending.find('\r')) != std::string::npos; pending.erase(0, cr + 1))
                    commands.push_back(pending.substr(0, cr));
            }
            changed_.notify_all();
            for (const std::string& command : commands) {
                Script script;
                {
                    std::lock_guard lock(lock_);
                    script = script_;
                }
                for (const std::string& line : script ? script(command) : std::vector<std::string>{})
                    say(line);
            }
        }
    }

    int master_ = -1;
    std::string path_;
    Script script_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::mutex write_lock_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace vq::platewatch::test
