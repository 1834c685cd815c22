// Fakes of the page buffer and the main frame for the remote-job part of the output
// monitor, and property maps built from lists of values.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "shell/remote/com_variant.h"
#include "shell/remote/property_map_object.h"
#include "shell/remote/rop_job_host.h"

namespace vq::shell::test {

using Values = std::vector<std::pair<std::string, ComVariant>>;

// Builds a map object and sets the values in the order given. The returned pointer keeps the map
// alive.
inline platform::ComPtr<platform::IDispatch> MakeMap(const Values& values, bool with_fast = true)
{
    platform::ComPtr<platform::IDispatch> map(static_cast<DIPropertyMap*>(new PropertyMapObject(with_fast)));
    // This cast back from IDispatch is valid only because the object was made as a DIPropertyMap
    // one line above.
    auto* properties = static_cast<DIPropertyMap*>(map.get());
    for (const auto& [name, value] : values) {
        platform::BSTR key = platform::bstr_from_ansi(name);
        properties->SetValue(key, value.get());
        // The key is made anew for each value and stays the caller's to free.
        platform::SysFreeString(key);
    }
    return map;
}

// The page made from a file: its first line says what it is ("page", "recipe", or
// "bad <system error>"); a missing file is "Page not found".
class FakePage : public RemoteJobPage {
public:
    // Reads the file once, here. Later changes to it on disk don't alter the page's verdict, and a
    // test may overwrite the public fields afterwards.
    FakePage(std::string path, bool recipe, uint32_t options, int32_t attributes, platform::IUnknown* token = nullptr)
        : path(std::move(path)), recipe(recipe), options(options), attributes(attributes), token(token)
    {
        // The parameter of the same name has been moved from by now, so the member has to be named
        // through this.
        std::ifstream in(this->path);
        if (!in) {
            not_found = true;
            error = "Page not found";
            return;
        }
        std::string kind;
        in >> kind;
        // The word must fit the way the page was asked for: a file that says "recipe" opened as an
        // image page ends as "Unknown file type".
        valid = kind == (recipe ? "recipe" : "page");
        // A file holding "bad 5" gives a page that isn't valid, with 5 as its system error.
        if (kind == "bad") {
            in >> system_error;
            error = "Read error";
        } else if (!valid) {
            error = "Unknown file type";
        }
        // The file name without folder and extension, so /jobs/a.tif is named "a". Files of a
        // wrong kind get a name as well; missing ones returned earlier and have none.
        name = std::filesystem::path(this->path).stem().string();
    }

    bool IsValid() const override { return valid; }
    bool IsNotFound() const override { return not_found; }
    std::string GetErrorText() const override { return error; }
    uint32_t GetLastSystemError() const override { return system_error; }
    std::string GetName() const override { return name; }
    void SetName(const std::string& text) override { name = text; }
    void SetRemoteJobID(const std::string& id) override { job_id = id; }
    void SetSetup(const std::string& text) override { setup = text; }
    void SetDevice(const std::string& text) override { device = text; }
    // Both counts start at -1, so a test can tell a job that never set its copies from one that
    // set them to 0.
    void SetCopies(int32_t count) override
    {
        copies = count;
        copies_done = 0;
    }

    // The pointer is lent, not given: it is good only while the page holds its token, so not after
    // ReleaseToken.
    platform::IUnknown* GetActivityToken() const override { return token.get(); }
    void ReleaseToken() override { token = nullptr; }
    std::string GetJobID() const override { return job_id; }
    uint32_t GetId() const override { return id; }
    bool HasFolder() const override { return has_folder; }
    std::string GetPath() const override { return path; }
    // Renames the file into the folder and adds the slash itself. On failure it returns 1 and the
    // path still names the old place.
    int MoveTo(const std::string& folder) override
    {
        const std::string target = folder + "/" + std::filesystem::path(path).filename().string();
        std::error_code ec;
        std::filesystem::rename(path, target, ec);
        if (ec) {
            error = ec.message();
            return 1;
        }
        path = target;
        return 0;
    }

