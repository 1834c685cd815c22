/*
 * Opens a configured device on a registered back end and runs its requests. Controls go to the
 * back end on the caller's thread; writes are queued and handed over one at a time by a worker
 * thread. The outcome lands in the caller's DeviceOverlapped record, whose fields change under
 * Impl::lock and whose event then wakes the waiter. That lock is released around the back end's
 * write() and control(), so a slow device does not block callers that queue, poll or cancel.
 */
#include "platform/device.h"

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system_error.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <syslog.h>
#include <thread>
#include <vector>

namespace vq::platform {

namespace {

// A function-local static is built on first use, so registration works even while other static
// objects are still being initialised.
std::mutex& backends_lock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, DeviceBackendInfo, std::less<>>& backends()
{
    static std::map<std::string, DeviceBackendInfo, std::less<>> table;
    return table;
}

// Changes ASCII letters only, whatever the locale. Registration and lookup both use it, so "Film"
// and "FILM" name the same back end.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A string value as text: REG_MULTI_SZ parts become lines; a missing value is empty.
bool query_text(RegKey key, std::string_view name, std::string* text)
{
    // A key that could not be opened reads as one without the value, which is what lets the caller
    // fall back to the shared key.
    if (!key)
        return false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (reg_query_value(key, name, &type, &data) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return false;
    std::string value(data.begin(), data.end());
    if (type == REG_MULTI_SZ) {
        // The closing NULs go first, so that they do not become empty lines: "a\0b\0\0" ends up as
        // "a\nb".
        while (!value.empty() && value.back() == '\0')
            value.pop_back();
        for (char& c : value)
            if (c == '\0')
                c = '\n';
    } else if (auto nul = value.find('\0'); nul != std::string::npos) {
        value.resize(nul);
    }
    *text = std::move(value);
    return true;
}

}  // namespace

std::string device_key_text(std::string_view name)
{
    return std::string("HKEY_LOCAL_MACHINE\\") + DEVICES_KEY + "\\" + std::string(name);
}

bool read_device_config(std::string_view name, DeviceConfig* config, std::string* message)
{
    DeviceConfig c;
    c.name = std::string(name);
    RegKey all{}, own{};
    reg_open_key(HKEY_LOCAL_MACHINE, DEVICES_KEY, KEY_READ, &all);
    // A name with a backslash would reach another key than the one named.
    if (all && !name.empty() && name.find('\\') == std::string_view::npos)
        reg_open_key(all, name, KEY_READ, &own);
    // A value missing from the device's own key is taken from the key above it, shared by all
    // devices. An empty string in the own key counts as found and hides the shared value.
    auto value = [&](std::string_view value_name, std::string* out) {
        if (!query_text(own, value_name, out))
            query_text(all, value_name, out);
    };
    std::string film;
    value("Backend", &c.backend);
    value("Path", &c.path);
    value("Model", &c.model);
    value("FilmFolder", &film);
    value("Faults", &c.faults);
    reg_close_key(own);
    reg_close_key(all);
    if (c.backend.empty()) {
        if (message)
            *message = "device not configured: " + device_key_text(name) + " has no Backend value";
        return false;
    }
    c.film_folder = film.empty() ? data_root() / "film" : resolve_design_path(film, data_root());
    *config = std::move(c);
    return true;
}

// Registering a name again replaces the earlier entry; devices already open keep the back end they
// have.
void register_device_backend(const std::string& name, DeviceBackendInfo info)
{
    std::lock_guard lock(backends_lock());
    backends()[lower(name)] = std::move(info);
}

namespace {

// The bytes are not copied: the caller's buffer and record must both stay alive until the write is
// finished or cancelled.
struct QueuedWrite {
    const uint8_t* data;
    uint32_t size;
    DeviceOverlapped* overlapped;
    uint32_t busy_retry_ms;
};

constexpr auto BUSY_RETRY_STEP = std::chrono::milliseconds(50);

}  // namespace

struct Device::Impl {
    DeviceConfig config;
    std::unique_ptr<DeviceBackend> backend;
    std::mutex backend_lock;  // callers' control() and write_queued() never overlap

    std::mutex lock;  // the fields below
    std::condition_variable changed;
    std::deque<QueuedWrite> queue;
    std::vector<DeviceOverlapped*> held;  // controls the device does not answer
    bool stopping = false;
    uint64_t cancels = 0;  // cancel() calls so far: a busy write waiting again gives up
    uint64_t busy_since_ms = 0;  // the write in progress was first answered busy; 0: none
    std::thread worker;

