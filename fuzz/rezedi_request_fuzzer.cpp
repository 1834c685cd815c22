// A request as a peer sends it: header checks in both byte orders, the request read in
// pieces cut anywhere, unpacking against every declared signature, the page-id parser and
// the command handlers' replies, and the `objects` arguments: the request word, the
// database name looked up and the lists of a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shell/netsvc/net_command_server.h"
#include "shell/netsvc/page_id_list.h"
#include "shell/netsvc/rezedi/nlsubs.h"
#include "shell/netsvc/rezedi/object_services.h"
#include "shell/netsvc/rezedi/zqn_server.h"

using namespace vq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < rezedi::kRequestHeaderSize)
        return 0;
    unsigned char header[rezedi::kRequestHeaderSize];
    std::memcpy(header, data, sizeof header);
    if (rezedi::CheckRequestHeader(header) == rezedi::HeaderOrder::Invalid)
        return 0;
    auto request = rezedi::ReadRequestHeader(header);
    // The packet as the server holds it: the header as checked, the rest as it came, two
    // NULs after; a peer that sent less leaves zeros.
    const size_t total = static_cast<size_t>(request.totalLength);
    std::vector<unsigned char> packet(total + 2, 0);
    std::memcpy(packet.data(), header, sizeof header);
    std::memcpy(packet.data() + sizeof header, data + sizeof header, std::min(size, total) - sizeof header);

    // The same bytes as the server reads them, in pieces of 1 to 97 bytes: whole once all
    // came, and then the packet above.
    rezedi::RequestInput input;
    auto state = rezedi::RequestInput::State::More;
    uint32_t split = 0x9E3779B9u ^ static_cast<uint32_t>(size);
    for (size_t at = 0; at < size && state == rezedi::RequestInput::State::More;) {
        split ^= split << 13;
        split ^= split >> 17;
        split ^= split << 5;
        auto room = input.room();
        size_t n = std::min({room.size(), size - at, static_cast<size_t>(1 + split % 97)});
        std::memcpy(room.data(), data + at, n);
        at += n;
        state = input.received(n);
    }
    if (state == rezedi::RequestInput::State::Invalid || (state == rezedi::RequestInput::State::Done) != (size >= total))
        __builtin_trap();
    if (state == rezedi::RequestInput::State::Done &&
        (input.total() != total || std::memcmp(input.packet(), packet.data(), total + 2) != 0))
        __builtin_trap();

    std::vector<rezedi::RezediSignature> signatures = {
        rezedi::MakeSignature(0, 6, 0, 0, 0, 0, 0), rezedi::MakeSignature(0, 1, 0, 0, 0, 0, 0),
        rezedi::MakeSignature(3, 1, 1, 0, 0, 0, 0), rezedi::MakeSignature(4, 6, 1, 0, 0, 0, 0),
        rezedi::MakeSignature(7, 7, 3, 1, 1, 1, 1), request.signature()};
    for (const auto& row : shell::kNetCommandTable)
        signatures.push_back(rezedi::MakeSignature(row.ints, row.strings, 0, 0, 0, 0, 0));

    std::vector<char> reply(shell::kReplyBufferSize + 1);
    size_t sink = 0;
    for (auto signature : signatures) {
        rezedi::UnpackedArgs args;
        rezedi::UnpackRequest(packet.data(), total, request, signature, args);
        for (const char* s : args.strings)
            if (s)
                sink += std::strlen(s);
        for (int32_t i = 0; i < args.bstringLength; ++i)
            sink += args.bstring[i];
        sink += shell::ParsePageIds(args.strings[0], args.args[0], args.args[1] & 1).size();
    }
    {
        rezedi::UnpackedArgs args;
        rezedi::UnpackRequest(packet.data(), total, request, rezedi::MakeSignature(4, 6, 1, 0, 0, 0, 0), args);
        auto word = rezedi::UnpackObjectRequest(args.args[0]);
        if (word.opcode > 0xFF || word.database > 0xFF || word.object > 0xFFFF || word.object < 0)
            __builtin_trap();
        if (args.strings[0] && rezedi::CZQNObjectFactory::Find(args.strings[0]))
            __builtin_trap();  // nothing is offered here
        std::vector<std::string> first, second;
        rezedi::ParseLists(args.strings[3] ? args.strings[3] : "", first, second);
        if (!first.empty() && !second.empty())
            __builtin_trap();
        std::vector<std::optional<std::string>> fields;
        for (const char* s : args.strings)
            fields.push_back(s ? std::optional<std::string>(s) : std::nullopt);
        const std::string joined = rezedi::JoinFields(fields);
        size_t bound = 5;
        for (const char* s : args.strings)
            bound += s ? 2 * std::strlen(s) + 1 : 1;
        if (joined.size() > bound)
            __builtin_trap();
        sink += rezedi::FormatLists(first, second.empty() ? nullptr : &second).size();
    }
    // Each handler on the unpacked arguments, with no shell to ask.
    for (const auto& row : shell::kNetCommandTable) {
        rezedi::RezediRequestContext ctx;
        rezedi::UnpackedArgs args;
        rezedi::UnpackRequest(packet.data(), total, request, rezedi::MakeSignature(row.ints, row.strings, 0, 0, 0, 0, 0),
                              args);
        std::memcpy(ctx.args, args.args, sizeof ctx.args);
        std::memcpy(ctx.strings, args.strings, sizeof ctx.strings);
        ctx.replyBuffer = reply.data();
        ctx.replyBufferSize = shell::kReplyBufferSize;
        ctx.access = rezedi::kAccessControl;
        row.handler(&ctx);
        if (ctx.ReplyString && ctx.replyLength > shell::kReplyBufferSize)
            __builtin_trap();
    }
    return sink == 0xFFFFFFFF ? 1 : 0;
}
