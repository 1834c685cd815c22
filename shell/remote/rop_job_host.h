// What the remote-job part of the output monitor needs of the page buffer and the main
// frame: queue counts, settings, the pages it makes for jobs, the copy queue and the log.
// The output monitor provides it; tests provide fakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/unknown.h"

namespace vq::shell {

// The page made for a remote job, as the intake fills it.
// A device's media as the configuration knows it: the setup's cassette (0 when it gives
// none) and the device's default media, in inches.
struct RopMediaSize {
    double cassetteWidth = 0;
    double cassetteLength = 0;
    double defaultWidth = 0;
    double defaultLength = 0;
};

// The main frame's progress window (its own user-interface thread).
class RopProgressWindow {
public:
    virtual ~RopProgressWindow() = default;
    virtual void SetPos(int percent) = 0;
    virtual void SetText(const std::string& text) = 0;
};

class RemoteJobPage {
public:
    virtual ~RemoteJobPage() = default;
    // A page id, a file type, a readable complete file that is there.
    virtual bool IsValid() const = 0;
    // Its status is "Page not found".
    virtual bool IsNotFound() const = 0;
    virtual std::string GetErrorText() const = 0;
    // The system error of the last failed file operation; 0 when none.
    virtual uint32_t GetLastSystemError() const = 0;
    virtual std::string GetName() const = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual void SetRemoteJobID(const std::string& id) = 0;
    virtual void SetSetup(const std::string& setup) = 0;
    virtual void SetDevice(const std::string& device) = 0;
    // The copies to image; the copies done start again from 0.
    virtual void SetCopies(int32_t copies) = 0;

    // The activity token the page holds (no reference added); null for a local page.
    virtual platform::IUnknown* GetActivityToken() const = 0;
    // The page lets go of its token: from now on it is a local page.
    virtual void ReleaseToken() = 0;
    virtual std::string GetJobID() const = 0;
    virtual uint32_t GetId() const = 0;
    // Whether the page's file was copied into a folder of the buffer queue.
    virtual bool HasFolder() const = 0;
    virtual std::string GetPath() const = 0;
    // Moves the page's file into the folder; 0 when moved, else the failure is left in
    // the page's error text.
    virtual int MoveTo(const std::string& folder) = 0;

    // What the job threads read and do.
    virtual uint32_t GetOptions() const = 0;
    virtual std::string GetDevice() const = 0;
    virtual std::string GetSetup() const = 0;
    virtual std::string GetColorName() const = 0;
    virtual int32_t GetImageWidth() const = 0;  // pixels
    virtual int32_t GetImageHeight() const = 0;
    virtual double GetXResolution() const = 0;  // pixels per inch
    virtual double GetYResolution() const = 0;
    virtual int GetRotation() const = 0;  // degrees the file is turned already
    virtual bool GetWrongReading() const = 0;
    virtual bool HasStitchCommand() const = 0;
    virtual void SetStatus(int status) = 0;
    // Each gives 0 or the system error, which stays in the page's error text; `progress`
    // hears from the worker with the percentage and the step.
    virtual uint32_t CopyToFolder(const std::string& folder, const std::atomic<int>& cancel,
                                  const std::function<void(uint64_t total, uint64_t done)>& progress) = 0;
    virtual int StitchImages(const std::function<void(int percent, int step)>& progress) = 0;
    virtual int Rotate(int angle, bool mirror, const std::atomic<int>& cancel,
                       const std::function<void(int percent, int step)>& progress) = 0;
};

class RemoteJobHost {
public:
    virtual ~RemoteJobHost() = default;

    virtual bool IsOutputDisabled() = 0;
    virtual bool IsRopMode() = 0;
    // The interpreter is loaded: pages keep the orientation they come with.
    virtual bool IsRipMode() = 0;
    // A main frame exists and, in ROP mode, it has a configuration-server client whose
    // server answers.
    virtual bool IsConfigServerConnected() = 0;
    // Requests waiting in the copy and rotate/stitch queues plus pages in the Active and
    // Imaging queues, each read under its own lock.
    virtual size_t GetPendingPageCount() = 0;
    virtual uint32_t GetMaxActivePages() = 0;
    // The folder relative job-folder entries are taken under.
    virtual std::filesystem::path GetWorkingFolder() = 0;

    // A page (or, with `recipe`, a recipe page) for the file, reading its header; the page
    // keeps a reference to the token. Running out of memory throws std::bad_alloc.
    virtual std::unique_ptr<RemoteJobPage> CreatePage(const std::string& fileName, const std::string& folder,
                                                      uint32_t options, int32_t attributes,
                                                      platform::IUnknown* token, bool recipe) = 0;
    // The copies of the device's setup; nothing when the database has none.
    virtual std::optional<int32_t> GetSetupCopies(const std::string& device, const std::string& setup) = 0;
    // Appends to the copy queue under its lock and wakes the copy thread; a failure is
    // raised as platform::ComError.
    virtual void QueueForCopy(std::unique_ptr<RemoteJobPage> page) = 0;
    // One line of the output monitor's log.
    virtual void Log(const std::string& line) = 0;

    // Looks the device up in the configuration database under its session's lock.
    virtual bool IsKnownDevice(const std::string& name) = 0;
    // The setup's orientation flags, and the media of the device and setup, read under the
    // configuration database's lock; nothing when the device or setup is unknown.
    virtual std::optional<uint32_t> GetSetupOrientation(const std::string& device, const std::string& setup) = 0;
    virtual std::optional<RopMediaSize> GetMediaSize(const std::string& device, const std::string& setup) = 0;
    // The buffer queue directory, with its trailing separator.
    virtual std::string GetBufferQueueDirectory() = 0;
    // A progress window of the main frame at the thread's last position; null when none
    // can be shown. Closing it (destroying it) remembers the position.
    virtual std::unique_ptr<RopProgressWindow> OpenProgressWindow(bool copying, const std::string& title,
                                                                  const std::string& text) = 0;
    // Deletes the page; its file too when asked and when it lies in the buffer queue.
    virtual void DeletePage(std::unique_ptr<RemoteJobPage> page, bool withFile) = 0;
    // Files the page at the end of the Held queue, or of the Active queue.
    virtual void FilePage(std::unique_ptr<RemoteJobPage> page, bool held) = 0;
    // The buffer queue's Error folder.
    virtual std::string GetErrorFolder() = 0;
    // Takes the page of that id out of the Imaging queue, else out of whichever queue holds
    // it, telling the queue and the position; null when no queue holds it.
    virtual RemoteJobPage* TakePage(uint32_t id, int& queue, int& position) = 0;
    // Puts a taken page back where it was, the queue's list file rewritten.
    virtual void PutPage(RemoteJobPage* page, int queue, int position) = 0;
};

}  // namespace vq::shell
