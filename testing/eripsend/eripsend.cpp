// eripsend: a job-input client in a process of its own. It creates
// "ERipInputObj.ERipInputObj" (starting its server when none runs), advises a sink, and in
// one session writes each FILE as a job with WriteData in 64 KiB calls and EndOfData,
// printing each job's response; then it closes. A session the server's input refuses
// (not open yet, or busy with another client's job) is opened again, for up to five minutes:
// longer than the shell's input time-out (two minutes by default) lets a silent client hold
// it. "--path" sends each file's absolute path with WriteText instead, so the server opens
// the file itself and tells its type from its contents (the file must lie in a job folder;
// the client never opens it).
// "--stall-after N" stops writing after N bytes and waits to be killed; "--chunk N" sets the size of a write. Events go to
// stderr as "event CODE VALUE", and the first refused open as "waiting for the input". "--advise-only" advises its sink and ends without taking it
// back or opening a session. "--send-only" sends each FILE whole, waits until the shell has
// answered the last (or ended the session) and closes its session without reading a word of
// it: a client gone before it learns what became of its job. Closed any earlier, the session
// would take its job's end with it. Every failure after the open closes the session first. It exits
// with 3 when the shell reported a job failed (an error in its response, or the rest of its
// data dropped), after sending every FILE; for a failed job it names the pages the shell
// stored of it ("%%[ Stored: NAME ]%%" lines), which are imaged all the same. A shell that
// COM started images each page directly and names it ("%%[ Imaged: NAME ]%%"): such a job
// is said imaged directly, not stored, and is not to be sent again. A session cut short
// prints what the shell had answered of its job before the cut; one the shell ended says so
// alone.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "shell/remote/erip_input_client.h"
#include "shell/remote/erip_input_obj.h"

using namespace vq::platform;
using namespace vq::shell;

namespace {

class Events final : public ObjectBase<Events, IERipInputEvents> {
public:
    HRESULT OnInputEvent(int32_t code, int32_t value) override
    {
        std::fprintf(stderr, "event %d %d\n", code, value);
        std::lock_guard lock(m_lock);
        ++m_nEvents;
        if (code == kEventInputEnded)
            ++m_nDropped;
        if (code == kEventResponse || code == kEventSessionClosed)
            ++m_nAnswered;
        m_changed.notify_all();
        return S_OK;
    }
    // Waits a little for the next event.
    void Wait(int seen)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_nEvents != seen; });
    }
    int Seen()
    {
        std::lock_guard lock(m_lock);
        return m_nEvents;
    }
    // How often the shell dropped the rest of a job's data.
    int Dropped()
    {
        std::lock_guard lock(m_lock);
        return m_nDropped;
    }
    // How often the shell put a response or ended the session.
    int Answered()
    {
        std::lock_guard lock(m_lock);
        return m_nAnswered;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_nEvents = 0;
    int m_nDropped = 0;
    int m_nAnswered = 0;
};

// `info`: what the failure left to say, such as how a server COM started ended (by default
// taken now).
int Fail(const char* what, HRESULT hr, std::optional<ErrorInfo> info = take_error_info())
{
    const bool said = info && !info->description.empty();
    // A session the shell ended is told by its end alone: its code says no more.
    if (!said || hr != E_RIPINPUT_NOSESSION)
        std::fprintf(stderr, "eripsend: %s: 0x%08X (%s)\n", what, static_cast<unsigned>(hr), hresult_text(hr).c_str());
    if (said)
        std::fprintf(stderr, "eripsend: %s\n", info->description.c_str());
    return 1;
}

