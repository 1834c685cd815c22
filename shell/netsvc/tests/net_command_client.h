// The shell's network command service as a peer on this host reaches it, for tests that
// run the real shell: each gives the shell a free port of its own ("Sheetlink Port"), so
// test runs side by side never meet on one port.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "platform/tests/free_port.h"
#include "platform/tests/test_support.h"
#include "shell/netsvc/net_command_server.h"
#include "shell/netsvc/rezedi/tests/test_client.h"

namespace vq::shell::test {

class NetService {
public:
    // Attaches once the shell listens on `port`; false when it did not within `ms`.
    bool Connect(uint16_t port, int ms = 30000)
    {
        return platform::test::wait_until(
            [this, port] {
                client.emplace(port);
                return client->Attach();
            },
            std::chrono::milliseconds(ms));
    }

    // A service by name with its integer arguments and its string (page ids, say): the
    // reply's text.
    std::optional<std::string> Call(const char* name, std::initializer_list<int32_t> ints = {},
                                    const std::string& text = {})
    {
        for (int i = 0; i < kNetCommandServices; ++i) {
            const NetCommandService& row = kNetCommandTable[i];
            if (std::strcmp(row.name, name) != 0)
                continue;
            const auto signature = rezedi::MakeSignature(row.ints, row.strings, 0, 0, 0, 0, 0);
            auto reply = client->Call(
                rezedi::test::Request(static_cast<uint16_t>(rezedi::kFirstUserFunction + i), signature,
                                      text.empty() ? std::string() : text + '\0', ints));
            if (!reply)
                return std::nullopt;
            return reply->data;
        }
        return std::nullopt;
    }

    // The frame's imaging status (second line of "imagingstatus"): 0x20010 while the abort
    // alarm waits for the operator, 0x2000D when idle.
    long ImagingStatus()
    {
        const std::optional<std::string> text = Call("imagingstatus");
        const size_t line = text ? text->find('\n') : std::string::npos;
        return line == std::string::npos ? -1 : std::stol(text->substr(line + 1));
    }

    // The output monitor's output-disabled flag; -1 without an answer.
    int OutputDisabled()
    {
        const std::optional<std::string> text = Call("getdisableoutput");
        return text && !text->empty() ? std::stoi(*text) : -1;
    }

    std::optional<rezedi::test::Client> client;
};

using platform::test::free_port;

// Whether `pid` holds the listening socket on `port`: another program on this host may take
// a free port before the shell does, and a client on it would talk to that program.
inline bool ListensOn(pid_t pid, uint16_t port)
{
    namespace fs = std::filesystem;
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && std::find(inodes.begin(), inodes.end(), target.string()) != inodes.end())
            return true;
    }
    return false;
}

}  // namespace vq::shell::test
