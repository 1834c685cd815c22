// One broker per user and host: the first start holds a lock file; a later start asks it,
// over a local socket beside the lock, to bring its window to the front, and ends.
#pragma once

#include <QLocalServer>
#include <filesystem>
#include <functional>
#include <memory>

namespace vq::jobrelay {

class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process holds the lock.
    bool acquire();
    // The running instance is asked to raise its window (needs a Qt application).
    void ask_first_to_raise() const;
    // First instance: `raise` runs on the main thread for each later start.
    bool listen(std::function<void()> raise);

private:
    std::filesystem::path folder_;
    int lock_fd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace vq::jobrelay
