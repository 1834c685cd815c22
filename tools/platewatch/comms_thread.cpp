/*
 * Runs the monitor's loop and keeps its serial port, log and viewer queue. A pass serves the pipe,
 * reads at most one byte from the device, hands a completed line to take_line, then sees to
 * waiting PASS requests, overdue catalogue questions and the keep-alive. The pass lock guards the
 * device state and is recursive, because steps that hold it call send(), which takes it again.
 * Viewer messages are only queued by post(); flush_posts delivers them under a separate lock,
 * taken after the pass lock where both are needed.
 */
#include "tools/platewatch/comms_thread.h"

#include "platform/system_error.h"
#include "tools/platewatch/monitor_profile.h"
#include "tools/platewatch/viewer_messages.h"

#include <algorithm>
#include <cinttypes>

namespace vq::platewatch {

using namespace vq::platform;

// Indexed by status: 0 to 3 as the device reports them, 4 for other reported values, then
// kStatusNotResponding and kStatusQuerying. The order must match those constants; -1, no status
// yet, has no text.
const std::array<const char*, 7> kStatusTexts = {" READY ",  " INITIALIZING ",    " NOT READY ", " IMAGING ",
                                                 " ERROR ", " NOT RESPONDING ", " QUERYING "};

CCommsThread::CCommsThread(std::filesystem::path log_folder) : log_folder_(std::move(log_folder))
{
    uint32_t error = 0;
    monitor_mutex_ = NamedMutex::create(kMonitorMutexName, false, &error);
    // The log is not open yet, so this failure reaches only the viewer queue. Without the mutex,
    // flush_posts delivers unconditionally.
    if (!monitor_mutex_)
        report_failure("Failed to get Mutex");
}

CCommsThread::~CCommsThread()
{
    stop();
}

void CCommsThread::start()
{
    if (thread_)
        return;
    thread_ = std::make_unique<Thread>([this] {
        init_instance();
        for (;;) {
            // A timeout is the usual outcome and leads to a pass; stop comes first in the list, so
            // it wins when both events are set.
            const uint32_t woke = wait_for_multiple_objects({&stop_event_, &reopen_event_}, false, 3);
            if (woke == WAIT_OBJECT_0)
                break;
            if (woke == WAIT_OBJECT_0 + 1) {
                // Held across both steps, so a send from another thread cannot find the port and
                // log closed in between.
                std::lock_guard lock(pass_lock_);
                close_port();
                open_port();
                reopen_event_.reset();
            }
            pass();
        }
        exit_instance();
        done_event_.set();
    });
}

void CCommsThread::stop()
{
    if (!thread_)
        return;
    stop_event_.set();
    // Must not be reached from the loop's own thread, which would then wait for itself.
    thread_->join();
    thread_.reset();
}

void CCommsThread::reopen()
{
    reopen_event_.set();
}

void CCommsThread::init_instance()
{
    set_english_units(profile_units() == "English");
    std::lock_guard lock(pass_lock_);
    // Opened before the pipe and the port, so that a failure to open the port can be logged.
    open_log();
    create_pipe();
    open_port();
}

void CCommsThread::exit_instance()
{
    std::lock_guard lock(pass_lock_);
    flush_posts();
    clients_.clear();
    current_.reset();
    passes_.clear();
    pipe_.reset();
    // Last, because it also writes the closing entry and closes the log.
    close_port();
}

void CCommsThread::pass()
{
    std::lock_guard lock(pass_lock_);
    service_pipe();
    receive();
    if (!collecting_) {
        const std::string line(line_.data(), static_cast<size_t>(line_position_));
        // The line state is reset before take_line, which may send: send() sets awaiting_reply_,
        // and clearing it afterwards would lose track of that question.
        line_position_ = 0;
        collecting_ = true;
        awaiting_reply_ = false;
        last_line_tick_ = tick_count();
        take_line(std::string_view(line.c_str()));  // a zero byte ends the line
    }
    serve_passes();
    catalogue_overdue();
    keep_alive();
    // After all other steps, so that what they posted goes out in this same pass.
    flush_posts();
}

void CCommsThread::send(std::string_view text)
{
    std::lock_guard lock(pass_lock_);
    if (port_)
        port_->write(text.data(), static_cast<uint32_t>(text.size()));
    // Logged and counted as awaiting a reply even without a port, so a missing port ends up shown
    // as not responding. Ticks print signed, negative from 2147483648 on.
    log_entry(std::to_string(static_cast<int32_t>(tick_count())) + ">>" + std::string(text) + "\r\n");
    awaiting_reply_ = true;
    last_send_tick_ = tick_count();
}

void CCommsThread::open_log()
{
    if (log_)
        return;
    std::error_code ec;
    const auto folder = log_folder_.empty() ? std::filesystem::current_path(ec) : log_folder_;
    log_ = std::fopen((folder / "SerialMon.txt").c_str(), "ab");
    log_entry(std::to_string(static_cast<int32_t>(tick_count())) + ":Monitoring Starts\r\n");
}

void CCommsThread::open_port()
{
    open_log();
    line_position_ = 0;
    collecting_ = true;
    awaiting_reply_ = false;
    own_poll_pending_ = false;
    // May wrap below zero harmlessly: opened at tick 1000, the unsigned difference in keep_alive
    // is 5001 at tick 1501, and the poll goes out.
    last_send_tick_ = tick_count() - 4500;  // the first keep-alive half a second from now

    uint32_t error = 0;
    SerialStep step = SerialStep::Open;
    port_ = SerialPort::open(profile_comm_port(), &error, &step);
    if (port_)
        return;
    // Either failure leaves port_ null: receive() then returns at once and send() only logs.
    if (step == SerialStep::Open) {
        report_failure("couldn't open serial port");
    } else {
        char text[80];
        std::snprintf(text, sizeof text, "Failed to configure serial port, error %08" PRIx32 "\n", error);
        report_failure(text);
    }
}

void CCommsThread::close_port()
{
    port_.reset();
    if (log_) {
        log_entry(std::to_string(static_cast<int32_t>(tick_count())) + ":Monitoring Ends\r\n");
        std::fclose(log_);
        log_ = nullptr;
    }
}

void CCommsThread::log_entry(const std::string& entry)
{
    if (!log_)
        return;
    std::fwrite(entry.data(), 1, entry.size(), log_);
    std::fflush(log_);
}

void CCommsThread::log_byte(uint8_t byte)
{
    char entry[48];
    const auto tick = static_cast<int32_t>(tick_count());
    // A carriage return is logged as 0x0D, 0x80 as 0xFFFFFF80, and W as itself.
    if (byte < 32 || byte >= 127)
        // A byte from 128 up is a negative char, and prints as eight hex digits.
        std::snprintf(entry, sizeof entry, "%d<<0x%02X\r\n", tick,
                      static_cast<unsigned>(static_cast<int>(static_cast<signed char>(byte))));
    else
        std::snprintf(entry, sizeof entry, "%d<<%c\r\n", tick, byte);
    log_entry(entry);
}

void CCommsThread::report_failure(const std::string& text)
{
    std::string line = text;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    log_entry(std::to_string(static_cast<int32_t>(tick_count())) + ":" + line + "\r\n");
    post(WM_VIEWER_FAILURE, 0, 0, line);
}

void CCommsThread::receive()
{
    if (!collecting_ || !port_)
        return;
    uint8_t byte = 0;
    if (port_->read(&byte, 1) != 1)
        return;
    log_byte(byte);
    if (byte == '\r') {
        collecting_ = false;
        return;
    }
    line_[static_cast<size_t>(line_position_++)] = static_cast<char>(byte);
    // Checked after each store, so the index stays within 0 to 255. The full buffer is dropped,
    // and the rest counts as a new line: of 300 characters, the last 44 are handed on.
    if (line_position_ == static_cast<int32_t>(line_.size())) {
        report_failure("Input overflow on lanyard Comm");
        line_position_ = 0;
    }
}

void CCommsThread::keep_alive()
{
    // Read after a question the catalogue may have sent: an earlier tick would make that
    // send look more than the keep-alive ago, and the device silent.
    const uint32_t now = tick_count();
    if (now - last_send_tick_ <= kKeepAliveMs)
        return;
    if (!awaiting_reply_) {
        send("W\r");
        own_poll_pending_ = true;
        own_poll_tick_ = tick_count();
        return;
    }
    // Leaving the querying state lets a later ready report begin the catalogue read anew. With
    // awaiting_reply_ cleared, polling resumes: a send at tick 0 left unanswered is reported at
    // 5001, and the next W follows at about 10002.
    status_index_ = kStatusNotResponding;
    post_status(kStatusNotResponding);
    awaiting_reply_ = false;
    own_poll_pending_ = false;
    last_send_tick_ = now;
}

void CCommsThread::set_viewer(MessageTarget* viewer)
{
    // flush_posts holds this lock while delivering, so once this returns no delivery to the
    // previous viewer is under way.
    std::lock_guard lock(viewer_lock_);
    viewer_ = viewer;
}

void CCommsThread::post(uint32_t id, uintptr_t wparam, intptr_t lparam, std::optional<std::string> text)
{
    std::lock_guard lock(viewer_lock_);
    posts_.push_back(Post{id, wparam, lparam, std::move(text)});
}

void CCommsThread::post_message(std::string_view text, intptr_t icon)
{
    message_ = cut(text, 383);
    post(WM_VIEWER_MESSAGE, 0, icon, message_);
}

void CCommsThread::post_status(int index)
{
    post(WM_VIEWER_STATUS, 0, kStatusParam, std::string(kStatusTexts[static_cast<size_t>(index)]));
}

void CCommsThread::flush_posts()
{
    std::lock_guard lock(viewer_lock_);
    if (!viewer_ || posts_.empty())
        return;
    // A settings dialog holds the monitor mutex: the posts wait for the next pass.
    if (monitor_mutex_) {
        // A zero wait keeps the loop from stalling behind a dialog. An abandoned mutex is owned by
        // the waiter too, so it must also be released below.
        const uint32_t got = monitor_mutex_->wait(0);
        if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED)
            return;
    }
    while (!posts_.empty()) {
        Post& p = posts_.front();
        std::unique_ptr<MessageRecord> record;
        if (p.text)
            record = make_record<std::string>(std::move(*p.text));
        viewer_->post(p.id, p.wparam, p.lparam, std::move(record));
        posts_.pop_front();
    }
    if (monitor_mutex_)
        monitor_mutex_->release();
}

