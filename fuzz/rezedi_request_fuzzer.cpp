// A request as a peer sends it: header checks in both byte orders, unpacking against
// every declared signature, the page-id parser and the command handlers' replies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/netsvc/net_command_server.h"
#include "shell/netsvc/page_id_list.h"
#include "shell/netsvc/rezedi/nlsubs.h"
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
