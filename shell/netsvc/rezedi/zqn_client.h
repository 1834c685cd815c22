// The rezedi client: connects and signs on with `attach`, calls services by number with the
// arguments in its slots and reads their replies; finds a registry through the "servers"
// file. One thread uses a client at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket.h"
#include "shell/netsvc/rezedi/nlsubs.h"

namespace vq::rezedi {

class RezediFile;

// Creation flags.
inline constexpr int32_t kNoReconnect = 1;

// Built-in function numbers.
enum RezediBuiltin : int32_t {
    kFnAttach = 0,
    kFnFind = 1,
    kFnHandle = 2,
    kFnRead = 3,
    kFnWrite = 4,
    kFnConnections = 5,
    kFnServices = 6,
    kFnVerifyServices = 7,
    kFnRegistry = 8,
    kFnObjects = 9,
    kFnObjDbLists = 10,
    kFnUnregister = 11,
};

// Last error codes.
enum RezediClientError : int32_t {
    kErrNone = 0,
    kErrLocalHost = 1,
    kErrRemoteHost = 3,
    kErrServicePort = 4,
    kErrSocket = 5,
    kErrConnect = 6,
    kErrAttach = 7,
    kErrNoServersFile = 8,
    kErrNotConnected = 21,
    kErrFunction = 22,
    kErrNoMemory = 23,
    kErrSend = 24,
    kErrServerApi = 25,
    kErrInProgress = 26,
    kErrArguments = 29,
    kErrReceiveHeader = 31,
    kErrReceiveData = 32,
    kErrReplyLength = 33,
};

// The "servers" file: drivers/etc/servers below the data root.
std::filesystem::path ServersFilePath();

// One line of it: host, service, port; the fourth word is not used.
struct ServersLine {
    std::string host;
    std::string service;
    int32_t port = 0;
};

// Reads the lines that count, 199 characters of a line at a time, skipping those that begin
// with "#" or a line feed.
class ServersFile {
public:
    explicit ServersFile(FILE* file) : file_(file) {}
    ~ServersFile();
    ServersFile(const ServersFile&) = delete;
    ServersFile& operator=(const ServersFile&) = delete;
    // Null when there is no file.
    static std::unique_ptr<ServersFile> Open(const std::filesystem::path& path = ServersFilePath());

    bool Next(ServersLine& line);
    void Rewind();

private:
    FILE* file_;
};

// The port the services database gives for the name over tcp; 0 when it has none.
int32_t ServicePort(const char* service);

// What came back for one request.
struct RezediReplyRead {
    int32_t status = -1;
    int32_t value = 0;
    int32_t total = -1;
    // Bytes after the header; with no caller buffer they are in `owned`, two NULs after.
    int32_t length = 0;
    std::vector<char> owned;
    int32_t error = kErrNone;
    const char* errorText = "";
    int socketError = 0;
};

// One receive of up to size bytes: the bytes read, 0 for none, below 0 for an error.
using RezediReceive = std::function<ssize_t(void* buffer, size_t size)>;

// Reads one reply: 24 header bytes (giving up after 10 reads in a row that bring nothing),
// then the data into the caller's buffer of bufferSize bytes, or into `owned` when
// buffer is null. A reply longer than the caller's buffer, or over kLargestReply, is
// refused (error 33) and its data left unread.
RezediReplyRead ReceiveReply(const RezediReceive& receive, char* buffer, int32_t bufferSize);

// A request as the client sends it at `level`: at level 1 the function alone, six strings
// and a binary string when there is one; at level 2 the signature and as many of them as
// it states. May throw std::bad_alloc.
std::string EncodeRequest(int32_t function, RezediSignature signature, int16_t level,
                          const int32_t (&args)[kMaxIntArgs], const char* const (&strings)[kMaxStringArgs],
                          const unsigned char* bstring, int32_t bstringLength);

// A services record: a line split at every ":".
using RezediRecord = std::vector<std::string>;

class RezediClient {
public:
    // Null program or version: "(unknown)". flags: kNoReconnect.
    RezediClient(const char* program, const char* version, int32_t flags = 0);
    ~RezediClient();
    RezediClient(const RezediClient&) = delete;
    RezediClient& operator=(const RezediClient&) = delete;