size_t CCommsThread::queued_posts() const
{
    std::lock_guard lock(viewer_lock_);
    return posts_.size();
}

size_t CCommsThread::pending_passes() const
{
    std::lock_guard lock(pass_lock_);
    return passes_.size();
}

int32_t CCommsThread::status_index() const
{
    std::lock_guard lock(pass_lock_);
    return status_index_;
}

bool CCommsThread::catalogue_complete() const
{
    std::lock_guard lock(pass_lock_);
    return catalogue_complete_;
}

int32_t CCommsThread::media_index() const
{
    std::lock_guard lock(pass_lock_);
    return media_index_;
}

int32_t CCommsThread::resolution_index() const
{
    std::lock_guard lock(pass_lock_);
    return resolution_index_;
}

int32_t CCommsThread::startup_total() const
{
    // Zero outside a count-down, otherwise its first number plus 20: a first 100 gives 120, and a
    // later 60 then shows as 50 percent.
    std::lock_guard lock(pass_lock_);
    return startup_total_;
}

std::string CCommsThread::media_name(int slot) const
{
    std::lock_guard lock(pass_lock_);
    // Slots count from 0, while media_index_ counts from 1; a slot out of range, negative ones
    // included, throws std::out_of_range.
    return media_names_.at(static_cast<size_t>(slot));
}

