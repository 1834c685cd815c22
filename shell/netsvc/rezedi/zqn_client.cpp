/*
 * Calls functions on a remote server over TCP and unpacks the answers. Connect resolves a host and
 * port and performs the attach exchange, which also settles the protocol level that decides
 * whether signatures shape later requests. Execute turns the argument slots into one packet, sends
 * it, reads the answer through ReceiveReply and leaves it in the reply fields, from which
 * ReplyLines and wrappers such as Services build their results. A flag refuses overlapping Execute
 * calls, and the last error has its own lock. A failed send or receive closes the socket, and the
 * next Execute reconnects to the last server unless the client was built with kNoReconnect.
 */
#include "shell/netsvc/rezedi/zqn_client.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/paths.h"
#include "shell/netsvc/rezedi/rezedi_file.h"

namespace vq::rezedi {

namespace net = vq::platform::net;

namespace {

// A server that takes longer than this to answer is taken for gone.
inline constexpr int kReplyWaitMs = 30000;
inline constexpr int kConnectWaitMs = 5000;
// Counts empty reads in a row while the reply header is awaited; one byte received starts the
// count again.
inline constexpr int kEmptyReadsTolerated = 10;
inline constexpr size_t kUserNameLength = 29;
inline constexpr size_t kAttachDataLimit = 2048;

const char* const kReceiveText = "socket error in recieving reply";
const char* const kLengthText = "unreasonable reply packet length";
const char* const kMemoryText = "no memory available for reply buffer";

std::string LocalHostName()
{
    // The zero fill and the length of one less than the array keep the name terminated even if
    // gethostname cuts it short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::string UserName()
{
    passwd entry{};
    passwd* found = nullptr;
    char text[1024];
    // The entry's strings live in the local text array, so the name is copied out before
    // returning. An entry too large for that array makes the lookup fail and yields "(unknown)".
    if (::getpwuid_r(::geteuid(), &entry, text, sizeof text, &found) != 0 || !found || !found->pw_name[0])
        return "(unknown)";
    return std::string(found->pw_name).substr(0, kUserNameLength);
}

// The first address the host name (or dotted address) stands for, as text.
std::optional<std::string> ResolveHost(const std::string& host)
{
    addrinfo hints{};
    // Either IPv4 or IPv6 will do; whichever address the resolver lists first is the one used.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    char text[NI_MAXHOST] = {};
    int rc = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    if (rc != 0)
        return std::nullopt;
    return std::string(text);
}

bool Empty(const char* text) { return !text || !*text; }

}  // namespace

std::filesystem::path ServersFilePath() { return platform::data_root() / "drivers" / "etc" / "servers"; }

// Owns the FILE it was built with, so the handle passed to the constructor must not be closed
// elsewhere.
ServersFile::~ServersFile()
{
    if (file_)
        std::fclose(file_);
}

std::unique_ptr<ServersFile> ServersFile::Open(const std::filesystem::path& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return nullptr;
    return std::make_unique<ServersFile>(file);
}

// Fills line from the next entry and returns false at the end of the file. Missing words become
// empty strings or port 0: "alpha 7000" gives host "alpha", service "7000" and port 0, since a
// port counts only as the third word. A line of nothing but spaces still returns true, with an
// empty host, which callers have to skip.
bool ServersFile::Next(ServersLine& line)
{
    char text[200];
    while (file_ && std::fgets(text, sizeof text, file_)) {
        if (text[0] == '\n' || text[0] == '#')
            continue;
        // Each array is as large as the whole line buffer, and the 199 in the format leaves room
        // for the terminator, so no word can overrun.
        char host[200] = {}, service[200] = {}, port[200] = {};
        int words = std::sscanf(text, "%199s %199s %199s", host, service, port);
        line.host = words >= 1 ? host : "";
        line.service = words >= 2 ? service : "";
        line.port = words >= 3 ? static_cast<int32_t>(std::strtol(port, nullptr, 10)) : 0;
        return true;
    }
    return false;
}

void ServersFile::Rewind()
{
    if (file_)
        std::rewind(file_);
}

// Returns 0 for an empty or unknown name, which Connect then rejects in its port range check.
int32_t ServicePort(const char* service)
{
    if (Empty(service))
        return 0;
    servent entry{};
    servent* found = nullptr;
    char text[1024];
    if (::getservbyname_r(service, "tcp", &entry, text, sizeof text, &found) != 0 || !found)
        return 0;
    // s_port is in network byte order: on a little-endian machine port 7000 (0x1B58) reads as
    // 0x581B until it is swapped.
    return ntohs(static_cast<uint16_t>(found->s_port));
}

// Reads the fixed header first, then as many data bytes as its total announces. With a buffer,
// data goes there and must fit; with a null buffer, it goes into reply.owned. The receive callback
// may deliver fewer bytes than asked, and must set errno when it returns a negative count. After
// an error, unread bytes may remain on the stream, so the connection can't be used for another
// reply.
RezediReplyRead ReceiveReply(const RezediReceive& receive, char* buffer, int32_t bufferSize)
{
    RezediReplyRead reply;
    // Wipes whatever was already decoded, so a failed read shows status -1 and no data even when
    // the header arrived intact.
    auto fail = [&reply](int32_t code, const char* text, int socketError) {
        reply.error = code;
        reply.errorText = text;
        reply.socketError = socketError;
        reply.status = -1;
        reply.value = 0;
        reply.length = 0;
        reply.owned.clear();
        return reply;
    };
    unsigned char header[kReplyHeaderSize];
    size_t got = 0;
    for (int empty = 0; got < sizeof header && empty < kEmptyReadsTolerated;) {
        errno = 0;
        ssize_t n = receive(header + got, sizeof header - got);
        if (n < 0)
            return fail(kErrReceiveHeader, kReceiveText, errno);
        if (n == 0) {
            ++empty;
            continue;
        }
        empty = 0;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof header)
        return fail(kErrReceiveHeader, kReceiveText, 0);
    const RezediReplyHeader read = ReadReplyHeader(header);
    reply.status = read.status;
    reply.value = read.value;
    reply.total = read.totalLength;
    // The total includes the header itself, so a total no larger than the header means a reply
    // without data. Status and value are already filled in by then.
    if (read.totalLength <= static_cast<int32_t>(kReplyHeaderSize))
        return reply;
    // The size comes from the other side, so it is bounded before it is used for an allocation.
    if (read.totalLength > kLargestReply)
        return fail(kErrReplyLength, kLengthText, 0);
    const size_t length = static_cast<size_t>(read.totalLength) - kReplyHeaderSize;
    char* into = buffer;
    if (buffer) {
        // An exact fit is accepted and no terminator is added, so readers of a caller's buffer
        // must go by the length.
        if (bufferSize < 0 || length > static_cast<size_t>(bufferSize))
            return fail(kErrReplyLength, kLengthText, 0);
    } else {
        try {
            // Two spare zero bytes end the text, and a list of strings, even if the server sent no
            // terminators: 5 data bytes get a 7-byte store, while the reported length stays 5.
            reply.owned.assign(length + 2, '\0');
        } catch (const std::bad_alloc&) {
            return fail(kErrReplyLength, kMemoryText, 0);
        }
        into = reply.owned.data();
    }
    for (size_t at = 0; at < length;) {
        errno = 0;
        ssize_t n = receive(into + at, length - at);
        // Unlike in the header, a single empty read here ends the reply as failed; it is reported
        // with socket error 0.
        if (n <= 0)
            return fail(kErrReceiveData, kReceiveText, n < 0 ? errno : 0);
        at += static_cast<size_t>(n);
    }
    reply.length = static_cast<int32_t>(length);
    return reply;
}

RezediClient::RezediClient(const char* program, const char* version, int32_t flags)
    : replyDeadlineMs_(kReplyWaitMs), noReconnect_((flags & kNoReconnect) != 0)
{
    SetIdentity(program, version);
}

RezediClient::~RezediClient()
{
    CloseSocket();
}

// The watcher hears of the descriptor while it is still open; once closed, the system may give the
// same number to another file.
void RezediClient::CloseSocket()
{
    if (!socket_.valid())
        return;
    if (watch_)
        watch_(socket_.fd(), false);
    socket_.close();
}

// Null or empty arguments keep the earlier value. The names travel in the attach packet, so a
// change made while connected reaches the server at the next Connect.
void RezediClient::SetIdentity(const char* program, const char* version)
{
    if (!Empty(program))
        program_ = program;
    if (!Empty(version))
        version_ = version;
}

// Records the error and hands back result, so a caller can report and return in one statement.
// Execute also uses it with kErrNone to clear the previous error.
int32_t RezediClient::Fail(int32_t code, const char* text, int32_t result, int socketError)
{
    std::lock_guard lock(errorLock_);
    error_ = code;
    errorText_ = text;
    socketError_ = socketError;
    return result;
}

// Code, text and socket error are read under one lock, so they belong to the same failure. Either
// pointer may be null.
int32_t RezediClient::LastError(std::string* text, int* socketError) const
{
    std::lock_guard lock(errorLock_);
    if (text)
        *text = errorText_;
    if (socketError)
        *socketError = socketError_;
    return error_;
}

std::string RezediClient::LocalAddress() const
{
    return socket_.valid() ? net::local_endpoint(socket_).address : std::string();
}

int32_t RezediClient::Close()
{
    if (!socket_.valid())
        return -1;
    CloseSocket();
    return 0;
}

RezediReplyRead RezediClient::Receive(char* buffer, int32_t bufferSize)
{
    // One deadline for the whole reply: a server trickling a byte now and then holds no
    // caller for ever.
    const net::Deadline deadline(replyDeadlineMs_);
    return ReceiveReply(
        [this, &deadline](void* into, size_t size) -> ssize_t {
            // Each read gets just the time left of the shared deadline, and none is started once
            // it has passed.
            ssize_t n = deadline.passed() ? net::kTimedOut : net::recv_some(socket_, into, size, deadline.left());
            // A timeout is turned into the -1 and errno form that ReceiveReply expects, so it
            // surfaces as socket error ETIMEDOUT.
            if (n == net::kTimedOut) {
                errno = ETIMEDOUT;
                return -1;
            }
            return n;
        },
        buffer, bufferSize);
}

// Builds header plus data as one string. From level 2 on, the signature is sent and sets how many
// string slots travel; below that, the signature field is 0 and all kMaxStringArgs slots are sent,
// with the binary block if one is set.
std::string EncodeRequest(int32_t function, RezediSignature signature, int16_t level,
                          const int32_t (&args)[kMaxIntArgs], const char* const (&strings)[kMaxStringArgs],
                          const unsigned char* bstring, int32_t bstringLength)
{
    int stringCount = kMaxStringArgs;
    int binaryCount = 1;
    if (level >= 2) {
        stringCount = std::min(SignatureStrings(signature), kMaxStringArgs);
        binaryCount = std::min(SignatureBinaries(signature), 1);
    }
    std::string data;
    if (stringCount > 0) {
        std::vector<std::optional<std::string>> list;
        // An unset slot is passed on as nullopt, which keeps it distinct from an empty string and
        // holds the later strings in position.
        for (int i = 0; i < stringCount; ++i)
            list.push_back(strings[i] ? std::optional<std::string>(strings[i]) : std::nullopt);
        data = EncodeStrings(list);
    }
    // The binary block follows the encoded strings directly; the size in the header covers both
    // together.
    if (binaryCount && bstring && bstringLength > 0)
        data.append(reinterpret_cast<const char*>(bstring), static_cast<size_t>(bstringLength));
    unsigned char header[kRequestHeaderSize];
    WriteRequestHeader(MakeRequestHeader(static_cast<uint16_t>(function & 0xFFFF), level >= 2 ? signature : 0,
                                         data.size(), args),
                       header);
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + data;
}

// Header and data that fit the send buffer go in one send.
bool RezediClient::SendPacket(const std::string& packet)
{
    if (packet.size() <= kSendBufferSize)
        return net::send_all(socket_, packet.data(), packet.size(), kReplyWaitMs);
    // The header goes first and the data only if that succeeded. Each of the two sends has its own
    // time limit.
    return net::send_all(socket_, packet.data(), kRequestHeaderSize, kReplyWaitMs) &&
           net::send_all(socket_, packet.data() + kRequestHeaderSize, packet.size() - kRequestHeaderSize,
                         kReplyWaitMs);
}

// Returns 0 when attached, 1 when a connection is already open, and a negative code for the step
// that failed. Empty arguments stand for the last server used.
int32_t RezediClient::Connect(const char* host, const char* service, int32_t port)
{
    if (socket_.valid())
        return 1;
    std::string toHost = Empty(host) ? lastHost_ : host;
    std::string toService = Empty(service) ? std::string() : service;
    // The remembered target applies only when neither service nor port was given. After a success
    // by service name that resolved to 7000, a later call with empty arguments takes port 7000
    // directly and does not look the name up again.
    if (toService.empty() && port == 0) {
        toService = lastService_;
        port = lastPort_;
    }
    if (port != 0)
        toService.clear();
    // Host and user name are looked up once and kept for later connects.
    if (localHost_.empty()) {
        localHost_ = LocalHostName();
        if (localHost_.empty())
            return Fail(kErrLocalHost, "connect: can't get local hostname", -1);
        userName_ = UserName();
    }
    auto address = ResolveHost(toHost);
    if (!address)
        return Fail(kErrRemoteHost, "connect: can't get remote hostname", -3);
    if (port == 0)
        port = ServicePort(toService.c_str());
    // Catches an unknown service, which arrives as 0, and values that would wrap in the 16-bit
    // cast below: 65536 would become 0.
    if (port <= 0 || port > 0xFFFF)
        return Fail(kErrServicePort, "connect: can't get port number for service name", -4);
    lastPort_ = port;
    errno = 0;
    socket_ = net::tcp_connect(*address, static_cast<uint16_t>(port), kConnectWaitMs);
    if (!socket_.valid())
        return Fail(kErrConnect, "connect: connection unsuccessful", -6, errno);
    // Announced before the attach exchange, so that if attach fails, CloseSocket withdraws a
    // descriptor the watcher already knows.
    if (watch_)
        watch_(socket_.fd(), true);

    std::string ident = std::string(kProtocolIdent) + kRelease;
    std::string data;
    // The order of these strings is part of the protocol. Each one ends in a zero byte, an empty
    // one included, and one more zero byte closes the list.
    for (const std::string& s : {localHost_, userName_, ident, program_, version_, registerService})
        data += s + '\0';
    data += '\0';
    if (data.size() > kAttachDataLimit)
        data.resize(kAttachDataLimit);
    const int32_t attachArgs[kMaxIntArgs] = {registerService.empty() ? 0 : registerPort, 0, 0, 0};
    unsigned char header[kRequestHeaderSize];
    WriteRequestHeader(MakeRequestHeader(kFnAttach, 0, data.size(), attachArgs), header);
    bool sent = SendPacket(std::string(reinterpret_cast<const char*>(header), sizeof header) + data);
    RezediReplyRead reply;
    if (sent)
        reply = Receive(nullptr, 0);
    if (!sent || reply.error || reply.status != 0) {
        // errno is saved before CloseSocket, whose own calls may change it.
        int socketError = sent ? reply.socketError : errno;
        CloseSocket();
        // A server's reason for refusing, such as its connection cap, is said with it.
        std::string text = "connect: attach failed";
        if (sent && !reply.error && reply.length > 0)
            text += ": " + std::string(reply.owned.data(), strnlen(reply.owned.data(), size_t(reply.length)));
        return Fail(kErrAttach, text.c_str(), -7, socketError);
    }
    // A server that answers the attach with data is treated as level 2, and the data as its
    // program name; an empty answer means level 1, where signatures are not used.
    level_ = 1;
    serverProgram_.clear();
    if (reply.length > 0) {
        level_ = 2;
        serverProgram_.assign(reply.owned.data(), static_cast<size_t>(reply.length));
        // Cuts the name at its first zero byte, so terminators sent along with it don't count as
        // part of it.
        serverProgram_.resize(std::strlen(serverProgram_.c_str()));
    }
    lastHost_ = toHost;
    lastService_ = toService;
    return 0;
}

// Tries the servers file from top to bottom and stops at the first host that accepts. If none
// does, the result is the last attempt's code, or -1 when the file has no usable line.
int32_t RezediClient::ConnectToRegistry()
{
    // Connect returns 1 at once while a socket is open, so the old connection has to go first.
    Close();
    errno = 0;
    auto file = ServersFile::Open();
    if (!file)
        return Fail(kErrNoServersFile, "connecttoregistry: no servers config file", -8, errno);
    int32_t result = -1;
    ServersLine line;
    while (file->Next(line)) {
        if (line.host.empty())
            continue;
        if (line.port != 0)
            line.service.clear();
        result = Connect(line.host.c_str(), line.service.c_str(), line.port);
        if (result == 0)
            return 0;
    }
    return result;
}

// Sends one request from args, strings and bstring and returns the server's status, or a negative
// code if the call failed on this side. The reply lands in the caller's buffer, in storage of this
// client, or in replyFile, depending on buffer and signature. A positive or negative status may
// also come from the server, so LastError tells the cases apart.
int32_t RezediClient::Execute(int32_t function, RezediSignature signature, char* buffer, int32_t bufferSize)
{
    // A second call is refused at once instead of waiting for the first.
    if (busy_.exchange(true))
        return Fail(kErrInProgress, "execute: socket operation already in progress", -6);
    // Held to the end; given up while the input file travels, which calls this client.
    bool held = true;
    // Clears the flag on every way out, but only while this call holds it; otherwise it would
    // release another call's claim.
    struct Release {
        std::atomic<bool>& busy;
        bool& held;
        ~Release()
        {
            if (held)
                busy = false;
        }
    } release{busy_, held};
    if (!socket_.valid()) {
        if (!noReconnect_)
            Connect("", "", 0);
        if (!socket_.valid())
            return Fail(kErrNotConnected, "execute: cannot connect to server", -1);
    }
    // From here on the previous reply is gone, and pointers taken from replyData into client
    // storage are no longer valid, even if this request fails later.
    owned_.clear();
    replyData = nullptr;
    replyLength = 0;
    ReplyValue = 0;
    ownedReply = 0;
    replyFile.reset();
    // Only the low 16 bits are sent, so 0x10000 is refused like 0, while 0x10005 would go out as
    // function 5.
    if (function < 0 || (function & 0xFFFF) == 0)
        return Fail(kErrFunction, "execute: index number out of range", -2);
    bool fileIn = false, fileOut = false, textOut = false;
    // Level 1 servers are not sent the signature, so its file bits are ignored for them. The mask
    // for fileOut contains the one for textOut, so a text file is also an output file.
    if (level_ >= 2) {
        fileIn = (signature & 0x600) != 0;
        fileOut = (signature & 0x1800) != 0;
        textOut = (signature & 0x1000) != 0;
    }
    if (fileIn && inputFile) {
        busy_ = false;
        held = false;
        inputFile->Transfer();
        inputFile.reset();
        // Another call may have taken the flag during the transfer. held is still false here, so
        // returning leaves that call's claim alone.
        if (busy_.exchange(true))
            return Fail(kErrInProgress, "execute: socket operation already in progress", -6);
        held = true;
    }
    std::string packet;
    try {
        packet = EncodeRequest(function, signature, level_, args, strings, bstring, bstringLength);
    } catch (const std::bad_alloc&) {
        return Fail(kErrNoMemory, "execute: no memory available", -3);
    }
    // Remembered so that RemoteFileHandle can tell whether replyFile belongs to the function it is
    // asked about.
    function_ = function;
    errno = 0;
    if (!SendPacket(packet)) {
        int socketError = errno;
        // Part of the packet may already be out, and a further request on this connection would be
        // read as the rest of it.
        CloseSocket();
        return Fail(kErrSend, "execute: error sending request", -4, socketError);
    }
    // Clears the old error before the reply is read; the check for a server-side error further
    // down relies on this.
    Fail(kErrNone, "", 0);
    RezediReplyRead reply = Receive(buffer, bufferSize);
    if (reply.error) {
        Fail(reply.error, reply.errorText, 0, reply.socketError);
        // Leftover bytes of a broken reply would be taken for the next reply's header, so the
        // connection is dropped.
        CloseSocket();
    } else if (fileOut) {
        // For an output file, the reply data is the name of a handle, not the content. replyData
        // stays null and the caller reads through replyFile.
        const char* at = buffer ? buffer : reply.owned.data();
        std::string handle = reply.length > 0 ? std::string(at, strnlen(at, static_cast<size_t>(reply.length))) : "";
        if (!handle.empty())
            replyFile = std::make_unique<RezediFile>(handle.c_str(), this, nullptr, textOut ? kFileText : 0);
    } else {
        replyLength = reply.length;
        if (buffer) {
            replyData = buffer;
        } else if (reply.length > 0) {
            // The move keeps the data alive until the next Execute gets past its connection check;
            // ownedReply marks that it lives here and not in the caller's buffer.
            owned_ = std::move(reply.owned);
            replyData = owned_.data();
            ownedReply = 1;
        }
    }
    ReplyValue = reply.value;
    // A failed receive also has a nonzero status, -1, and its more exact error must not be
    // overwritten.
    if (level_ >= 2 && reply.status != 0 && LastError() == kErrNone)
        Fail(kErrServerApi, "execute: server side API error", 0);
    // The string and binary slots hold borrowed pointers, so they are dropped after use. The
    // integers in args keep their values into the next call.
    std::fill(std::begin(strings), std::end(strings), nullptr);
    bstring = nullptr;
    bstringLength = 0;
    return reply.status;
}

// Splits the reply into strings copied out of it, so they outlast the next call. An empty string
// ends the list: the 7 bytes "ab", 0, "cd", 0, 0 give two lines. The length bound also covers a
// last string without a terminator.
std::vector<std::string> RezediClient::ReplyLines() const
{
    std::vector<std::string> lines;
    if (!replyData)
        return lines;
    for (int32_t at = 0; at < replyLength;) {
        size_t n = strnlen(replyData + at, static_cast<size_t>(replyLength - at));
        if (n == 0)
            break;
        lines.emplace_back(replyData + at, n);
        at += static_cast<int32_t>(n) + 1;
    }
    return lines;
}

// Lets a helper make its own call without losing arguments the caller has prepared. Only the
// pointers are saved, so the text behind them must stay alive until RestoreSlots.
RezediClient::Slots RezediClient::SaveSlots() const
{
    Slots slots{};
    std::memcpy(slots.args, args, sizeof args);
    std::memcpy(slots.strings, strings, sizeof strings);
    slots.bstring = bstring;
    slots.bstringLength = bstringLength;
    return slots;
}

void RezediClient::RestoreSlots(const Slots& slots)
{
    std::memcpy(args, slots.args, sizeof args);
    std::memcpy(strings, slots.strings, sizeof strings);
    bstring = slots.bstring;
    bstringLength = slots.bstringLength;
}

// Uses the open connection if there is one, else goes to the registry and returns 1 if that fails.
// An empty host stands for this machine, whose name Connect has stored by then.
int32_t RezediClient::Unregister(const char* service, const char* host)
{
    if (!socket_.valid() && ConnectToRegistry() != 0)
        return 1;
    std::string local = Empty(host) ? localHost_ : host;
    strings[0] = service;
    strings[1] = local.c_str();
    return Execute(kFnUnregister, MakeSignature(0, 2, 0, 0, 0, 0, 0));
}

int32_t RezediClient::Services(std::vector<RezediRecord>* records, const char* service, const char* program,
                               int32_t depth)
{
    if (!records)
        return Fail(kErrArguments, "invalid arguments", 1);
    records->clear();
    if (!socket_.valid()) {
        // Without a connection, a temporary client asks the registry, so this object stays
        // unconnected. With no registry reachable, the result is 0 and an empty list; LastError of
        // this object does not change.
        RezediClient registry(program_.c_str(), version_.c_str());
        if (registry.ConnectToRegistry() != 0)
            return 0;
        return registry.Services(records, service, program, depth);
    }
    args[0] = depth;
    strings[0] = service;
    strings[1] = program;
    int32_t status = Execute(kFnServices, MakeSignature(1, 2, 0, 0, 0, 0, 0));
    if (status != 0)
        return status;
    for (const std::string& line : ReplyLines()) {
        if (line[0] == '#')
            continue;
        RezediRecord record;
        size_t from = 0;
        // Adds each field that ends in a colon; the push after the loop adds the last one. Empty
        // fields keep their place: "a:b::c" becomes "a", "b", "" and "c".
        for (size_t colon; (colon = line.find(':', from)) != std::string::npos; from = colon + 1)
            record.push_back(line.substr(from, colon - from));
        record.push_back(line.substr(from));
        records->push_back(std::move(record));
    }
    return 0;
}

int32_t RezediClient::ObjectDatabases(std::vector<std::string>* names, std::vector<std::string>* types)
{
    if (!names || !types)
        return Fail(kErrArguments, "invalid arguments", 1);
    names->clear();
    types->clear();
    // Execute clears the string slots and args is overwritten here, so the caller's values are put
    // back before the status is looked at.
    Slots saved = SaveSlots();
    std::memset(args, 0, sizeof args);
    args[0] = 1;
    int32_t status = Execute(kFnObjects, MakeSignature(4, 6, 1, 0, 0, 0, 0));
    RestoreSlots(saved);
    if (status != 0)
        return status;
    auto lines = ReplyLines();
    // Lines alternate between name and type. A last line without a partner is left out, so 5 lines
    // give 2 pairs and both lists stay equally long.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        names->push_back(lines[i]);
        types->push_back(lines[i + 1]);
    }
    return 0;
}

std::unique_ptr<RezediFile> RezediClient::RemoteFileHandle(int32_t function, const char* name, int32_t mode)
{
    // The last call may already have delivered this file. It is handed over once; asking again
    // finds replyFile empty and goes to the server.
    if (mode == 0 && function == function_ && replyFile)
        return std::move(replyFile);
    Slots saved = SaveSlots();
    args[0] = function;
    args[1] = mode;
    strings[0] = name;
    int32_t status = Execute(kFnHandle, MakeSignature(2, 1, 0, 0, 0, 0, 0));
    // On success the server's return value decides, and a negative one means there is no file even
    // though the call itself worked.
    int32_t result = status == 0 ? ReplyValue : status;
    std::unique_ptr<RezediFile> file;
    auto lines = ReplyLines();
    if (result >= 0 && !lines.empty())
        file = std::make_unique<RezediFile>(lines[0].c_str(), this, name, mode);
    RestoreSlots(saved);
    return file;
}

}  // namespace vq::rezedi