    // 0 connected and attached, 1 already connected, else minus the error code. An empty
    // host is the last one; an empty service with port 0 the last service and port; a
    // port other than 0 is used instead of the service.
    int32_t Connect(const char* host, const char* service, int32_t port);
    int32_t ConnectPort(const char* host, int32_t port) { return Connect(host, "", port); }
    // The first registry of the "servers" file that answers.
    int32_t ConnectToRegistry();
    // Sends the request the slots describe and reads its reply: the reply status, else a
    // negative result. Without a buffer the reply data is the client's until the next call;
    // with one, a reply longer than bufferSize is refused (error 33).
    int32_t Execute(int32_t function, RezediSignature signature, char* buffer = nullptr, int32_t bufferSize = 0);
    // 0, or -1 when not connected.
    int32_t Close();
    int32_t LastError(std::string* text = nullptr, int* socketError = nullptr) const;
    void SetIdentity(const char* program, const char* version);
    // Removes registrations at the registry (host: this host by default); the status, or
    // 1 when no registry answers.
    int32_t Unregister(const char* service, const char* host);
    // The registry's `services` as records (header lines left out); the status, 0 and no
    // records when no registry answers, 1 (error 29) without a list.
    int32_t Services(std::vector<RezediRecord>* records, const char* service, const char* program, int32_t depth);
    // The databases a server offers (`objects` opcode 1), by name and type.
    int32_t ObjectDatabases(std::vector<std::string>* names, std::vector<std::string>* types);
    // A file of the server behind a service (mode 0 read, 1 write); null when there is none.
    std::unique_ptr<RezediFile> RemoteFileHandle(int32_t function, const char* name, int32_t mode);

    bool Connected() const { return socket_.valid(); }
    int16_t Level() const { return level_; }
    const std::string& ServerProgram() const { return serverProgram_; }
    const std::string& Host() const { return lastHost_; }
    const std::string& LocalHost() const { return localHost_; }
    // Our end of the link as the server sees it (empty when closed).
    std::string LocalAddress() const;
    // The lines of the last reply, a string list.
    std::vector<std::string> ReplyLines() const;

    // Registered at the next attach; the port goes in the attach request's first integer
    // word, for a registry whose services database lacks the name.
    std::string registerService;
    int32_t registerPort = 0;

    // Arguments of the next request; strings and the binary string are cleared after it.
    int32_t args[kMaxIntArgs] = {};
    const char* strings[kMaxStringArgs] = {};
    const unsigned char* bstring = nullptr;
    int32_t bstringLength = 0;
    // Sent before a request whose signature has an input-file flag, then destroyed.
    std::unique_ptr<RezediFile> inputFile;

    // Results of the last request.
    const char* replyData = nullptr;
    int32_t replyLength = 0;
    int32_t ReplyValue = 0;
    int16_t ownedReply = 0;
    std::unique_ptr<RezediFile> replyFile;

    // The slots, kept aside during a call made on a caller's behalf.
    struct Slots {
        int32_t args[kMaxIntArgs];
        const char* strings[kMaxStringArgs];
        const unsigned char* bstring;
        int32_t bstringLength;
    };
    Slots SaveSlots() const;
    void RestoreSlots(const Slots& slots);

    // Told of the socket as it opens and before it closes, so that another thread may cut a
    // call under way by shutting the socket down.
    using SocketWatch = std::function<void(int fd, bool open)>;
    void SetSocketWatch(SocketWatch watch) { watch_ = std::move(watch); }
    // The longest a whole reply may take to come in, from its first read to its last byte.
    void SetReplyDeadline(int ms) { replyDeadlineMs_ = ms; }

private:
    int32_t Fail(int32_t code, const char* text, int32_t result, int socketError = 0);
    void CloseSocket();
    bool SendPacket(const std::string& packet);
    RezediReplyRead Receive(char* buffer, int32_t bufferSize);

    SocketWatch watch_;
    int replyDeadlineMs_;
    platform::net::Socket socket_;
    std::atomic<bool> busy_{false};
    bool noReconnect_ = false;
    int16_t level_ = 0;
    std::string serverProgram_;
    std::vector<char> owned_;
    std::string localHost_;
    std::string userName_;
    std::string program_ = "(unknown)";
    std::string version_ = "(unknown)";
    std::string lastHost_;
    std::string lastService_;
    int32_t lastPort_ = 0;
    int32_t function_ = 0;
    // A call refused while another runs sets the error from its own thread.
    mutable std::mutex errorLock_;
    int32_t error_ = kErrNone;
    std::string errorText_;
    int socketError_ = 0;
};

}  // namespace vq::rezedi
