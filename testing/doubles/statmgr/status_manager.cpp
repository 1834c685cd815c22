/*
 * Answers the calls made on served status-manager objects out of one process-wide state. The
 * objects hold no data themselves, so a cookie or token given through one works through another. A
 * call first goes through begin_call(), which numbers it and may fail, hang or drop it; then it
 * checks its arguments, touches the state and logs its line. The state's methods lock separately,
 * so a call is not atomic as a whole, and concurrent calls may log in another order than they were
 * numbered.
 */
#include "testing/doubles/statmgr/status_manager.h"

#include <fstream>

#include "platform/com/com_module.h"
#include "testing/doubles/json_line.h"

namespace vq::doubles {

using namespace platform;

namespace {

// A null BSTR reads as an empty string, so the log shows both as "" and RegisterDevice refuses
// both as a name.
std::string text(BSTR value) { return value ? wide_to_ansi(bstr_view(value)) : std::string(); }

}  // namespace

StatusManagerState& StatusManagerState::instance()
{
    static StatusManagerState* state = new StatusManagerState;  // served calls may outlive statics
    return *state;
}

// Also re-arms the hang by clearing both flags. The call count goes on: after two calls, fail_call
// = 3 names the next one.
void StatusManagerState::set_faults(const StatusManagerFaults& faults)
{
    std::lock_guard guard(lock_);
    faults_ = faults;
    hang_released_ = false;
    hung_ = false;
}

StatusManagerFaults StatusManagerState::faults()
{
    std::lock_guard guard(lock_);
    return faults_;
}

void StatusManagerState::set_log_file(const std::filesystem::path& file)
{
    std::lock_guard guard(lock_);
    log_file_ = file;
}

void StatusManagerState::set_drop(std::function<void()> drop)
{
    std::lock_guard guard(lock_);
    drop_ = std::move(drop);
}

void StatusManagerState::release_hang()
{
    std::lock_guard guard(lock_);
    // Stays set until the next set_faults(), so a release that comes before the hanging call lets
    // that call straight through.
    hang_released_ = true;
    // The hung call and wait_hung() sleep on the same condition variable; waking just one thread
    // could pick the wrong one.
    released_.notify_all();
}

void StatusManagerState::wait_hung()
{
    std::unique_lock hold(lock_);
    released_.wait(hold, [&] { return hung_; });
}

std::vector<std::string> StatusManagerState::lines()
{
    std::lock_guard guard(lock_);
    return lines_;
}

void StatusManagerState::reset()
{
    std::lock_guard guard(lock_);
    calls_ = 0;
    next_cookie_ = 1;
    next_token_ = 1;
    clients_.clear();
    tokens_.clear();
    lines_.clear();
}

HRESULT StatusManagerState::begin_call()
{
    std::unique_lock hold(lock_);
    // The first call gets 1, so a fault number left at 0 names no call.
    uint32_t n = ++calls_;
    if (n == faults_.drop_call) {
        // Copied, then run without the lock, since the function may use this state again or end
        // the process. If it returns, the call answers as disconnected.
        auto drop = drop_;
        hold.unlock();
        if (drop)
            drop();
        return RPC_E_DISCONNECTED;
    }
    if (n == faults_.hang_call) {
        hung_ = true;
        released_.notify_all();
        // Waiting gives up lock_, so other calls are still numbered and answered meanwhile.
        released_.wait(hold, [&] { return hang_released_; });
    }
    // Tested after the hang: with hang_call and fail_call both 3, the third call waits, then fails
    // once released.
    if (n == faults_.fail_call)
        return faults_.fail_with;
    return S_OK;
}

int32_t StatusManagerState::add_client(const std::string& computer)
{
    std::lock_guard guard(lock_);
    int32_t cookie = next_cookie_++;
    clients_[cookie] = computer;
    return cookie;
}

// Leaves the client's entries in tokens_, so its device tokens stay known afterwards.
bool StatusManagerState::remove_client(int32_t cookie)
{
    std::lock_guard guard(lock_);
    return clients_.erase(cookie) == 1;
}

bool StatusManagerState::known_client(int32_t cookie)
{
    std::lock_guard guard(lock_);
    return clients_.count(cookie) == 1;
}

int32_t StatusManagerState::device_token(int32_t cookie, const std::string& name)
{
    std::lock_guard guard(lock_);
    // The counter moves on only when the pair is new. From a fresh state, (1, "A") gets 1, (1,
    // "A") again 1, (1, "B") 2 and (2, "A") 3.
    auto [it, added] = tokens_.try_emplace({cookie, name}, next_token_);
    if (added)
        ++next_token_;
    return it->second;
}

bool StatusManagerState::known_token(int32_t token)
{
    std::lock_guard guard(lock_);
    for (auto& [key, value] : tokens_)
        if (value == token)
            return true;
    return false;
}

void StatusManagerState::log(const std::string& line)
{
    std::lock_guard guard(lock_);
    lines_.push_back(line);
    if (!log_file_.empty()) {
        // Opened and closed for each line, so the line has left the stream's buffer before the
        // call returns to its client.
        std::ofstream out(log_file_, std::ios::app);
        out << line << '\n';
    }
}

// Every live object holds one module lock, given back by its destructor.
StatusManager::StatusManager() { module_lock(); }
StatusManager::~StatusManager() { module_unlock(); }

// Each call: the faults first, then its answer, then its line with the HRESULT it returns.
HRESULT StatusManager::RegisterClient(BSTR computer, int32_t flags, int32_t* cookie)
{
    auto& state = StatusManagerState::instance();
    HRESULT hr = state.begin_call();
    if (succeeded(hr) && !cookie)
        hr = E_POINTER;
    // Stays 0 when the call fails; the log then shows cookie 0 and the caller's variable is left
    // unwritten.
    int32_t given = 0;
    if (succeeded(hr))
        *cookie = given = state.add_client(text(computer));
    state.log("{\"call\":\"RegisterClient\",\"computer\":" + json_string(text(computer)) +
              ",\"flags\":" + std::to_string(flags) + ",\"cookie\":" + std::to_string(given) +
              ",\"hr\":" + json_hresult(hr) + "}");
    return hr;
}

HRESULT StatusManager::SetScheduleMode(int32_t token, int32_t mode)
{
    auto& state = StatusManagerState::instance();
    HRESULT hr = state.begin_call();
    if (succeeded(hr) && !state.known_token(token))
        hr = E_INVALIDARG;
    state.log("{\"call\":\"SetScheduleMode\",\"token\":" + std::to_string(token) + ",\"mode\":" +
              std::to_string(mode) + ",\"hr\":" + json_hresult(hr) + "}");
    return hr;
}

HRESULT StatusManager::UnregisterClient(int32_t cookie)
{
    auto& state = StatusManagerState::instance();
    HRESULT hr = state.begin_call();
    if (succeeded(hr) && !state.remove_client(cookie))
        hr = E_INVALIDARG;
    state.log("{\"call\":\"UnregisterClient\",\"cookie\":" + std::to_string(cookie) + ",\"hr\":" + json_hresult(hr) +
              "}");
    return hr;
}

HRESULT StatusManager::RegisterDevice(int32_t cookie, BSTR name, BSTR type, BSTR category, int32_t* token)
{
    auto& state = StatusManagerState::instance();
    HRESULT hr = state.begin_call();
    if (succeeded(hr) && !token)
        hr = E_POINTER;
    // Type and category are logged but not checked, and they are not part of the token's key: the
    // same name with another type keeps its token.
    if (succeeded(hr) && (!state.known_client(cookie) || text(name).empty()))
        hr = E_INVALIDARG;
    int32_t given = 0;
    if (succeeded(hr))
        *token = given = state.device_token(cookie, text(name));
    state.log("{\"call\":\"RegisterDevice\",\"cookie\":" + std::to_string(cookie) + ",\"name\":" +
              json_string(text(name)) + ",\"type\":" + json_string(text(type)) + ",\"category\":" +
              json_string(text(category)) + ",\"token\":" + std::to_string(given) + ",\"hr\":" + json_hresult(hr) +
              "}");
    return hr;
}

HRESULT StatusManager::ReportJob(int32_t token, BSTR job, BSTR text2, int32_t value, BSTR text3)
{
    auto& state = StatusManagerState::instance();
    HRESULT hr = state.begin_call();
    if (succeeded(hr) && !state.known_token(token))
        hr = E_INVALIDARG;
    state.log("{\"call\":\"ReportJob\",\"token\":" + std::to_string(token) + ",\"job\":" + json_string(text(job)) +
              ",\"text2\":" + json_string(text(text2)) + ",\"value\":" + std::to_string(value) +
              ",\"text3\":" + json_string(text(text3)) + ",\"hr\":" + json_hresult(hr) + "}");
    return hr;
}

HRESULT StatusManager::ReportFxStat(int32_t token, int32_t action, int32_t parameter, BSTR text_value)
{
    auto& state = StatusManagerState::instance();
    HRESULT hr = state.begin_call();
    if (succeeded(hr) && !state.known_token(token))
        hr = E_INVALIDARG;
    state.log("{\"call\":\"ReportFxStat\",\"token\":" + std::to_string(token) + ",\"action\":" +
              std::to_string(action) + ",\"parameter\":" + std::to_string(parameter) + ",\"text\":" +
              json_string(text(text_value)) + ",\"hr\":" + json_hresult(hr) + "}");
    return hr;
}

HRESULT StatusManagerFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // Read anew at each creation. A refusal neither counts as a call nor logs a line, so call
    // numbers cover method calls alone.
    HRESULT refused = StatusManagerState::instance().faults().refuse_create;
    if (failed(refused))
        return refused;
    // The temporary's reference ends with this statement; what remains is the one QueryInterface
    // gave the caller, or no object if it failed.
    return make_com<StatusManager>()->QueryInterface(iid, object);
}

HRESULT StatusManagerFactory::LockServer(int32_t lock)
{
    lock ? module_lock() : module_unlock();
    return S_OK;
}

}  // namespace vq::doubles
