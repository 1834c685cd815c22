// The pipe "\\.\PIPE\Pwtch": one request and at most one reply per connection. Every
// connection is served once per pass without waiting; the server closes each after its
// reply and drops one that sends nothing in time. PASS commands reach the device one at a
// time, each answered by the first line that answers it.
#include "tools/platewatch/comms_thread.h"

#include "platform/system_error.h"
#include "tools/platewatch/viewer_messages.h"

#include <cctype>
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

void CCommsThread::service_pipe()
{
    if (!pipe_)
        return;
    const uint32_t now = tick_count();
    // Every connection is looked at on every pass, so none waits behind a silent one.
    for (size_t i = 0; i < clients_.size();) {
        if (take_request(clients_[i], now))
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    // Each new one is read as it is taken: a request never waits in the listen queue behind
    // silent connections, however many came before it. A pass takes no more than it holds, so
    // the device line is still served under a flood.
    for (size_t taken = 0; taken < kMaxPipeClients; ++taken) {
        auto connection = pipe_->accept(0);
        if (!connection)
            break;
        PipeClient client{std::move(connection), now};
        if (take_request(client, now))
            continue;
        if (clients_.size() == kMaxPipeClients)
            clients_.erase(clients_.begin());  // the one silent longest
        clients_.push_back(std::move(client));
    }
}

bool CCommsThread::take_request(PipeClient& client, uint32_t now)
{
    uint32_t got = 0;
    const uint32_t result = client.pipe->read(read_buffer_.data(), static_cast<uint32_t>(read_buffer_.size()), &got, 0);
    if (result == ERROR_TIMEOUT)
        return now - client.since > kRequestWaitMs;
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        return true;  // gone
    // Only the first 256 bytes count: the rest of a longer message is dropped.
    uint32_t rest = result;
    std::array<uint8_t, 512> scratch;
    while (rest == ERROR_MORE_DATA) {
        uint32_t more = 0;
        rest = client.pipe->read(scratch.data(), static_cast<uint32_t>(scratch.size()), &more, 0);
    }
    current_ = std::move(client.pipe);
    dispatch(read_buffer_.data(), got);
    // A PASS took the connection along; any other request has been answered.
    current_.reset();
    return true;
}

void CCommsThread::reply(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    write_buffer_.assign(bytes, bytes + std::min(size, kReplyLimit));
    if (!current_)
        return;
    current_->write(write_buffer_.data(), static_cast<uint32_t>(write_buffer_.size()), nullptr, 100);
    // One reply per connection: the next request comes on a connection of its own.
    current_.reset();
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

bool CCommsThread::starting_up() const
{
    // After a restart the catalogue is read again, and the state is unknown until the
    // device's next report: to a client that is all part of the start-up.
    return startup_total_ != 0 ||
           (restarting_ && (status_index_ == kStatusQuerying || status_index_ == -1 || query_running()));
}

bool line_answers(std::string_view command, std::string_view line)
{
    // A restart answers whatever was asked: the command is lost.
    if (line.find("initializing,") != std::string_view::npos)
        return true;
    if (line.starts_with(">"))
        return false;
    // The device answers with the command's letters and the job number after them ("I7",
    // "P12", "CB", "W"); its other lines (status reports, other jobs) answer nothing.
    size_t n = 0;
    while (n < command.size() && std::isalpha(static_cast<unsigned char>(command[n])))
        ++n;
    while (n < command.size() && std::isdigit(static_cast<unsigned char>(command[n])))
        ++n;
    const std::string_view key = command.substr(0, n);
    if (!line.starts_with(key))
        return false;
    const bool numbered = !key.empty() && std::isdigit(static_cast<unsigned char>(key.back()));
    return !numbered || line.size() == n || !std::isdigit(static_cast<unsigned char>(line[n]));
}

void CCommsThread::answer_pass(std::string_view line)
{
    PassRequest request = std::move(passes_.front());
    passes_.pop_front();
    std::string answer(line.substr(0, 255));
    answer.push_back('\0');
    current_ = std::move(request.pipe);
    reply(answer.data(), answer.size());
}

void CCommsThread::serve_passes()
{
    const uint32_t now = tick_count();
    // A client that gave up on a command not yet sent takes it back: it never reaches the device.
    for (auto it = passes_.begin(); it != passes_.end();) {
        uint8_t byte = 0;
        uint32_t got = 0;
        if (!it->sent && it->pipe && it->pipe->read(&byte, 1, &got, 0) == ERROR_BROKEN_PIPE)
            it = passes_.erase(it);
        else
            ++it;
    }
    // Its answer would be taken for the command's; a device that never answers its polls
    // holds no command back for longer than the keep-alive.
    const bool poll_unanswered = own_poll_pending_ && now - own_poll_tick_ <= kKeepAliveMs;
    while (!passes_.empty() && !passes_.front().sent) {
        PassRequest& front = passes_.front();
        if (starting_up()) {
            answer_pass(startup_line_);
        } else if (!query_running() && !poll_unanswered) {
            forward_pass(front.command);
            front.sent = true;
            front.since = now;
            return;
        } else if (std::min(now - front.since, now - last_line_tick_) > kKeepAliveMs) {
            // The query stalls on a silent device: the command never went, and the client is
            // told so by a closed connection, not by a device line that never came.
            passes_.pop_front();
        } else {
            return;
        }
    }
    if (!passes_.empty() && now - passes_.front().since > kKeepAliveMs) {
        // The device stayed silent: the client gets an empty line rather than no answer.
        answer_pass("");
    }
}

void CCommsThread::forward_pass(const std::string& command)
{
    send(command);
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
        // The device is starting up: the client hears so at once, and the command is not sent.
        if (starting_up()) {
            std::string answer = cut(startup_line_, 255);
            answer.push_back('\0');
            reply(answer.data(), answer.size());
        } else {
            passes_.push_back(PassRequest{std::move(current_), command, tick_count(), false});
            serve_passes();
        }
    } else if (text.starts_with("JOBNAME")) {
        job_name_ = cut(text.substr(7), 127);
        acknowledge();
    } else if (text.starts_with("DEVICE")) {
        device_text_ = cut(text.substr(6), 127);
        acknowledge();
    } else if (text.starts_with("STATUS")) {
        std::vector<uint8_t> out;
        put_word(out, static_cast<uint32_t>(starting_up() ? 1 : status_index_) | 0x40000000u);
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
        ask_given_up_again();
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
        ask_given_up_again();
    } else {
        post_message(text, kIconInformation);
        acknowledge();
    }
}

}  // namespace vq::platewatch