    uint32_t GetOptions() const override { return options; }
    std::string GetDevice() const override { return device; }
    std::string GetSetup() const override { return setup; }
    std::string GetColorName() const override { return "Black"; }
    int32_t GetImageWidth() const override { return width; }
    int32_t GetImageHeight() const override { return height; }
    double GetXResolution() const override { return resolution; }
    double GetYResolution() const override { return resolution; }
    int GetRotation() const override { return rotation; }
    bool GetWrongReading() const override { return wrong_reading; }
    bool HasStitchCommand() const override { return stitch; }
    void SetStatus(int value) override { status = value; }
    // Copies the file and then makes the page stand for the copy, leaving the original where it
    // was. The folder must end in a slash, since the name is appended directly. Returns 0, or an
    // error with its text set and the path unchanged.
    uint32_t CopyToFolder(const std::string& folder, const std::atomic<int>& cancel,
                          const std::function<void(uint64_t, uint64_t)>& progress) override
    {
        // Runs before the flag is tested, so a cancel raised while the hook holds the copy up
        // still stops this same copy.
        if (copy_hook)
            copy_hook(cancel);
        // A cancel wins over a preset copy error: with both set the result is 1235.
        if (cancel.load() || copy_error) {
            error = cancel.load() ? "The request was aborted." : "Disk full";
            return cancel.load() ? 1235 : copy_error;
        }
        const std::string target = folder + std::filesystem::path(path).filename().string();
        std::error_code ec;
        // A file of the same name already in the folder is replaced, so two jobs with equal file
        // names would share one copy.
        std::filesystem::copy_file(path, target, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            error = ec.message();
            return static_cast<uint32_t>(ec.value());
        }
        progress(100, 100);
        path = target;
        // From here on the file counts as the buffer's own, which is what lets DeletePage remove
        // it.
        has_folder = true;
        return 0;
    }
    int StitchImages(const std::function<void(int, int)>& progress) override
    {
        // Step 3 is the one the rotation callback shows as "Stitching".
        progress(100, 3);
        stitched = true;
        return 0;
    }
    // Only notes the turn in the fields and doesn't touch the file. A cancel is looked at before
    // the preset error, and neither changes the rotation.
    int Rotate(int angle, bool mirror, const std::atomic<int>& cancel,
               const std::function<void(int, int)>& progress) override
    {
        if (cancel.load())
            return 1235;
        if (rotate_error) {
            error = "Rotate failed";
            return rotate_error;
        }
        progress(50, 2);
        rotation = angle;
        wrong_reading = mirror;
        ++rotations;
        return 0;
    }

    std::string path;
    bool recipe;
    uint32_t options;
    int32_t attributes;
    // Holds a reference on the server's object, so pages have to be destroyed before the
    // connection to its process is shut down.
    platform::ComPtr<platform::IUnknown> token;
    uint32_t id = 0;
    bool has_folder = false;
    int32_t width = 0, height = 0;
    double resolution = 0;
    int rotation = 0;
    bool wrong_reading = false;
    bool stitch = false;
    bool stitched = false;
    int rotations = 0;
    int status = -1;
    uint32_t copy_error = 0;
    int rotate_error = 0;
    std::function<void(const std::atomic<int>& cancel)> copy_hook;
    bool valid = false;
    bool not_found = false;
    std::string error;
    uint32_t system_error = 0;
    std::string name, job_id, setup, device;
    int32_t copies = -1;
    int32_t copies_done = -1;
};

// Stands in for the page buffer with plain public fields that a test sets beforehand and reads
// afterwards. The job threads report back through DeletePage, FilePage and Log, which change the
// lists under the lock and wake WaitForPages.
class FakeHost : public RemoteJobHost {
public:
    explicit FakeHost(std::filesystem::path folder) : folder(std::move(folder)) {}