// The pages the response names in its "%%[ WHAT: NAME ]%%" lines, joined by ", ".
std::string PagesNamed(const std::string& response, const std::string& what)
{
    std::string names;
    const std::string head = "%%[ " + what + ": ", tail = " ]%%";
    for (size_t at = response.find(head); at != std::string::npos; at = response.find(head, at + 1)) {
        const size_t end = response.find(tail, at);
        if (end == std::string::npos)
            break;
        names += (names.empty() ? "" : ", ") + response.substr(at + head.size(), end - at - head.size());
    }
    return names;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    uint64_t stallAfter = UINT64_MAX;
    size_t chunk = 64 << 10;
    bool byPath = false;
    bool adviseOnly = false;
    bool sendOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stall-after" && i + 1 < argc)
            stallAfter = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--chunk" && i + 1 < argc)
            chunk = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        else if (arg == "--path")
            byPath = true;
        else if (arg == "--advise-only")
            adviseOnly = true;
        else if (arg == "--send-only")
            sendOnly = true;
        else
            files.push_back(arg);
    }
    if (files.empty() && !adviseOnly) {
        std::fprintf(stderr, "usage: eripsend [--path | --chunk BYTES] [--stall-after BYTES] [--send-only] FILE... | --advise-only\n");
        return 2;
    }
    // A job sent by path is the shell's to open and judge: opened here, a FIFO would hold the
    // client before the shell could refuse it.
    for (const std::string& file : files)
        if (byPath ? ::access(file.c_str(), R_OK) != 0 : !std::ifstream(file, std::ios::binary)) {
            std::fprintf(stderr, "eripsend: cannot read %s\n", file.c_str());
            return 1;
        }
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    rpc::co_initialize_security(0, 0);
    RegisterJobInputInterfaces();

    CLSID clsid{};
    HRESULT hr = clsid_from_progid(kERipInputProgId, &clsid);
    if (failed(hr))
        return Fail("no class", hr);
    ComPtr<IUnknown> object;
    hr = co_create_instance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void());
    if (failed(hr))
        return Fail("cannot create the object", hr);
    CERipInputClient input(object);
    ComPtr<Events> events = make_com<Events>();
    uint32_t cookie = 0;
    hr = input.Advise(static_cast<IERipInputEvents*>(events.get()), &cookie);
    if (failed(hr))
        return Fail("advise", hr);
    if (adviseOnly) {
        // A client that ends without taking its sink back (tests).
        std::fprintf(stdout, "advised %u\n", cookie);
        std::fflush(nullptr);
        _exit(0);
    }
    // Until the server's input is open, sessions are refused: at the open or at the first write.
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int32_t id = 0;
    bool waitSaid = false;
    auto open = [&] {
        HRESULT result = input.OpenSession(&id);
        if (result == E_FAIL && !waitSaid) {
            std::fprintf(stderr, "waiting for the input\n");
            std::fflush(stderr);
            waitSaid = true;
        }
        while (result == E_FAIL && std::chrono::steady_clock::now() < ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            result = input.OpenSession(&id);
        }
        return result;
    };
    hr = open();
    if (hr == E_FAIL)
        return Fail("open: the shell's input stayed busy", hr);
    if (failed(hr))
        return Fail("open", hr);
    // Past the open the session is ours: it is given back on every way out, or the
    // shell's input stays taken until its time-out.
    auto failOpen = [&](const char* what, HRESULT result) {
        // The failure's own words, before the close's calls replace them.
        std::optional<ErrorInfo> info = take_error_info();
        input.CloseSession(id);
        input.Unadvise(cookie);
        return Fail(what, result, std::move(info));
    };

    std::vector<char> buffer(chunk);
    uint64_t written = 0;
    bool first = true;
    bool jobFailed = false;
    for (const std::string& file : files) {
        const int dropped = events->Dropped();
        std::ifstream in;
        if (!byPath)
            in.open(file, std::ios::binary);
        std::error_code error;
        const std::string path = std::filesystem::absolute(file, error).string();
        auto write = [&](const char* data, uint32_t n) {
            return byPath ? input.WriteText(id, path) : input.WriteData(id, data, n);
        };
        const char* what = byPath ? "write path" : "write";
        // The first write tells whether the session was taken.
        uint32_t n = 0;
        if (!byPath) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            n = static_cast<uint32_t>(in.gcount());
        }
        hr = write(buffer.data(), n);
        while (first && hr == E_FAIL && std::chrono::steady_clock::now() < ready) {
            input.CloseSession(id);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            hr = open();
            if (failed(hr))
                return Fail("open", hr);
            hr = write(buffer.data(), n);
        }
        first = false;
        if (failed(hr))
            return failOpen(what, hr);
        written += n;
        while (!byPath && in && written < stallAfter) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            n = static_cast<uint32_t>(in.gcount());
            if (n == 0)
                break;
            hr = input.WriteData(id, buffer.data(), n);
            if (failed(hr))
                return failOpen(what, hr);
            written += n;
        }
        if (written >= stallAfter) {
            std::fprintf(stderr, "stalled\n");
            std::fflush(stderr);
            for (;;)
                ::pause();
        }
        // An answer may come before the call returns.
        const int answered = events->Answered();
        hr = input.EndOfData(id);
        if (failed(hr))
            return failOpen("end of data", hr);
        if (sendOnly) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
            while (events->Answered() == answered && std::chrono::steady_clock::now() < deadline) {
                const int seen = events->Seen();
                // Room for no byte: it reads nothing, yet fails once the shell is gone.
                std::string none;
                bool end = false;
                hr = input.ReadResponse(id, 1, none, &end);
                if (failed(hr) && hr != E_FAIL)
                    return failOpen("read", hr);
                events->Wait(seen);
            }
            continue;
        }

        std::string response;
        bool end = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!end) {
            const int seen = events->Seen();
            hr = input.ReadResponse(id, 4096, response, &end);
            if (hr == E_FAIL && !end) {
                if (std::chrono::steady_clock::now() > deadline)
                    return failOpen("no response", hr);
                events->Wait(seen);
            } else if (failed(hr) && hr != E_FAIL) {
                // What the shell answered before the cut still counts: its pages stored.
                if (!response.empty()) {
                    std::fprintf(stdout, "%s\n", response.c_str());
                    std::fflush(stdout);
                }
                return failOpen("read", hr);
            }
        }
        std::fprintf(stdout, "%s\n", response.c_str());
        std::fflush(stdout);
        // A shell that COM started images each page as it comes, without storing it: such a
        // page is on film, and sending its job again would film it twice.
        const std::string stored = PagesNamed(response, "Stored"), imaged = PagesNamed(response, "Imaged");
        if (response.find("%%[ Error") != std::string::npos || events->Dropped() != dropped) {
            // The pages the shell stored of it are imaged all the same: only the rest is to
            // be sent again.
            std::string done = stored.empty() ? "" : "pages stored: " + stored;
            if (!imaged.empty())
                done += (done.empty() ? "" : "; ") + ("pages imaged directly: " + imaged);
            std::fprintf(stderr, "eripsend: job %s failed; %s\n", file.c_str(),
                         done.empty() ? "no page stored" : done.c_str());
            jobFailed = true;
        } else if (!imaged.empty()) {
            std::fprintf(stderr, "eripsend: job %s imaged directly, not stored: %s\n", file.c_str(), imaged.c_str());
        }
    }
    input.CloseSession(id);
    input.Unadvise(cookie);
    object.reset();
    rpc::shutdown();
    std::fflush(nullptr);
    _exit(jobFailed ? 3 : 0);
}
