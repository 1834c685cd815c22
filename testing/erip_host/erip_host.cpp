// erip_host: the test host of job input from other processes. It runs the input channel
// and its RIP input session over a stand-in interpreter that answers each job with
// "%%[ bytes: N sha256: HEX ]%%" (a job sent by path: the file's), and serves the job-input class. "--regserver" writes the
// class's rows with this program as its server; "--embedding" (started by COM) ends when
// its last client goes; "--serve" runs until it is stopped. "--discard" skips the digest.
// With "--serve" the events of the job-input object are printed as "event CODE VALUE" lines.
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "shell/base/config_settings.h"
#include "shell/remote/config_input_channel.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/membuffer_manager.h"

using namespace vq::platform;
using namespace vq::shell;

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_quit = false;
bool g_print = true;  // a server started by COM shares its client's output: it prints nothing

void Quit()
{
    std::lock_guard lock(g_lock);
    g_quit = true;
    g_changed.notify_all();
}

void PrintLine(const std::string& line)
{
    std::lock_guard lock(g_lock);
    if (!g_print)
        return;
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The stand-in interpreter: counts and digests each job, and prints the result at its end.
class DigestHost final : public CPSIHost {
public:
    explicit DigestHost(bool discard) : m_bDiscard(discard)
    {
        CPSIHost::SetInstanceSource([this] { return this; }, [] {});
    }
    ~DigestHost() override
    {
        CPSIHost::SetInstanceSource(nullptr, nullptr);
        EVP_MD_CTX_free(m_digest);
    }

    void AddHandler(CPSIExtHandler* handler) override
    {
        std::lock_guard lock(m_lock);
        m_handlers.push_back(handler);
    }
    void RemoveHandler(CPSIExtHandler* handler) override
    {
        std::lock_guard lock(m_lock);
        std::erase(m_handlers, handler);
    }
    int StartInterpreter(const PSIStartParams&, PSIThreadStartRoutine, ThreadPriorityOwner*) override { return 1; }
    void RequestShutdown() override {}
    void AbortJob() override
    {
        for (CPSIExtHandler* h : Handlers())
            h->OnAbort();
    }
    void StopInterpreter() override {}
    CPSIColorProfile* GetColorProfile() override { return nullptr; }

    int StartJobInit(const char*, const char*) override
    {
        m_nBytes = 0;
        if (!m_bDiscard) {
            if (!m_digest)
                m_digest = EVP_MD_CTX_new();
            EVP_DigestInit_ex(m_digest, EVP_sha256(), nullptr);
        }
        return 1;
    }
    // A job sent by path is digested as if its bytes had been written.
    int SubmitFile(const char* path) override
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return 0;
        std::vector<char> buffer(64 << 10);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            WriteJobData(buffer.data(), static_cast<uint32_t>(in.gcount()));
        return 1;
    }
    int WriteJobData(const void* data, uint32_t length) override
    {
        if (data) {
            m_nBytes += length;
            if (!m_bDiscard && m_digest)
                EVP_DigestUpdate(m_digest, data, length);
            return 1;
        }
        if (length == 0)
            Answer();
        return 1;
    }

private:
    std::vector<CPSIExtHandler*> Handlers()
    {
        std::lock_guard lock(m_lock);
        return m_handlers;
    }
    void Answer()
    {
        std::string hex = "-";
        if (!m_bDiscard && m_digest) {
            unsigned char sum[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            EVP_DigestFinal_ex(m_digest, sum, &size);
            hex.clear();
            char two[3];
            for (unsigned int i = 0; i < size; ++i) {
                std::snprintf(two, sizeof two, "%02x", sum[i]);
                hex += two;
            }
        }
        const std::string text = "%%[ bytes: " + std::to_string(m_nBytes) + " sha256: " + hex + " ]%%";
        for (CPSIExtHandler* h : Handlers()) {
            h->OnOutput(text.data(), static_cast<uint32_t>(text.size()));
            h->OnOutput(nullptr, 0);
        }
    }

    bool m_bDiscard;
    uint64_t m_nBytes = 0;
    EVP_MD_CTX* m_digest = nullptr;
    std::mutex m_lock;
    std::vector<CPSIExtHandler*> m_handlers;
};

class HostFrame final : public CInputFrame {
public:
    explicit HostFrame(bool embedded, uint32_t timeout) : m_bEmbedded(embedded), m_nTimeout(timeout) {}
    void LogMessage(const char* text) override { PrintLine(std::string("log ") + text); }
    void LogText(const char* text, size_t length) override { PrintLine("log " + std::string(text, length)); }
    void LogSystemError(const char* text, HRESULT code) override
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
        PrintLine(std::string("log ") + text + " [0x" + hex + "]");
    }
    int GetThreadPriority(int) override { return 0; }
    IUnknown* GetPrintFileHandler() override { return nullptr; }
    uint32_t GetConfigValue(const char* name) override
    {
        if (std::strcmp(name, "IOMemorySize") == 0)
            return 1u << 20;
        if (std::strcmp(name, "IOBufferSize") == 0)
            return 64u << 10;
        return m_nTimeout;
    }
    bool IsEmbedded() override { return m_bEmbedded; }
    void PostClose() override
    {
        PrintLine("close");
        Quit();
    }

private:
    bool m_bEmbedded;
    uint32_t m_nTimeout;
};

