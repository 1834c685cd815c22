/*
 * Turns the calls a shell makes on a job's COM objects into JSON lines held in one shared
 * recorder. AppObject::SetStatus and ActivityToken::SetComplete hand their arguments and the job
 * id to JobRecorder, which appends each finished line under its own mutex, so lines from several
 * jobs and threads form one list in order of arrival. Both objects hold the recorder by reference,
 * so it must outlive them. The token also keeps the id, map, application object and completion
 * state that its getters give back, guarded by a separate mutex.
 */
#include "testing/doubles/jobserver/job_server_objects.h"

#include <cstdio>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace vq::jobserver {

using platform::HRESULT;

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // Reading as unsigned char matters where char is signed: a byte from 0x80 up would be
    // negative, pass the c < 0x20 test and be escaped as a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void JobRecorder::Status(const std::string& jobId, int32_t code, const std::string& text)
{
    Add("{\"job\":" + JsonString(jobId) + ",\"status\":" + std::to_string(code) + ",\"text\":" + JsonString(text) +
        "}");
}

void JobRecorder::Complete(const std::string& jobId, HRESULT code)
{
    // The unsigned cast gives failure codes their usual eight digits: -2147467259 prints as
    // 0x80004005.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(code));
    Add("{\"job\":" + JsonString(jobId) + ",\"complete\":\"" + hex + "\"}");
}

std::vector<std::string> JobRecorder::Lines()
{
    std::lock_guard<std::mutex> held(lock_);
    return lines_;
}

std::vector<std::string> JobRecorder::Take()
{
    // Copying out and emptying happen under one lock, so a line added at the same moment lands in
    // this batch or the next, not in both or neither.
    std::lock_guard<std::mutex> held(lock_);
    return std::exchange(lines_, {});
}

void JobRecorder::Add(std::string line)
{
    std::lock_guard<std::mutex> held(lock_);
    lines_.push_back(std::move(line));
}

AppObject::AppObject(JobRecorder& recorder, std::string jobId, platform::IDispatch* map)
    : recorder_(recorder), jobId_(std::move(jobId)), map_(map)
{
}

AppObject::~AppObject() = default;

HRESULT AppObject::Reserved1(platform::BSTR* out)
{
    // The output is cleared before the failure is returned, so a caller that frees it regardless
    // does not free garbage.
    if (!out)
        return platform::E_POINTER;
    *out = nullptr;
    return platform::E_NOTIMPL;
}

HRESULT AppObject::Reserved3(platform::IDispatch** out)
{
    if (!out)
        return platform::E_POINTER;
    *out = nullptr;
    return platform::E_NOTIMPL;
}

HRESULT AppObject::SetStatus(int32_t status, platform::BSTR text)
{
    recorder_.Status(jobId_, status, platform::wide_to_ansi(platform::bstr_view(text)));
    return platform::S_OK;
}

HRESULT AppObject::GetPropertyMap(platform::IDispatch** map)
{
    if (!map)
        return platform::E_POINTER;
    *map = map_.get();
    // On this path *map is already null; on success the caller gets a reference of its own to
    // release.
    if (!*map)
        return platform::E_FAIL;
    (*map)->AddRef();
    return platform::S_OK;
}

ActivityToken::ActivityToken(JobRecorder& recorder, std::string jobId, platform::IDispatch* map,
                             platform::IUnknown* app)
    : recorder_(recorder), jobId_(std::move(jobId)), map_(map), app_(app)
{
}

ActivityToken::~ActivityToken() = default;

HRESULT ActivityToken::get_JobID(platform::BSTR* id)
{
    if (!id)
        return platform::E_POINTER;
    std::lock_guard<std::mutex> held(lock_);
    *id = platform::bstr_from_ansi(jobId_);
    return *id ? platform::S_OK : platform::E_OUTOFMEMORY;
}

HRESULT ActivityToken::put_JobID(platform::BSTR id)
{
    std::lock_guard<std::mutex> held(lock_);
    jobId_ = platform::wide_to_ansi(platform::bstr_view(id));
    return platform::S_OK;
}

HRESULT ActivityToken::get_WorkItemList(platform::VARIANT* list)
{
    if (!list)
        return platform::E_POINTER;
    platform::VariantInit(list);
    return platform::S_OK;
}

HRESULT ActivityToken::get_PropertyMap(platform::IDispatch** map)
{
    if (!map)
        return platform::E_POINTER;
    std::lock_guard<std::mutex> held(lock_);
    *map = map_.get();
    // A missing map is a success with null here, unlike in AppObject::GetPropertyMap. AddRef runs
    // under the lock so that put_PropertyMap cannot drop the last reference between the read and
    // the count.
    if (*map)
        (*map)->AddRef();
    return platform::S_OK;
}

HRESULT ActivityToken::put_PropertyMap(platform::IDispatch* map)
{
    std::lock_guard<std::mutex> held(lock_);
    map_ = map;
    return platform::S_OK;
}

HRESULT ActivityToken::get_AppObject(platform::IUnknown** object)
{
    if (!object)
        return platform::E_POINTER;
    std::lock_guard<std::mutex> held(lock_);
    *object = app_.get();
    if (*object)
        (*object)->AddRef();
    return platform::S_OK;
}

HRESULT ActivityToken::put_AppObject(platform::IUnknown* object)
{
    std::lock_guard<std::mutex> held(lock_);
    app_ = object;
    return platform::S_OK;
}

HRESULT ActivityToken::SetComplete(HRESULT code)
{
    // The id is copied out so that the recorder is called after lock_ is released; the two mutexes
    // are not held together. A second call overwrites the code and records another line.
    std::string id;
    {
        std::lock_guard<std::mutex> held(lock_);
        complete_ = true;
        completion_ = code;
        id = jobId_;
    }
    recorder_.Complete(id, code);
    return platform::S_OK;
}

HRESULT ActivityToken::IsComplete(platform::VARIANT_BOOL* complete)
{
    if (!complete)
        return platform::E_POINTER;
    std::lock_guard<std::mutex> held(lock_);
    *complete = complete_ ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
    return platform::S_OK;
}

HRESULT ActivityToken::GetCompletionCode(HRESULT* code)
{
    if (!code)
        return platform::E_POINTER;
    // Before SetComplete this gives S_OK, so only IsComplete tells a finished job from a running
    // one.
    std::lock_guard<std::mutex> held(lock_);
    *code = completion_;
    return platform::S_OK;
}

}  // namespace vq::jobserver
