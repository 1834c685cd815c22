/*
 * Runs TLS 1.3 over one of our sockets, with certificates checked on both ends, and logs each
 * failed handshake. A TlsContext holds the loaded files and settings; TlsChannel::attach joins it
 * to a non-blocking socket, handshake then checks the peer and records its subject, and only after
 * that should data be moved. The blocking calls go through drive, which repeats an OpenSSL call
 * and polls between tries until a deadline. OpenSSL reaches the socket through a BIO defined here,
 * whose SocketEnd can hold back records so send_all sends them in large pieces. The channel's
 * mutex guards the OpenSSL state and the SocketEnd, and is never held while polling.
 */
#include "platform/net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform::net {
namespace {

// Guards the sink and the event source below. It is held while a sink runs, so a sink must not log
// a refusal or replace the sink itself: the mutex is not recursive and the call would lock up.
std::mutex log_mutex;
// A function's static is built on first use, so a sink can be set whatever the order in which
// other statics are initialised. Callers hold log_mutex.
TlsLogSink& log_sink()
{
    static TlsLogSink sink;
    return sink;
}

void log_refusal(const std::string& line)
{
    std::lock_guard lock(log_mutex);
    if (log_sink()) {
        log_sink()(line);
        return;
    }
    // Registered once, at the first refusal that finds no sink, and kept for the life of the
    // process. Without a source the line is dropped; a refusal stands whether or not it could be
    // logged.
    static std::unique_ptr<EventSource> source = EventSource::register_source("", "ComTls");
    if (!source)
        return;
    const char* strings[] = {line.c_str()};
    source->report(EVENTLOG_WARNING_TYPE, 0, 0, nullptr, strings, {});
}

// OpenSSL's queued errors as one text (they are cleared).
std::string openssl_errors()
{
    std::string text;
    // ERR_get_error takes the oldest entry off this thread's queue and gives 0 when it is empty,
    // so the causes appear in the order they arose. The caller must be on the thread where the
    // OpenSSL call failed.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text.empty() ? "unknown TLS failure" : text;
}

// True only for a non-empty string value: a value that is absent, of another type or empty counts
// as missing to the caller. *text may have been changed even when the result is false.
bool query_string(RegKey key, const char* name, std::string* text)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (reg_query_value(key, name, &type, &data) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    text->assign(data.begin(), data.end());
    // Registry strings are usually stored with their closing NUL, which would otherwise become
    // part of the file name.
    if (auto nul = text->find('\0'); nul != std::string::npos)
        text->resize(nul);
    return !text->empty();
}

// The subject on one line in RFC 2253 form, or empty without a certificate. The certificate stays
// the caller's.
std::string subject_of(X509* certificate)
{
    if (!certificate)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    // Clearing ESC_MSB leaves bytes above 127 as they are: an é in UTF-8 stays two bytes instead
    // of turning into the text \C3\A9.
    X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    long size = BIO_get_mem_data(bio, &data);
    std::string subject(data, static_cast<size_t>(size));
    BIO_free(bio);
    return subject;
}

std::string peer_text(const Socket& socket)
{
    Endpoint peer = peer_endpoint(socket);
    return peer.address + ":" + std::to_string(peer.port);
}

// Our end of the socket under OpenSSL: sends with MSG_NOSIGNAL (OpenSSL's socket BIO writes
// with write(), which raises SIGPIPE when the peer has gone), and while a whole message is
// being sent, gathers its records and sends them in large pieces: one send per 16 KiB
// record costs a system call and a wake-up of the reader each.
struct SocketEnd {
    // Borrowed from the channel's Socket, which closes it; nothing here does.
    int fd = -1;
    // True while send_all is at work: bio_write then queues records instead of sending them.
    bool gather = false;
    std::vector<char> out;  // gathered records, sent from `sent` on
    size_t sent = 0;
};

// Unsent bytes at which bio_write tries to send before it queues more. A full record is 16406
// bytes, so 16 of them make 262496, past the limit of 262144, and the 17th write starts a send.
constexpr size_t kGatherLimit = 256 * 1024;

SocketEnd* end_of(BIO* bio) { return static_cast<SocketEnd*>(BIO_get_data(bio)); }

enum class Flushed { All, WouldBlock, Failed };

// Sends what is queued until it is all out or the socket takes no more. After WouldBlock, sent
// marks where to go on, so the call can be repeated once the socket is writable. The caller holds
// the channel's mutex.
Flushed flush_gathered(SocketEnd& end)
{
    while (end.sent < end.out.size()) {
        ssize_t n = ::send(end.fd, end.out.data() + end.sent, end.out.size() - end.sent, MSG_NOSIGNAL);
        if (n > 0)
            end.sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Flushed::WouldBlock : Flushed::Failed;
    }
    // clear keeps the capacity, so the next message fills the same memory without allocating.
    end.out.clear();
    end.sent = 0;
    return Flushed::All;
}

// OpenSSL's way out to the socket. While gathering it reports a record as written once it is
// queued, so success here does not mean sent: send_all must flush at its end.
int bio_write(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    SocketEnd& end = *end_of(bio);
    // What was gathered goes first, so bytes never overtake each other.
    if (end.sent < end.out.size() && (!end.gather || end.out.size() - end.sent >= kGatherLimit)) {
        Flushed flushed = flush_gathered(end);
        if (flushed == Flushed::Failed)
            return -1;
        // A partial send may be enough: from 262496 bytes waiting, one that takes 100000 leaves
        // 162496, below the limit, and the new record is queued. Otherwise the retry flag makes
        // OpenSSL report WANT_WRITE, and drive waits for room.
        if (flushed == Flushed::WouldBlock && (!end.gather || end.out.size() - end.sent >= kGatherLimit)) {
            BIO_set_retry_write(bio);
            return -1;
        }
    }
    if (end.gather) {
        if (end.sent > 0 && end.sent == end.out.size()) {
            end.out.clear();
            end.sent = 0;
        }
        // Room for just under the limit plus one more full record: 262143 + 16406 = 278549, within
        // the 279552 reserved.
        if (end.out.capacity() < kGatherLimit)
            end.out.reserve(kGatherLimit + 17 * 1024);  // grown once, not record by record
        end.out.insert(end.out.end(), data, data + size);
        return size;
    }
    ssize_t n;
    do
        n = ::send(end.fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // The retry flag is what tells OpenSSL a full socket from a broken one; without it the
    // connection would count as failed. A short send is returned as it is, and OpenSSL offers the
    // rest again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

// The way in: one recv of whatever is there, never waiting, since attach made the socket
// non-blocking. Waiting is left to the callers, outside the mutex.
int bio_read(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = ::recv(end_of(bio)->fd, data, static_cast<size_t>(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long bio_ctrl(BIO* bio, int command, long number, void* pointer)
{
    (void)number;
    (void)pointer;
    SocketEnd* end = end_of(bio);
    switch (command) {
    case BIO_CTRL_FLUSH:
        // Gathered records are the sender's to flush; anything else went out at once.
        return 1;
    case BIO_CTRL_WPENDING:
        return end ? static_cast<long>(end->out.size() - end->sent) : 0;
    default:
        return 0;
    }
}

// Called when SSL_free drops the BIO. Frees the SocketEnd but leaves the descriptor open for its
// Socket to close.
int bio_destroy(BIO* bio)
{
    delete end_of(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

// One method table for the whole process, built at first use; C++ makes that initialisation safe
// from several threads. It is never freed, as live BIOs point to it.
BIO_METHOD* socket_method()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vq socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_destroy(m, bio_destroy);
        return m;
    }();
    return method;
}

// What remains of a deadline, for poll. Fractions are cut: 0.9 ms left gives 0, which callers take
// as passed.
int left_of(std::chrono::steady_clock::time_point end, int timeout_ms)
{
    if (timeout_ms == kWaitForever)
        return kWaitForever;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Keeps the subject of a certificate the chain check refuses, which OpenSSL drops, so
// the refusal can name who was turned away.
int note_refused_subject(int ok, X509_STORE_CTX* store)
{
    if (!ok) {
        // OpenSSL hands the callback only the store; the SSL hangs on it as extra data, and
        // handshake hangs its string on the SSL. Outside a handshake that pointer is null and
        // nothing is noted.
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* subject = ssl ? static_cast<std::string*>(SSL_get_app_data(ssl)) : nullptr;
        // The callback may run several times for one chain; the first note stands. get0_cert is
        // the peer's own certificate, not the authority at which the check failed.
        if (subject && subject->empty())
            *subject = subject_of(X509_STORE_CTX_get0_cert(store));
    }
    // Returned unchanged: this only takes notes and must never turn a refusal into acceptance.
    return ok;
}

}  // namespace

void log_tls_refusal(const std::string& line) { log_refusal(line); }

void set_tls_refusal_log(TlsLogSink sink)
{
    std::lock_guard lock(log_mutex);
    log_sink() = std::move(sink);
}

bool tls_files_from_registry(TlsFiles* files, std::string* error)
{
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, kTlsKey, KEY_READ, &key) != ERROR_SUCCESS) {
        if (error)
            *error = std::string("no TLS configuration: HKLM\\") + kTlsKey + " is missing";
        return false;
    }
    std::string ca, certificate, private_key;
    // Tried in order, stopping at the first that fails, so the message names one value. *files is
    // written only when all three were read.
    const char* missing = !query_string(key, "CA", &ca)                     ? "CA"
                          : !query_string(key, "Certificate", &certificate) ? "Certificate"
                          : !query_string(key, "Key", &private_key)         ? "Key"
                                                                            : nullptr;
    reg_close_key(key);
    if (missing) {
        if (error)
            *error = std::string("no TLS configuration: value \"") + missing + "\" of HKLM\\" + kTlsKey + " is missing";
        return false;
    }
    *files = {ca, certificate, private_key};
    return true;
}

// Null with *error on failure, and the half-built context is freed on each such path.
std::shared_ptr<TlsContext> TlsContext::create(const TlsFiles& files, TlsRole role, std::string* error)
{
    // Errors left on this thread by earlier OpenSSL calls would otherwise show up in our message.
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(role == TlsRole::Server ? TLS_server_method() : TLS_client_method());
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + openssl_errors();
        SSL_CTX_free(context);
        return nullptr;
    };
    if (!context)
        return fail("cannot set up TLS");
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    // A server here issues no session tickets, so clients have nothing to resume from and each
    // connection goes through the full certificate check.
    SSL_CTX_set_num_tickets(context, 0);
    // Our frames carry their own lengths: a peer that vanishes without close_notify has
    // simply ended, as on a plain socket.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Whole records and what follows them in one read, not a header and a body apart. The
    // buffer holds four full records exactly past the 3 bytes OpenSSL leaves in front (to
    // align a record's body), so a large message is read four records a call, not four and
    // a tail of the fourth.
    SSL_CTX_set_read_ahead(context, 1);
    constexpr long kFullRecord = SSL3_RT_HEADER_LENGTH + SSL3_RT_MAX_PLAIN_LENGTH + 1 + 16;  // type, AEAD tag
    // kFullRecord is 5 + 16384 + 1 + 16 = 16406, so the buffer is 3 + 4 * 16406 = 65627 bytes.
    SSL_CTX_set_default_read_buffer_len(context, 3 + 4 * kFullRecord);
    // The second flag matters to a server: without it a client that sends no certificate would be
    // let in. OpenSSL ignores it on a client.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, note_refused_subject);
    if (SSL_CTX_load_verify_locations(context, files.ca.c_str(), nullptr) != 1)
        return fail("cannot read the trusted authorities " + files.ca.string());
    if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1)
        return fail("cannot read the certificate " + files.certificate.string());
    // Checked before the key is read. Mode 0640 has a group bit set and is refused; 0600 passes.
    // If stat itself fails, loading the key below reports the trouble.
    if (struct stat status{}; ::stat(files.key.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        if (error)
            *error = "the key " + files.key.string() + " has mode " + mode +
                     ", open to others than its owner: it must be 0600 or stricter";
        SSL_CTX_free(context);
        return nullptr;
    }
    // Must follow the certificate: with one already loaded, OpenSSL also checks that the key
    // belongs to it.
    if (SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        return fail("cannot use the key " + files.key.string() + " with " + files.certificate.string());
    if (role == TlsRole::Server) {
        // The authorities a client may choose its certificate by.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.ca.c_str()))
            SSL_CTX_set_client_CA_list(context, names);
    }
    return std::shared_ptr<TlsContext>(new TlsContext(context, role));
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

TlsChannel::TlsChannel(std::shared_ptr<TlsContext> context, Socket socket, ssl_st* ssl)
    : context_(std::move(context)), socket_(std::move(socket)), ssl_(ssl)
{
}

// SSL_free also frees the BIO and its SocketEnd. The members go afterwards, so the socket is
// closed and the context released only when OpenSSL no longer uses them.
TlsChannel::~TlsChannel() { SSL_free(ssl_); }

// The operation returns above 0 when done; it is tried at least once, even with no time left.
// Gives its result, 0 when the peer closed the TLS session, or -1, with *timed_out telling a
// passed deadline from a failure. The operation must be repeatable with the same arguments.
template <typename Operation>
int TlsChannel::drive(Operation&& operation, int timeout_ms, bool* timed_out)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    *timed_out = false;
    for (;;) {
        int result, code;
        {
            // Held for one attempt only, so a reader waiting in poll does not keep a writer out.
            // SSL_get_error belongs under the same lock, since it looks at the connection's state;
            // it also looks at this thread's error queue, hence the clearing first.
            std::lock_guard lock(mutex_);
            ERR_clear_error();
            result = operation();
            code = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
        }
        if (code == SSL_ERROR_NONE)
            return result;
        // OpenSSL names the direction it needs, which need not be the caller's: a read can have to
        // send first, as when it answers a key update.
        short events;
        if (code == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (code == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return code == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        int wait = left_of(end, timeout_ms);
        if (timeout_ms != kWaitForever && wait == 0) {
            *timed_out = true;
            return -1;
        }
        pollfd p{socket_.fd(), events, 0};
        int n = ::poll(&p, 1, wait);
        if (n == 0) {
            *timed_out = true;
            return -1;
        }
        // An interrupted poll goes round again: the operation is retried and the remaining time
        // worked out anew.
        if (n < 0 && errno != EINTR)
            return -1;
    }
}

// Takes the socket by value, so it is closed on any failure, whether attach or the handshake
// failed.
std::unique_ptr<TlsChannel> TlsChannel::open(std::shared_ptr<TlsContext> context, Socket socket, int timeout_ms,
                                             std::string* error, const std::string& server)
{
    std::unique_ptr<TlsChannel> channel = attach(std::move(context), std::move(socket), error, server);
    if (!channel || !channel->handshake(timeout_ms, error))
        return nullptr;
    return channel;
}

std::unique_ptr<TlsChannel> TlsChannel::attach(std::shared_ptr<TlsContext> context, Socket&& socket,
                                               std::string* error, const std::string& server)
{
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return nullptr;
    };
    if (!context || !socket)
        return fail("no TLS context or no connection");
    // OpenSSL is called with the mutex held; a blocking socket would keep the other direction out
    // and ignore the deadline.
    int flags = ::fcntl(socket.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("cannot prepare the connection for TLS");
    // Calls are small frames, answered at once: nothing waits to be coalesced.
    int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = SSL_new(context->native());
    BIO* bio = ssl ? BIO_new(socket_method()) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        return fail("cannot set up TLS: " + openssl_errors());
    }
    // From here the BIO owns the SocketEnd, and after SSL_set_bio the SSL owns the BIO (one
    // reference serves both directions), so SSL_free alone undoes it all. OpenSSL refuses to use a
    // BIO that is not marked as initialised.
    auto* end = new SocketEnd;
    end->fd = socket.fd();
    BIO_set_data(bio, end);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    // A polled writer's buffer may grow (and move) between a write that could not finish
    // and its repetition.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    std::string name;
    if (context->role() == TlsRole::Client) {
        // The chain alone says only that our authority signed it, not for which host.
        name = server.empty() ? peer_endpoint(socket).address : server;
        unsigned char address[16];
        // Only whether the name parses matters; the bytes are not used. An address is matched
        // against the certificate's IP entries, a host name against its DNS names, and only a host
        // name is sent as SNI, which does not allow addresses.
        bool numeric =
            ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bool named = !name.empty() && (numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1
                                                : SSL_set1_host(ssl, name.c_str()) == 1 &&
                                                      SSL_set_tlsext_host_name(ssl, name.c_str()) == 1);
        if (!named) {
            SSL_free(ssl);
            return fail("cannot check the server's certificate for \"" + name + "\"");
        }
    }
    // The socket is moved only now that nothing more can fail, which is why the caller still has
    // it after a null result.
    auto channel = std::unique_ptr<TlsChannel>(new TlsChannel(std::move(context), std::move(socket), ssl));
    channel->server_ = std::move(name);
    return channel;
}

// Fills principal_ on success; on failure logs the peer with its subject, if known, and gives the
// reason in *error.
bool TlsChannel::handshake(int timeout_ms, std::string* error)
{
    // Taken before the handshake: once the peer is gone the socket may no longer tell its address.
    std::string peer = peer_text(socket_);
    bool server = context_->role() == TlsRole::Server;
    std::string refused_subject;
    SSL_set_app_data(ssl_, &refused_subject);
    bool timed_out = false;
    int result = drive([&] { return server ? SSL_accept(ssl_) : SSL_connect(ssl_); }, timeout_ms, &timed_out);
    // The string is local to this call, so the pointer must not outlive it.
    SSL_set_app_data(ssl_, nullptr);
    auto refuse = [&](const std::string& why, const std::string& subject) {
        log_refusal("TLS peer " + peer + (subject.empty() ? "" : " (" + subject + ")") + " refused: " + why);
        if (error)
            *error = why;
        return false;
    };
    if (result != 1) {
        std::string why;
        // A certificate verdict explains more than OpenSSL's general error text, so it is
        // preferred; a time-out comes before both. The name mismatches are singled out to add the
        // name that was expected.
        long verify = SSL_get_verify_result(ssl_);
        if (timed_out)
            why = "no TLS handshake in time";
        else if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
            why = std::string("certificate refused: ") + X509_verify_cert_error_string(verify) + ": it does not name " +
                  server_;
        else if (verify != X509_V_OK)
            why = std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
        else
            why = "TLS handshake failed: " + openssl_errors();
        return refuse(why, refused_subject.empty() ? subject_of(SSL_get0_peer_certificate(ssl_)) : refused_subject);
    }
    // The handshake checked the chain; a peer without a certificate never gets here, but
    // the principal must never be empty for a caller that reads it.
    principal_ = subject_of(SSL_get0_peer_certificate(ssl_));
    if (principal_.empty())
        return refuse("no certificate subject", "");
    return true;
}

// Gives the bytes of at most one record, up to 16384, even when more was asked for. A size of 0
// returns 0, the same value as the peer's end.
ssize_t TlsChannel::recv_some(void* buffer, size_t size, int timeout_ms)
{
    if (size == 0)
        return 0;
    bool timed_out = false;
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    bool buffered;
    {
        std::lock_guard lock(mutex_);
        // With read-ahead, bytes of the next record may already be inside OpenSSL, where poll
        // cannot see them; waiting on the socket first could then hang with data at hand.
        buffered = SSL_has_pending(ssl_) == 1;
    }
    if (!buffered && !reading_stream_.load(std::memory_order_relaxed)) {
        // Between messages, with nothing of a record kept by OpenSSL, the socket is waited on
        // first: a read would only find it empty (a system call and OpenSSL's error round
        // per message).
        pollfd p{socket_.fd(), POLLIN, 0};
        int n;
        do
            n = ::poll(&p, 1, left_of(end, timeout_ms));
        while (n < 0 && errno == EINTR);
        if (n == 0)
            return kTimedOut;
    }
    // The deadline may have just run out in the poll above, but drive still tries once, so data
    // that arrived is read.
    int result = drive([&] { return SSL_read_ex(ssl_, buffer, size, &got) == 1 ? 1 : 0; }, left_of(end, timeout_ms),
                       &timed_out);
    // Reading 40000 bytes gives 16384, 16384 and 7232: the first two are full records and the last
    // fills the request, so each leaves this true. A short read, say 100 of 4096, makes it false
    // and the next call polls first. A wrong guess costs one empty read, no data.
    reading_stream_.store(result > 0 && (got >= SSL3_RT_MAX_PLAIN_LENGTH || got == size), std::memory_order_relaxed);
    if (result > 0)
        return static_cast<ssize_t>(got);
    if (timed_out)
        return kTimedOut;
    return result == 0 ? 0 : -1;
}

// One deadline for the whole read; each round gets what is left of it. On false, part of the
// buffer may be filled and those bytes are gone from the stream.
bool TlsChannel::recv_exact(void* buffer, size_t size, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = recv_some(at, size, left_of(end, timeout_ms));
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TlsChannel::send_all(const void* data, size_t size, int timeout_ms)
{
    return send_all({std::span<const uint8_t>(static_cast<const uint8_t*>(data), size)}, timeout_ms);
}

// One sender at a time: the gather flag and the final flush belong to the whole message. False can
// come after part of it has left.
bool TlsChannel::send_all(std::initializer_list<std::span<const uint8_t>> parts, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    SocketEnd& socket_end = *end_of(SSL_get_wbio(ssl_));
    {
        std::lock_guard lock(mutex_);
        socket_end.gather = true;
    }
    bool ok = true;
    for (std::span<const uint8_t> part : parts) {
        const auto* at = part.data();
        size_t size = part.size();
        while (ok && size > 0) {
            bool timed_out = false;
            size_t sent = 0;
            // drive repeats the write with the same at and size, as OpenSSL demands after
            // WANT_WRITE. Normally sent is then the whole part; once write_now has switched on
            // partial writes it is one record, and the loop goes on with the rest.
            int result = drive([&] { return SSL_write_ex(ssl_, at, size, &sent) == 1 ? 1 : 0; },
                               left_of(end, timeout_ms), &timed_out);
            ok = result > 0;
            at += sent;
            size -= sent;
        }
    }
    // The records gathered, out before we return: the caller's message is sent.
    for (;;) {
        Flushed flushed;
        {
            std::lock_guard lock(mutex_);
            // gather is cleared under the same lock as the last flush. Otherwise a record written
            // by the reading thread in between could be queued with nobody left to send it.
            flushed = ok ? flush_gathered(socket_end) : Flushed::Failed;
            if (flushed != Flushed::WouldBlock)
                socket_end.gather = false;
        }
        if (flushed != Flushed::WouldBlock)
            return flushed == Flushed::All;
        pollfd p{socket_.fd(), POLLOUT, 0};
        int wait = left_of(end, timeout_ms);
        if ((timeout_ms != kWaitForever && wait == 0) || ::poll(&p, 1, wait) == 0) {
            std::lock_guard lock(mutex_);
            // What is still queued stays in the SocketEnd, and bio_write sends it ahead of
            // anything written later.
            socket_end.gather = false;
            return false;
        }
    }
}

// One attempt without polling, though it may wait for the mutex while the other thread is in
// OpenSSL.
ssize_t TlsChannel::read_now(void* buffer, size_t size)
{
    if (size == 0)
        return 0;
    std::lock_guard lock(mutex_);
    ERR_clear_error();
    size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, size, &got) == 1)
        return static_cast<ssize_t>(got);
    switch (SSL_get_error(ssl_, 0)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        return -1;
    }
}

// Of 40000 bytes one call takes at most 16384, leaving 23616 for the caller to offer again. After
// kWouldBlock the same bytes must come first, because OpenSSL may already hold them encrypted as a
// half-sent record.
ssize_t TlsChannel::write_now(const void* data, size_t size)
{
    if (size == 0)
        return 0;
    std::lock_guard lock(mutex_);
    // Each record counts as written as soon as it is: the caller keeps the rest.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    ERR_clear_error();
    size_t sent = 0;
    if (SSL_write_ex(ssl_, data, size, &sent) == 1)
        return static_cast<ssize_t>(sent);
    int code = SSL_get_error(ssl_, 0);
    return code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ ? kWouldBlock : -1;
}

void TlsChannel::close_notify()
{
    std::lock_guard lock(mutex_);
    // One attempt, its result ignored: the peer may be gone already. The queue is cleared so a
    // failure here is not blamed on this thread's next OpenSSL call.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace vq::platform::net