    // Call with the lock held. The event is set last, so a woken waiter finds the record complete,
    // and clearing pending is what allows the record to be used for another write.
    void finish(DeviceOverlapped& o, uint32_t error, uint32_t bytes)
    {
        o.error = error;
        o.bytes = bytes;
        o.pending = false;
        o.event.set();
    }

    void run()
    {
        std::unique_lock guard(lock);
        for (;;) {
            // The worker ends only when it is stopping and the queue is empty; writes still queued
            // would be carried out first, which is why the destructor cancels them beforehand.
            changed.wait(guard, [&] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            QueuedWrite w = queue.front();
            queue.pop_front();
            // From here the write is no longer in the queue, so cancel() cannot drop it there; it
            // can only interrupt the busy wait below.
            guard.unlock();
            uint32_t error = backend->write({w.data, w.size});
            guard.lock();
            if (error != ERROR_SUCCESS && w.busy_retry_ms && backend->busy(error))
                error = write_while_busy(guard, w, error);
            // A write counts as all or nothing: 4096 bytes are reported as 4096 on success and as
            // 0 on any error.
            finish(*w.overlapped, error, error == ERROR_SUCCESS ? w.size : 0);
        }
    }

    // The busy device is asked again until it takes the write, the time is up or the
    // caller cancels (the write is then dropped as if it had never started).
    uint32_t write_while_busy(std::unique_lock<std::mutex>& guard, const QueuedWrite& w, uint32_t error)
    {
        const uint64_t seen = cancels;
        const auto now = std::chrono::steady_clock::now();
        // With busy_retry_ms at 200 and steps of 50 ms, the device is asked at most four more
        // times; after that its last busy error is the result.
        const auto until = now + std::chrono::milliseconds(w.busy_retry_ms);
        // Raised to at least 1 because 0 means that no write is waiting on a busy device.
        busy_since_ms = std::max<uint64_t>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
        while (backend->busy(error) && std::chrono::steady_clock::now() < until) {
            // The wait gives up the lock while it sleeps, so cancel() and the destructor can get
            // in. It returns true only for a stop or a cancel, and false when the step has simply
            // passed.
            if (changed.wait_for(guard, BUSY_RETRY_STEP, [&] { return stopping || cancels != seen; })) {
                busy_since_ms = 0;
                guard.unlock();
                backend->write_dropped(w.size);
                guard.lock();
                return ERROR_OPERATION_ABORTED;
            }
            guard.unlock();
            error = backend->write({w.data, w.size});
            guard.lock();
        }
        busy_since_ms = 0;
        return error;
    }
};

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Device> Device::open(std::string_view name, uint32_t* error, std::string* message)
{
    // Callers may pass null for either result; the scratch variables spare the code below a check
    // at each store.
    uint32_t scratch_error;
    std::string scratch_message;
    if (!error)
        error = &scratch_error;
    if (!message)
        message = &scratch_message;

    DeviceConfig config;
    if (!read_device_config(name, &config, message)) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    DeviceBackendInfo info;
    {
        std::lock_guard lock(backends_lock());
        auto it = backends().find(lower(config.backend));
        if (it == backends().end()) {
            *error = ERROR_FILE_NOT_FOUND;
            *message = "device " + std::string(name) + ": back end \"" + config.backend + "\" (" +
                       device_key_text(name) + ") is not available in this program";
            return nullptr;
        }
        // Copied out under the lock so that the back end's open function runs without holding up
        // registration or other opens.
        info = it->second;
    }
    auto backend = info.open(config, message);
    if (!backend) {
        *error = ERROR_DEVICE_NOT_CONNECTED;
        return nullptr;
    }
    if (info.simulated) {
        // Film from a simulated recorder must never pass for a real one.
        ::syslog(LOG_NOTICE, "device %s opened on the simulated back end \"%s\" (model \"%s\")", config.name.c_str(),
                 config.backend.c_str(), config.model.c_str());
        debug_printf("device %s: simulated (%s, model \"%s\")\n", config.name.c_str(), config.backend.c_str(),
                     config.model.c_str());
    }
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->backend = std::move(backend);
    // The thread gets the address of the Impl, not of the unique_ptr: the Impl stays where it is
    // when ownership moves into the Device. It starts only once config and backend are in place.
    Impl* raw = impl.get();
    impl->worker = std::thread([raw] { raw->run(); });
    *error = ERROR_SUCCESS;
    return std::unique_ptr<Device>(new Device(std::move(impl)));
}

Device::~Device()
{
    // The order matters: cancel() empties the queue, stopping then ends the worker's loop or its
    // busy wait, and join() waits for a back-end write still in progress. Only after that may the
    // Impl be freed.
    cancel();
    {
        std::lock_guard guard(impl_->lock);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->worker.join();
}

uint32_t Device::control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                         uint32_t* returned, DeviceOverlapped* overlapped)
{
    if (overlapped) {
        // A record reused after its time-out no longer waits for the held request.
        std::lock_guard guard(impl_->lock);
        std::erase(impl_->held, overlapped);
    }
    uint32_t got = 0;
    uint32_t error;
    {
        // The worker does not take this lock for write(), so a control can reach the back end
        // while a write is in progress.
        std::lock_guard b(impl_->backend_lock);
        error = impl_->backend->control(code, {static_cast<const uint8_t*>(in), in ? in_size : 0},
                                        {static_cast<uint8_t*>(out), out ? out_size : 0}, &got);
    }
    // The caller never hears of more bytes than it gave room for: 8 reported into a 4-byte buffer
    // becomes 4.
    if (got > out_size)
        got = out_size;
    if (returned)
        *returned = got;
    // Without a record there is nothing to complete later, so a request the device holds is
    // reported as timed out at once.
    if (!overlapped)
        return error == ERROR_IO_PENDING ? ERROR_SEM_TIMEOUT : error;
    std::lock_guard guard(impl_->lock);
    if (error == ERROR_IO_PENDING) {
        overlapped->event.reset();
        overlapped->pending = true;
        // The record stays here until cancel() finishes it as aborted or the caller passes it to
        // control() again, so it must live that long.
        impl_->held.push_back(overlapped);
        return ERROR_IO_PENDING;
    }
    overlapped->pending = false;
    overlapped->error = error;
    overlapped->bytes = got;
    overlapped->event.set();
    return error;
}

uint32_t Device::write(const void* data, uint32_t size, DeviceOverlapped& overlapped)
{
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    {
        std::lock_guard guard(impl_->lock);
        // A record still in use, by a queued write or a held control, is refused: two requests
        // would overwrite each other's result.
        if (overlapped.pending)
            return ERROR_INVALID_PARAMETER;
        overlapped.event.reset();
        overlapped.pending = true;
        impl_->queue.push_back({static_cast<const uint8_t*>(data), size, &overlapped, overlapped.busy_retry_ms});
    }
    {
        std::lock_guard b(impl_->backend_lock);
        impl_->backend->write_queued(size);
    }
    impl_->changed.notify_all();
    return ERROR_IO_PENDING;
}

uint32_t Device::result(DeviceOverlapped& overlapped, uint32_t* bytes, bool wait)
{
    // Waits before taking the lock, because finish() runs under it: waiting with the lock held
    // would never end.
    if (wait)
        wait_for_single_object(overlapped.event, INFINITE);
    std::lock_guard guard(impl_->lock);
    if (overlapped.pending)
        return ERROR_IO_INCOMPLETE;
    if (bytes)
        *bytes = overlapped.bytes;
    return overlapped.error;
}

// The time is on the steady clock, so it compares with that clock and not with the time of day.
uint64_t Device::busy_since_ms() const
{
    std::lock_guard guard(impl_->lock);
    return impl_->busy_since_ms;
}

uint32_t Device::cancel()
{
    std::deque<QueuedWrite> dropped;
    {
        std::lock_guard guard(impl_->lock);
        // A counter rather than a flag needs no reset: it ends a busy wait already under way,
        // while a later write starts from the new count.
        ++impl_->cancels;
        dropped.swap(impl_->queue);
        for (auto& w : dropped)
            impl_->finish(*w.overlapped, ERROR_OPERATION_ABORTED, 0);
        for (DeviceOverlapped* o : impl_->held)
            impl_->finish(*o, ERROR_OPERATION_ABORTED, 0);
        impl_->held.clear();
    }
    impl_->changed.notify_all();
    // Told outside the lock. Only the size is used here, since the caller may already have reused
    // or freed the finished record.
    for (auto& w : dropped)
        impl_->backend->write_dropped(w.size);
    return ERROR_SUCCESS;
}

const DeviceConfig& Device::config() const
{
    return impl_->config;
}

}  // namespace vq::platform