class EventPrinter final : public ObjectBase<EventPrinter, IERipInputEvents> {
public:
    HRESULT OnInputEvent(int32_t code, int32_t value) override
    {
        PrintLine("event " + std::to_string(code) + " " + std::to_string(value));
        return S_OK;
    }
};

int Serve(bool embedded, bool discard, uint32_t timeout)
{
    g_print = !embedded;
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    rpc::co_initialize_security(0, 0);
    RegisterJobInputInterfaces();
    std::signal(SIGTERM, [](int) { _exit(0); });
    uint32_t poolCookie = 0;
    CMembufferManager::RegisterClass(&poolCookie);

    DigestHost host(discard);
    HostFrame frame(embedded, timeout);
    auto input = std::make_unique<ERipInputObj>();
    CERipChannel::SetERipHandlerFactory([&] { return ComPtr<IUnknown>(input->GetHandler()); });
    CERipChannel::SetConfigHandlerFactory(
        [] { return ComPtr<IUnknown>(static_cast<IInputStreamHandler*>(make_com<CConfigInputChannel>().get())); });
    auto* channel = new CERipChannel(&frame);
    channel->AddRef();
    HRESULT hr = channel->Start(frame.GetSessionParams());
    if (failed(hr)) {
        std::fprintf(stderr, "erip_host: the input channel does not start: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The host's own sink: in process, so it holds no client reference.
    ComPtr<EventPrinter> printer = make_com<EventPrinter>();
    uint32_t sinkCookie = 0;
    input->Advise(static_cast<IERipInputEvents*>(printer.get()), &sinkCookie);
    // A shell started by COM goes with its last lock; one the user started stays.
    set_module_zero_hook([embedded] {
        if (embedded)
            Quit();
    });

    uint32_t classCookie = 0;
    hr = co_register_class_object(CLSID_ERipInputObj, make_com<ERipInputClassFactory>().get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &classCookie);
    if (failed(hr)) {
        std::fprintf(stderr, "erip_host: cannot serve the class: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    PrintLine("ready");
    {
        std::unique_lock lock(g_lock);
        g_changed.wait(lock, [] { return g_quit; });
    }
    co_revoke_class_object(classCookie);
    rpc::shutdown();
    std::fflush(nullptr);
    // The channel's reader may still wait on a silent client: end without waiting for it.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    // Calls carry 64 KiB buffers: keep them on the heap rather than mapping each anew.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    std::string mode;
    bool discard = false;
    // Milliseconds a silent client keeps its session: the shell's own "IOTimeout".
    auto timeout = static_cast<uint32_t>(config_key_info(CFG_IO_TIMEOUT).number);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--discard")
            discard = true;
        else if (arg == "--timeout" && i + 1 < argc)
            timeout = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            mode = arg;
    }
    if (mode == "--regserver" || mode == "--unregserver") {
        RegistrationScript script = ERipInputRegistration();
        HRESULT hr = mode == "--regserver" ? script.register_rows(std::filesystem::canonical("/proc/self/exe"))
                                           : script.unregister_rows();
        if (failed(hr)) {
            std::fprintf(stderr, "erip_host: %s\n", hresult_text(hr).c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "--embedding" || mode == "--serve")
        return Serve(mode == "--embedding", discard, timeout);
    std::fprintf(stderr, "usage: erip_host --regserver | --unregserver | --embedding | --serve [--discard] "
                         "[--timeout MILLISECONDS]\n");
    return 2;
}