int32_t CCommsThread::media_value(int slot) const
{
    std::lock_guard lock(pass_lock_);
    return media_values_.at(static_cast<size_t>(slot));
}

int32_t CCommsThread::resolution(int slot) const
{
    std::lock_guard lock(pass_lock_);
    return resolutions_.at(static_cast<size_t>(slot));
}

std::string CCommsThread::job_summary_text() const
{
    std::lock_guard lock(pass_lock_);
    return job_summary_;
}

std::string CCommsThread::message_text() const
{
    std::lock_guard lock(pass_lock_);
    return message_;
}

std::vector<uint8_t> CCommsThread::last_reply() const
{
    std::lock_guard lock(pass_lock_);
    return write_buffer_;
}

void CCommsThread::set_query_state(int32_t media_index, int32_t resolution_index, int32_t startup_total,
                                   int32_t status_index)
{
    std::lock_guard lock(pass_lock_);
    // Clamped because the reply handlers index the slot arrays with these values unchecked.
    media_index_ = std::clamp(media_index, 0, kMediaSlots);
    resolution_index_ = std::clamp(resolution_index, 0, kResolutionSlots);
    startup_total_ = startup_total;
    status_index_ = std::clamp(status_index, -1, kStatusQuerying);
    // catalogue_answer ignores a line that no question in flight asked for, so the current one is
    // entered as sent. Media goes before resolution: media index 18 gives "CP P2".
    in_flight_.clear();
    if (!current_question().empty())
        in_flight_.push_back(current_question());
}

}  // namespace vq::platewatch
