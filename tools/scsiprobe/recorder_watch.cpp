/*
 * Polls one recorder from the caller's timer and leaves the waiting to a worker thread. tick()
 * counts up to poll(), which tries the named mutex without waiting, reads the recorder and updates
 * the fields; if the mutex is taken it sets busy_, and the worker waits and reads instead.
 * section_ keeps the two threads' reads apart, and fields_ is touched by the polling thread alone.
 * The worker calls virtual methods, so stop() must run in the derived destructor, while they still
 * exist.
 */
#include "tools/scsiprobe/recorder_watch.h"

#include "tools/scsiprobe/command_line.h"

#include <cstdio>
#include <utility>

namespace vq::scsiprobe {

namespace p = vq::platform;

namespace {

// An abandoned mutex, whose holder ended without releasing it, is owned by the waiter all the same
// and must be released like any other.
bool owned(uint32_t wait) { return wait == p::WAIT_OBJECT_0 || wait == p::WAIT_ABANDONED; }

}  // namespace

// Most significant byte first: 00 00 1D 1A gives 7450. Each shifted byte is widened first, so a
// high top byte cannot run into an int's sign bit.
uint32_t be32(const uint8_t* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// A tenth of a millimetre is 0.1 / 25.4 = 0.003937008 inch, so 7450 shows as "745.0mm" or
// "29.3in".
std::string length_text(uint32_t tenths_mm, int units)
{
    char text[48];
    if (units == UNITS_METRIC)
        std::snprintf(text, sizeof text, "%.1fmm", tenths_mm * 0.1);
    else
        std::snprintf(text, sizeof text, "%.1fin", tenths_mm * 0.003937008);
    return text;
}

// The counter starts full, so the very first tick polls.
RecorderWatch::RecorderWatch(std::string device, int ticks, int units)
    : units_(units), device_(std::move(device)), ticks_(ticks), counter_(ticks)
{
}

RecorderWatch::~RecorderWatch()
{
    stop();
}

// The order matters: the close event gets the worker out of its waits, and the join must come
// before the port and mutex go, since the worker reads through the port. A second call, from the
// base destructor, finds no thread to join.
void RecorderWatch::stop()
{
    if (close_)
        close_->set();
    if (worker_.joinable())
        worker_.join();
    recorder_.close();
    mutex_.reset();
}

std::vector<MessageBox> RecorderWatch::start(bool* start_copies)
{
    std::vector<MessageBox> boxes;
    recorder_ = devif::RecorderPort::open(device_);
    if (!recorder_.is_open() && device_ == DEFAULT_DEVICE) {
        boxes.push_back({"No SCSI printers found on system", "No SCSI printers"});
        *start_copies = false;
    }
    mutex_ = p::NamedMutex::create(PRINT_MUTEX);
    busy_ = std::make_unique<p::Event>(false, false);
    close_ = std::make_unique<p::Event>(false, false);
    if (!mutex_) {
        boxes.push_back({"A fatal error occurred obtaining a required synchronization object (hPrinterMutex).",
                         "Fatal Resource Error"});
        return boxes;
    }
    worker_ = std::thread([this] { worker(); });
    return boxes;
}

void RecorderWatch::note(const char* message)
{
    std::lock_guard guard(messages_lock_);
    messages_.push_back(message);
}

std::vector<std::string> RecorderWatch::take_messages()
{
    std::lock_guard guard(messages_lock_);
    return std::exchange(messages_, {});
}

bool RecorderWatch::tick()
{
    if (++counter_ < ticks_)
        return false;
    // Cleared before poll(), because a failed poll fills the counter again to retry on the next
    // tick.
    counter_ = 0;
    poll();
    return true;
}

void RecorderWatch::poll()
{
    // While the worker holds the section, the poll skips its reads and goes straight to show().
    if (section_.try_lock()) {
        const uint32_t got = mutex_ ? mutex_->wait(0) : p::WAIT_FAILED;
        if (!owned(got)) {
            // The plug-in is writing: the worker waits for it, this thread never does.
            fields_["status"] = transferring_text();
            if (busy_)
                busy_->set();
            section_.unlock();
        } else {
            const uint32_t e = read_locked();
            fields_["status"] = status_text(e);
            if (!mutex_->release())
                note("Failed to release the Mutex 1");
            section_.unlock();
            if (e != 0) {
                // Returning here skips show(), so the other fields keep their last texts while the
                // status gives the error.
                counter_ = ticks_;
                return;
            }
        }
    }
    show();
}

void RecorderWatch::worker()
{
    auto mutex = p::NamedMutex::create(PRINT_MUTEX);
    if (!mutex) {
        note("Failed to create/open the mutex in NXT2()");
        return;
    }
    for (;;) {
        p::WaitableObject* events[] = {busy_.get(), close_.get()};
        if (p::wait_for_multiple_objects(events, false, p::INFINITE) != p::WAIT_OBJECT_0)
            break;
        std::lock_guard section(section_);
        // The named mutex cannot be waited on beside an event: wait in short steps.
        bool closing = false;
        uint32_t got = p::WAIT_TIMEOUT;
        // The close event is checked before each 50 ms wait, so stop() is not held up by a long
        // transfer. Leaving with closing set means the mutex was not obtained, so there is nothing
        // to release.
        while (!(closing = close_->is_set()) && !owned(got = mutex->wait(50))) {
        }
        if (closing)
            break;
        read_for_worker();
        if (!mutex->release())
            note("Failed to release the Mutex 2");
    }
}

uint32_t ProbeWatch::read_locked()
{
    recorder_.mode_sense(0x23, page_);
    // The second read goes to the page the Mode field shows.
    recorder_.mode_sense(0x23, second_page_);
    return recorder_.test_unit_ready();
}

std::string ProbeWatch::status_text(uint32_t result) const
{
    return result == 0 ? "Ready" : devif::recorder_error_text(devif::scsiprobe_errors(), result);
}

void ProbeWatch::read_for_worker()
{
    recorder_.mode_sense(0x23, page_);
}

// A failed inquiry leaves its fields at their last texts.
void ProbeWatch::show()
{
    fields_["mode"] = second_page_[36] != 0 ? "Negative" : "Positive";
    uint8_t data[128];
    if (recorder_.inquiry(0xC7, true, data) == 0) {
        fields_["channel"] = "Channel " + std::to_string(data[11]);
        fields_["width"] = length_text(be32(data + 18), units_);
        fields_["length"] = length_text(be32(data + 22), units_);
    }
    if (recorder_.inquiry(0xC0, true, data) == 0)
        fields_["punch"] = data[82] != 0 ? "Installed" : "Not installed";
}

}  // namespace vq::scsiprobe
