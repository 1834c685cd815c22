// state_client: a client of the interpreter object of another process, over the real
// cross-process calls. "state_client PID" makes the object in process PID, prints
// "ready" and reads commands from its input:
//   "advise N"  advises N more sinks on "ProgressStatus", then prints "advised K" (K its
//               sinks in all), after "refused 0xHRESULT" when one was refused;
//   "stall"     every later callback prints its line and never answers.
// Each callback prints "event SINK VALUE". It ends at the end of its input.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/typed_proxy.h"
#include "shell/base/variant_array.h"
#include "shell/remote/rip_interfaces.h"

using namespace vq::platform;
using namespace vq::shell;

namespace {

std::mutex g_outLock;
std::atomic<bool> g_stall{false};

void Say(const std::string& line)
{
    std::lock_guard guard(g_outLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

class ObjectStateProxy final : public rpc::ProxyFace<IObjectState> {
public:
    using ProxyFace::ProxyFace;
    HRESULT GetPropertyNames(VARIANT* names) override { return forward<&IObjectState::GetPropertyNames>(names); }
    HRESULT GetProperties(const VARIANT& names, VARIANT* values) override
    {
        return forward<&IObjectState::GetProperties>(names, values);
    }
    HRESULT Advise(IUnknown* sink, const VARIANT& names, int32_t flags, int32_t* token) override
    {
        return forward<&IObjectState::Advise>(sink, names, flags, token);
    }
    HRESULT Unadvise(int32_t token) override { return forward<&IObjectState::Unadvise>(token); }
};

class Sink final : public ObjectBase<Sink, IObjectStateSink> {
public:
    explicit Sink(size_t index) : index_(index) {}
    HRESULT OnStateChange(const VARIANT&, const VARIANT& values) override
    {
        std::string value;
        CVariantArray(values).GetString(0, value);
        Say("event " + std::to_string(index_) + " " + value);
        // A sink that never returns: the test kills this client.
        while (g_stall.load())
            ::pause();
        return S_OK;
    }

private:
    size_t index_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: state_client PID\n");
        return 2;
    }
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    RegisterRipInterfaces();
    rpc::register_proxy_face<ObjectStateProxy>();
    ComPtr<IUnknown> object;
    HRESULT hr = rpc::remote_create_instance(static_cast<pid_t>(std::atoi(argv[1])), CLSID_CRipInterpreterShell,
                                             IID_IUnknown, object.put_void());
    ComPtr<IObjectState> state;
    if (succeeded(hr))
        hr = object->QueryInterface(IObjectState::iid, state.put_void());
    if (failed(hr)) {
        std::fprintf(stderr, "state_client: no object: %s\n", Hex(hr).c_str());
        return 1;
    }
    Say("ready");

    CVariantArray asked;
    asked.AddString("ProgressStatus");
    VARIANT names;
    VariantInit(&names);
    asked.ToVariant(&names);
    std::vector<ComPtr<Sink>> sinks;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.starts_with("advise ")) {
            const int more = std::atoi(line.c_str() + 7);
            for (int i = 0; i < more; ++i) {
                auto sink = make_com<Sink>(sinks.size());
                int32_t token = -1;
                hr = state->Advise(sink.get(), names, 1, &token);
                if (failed(hr)) {
                    Say("refused " + Hex(hr));
                    break;
                }
                sinks.push_back(sink);
            }
            Say("advised " + std::to_string(sinks.size()));
        } else if (line == "stall") {
            g_stall = true;
            Say("stalling");
        }
    }
    VariantClear(&names);
    state.reset();
    object.reset();
    rpc::shutdown();
    sinks.clear();
    return 0;
}
