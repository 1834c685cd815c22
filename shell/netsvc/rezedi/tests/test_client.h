// A peer of the rezedi protocol for the tests, plain or over TLS: requests built byte by byte, in
// our order or the other one, and replies read with a deadline.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "platform/net/tls.h"
#include "shell/netsvc/rezedi/nlsubs.h"

namespace vq::rezedi::test {

struct Reply {
    RezediReplyHeader header;
    std::string data;
};

inline std::string Request(uint16_t function, RezediSignature signature, const std::string& data,
                           std::initializer_list<int32_t> ints = {}, bool swap = false)
{
    int32_t args[kMaxIntArgs] = {};
    int i = 0;
    for (int32_t v : ints)
        args[i++] = v;
    unsigned char header[kRequestHeaderSize];
    WriteRequestHeader(MakeRequestHeader(function, signature, data.size(), args), header);
    if (swap)
        SwapWords(header, kRequestHeaderWords);
    return std::string(reinterpret_cast<char*>(header), sizeof header) + data;
}

inline std::string AttachData(bool identify = true, bool program = true)
{
    std::string data;
    for (const char* s : {"testhost", "tester", identify ? "(#)rezedi2.8.1.6" : "other", program ? "rezedi_tests" : "",
                          program ? "1.0" : "", ""})
        data += std::string(s) + '\0';
    return data + '\0';
}

class Client {
public:
    // How long a peer may stay silent: long, as a loaded machine can hold a busy server's
    // answer for seconds, and only a server that never answers waits it out.
    static constexpr int kWaitMs = 60000;

    explicit Client(uint16_t port, const std::string& address = "127.0.0.1")
        : socket(platform::net::tcp_connect(address, port, 5000))
    {
    }
    explicit Client(std::unique_ptr<platform::net::TlsChannel> channel) : tls(std::move(channel)) {}

    bool Send(const std::string& bytes)
    {
        return tls ? tls->send_all(bytes.data(), bytes.size(), kWaitMs)
                   : platform::net::send_all(socket, bytes.data(), bytes.size(), kWaitMs);
    }
    // Nothing when the server closed or stayed silent.
    std::optional<Reply> Read(bool swapped = false)
    {
        unsigned char header[kReplyHeaderSize];
        if (!RecvExact(header, sizeof header))
            return std::nullopt;
        if (swapped)
            SwapWords(header, kReplyHeaderWords);
        Reply reply{ReadReplyHeader(header), {}};
        if (reply.header.totalLength < 24 || reply.header.totalLength > kLargestReply)
            return std::nullopt;
        reply.data.resize(size_t(reply.header.totalLength) - kReplyHeaderSize);
        if (!reply.data.empty() && !RecvExact(reply.data.data(), reply.data.size()))
            return std::nullopt;
        return reply;
    }
    std::optional<Reply> Call(const std::string& bytes, bool swapped = false)
    {
        if (!Send(bytes))
            return std::nullopt;
        return Read(swapped);
    }
    // True when the server ends the connection.
    bool Closed()
    {
        char byte;
        ssize_t n = tls ? tls->recv_some(&byte, 1, kWaitMs) : platform::net::recv_some(socket, &byte, 1, kWaitMs);
        // A TLS peer turned away after its handshake may also see the connection reset.
        return n == 0 || (tls && n == -1);
    }
    bool Attach() { auto r = Call(Request(0, 0, AttachData())); return r && r->header.status == 0; }

    platform::net::Socket socket;
    std::unique_ptr<platform::net::TlsChannel> tls;

private:
    bool RecvExact(void* buffer, size_t size)
    {
        return tls ? tls->recv_exact(buffer, size, kWaitMs) : platform::net::recv_exact(socket, buffer, size, kWaitMs);
    }
};

}  // namespace vq::rezedi::test
