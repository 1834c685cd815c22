// The plug-in's side of "\\.\PIPE\Pwtch": one request per connection, in the forms the
// plug-in sends, and its decoding of the replies.
#pragma once

#include "platform/pipe.h"
#include "platform/system_error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vq::platewatch::test {

// Connects, writes the request, reads one reply of up to 512 bytes and closes. Nothing
// when the pipe did not answer within the time limit.
inline std::optional<std::vector<uint8_t>> exchange(const std::string& request, uint32_t limit_ms = 60000)
{
    // The server may still be starting: its pipe is looked for until the time limit.
    std::unique_ptr<platform::PipeConnection> pipe;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    uint32_t error = 0;
    while (!(pipe = platform::pipe_connect("\\\\.\\PIPE\\Pwtch", limit_ms, &error))) {
        if (error != platform::ERROR_FILE_NOT_FOUND || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pipe->write(request.data(), static_cast<uint32_t>(request.size())) != platform::ERROR_SUCCESS)
        return std::nullopt;
    std::vector<uint8_t> reply(512);
    uint32_t got = 0;
    if (pipe->read(reply.data(), 512, &got, limit_ms) != platform::ERROR_SUCCESS)
        return std::nullopt;
    reply.resize(got);
    return reply;
}

// The plug-in's requests: "PASS%s\r" with its zero byte, and so on.
inline std::string pass_request(const std::string& command) { return "PASS" + command + "\r" + '\0'; }
inline std::string status_request() { return std::string("STATUS") + '\0'; }
inline std::string progress_request(int percent) { return "PROGRESS" + std::to_string(percent) + "\n" + '\0'; }
inline std::string jobname_request(const std::string& name) { return "JOBNAME" + name + "\n" + '\0'; }
inline std::string getres_request() { return "GETRES\r"; }
inline std::string getmedia_request() { return "GETMEDIA\r"; }

inline uint32_t word_at(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | bytes[at + static_cast<size_t>(i)];
    return v;
}

// The plug-in's STATUS decoding: both layouts.
struct StatusReply {
    int32_t status = -1;
    uint32_t flags = 0;
    std::string text;
};
inline StatusReply decode_status(const std::vector<uint8_t>& bytes)
{
    StatusReply r;
    if (bytes.size() < 4)
        return r;
    const uint32_t first = word_at(bytes, 0);
    auto text_at = [&](size_t at) {
        return bytes.size() > at ? std::string(reinterpret_cast<const char*>(bytes.data() + at),
                                               strnlen(reinterpret_cast<const char*>(bytes.data() + at),
                                                       bytes.size() - at))
                                 : std::string();
    };
    if (bytes.size() >= 8 && (first & 0x40000000u)) {
        r.flags = word_at(bytes, 4);
        r.text = text_at(8);
    } else {
        r.text = text_at(4);
    }
    r.status = static_cast<int32_t>(first & 0x0FFFFFFFu);
    return r;
}

inline std::vector<int> decode_resolutions(const std::vector<uint8_t>& bytes)
{
    std::vector<int> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const int v = bytes[i] | (bytes[i + 1] << 8);
        if (v == 0)
            break;
        out.push_back(v);
    }
    return out;
}

inline std::vector<std::pair<std::string, uint32_t>> decode_media(const std::vector<uint8_t>& bytes)
{
    std::vector<std::pair<std::string, uint32_t>> out;
    size_t at = 0;
    while (at < bytes.size() && bytes[at] != 0) {
        const size_t zero = std::string(bytes.begin() + static_cast<long>(at), bytes.end()).find('\0');
        if (zero == std::string::npos || at + zero + 5 > bytes.size())
            break;
        out.emplace_back(std::string(reinterpret_cast<const char*>(bytes.data() + at), zero),
                         word_at(bytes, at + zero + 1));
        at += zero + 5;
    }
    return out;
}

}  // namespace vq::platewatch::test
