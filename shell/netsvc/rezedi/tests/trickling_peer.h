// A rezedi peer gone wrong for the tests: it answers every connection with a reply it
// trickles a byte at a time, far slower than any deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "shell/netsvc/rezedi/nlsubs.h"

namespace vq::rezedi::test {

class TricklingPeer {
public:
    TricklingPeer() : listener_(platform::net::tcp_listen("127.0.0.1", 0, 8))
    {
        port = platform::net::local_endpoint(listener_).port;
        accept_ = std::thread([this] {
            while (!stop_.load()) {
                platform::net::Socket peer = platform::net::tcp_accept(listener_, 100);
                if (peer)
                    served_.emplace_back([this, peer = std::move(peer)] { Trickle(peer); });
            }
        });
    }
    ~TricklingPeer()
    {
        stop_ = true;
        accept_.join();
        for (auto& t : served_)
            t.join();
    }

    uint16_t port = 0;
    std::atomic<int> started{0};   // connections it began to trickle to
    std::atomic<int> cut{0};       // ...that the other end closed before the reply was whole
    std::atomic<int> finished{0};  // ...whose reply went out whole

private:
    void Trickle(const platform::net::Socket& peer)
    {
        unsigned char header[kReplyHeaderSize];
        WriteReplyHeader(MakeReplyHeader(0, 0, 1000), header);
        std::string reply(reinterpret_cast<char*>(header), sizeof header);
        reply += std::string(1000, 'x');
        ++started;
        for (char byte : reply) {
            if (stop_.load())
                return;
            if (::send(peer.fd(), &byte, 1, MSG_NOSIGNAL) != 1) {
                ++cut;
                return;
            }
            // The pace of the trickle; the other end's reads are what is tested.
            pollfd p{peer.fd(), POLLRDHUP, 0};
            if (::poll(&p, 1, 200) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                ++cut;
                return;
            }
        }
        ++finished;
    }

    platform::net::Socket listener_;
    std::atomic<bool> stop_{false};
    std::thread accept_;
    std::vector<std::thread> served_;
};

}  // namespace vq::rezedi::test
