// jobserverd: the remote job server double as a process of its own. It reaches the
// workstation object of the process given, plays a script of jobs, cancellations and
// pings at it, and writes one JSON line for each call it made (the "call" lines) and for
// each status and completion the workstation sent back, in the order they came. With
// --principal its calls are made for that principal, as a gateway makes them.
//
//   jobserverd --host PID --script FILE --out FILE [--principal NAME]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <poll.h>
#include <unistd.h>

#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "shell/remote/property_map_client.h"
#include "shell/remote/property_map_object.h"
#include "shell/remote/rop_remoting.h"
#include "testing/doubles/jobserver/job_script.h"
#include "testing/doubles/jobserver/job_server_objects.h"

using namespace vq::platform;
using namespace vq::jobserver;
using vq::shell::DIPropertyMap;
using vq::shell::IActivityToken;
using vq::shell::IActivityWorkstation;
using vq::shell::IROPAppObject;
using vq::shell::IROPWorkstationControl;
using vq::shell::PropertyMapObject;

namespace {

// Eight digits are printed whatever the value, so S_OK reads 0x00000000 and results can be
// compared as fixed-width text.
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
    return text;
}

// Builds a property map from script values, for the job or for the server side. The flag reaches
// the PropertyMapObject constructor inverted: plain true passes false. The raw pointer is used for
// filling only and is valid as long as dispatch holds the object.
ComPtr<IDispatch> MakeMap(const std::vector<ScriptValue>& values, bool plain)
{
    auto* map = new PropertyMapObject(!plain);
    ComPtr<IDispatch> dispatch(static_cast<DIPropertyMap*>(map));
    for (const ScriptValue& value : values) {
        VARIANT v;
        VariantInit(&v);
        // A script value is either a number or text, giving VT_I4 or VT_BSTR. These are also the
        // two types that MapJson writes out as real values.
        if (value.integer) {
            v.vt = VT_I4;
            v.lVal = value.number;
        } else {
            v.vt = VT_BSTR;
            v.bstrVal = bstr_from_ansi(value.text);
        }
        // By COM convention input arguments stay the caller's, so the name and the VARIANT with
        // its string are freed in each round after SetValue.
        BSTR name = bstr_from_ansi(value.name);
        static_cast<DIPropertyMap*>(map)->SetValue(name, v);
        SysFreeString(name);
        VariantClear(&v);
    }
    return dispatch;
}

// A status map as one JSON object, its names in the map client's order.
std::string MapJson(IDispatch* map)
{
    // Gives the bare JSON null, not a quoted string, so the line of a status call that returned no
    // map is still valid JSON.
    if (!map)
        return "null";
    vq::shell::CPropertyMapClient client(map, true);
    std::string json = "{";
    for (const auto& [name, value] : client.cache) {
        // The text starts as a single brace, so a length above 1 means an entry is already there
        // and a comma is due.
        if (json.size() > 1)
            json += ",";
        json += JsonString(name.GetAnsi()) + ":";
        // Types other than VT_I4 and VT_BSTR are shown by number only: a VT_BOOL value, type 11,
        // comes out as "vt 11".
        const VARIANT& v = value.get();
        if (v.vt == VT_I4)
            json += std::to_string(v.lVal);
        else if (v.vt == VT_BSTR)
            json += JsonString(wide_to_ansi(bstr_view(v.bstrVal)));
        else
            json += "\"vt " + std::to_string(v.vt) + "\"";
    }
    return json + "}";
}

// A SAFEARRAY of text VARIANTs with the lower bound given, in a VARIANT.
VARIANT IdArray(int32_t lower, const std::vector<std::string>& ids)
{
    // Indexes run from the lower bound, not from zero: with lower 1 and two ids the elements sit
    // at 1 and 2.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<uint32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        VARIANT element;
        element.vt = VT_BSTR;
        element.bstrVal = bstr_from_ansi(ids[i]);
        const int32_t index = lower + static_cast<int32_t>(i);
        // SafeArrayPutElement stores a copy of the VARIANT and its string, so the local element
        // has to be cleared in each round or its string would leak.
        SafeArrayPutElement(array, &index, &element);
        VariantClear(&element);
    }
    VARIANT value;
    VariantInit(&value);
    // From here the VARIANT owns the array. The caller's VariantClear destroys it together with
    // its elements, so the array must not be destroyed separately.
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = array;
    return value;
}

// Plays script steps one at a time on the calling thread and keeps a line for each call made,
// while the recorder collects what comes back. The two interface pointers are borrowed: Run's
// ComPtrs must outlive this object.
class Server {
public:
    Server(IActivityWorkstation* workstation, IROPWorkstationControl* control, JobRecorder& recorder)
        : workstation_(workstation), control_(control), recorder_(recorder)
    {
    }

