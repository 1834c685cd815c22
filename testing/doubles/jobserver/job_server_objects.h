// The remote job server's side of a job, as the test double plays it: the activity token
// the shell is handed, and the server's application object. Every status and completion
// the shell sends is kept as one JSON line.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "shell/remote/rop_interfaces.h"

namespace vq::jobserver {

// Status and Complete format their line first and then pass it to Add, so the mutex is held just
// for the append. One recorder serves all the jobs of a run.
class JobRecorder {
public:
    void Status(const std::string& jobId, int32_t code, const std::string& text);
    void Complete(const std::string& jobId, platform::HRESULT code);
    // Returns a copy made under the lock, so a caller can count or walk it while other threads go
    // on adding.
    std::vector<std::string> Lines();
    // The lines so far, taken away.
    std::vector<std::string> Take();

private:
    void Add(std::string line);

    std::mutex lock_;
    std::vector<std::string> lines_;
};

std::string JsonString(const std::string& text);

// Nothing in it changes after construction: the id is const and the map has no setter. That is why
// it has no mutex of its own, unlike ActivityToken.
class AppObject final : public platform::ObjectBase<AppObject, shell::IROPAppObject> {
public:
    // Without a map, GetPropertyMap fails with E_FAIL.
    AppObject(JobRecorder& recorder, std::string jobId, platform::IDispatch* map);
    ~AppObject() override;

    platform::HRESULT Reserved1(platform::BSTR* out) override;
    // Takes input only, so there is no output to clear before failing, as Reserved1 and Reserved3
    // must.
    platform::HRESULT Reserved2(platform::BSTR) override { return platform::E_NOTIMPL; }
    platform::HRESULT Reserved3(platform::IDispatch** out) override;
    platform::HRESULT Reserved4(platform::IDispatch*) override { return platform::E_NOTIMPL; }
    platform::HRESULT SetStatus(int32_t status, platform::BSTR text) override;
    platform::HRESULT GetPropertyMap(platform::IDispatch** map) override;

private:
    JobRecorder& recorder_;
    const std::string jobId_;
    platform::ComPtr<platform::IDispatch> map_;
};

// Starts with the id, map and application object given to the constructor, and the put_ methods
// may replace them later from another thread. Each accessor of that state therefore takes lock_.
class ActivityToken final : public platform::ObjectBase<ActivityToken, shell::IActivityToken> {
public:
    ActivityToken(JobRecorder& recorder, std::string jobId, platform::IDispatch* map, platform::IUnknown* app);
    ~ActivityToken() override;

    platform::HRESULT get_JobID(platform::BSTR* id) override;
    platform::HRESULT put_JobID(platform::BSTR id) override;
    platform::HRESULT get_WorkItemList(platform::VARIANT* list) override;
    platform::HRESULT put_WorkItemList(platform::VARIANT) override { return platform::E_NOTIMPL; }
    platform::HRESULT get_PropertyMap(platform::IDispatch** map) override;
    platform::HRESULT put_PropertyMap(platform::IDispatch* map) override;
    platform::HRESULT get_AppObject(platform::IUnknown** object) override;
    platform::HRESULT put_AppObject(platform::IUnknown* object) override;
    platform::HRESULT SetComplete(platform::HRESULT code) override;
    platform::HRESULT IsComplete(platform::VARIANT_BOOL* complete) override;
    platform::HRESULT GetCompletionCode(platform::HRESULT* code) override;
    // The three log calls are accepted and dropped. They leave no line in the recorder, so they do
    // not count towards the lines a script's wait step is waiting for.
    platform::HRESULT LogMessage(platform::BSTR, platform::BSTR) override { return platform::S_OK; }
    platform::HRESULT LogWarning(platform::BSTR, platform::HRESULT, platform::BSTR) override { return platform::S_OK; }
    platform::HRESULT LogError(platform::BSTR, platform::HRESULT, platform::BSTR) override { return platform::S_OK; }

private:
    JobRecorder& recorder_;
    // Guards the members declared below it; recorder_ is a reference that never changes and does
    // its own locking.
    std::mutex lock_;
    std::string jobId_;
    platform::ComPtr<platform::IDispatch> map_;
    platform::ComPtr<platform::IUnknown> app_;
    // Set together with completion_ under one lock, so a reader that sees true also finds the
    // matching code.
    bool complete_ = false;
    platform::HRESULT completion_ = platform::S_OK;
};

}  // namespace vq::jobserver
