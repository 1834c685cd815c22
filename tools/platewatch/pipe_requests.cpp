// The pipe "\\.\PIPE\Pwtch": one request and at most one reply per connection, served
// once per pass without waiting. The server closes each connection after its reply, and
// drops one that sends nothing in time, so no client holds the pipe for the others.
#include "tools/platewatch/comms_thread.h"

#include "platform/system_error.h"
#include "tools/platewatch/viewer_messages.h"

#include <cstring>

namespace vq::platewatch {

using namespace vq::platform;

namespace {

constexpr size_t kReplyLimit = 512;

void put_word(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void CCommsThread::create_pipe()
{
    uint32_t error = 0;
    pipe_ = PipeServer::create(kPipeName, PipeMode::Message, &error);
    if (!pipe_) {
        // The plug-in would wait for a server that never comes: say why.
        const auto text = system_message(error);
        report_failure(std::string("Unable to create the pipe \\\\.\\PIPE\\Pwtch: ") +
                       (text ? *text : "error " + std::to_string(error)));
    }
}

void CCommsThread::reconnect()
{
    client_.reset();
    pass_reply_pending_ = false;
    held_pass_.reset();
}

void CCommsThread::service_pipe()
{
    if (!pipe_)
        return;
    if (!client_) {
        client_ = pipe_->accept(0);
        if (!client_)
            return;
        connected_tick_ = tick_count();
    }
    // The client waits for its answer and sends nothing meanwhile.
    if (awaiting_answer())
        return;
    uint32_t got = 0;
    const uint32_t result = client_->read(read_buffer_.data(), static_cast<uint32_t>(read_buffer_.size()), &got, 0);
    if (result == ERROR_TIMEOUT) {
        if (tick_count() - connected_tick_ > kRequestWaitMs)
            reconnect();
        return;
    }
    if (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        // Only the first 256 bytes count: the rest of a longer message is dropped.
        uint32_t rest = result;
        std::array<uint8_t, 512> scratch;
        while (rest == ERROR_MORE_DATA) {
            uint32_t more = 0;
            rest = client_->read(scratch.data(), static_cast<uint32_t>(scratch.size()), &more, 0);
        }
        dispatch(read_buffer_.data(), got);
        return;
    }
    reconnect();
}

void CCommsThread::reply(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    write_buffer_.assign(bytes, bytes + std::min(size, kReplyLimit));
    if (!client_)
        return;
    client_->write(write_buffer_.data(), static_cast<uint32_t>(write_buffer_.size()), nullptr, 100);
    // One reply per connection: the next request comes on a connection of its own.
    reconnect();
}

void CCommsThread::acknowledge()
{
    static constexpr uint8_t kAck[4] = {'A', 'C', 'K', 0};
    reply(kAck, sizeof kAck);
}

bool CCommsThread::query_running() const
{
    return startup_total_ != 0 || media_index_ != 0 || resolution_index_ != 0;
}

void CCommsThread::forward_pass(const std::string& command)
{
    send(command);
    pass_reply_pending_ = true;
    pass_sent_tick_ = tick_count();
    if (command.starts_with("F\r")) {
        post(WM_VIEWER_PROGRESS, 0);
        post_message("Aborting Job, clear plate (if any)", kIconExclamation);
    }
}

void CCommsThread::rebuild_summary()
{
    JobDetails job;
    job.job_number = job_number_;
    job.plate_x = plate_x_;
    job.plate_y = plate_y_;
    job.job_name = job_name_;
    job.device_text = device_text_;
    job_summary_ = job_summary(job, english_units_.load() != 0);
}

void CCommsThread::scan_job_details(std::string_view command)
{
    auto plate_of = [](int32_t p) { return p >= 1 && p <= kMediaSlots ? p - 1 : -1; };
    const bool job_line = command.starts_with("I");
    if (job_line && command.find(" X") != std::string_view::npos) {
        job_number_ = number_at(command, 1);
        plate_x_ = field_number(command, " X");
        plate_y_ = field_number(command, " Y");
        plate_z_ = field_number(command, " Z");
        plate_index_ = plate_of(field_number(command, " P"));
        rebuild_summary();
    }
    if (job_line && command.find(" B") != std::string_view::npos) {
        alert_job_number_ = number_at(command, 1);
        alert_b_number_ = field_number(command, " B");
    } else if (command.starts_with("CB B")) {
        plate_x_ = field_number(command, " M");
        plate_y_ = field_number(command, " S");
        plate_z_ = field_number(command, " T");
        plate_index_ = plate_of(field_number(command, " P"));
        rebuild_summary();
    } else if (command.starts_with("P")) {
        job_number_ = number_at(command, 1);
        rebuild_summary();
    }
}

void CCommsThread::dispatch(const uint8_t* request, size_t size)
{
    std::lock_guard lock(pass_lock_);
    // The request as text: its first 255 bytes, up to the first zero byte.
    const size_t length = std::min<size_t>(size, 255);
    const auto* end = static_cast<const uint8_t*>(std::memchr(request, 0, length));
    const std::string text(reinterpret_cast<const char*>(request), end ? static_cast<size_t>(end - request) : length);

    if (text.starts_with("PASS")) {
        const std::string command = text.substr(4);
        scan_job_details(command);
        if (query_running()) {
            held_pass_ = command;
            held_tick_ = tick_count();
        }
        else
            forward_pass(command);
    } else if (text.starts_with("JOBNAME")) {
        job_name_ = cut(text.substr(7), 127);
        acknowledge();
    } else if (text.starts_with("DEVICE")) {
        device_text_ = cut(text.substr(6), 127);
        acknowledge();
    } else if (text.starts_with("STATUS")) {
        std::vector<uint8_t> out;
        put_word(out, static_cast<uint32_t>(status_index_) | 0x40000000u);
        put_word(out, static_cast<uint32_t>(status_flags_.load()));
        out.insert(out.end(), last_status_line_.begin(), last_status_line_.end());
        out.push_back(0);
        reply(out.data(), out.size());
    } else if (text.starts_with("PROGRESS")) {
        post(WM_VIEWER_PROGRESS, static_cast<uintptr_t>(std::clamp(number_at(text, 8), 0, 100)));
        acknowledge();
    } else if (text.starts_with("GETRES")) {
        std::vector<uint8_t> out;
        for (int32_t value : resolutions_) {
            if (value == 0)
                break;
            out.push_back(static_cast<uint8_t>(value));
            out.push_back(static_cast<uint8_t>(value >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        reply(out.data(), out.size());
    } else if (text.starts_with("GETMEDIA")) {
        std::vector<uint8_t> out;
        for (int slot = 0; slot < kMediaSlots; ++slot) {
            const std::string& name = media_names_[static_cast<size_t>(slot)];
            // Whole entries only, and room for the closing zero byte.
            if (name.empty() || out.size() + name.size() + 5 + 1 > kReplyLimit)
                break;
            out.insert(out.end(), name.begin(), name.end());
            out.push_back(0);
            put_word(out, static_cast<uint32_t>(media_values_[static_cast<size_t>(slot)]));
        }
        out.push_back(0);
        reply(out.data(), out.size());
    } else {
        post_message(text, kIconInformation);
        acknowledge();
    }
}

}  // namespace vq::platewatch