    void Play(const ScriptStep& step)
    {
        // The token carries the job's map and the application object, which carries the server's
        // map. Without a server map the AppObject gets null. The local pointers go at the end of
        // the step, so afterwards the objects live only as long as the workstation keeps
        // references to them.
        if (step.verb == "process") {
            ComPtr<IDispatch> jobMap = MakeMap(step.jobValues, step.plain);
            ComPtr<IDispatch> serverMap;
            if (step.serverMap)
                serverMap = MakeMap(step.serverValues, step.plain);
            ComPtr<IUnknown> app(static_cast<IROPAppObject*>(new AppObject(recorder_, step.id, serverMap.get())));
            ComPtr<IUnknown> token(
                static_cast<IActivityToken*>(new ActivityToken(recorder_, step.id, jobMap.get(), app.get())));
            const HRESULT hr = workstation_->Process(token.get());
            Call("{\"call\":\"process\",\"job\":" + JsonString(step.id) + ",\"result\":\"" + Hex(hr) + "\"}");
        } else if (step.verb == "cancel") {
            BSTR id = bstr_from_ansi(step.id);
            // Preset so that a call that fails without writing its output is logged as not
            // cancelled.
            VARIANT_BOOL cancelled = VARIANT_FALSE;
            const HRESULT hr = workstation_->CancelJob(id, &cancelled);
            SysFreeString(id);
            Call("{\"call\":\"cancel\",\"job\":" + JsonString(step.id) + ",\"result\":\"" + Hex(hr) +
                 "\",\"cancelled\":" + (cancelled ? "true" : "false") + "}");
        } else if (step.verb == "ping") {
            Call("{\"call\":\"ping\",\"result\":\"" + Hex(workstation_->Ping()) + "\"}");
        } else if (step.verb == "version") {
            int32_t version = 0;
            const HRESULT hr = workstation_->GetVersion(&version);
            Call("{\"call\":\"version\",\"result\":\"" + Hex(hr) + "\",\"version\":" + std::to_string(version) + "}");
        } else if (step.verb == "enable") {
            VARIANT_BOOL enabled = VARIANT_FALSE;
            const HRESULT hr = control_->GetEnable(&enabled);
            Call("{\"call\":\"enable\",\"result\":\"" + Hex(hr) + "\",\"enabled\":" + (enabled ? "true" : "false") +
                 "}");
        } else if (step.verb == "status") {
            BSTR id = bstr_from_ansi(step.id);
            // Stays null when the call hands back no map, and MapJson then writes null for it.
            ComPtr<IDispatch> map;
            const HRESULT hr = control_->JobStatus(id, map.put());
            SysFreeString(id);
            Call("{\"call\":\"status\",\"job\":" + JsonString(step.id) + ",\"result\":\"" + Hex(hr) +
                 "\",\"map\":" + MapJson(map.get()) + "}");
        } else if (step.verb == "remove") {
            BSTR id = bstr_from_ansi(step.id);
            const HRESULT hr = control_->RemoveJob(id);
            SysFreeString(id);
            Call("{\"call\":\"remove\",\"job\":" + JsonString(step.id) + ",\"result\":\"" + Hex(hr) + "\"}");
        } else if (step.verb == "remove-jobs") {
            // For this verb the step's count is the lower bound of the array, not a number of ids;
            // the length comes from step.ids.
            VARIANT ids = IdArray(step.count, step.ids);
            const HRESULT hr = control_->RemoveJobs(ids);
            VariantClear(&ids);
            Call("{\"call\":\"remove-jobs\",\"result\":\"" + Hex(hr) + "\"}");
        } else if (step.verb == "flush-queue") {
            const HRESULT hr = control_->FlushQueue(step.count);
            Call("{\"call\":\"flush-queue\",\"queue\":" + std::to_string(step.count) + ",\"result\":\"" + Hex(hr) +
                 "\"}");
        } else if (step.verb == "count") {
            // The -1 shows in the log when the call did not write a count, which sets it apart
            // from an empty queue's 0.
            int32_t count = -1;
            const HRESULT hr = control_->QueueCount(step.count, &count);
            Call("{\"call\":\"count\",\"queue\":" + std::to_string(step.count) + ",\"result\":\"" + Hex(hr) +
                 "\",\"count\":" + std::to_string(count) + "}");
        } else if (step.verb == "flush-history") {
            Call("{\"call\":\"flush-history\",\"result\":\"" + Hex(control_->FlushJobStatusHistory()) + "\"}");
        } else if (step.verb == "wait") {
            // The count covers the lines recorded since the run began, not since this step: with 2
            // lines already there, a count of 3 waits for one more. After 60 seconds the script
            // goes on without an error, so a missing line shows only in the output.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (recorder_.Lines().size() < static_cast<size_t>(step.count) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (step.verb == "hold") {
            // Keeps the process and its objects alive until standard input ends or 60 seconds
            // pass. Bytes that arrive are read and thrown away; only the end of input or a read
            // error ends the step early.
            pollfd input{STDIN_FILENO, POLLIN, 0};
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (char byte;;) {
                // The time left is worked out afresh in each round, so incoming bytes do not
                // extend the deadline. With none left, ready becomes 0 and the loop ends as on a
                // poll timeout. A poll that returns a negative value, as when a signal interrupts
                // it, goes round again.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                const int ready = left.count() > 0 ? ::poll(&input, 1, static_cast<int>(left.count())) : 0;
                if (ready == 0 || (ready > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0))
                    break;
            }
        }
    }