    bool IsOutputDisabled() override { return output_disabled; }
    bool IsRopMode() override { return rop_mode; }
    bool IsRipMode() override { return rip_mode; }
    // The setups' turns and the media are the real host's, tested over its database.
    std::optional<uint32_t> GetSetupOrientation(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<RopMediaSize> GetMediaSize(const std::string&, const std::string&) override { return std::nullopt; }
    bool IsConfigServerConnected() override { return connected; }
    size_t GetPendingPageCount() override
    {
        std::lock_guard<std::mutex> held(lock);
        // A test can pretend there is a backlog: pending 3 and two pages really queued give 5.
        return pending + queued.size();
    }
    uint32_t GetMaxActivePages() override { return max_pages; }
    std::filesystem::path GetWorkingFolder() override { return folder; }
    std::unique_ptr<RemoteJobPage> CreatePage(const std::string& fileName, const std::string& folderName,
                                              uint32_t options, int32_t attributes, platform::IUnknown* token,
                                              bool recipe) override
    {
        // Thrown before any page is made, so the caller sees an allocation failure with nothing to
        // clean up.
        if (out_of_memory)
            throw std::bad_alloc();
        std::string path = folderName + fileName;
        // A relative result is placed under the working folder, so an empty folder name and
        // "a.tif" open a.tif there.
        if (std::filesystem::path(path).is_relative())
            path = (folder / path).string();
        return std::make_unique<FakePage>(path, recipe, options, attributes, token);
    }
    std::optional<int32_t> GetSetupCopies(const std::string& device, const std::string& setup) override
    {
        // The key joins both names with a slash, as in "Dev/3". A pair not in the map has no
        // copies of its own, which differs from having 0.
        auto found = setup_copies.find(device + "/" + setup);
        if (found == setup_copies.end())
            return std::nullopt;
        return found->second;
    }
    void QueueForCopy(std::unique_ptr<RemoteJobPage> page) override
    {
        // The page is still owned by the parameter here and hasn't reached the list when the error
        // is raised.
        if (queue_error)
            platform::com_issue_error(queue_error);
        std::lock_guard<std::mutex> held(lock);
        // The cast holds because the pages come from CreatePage, which makes FakePage objects or,
        // in an override, a class derived from it.
        queued.emplace_back(static_cast<FakePage*>(page.release()));
    }
    void Log(const std::string& line) override
    {
        std::lock_guard<std::mutex> held(lock);
        log.push_back(line);
        // A page moved to the error folder is neither filed nor deleted through this host, so its
        // log line is what counts it as done for WaitForPages. Searching backwards from position 0
        // matches only at the start of the line.
        if (line.rfind("Moved job", 0) == 0 || line.rfind("Unable to move", 0) == 0) {
            ++error_moved;
            changed.notify_all();
        }
    }

    bool IsKnownDevice(const std::string& name) override { return known_devices.count(name) != 0; }
    std::string GetErrorFolder() override { return error_folder; }
    // Hands the page over as a bare pointer that the caller then owns. Its slot stays behind as
    // null, so the other positions don't shift. Queue and position are written only when the page
    // is found; otherwise the result is null.
    RemoteJobPage* TakePage(uint32_t id, int& queue, int& position) override
    {
        std::lock_guard<std::mutex> held(lock);
        for (auto& [number, pages] : queues)
            for (size_t at = 0; at < pages.size(); ++at)
                if (pages[at] && pages[at]->id == id) {
                    queue = number;
                    position = static_cast<int>(at);
                    ++taken;
                    return pages[at].release();
                }
        return nullptr;
    }
    void PutPage(RemoteJobPage* page, int queue, int position) override
    {
        std::lock_guard<std::mutex> held(lock);
        // Takes ownership back into the slot the page came from. Queue and position must be those
        // TakePage gave, because the index isn't checked.
        queues[queue][static_cast<size_t>(position)].reset(static_cast<FakePage*>(page));
        ++put_back;
    }

    std::string GetBufferQueueDirectory() override { return buffer_directory; }
    std::unique_ptr<RopProgressWindow> OpenProgressWindow(bool copying, const std::string& title,
                                                          const std::string& text) override
    {
        std::lock_guard<std::mutex> held(lock);
        windows.push_back((copying ? "copy: " : "rotate: ") + title + ": " + text);
        // No window is ever opened, so callers have to get by with null; only the request is
        // noted, as "copy: title: text".
        return nullptr;
    }
    void DeletePage(std::unique_ptr<RemoteJobPage> page, bool withFile) override
    {
        auto* fake = static_cast<FakePage*>(page.get());
        // Only a file that was copied into the buffer is removed. A page deleted before its copy
        // still points at the job's own file, which stays.
        if (withFile && fake->has_folder)
            std::filesystem::remove(fake->path);
        std::lock_guard<std::mutex> held(lock);
        deleted.push_back(fake->name + (withFile ? " with file" : ""));
        // The file is gone before this, so a waiter that wakes up can already check the disk.
        changed.notify_all();
    }
    void FilePage(std::unique_ptr<RemoteJobPage> page, bool toHeld) override
    {
        std::lock_guard<std::mutex> held(lock);
        (toHeld ? held_pages : active).emplace_back(static_cast<FakePage*>(page.release()));
        changed.notify_all();
    }
    // Waits, at most 20 s, until the pages filed and deleted number `count`.
    bool WaitForPages(size_t count)
    {
        std::unique_lock<std::mutex> held(lock);
        // The sum is tested before sleeping as well, so pages finished earlier count. Two active
        // and two held pages satisfy a count of 4, and more than asked for is fine too.
        return changed.wait_for(held, std::chrono::seconds(20), [&] {
            return active.size() + held_pages.size() + deleted.size() + error_moved >= count;
        });
    }

    std::filesystem::path folder;
    std::string buffer_directory;
    std::vector<std::string> windows;
    std::vector<std::string> deleted;
    std::vector<std::unique_ptr<FakePage>> active;
    std::vector<std::unique_ptr<FakePage>> held_pages;
    size_t error_moved = 0;
    std::condition_variable changed;
    std::set<std::string> known_devices;
    std::string error_folder;
    std::map<int, std::vector<std::unique_ptr<FakePage>>> queues;  // a taken page leaves a hole
    int taken = 0;
    int put_back = 0;
    bool output_disabled = false;
    bool rop_mode = true;
    bool rip_mode = false;
    bool connected = true;
    bool out_of_memory = false;
    platform::HRESULT queue_error = 0;
    size_t pending = 0;
    uint32_t max_pages = 1000;
    std::map<std::string, int32_t> setup_copies;
    // Guards the lists and counters that the job threads change. The settings above are read
    // without it, so set them before the threads start.
    std::mutex lock;
    std::vector<std::unique_ptr<FakePage>> queued;
    std::vector<std::string> log;
};

}  // namespace vq::shell::test
