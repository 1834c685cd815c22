// The status manager double: the outside server the harness reports devices, jobs and
// states to. It hands out client cookies and device tokens, keeps one JSON line per call
// (in memory and, when set, appended to a file) and fails on command: creation refused,
// call n failed with a given HRESULT, hung, or its connection dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "harness/gauge_idl.h"
#include "platform/com/classes.h"

namespace vq::doubles {

struct StatusManagerFaults {
    platform::HRESULT refuse_create = platform::S_OK;  // a failure: every creation fails with it
    uint32_t fail_call = 0;                            // the n-th call (from 1) fails ...
    platform::HRESULT fail_with = platform::E_FAIL;    // ... with this
    uint32_t hang_call = 0;                            // the n-th call waits until release_hang()
    uint32_t drop_call = 0;                            // the n-th call drops the connection
};

// What every status-manager object of the process shares.
class StatusManagerState {
public:
    static StatusManagerState& instance();

    void set_faults(const StatusManagerFaults& faults);
    StatusManagerFaults faults();
    void set_log_file(const std::filesystem::path& file);
    // What "drop the connection" does: in the program, the process ends at once.
    void set_drop(std::function<void()> drop);
    void release_hang();
    // Returns once the call named to hang has begun waiting.
    void wait_hung();
    std::vector<std::string> lines();
    // Forgets clients, devices, lines and the call count (not the faults).
    void reset();

    // The bookkeeping of the calls; each returns the HRESULT the call answers.
    platform::HRESULT begin_call();
    int32_t add_client(const std::string& computer);
    bool remove_client(int32_t cookie);
    bool known_client(int32_t cookie);
    int32_t device_token(int32_t cookie, const std::string& name);
    bool known_token(int32_t token);
    void log(const std::string& line);

private:
    std::mutex lock_;
    std::condition_variable released_;
    bool hang_released_ = false;
    bool hung_ = false;
    StatusManagerFaults faults_;
    std::filesystem::path log_file_;
    std::function<void()> drop_;
    uint32_t calls_ = 0;
    int32_t next_cookie_ = 1;
    int32_t next_token_ = 1;
    std::map<int32_t, std::string> clients_;
    std::map<std::pair<int32_t, std::string>, int32_t> tokens_;
    std::vector<std::string> lines_;
};

class StatusManager final
    : public platform::ObjectBase<StatusManager, platform::DispatchImpl<harness::DIStatSink, harness::kGaugeLibrary>> {
public:
    StatusManager();
    ~StatusManager() override;

    platform::HRESULT RegisterClient(platform::BSTR computer, int32_t flags, int32_t* cookie) override;
    platform::HRESULT SetScheduleMode(int32_t token, int32_t mode) override;
    platform::HRESULT UnregisterClient(int32_t cookie) override;
    platform::HRESULT RegisterDevice(int32_t cookie, platform::BSTR name, platform::BSTR type,
                                     platform::BSTR category, int32_t* token) override;
    platform::HRESULT ReportJob(int32_t token, platform::BSTR job, platform::BSTR text2, int32_t value,
                                platform::BSTR text3) override;
    platform::HRESULT ReportFxStat(int32_t token, int32_t action, int32_t parameter, platform::BSTR text) override;
};

// The class object: creation fails while the faults say so.
class StatusManagerFactory final : public platform::ObjectBase<StatusManagerFactory, platform::IClassFactory> {
public:
    platform::HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid, void** object) override;
    platform::HRESULT LockServer(int32_t lock) override;
};

}  // namespace vq::doubles
