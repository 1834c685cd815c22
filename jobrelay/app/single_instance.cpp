/*
 * Settles which process is the first by a non-blocking flock on a file, and lets later ones reach
 * it over a local socket in the same folder. A process calls acquire first; the one that gets true
 * goes on to listen, and one that gets false can call ask_first_to_raise. The open descriptor is
 * the lock, so the object must live as long as the process is to count as the first.
 */
#include "jobrelay/app/single_instance.h"

#include <QLocalSocket>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/runtime_dir.h"

namespace vq::jobrelay {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";

}  // namespace

SingleInstance::SingleInstance() : folder_(platform::runtime_subdir("jobrelay")) {}

SingleInstance::~SingleInstance()
{
    // The server closes before the lock is let go, so its socket is gone before another process
    // can take the lock and listen on the same path.
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lock_fd_ >= 0)
        ::close(lock_fd_);  // the lock goes with the descriptor
}

bool SingleInstance::acquire()
{
    if (folder_.empty())
        return true;  // no private folder: nothing to coordinate through
    lock_fd_ = ::open((folder_ / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0)
        return true;
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(lock_fd_);
    lock_fd_ = -1;
    return false;
}

void SingleInstance::ask_first_to_raise() const
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString((folder_ / kSocketName).string()));
    if (!socket.waitForConnected(2000))
        return;  // still starting, or ending: nothing to raise
    socket.write("raise\n");
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
}

bool SingleInstance::listen(std::function<void()> raise)
{
    if (folder_.empty())
        return false;
    const QString path = QString::fromStdString((folder_ / kSocketName).string());
    // Call this after acquire: the removal does not check whether a live instance still serves the
    // path.
    QLocalServer::removeServer(path);  // a socket left by an instance that died
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, raise] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            // The connection itself is the request; the bytes sent are not read.
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            raise();
        }
    });
    return server_->listen(path);
}

}  // namespace vq::jobrelay