    // The calls first, then what came back: each in its own order.
    std::vector<std::string> Lines()
    {
        // Works on copies and takes nothing away from either list. Because the two are joined and
        // not interleaved, the result does not show whether a status came before or after a given
        // call.
        std::vector<std::string> lines = calls_;
        for (std::string& line : recorder_.Lines())
            lines.push_back(std::move(line));
        return lines;
    }

private:
    void Call(std::string line) { calls_.push_back(std::move(line)); }

    IActivityWorkstation* workstation_;
    IROPWorkstationControl* control_;
    JobRecorder& recorder_;
    std::vector<std::string> calls_;
};

// Returns only on failure, with 1. On success it ends the process itself, so code placed after the
// call in main would not run.
int Run(pid_t host, const std::vector<ScriptStep>& steps, const std::string& out, const std::string& principal)
{
    // In a multithreaded apartment COM delivers incoming calls on other threads, so a status can
    // reach the recorder while this thread sleeps in a wait step.
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    vq::shell::RegisterRopInterfaces();
    JobRecorder recorder;
    // Declared outside the block so that the lines survive it. The block's end releases the server
    // and the workstation pointers before the file is written and rpc::shutdown runs, while the
    // recorder stays alive for objects the workstation may still hold.
    std::vector<std::string> lines;
    {
        ComPtr<IUnknown> object;
        HRESULT hr = rpc::remote_create_instance(host, vq::shell::CLSID_CoROPWorkstation, IID_IUnknown,
                                                 object.put_void());
        ComPtr<IActivityWorkstation> workstation;
        ComPtr<IROPWorkstationControl> control;
        // Each query runs only if the step before it succeeded, so the single check below covers
        // all three and reports the first failure.
        if (succeeded(hr))
            hr = object->QueryInterface(IActivityWorkstation::iid, workstation.put_void());
        if (succeeded(hr))
            hr = object->QueryInterface(IROPWorkstationControl::iid, control.put_void());
        if (failed(hr)) {
            std::fprintf(stderr, "jobserverd: no workstation in process %d: %s\n", static_cast<int>(host),
                         hresult_text(hr).c_str());
            return 1;
        }
        Server server(workstation.get(), control.get(), recorder);
        // Engaged only when a principal was given, so without one the calls go out as the process
        // itself. The reset after the last step ends it before the pointers are released.
        std::optional<rpc::OnBehalfOf> behalf;
        if (!principal.empty())
            behalf.emplace(principal);
        for (const ScriptStep& step : steps)
            server.Play(step);
        behalf.reset();
        lines = server.Lines();
    }
    std::ofstream file(out, std::ios::trunc);
    for (const std::string& line : lines)
        file << line << '\n';
    // Closing first flushes the buffered lines, so the test below catches a failed write as well
    // as a failed open.
    file.close();
    if (!file) {
        std::fprintf(stderr, "jobserverd: cannot write %s\n", out.c_str());
        return 1;
    }
    rpc::shutdown();
    // Readers of closed connections may still be winding down: end without static destructors.
    std::fflush(nullptr);
    // This also skips the flushing of stdio buffers, which is why fflush comes before it.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host, script, out, principal;
    // Options are read in pairs. A last argument without a value is ignored, and so is an unknown
    // option along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--host")
            host = argv[i + 1];
        else if (option == "--script")
            script = argv[i + 1];
        else if (option == "--out")
            out = argv[i + 1];
        else if (option == "--principal")
            principal = argv[i + 1];
    }
    pid_t pid = 0;
    // Text that does not start with a number gives 0, which the check below turns into the usage
    // message.
    if (!host.empty())
        pid = static_cast<pid_t>(std::atoi(host.c_str()));
    // Exit code 2 stands for bad arguments or a bad script, 1 for a run that failed.
    if (pid <= 0 || script.empty() || out.empty()) {
        std::fprintf(stderr, "usage: jobserverd --host PID --script FILE --out FILE [--principal NAME]\n");
        return 2;
    }
    std::ifstream in(script);
    if (!in) {
        std::fprintf(stderr, "jobserverd: cannot read %s\n", script.c_str());
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // The whole script is parsed before the workstation is contacted, so a syntax error in the
    // last step means that no step is played.
    auto steps = ParseScript(text.str(), error);
    if (!steps) {
        std::fprintf(stderr, "jobserverd: %s: %s\n", script.c_str(), error.c_str());
        return 2;
    }
    return Run(pid, *steps, out, principal);
}
