// The comms thread of platewatch: owns the platesetter's serial line and the pipe
// "\\.\PIPE\Pwtch", relays the plug-in's commands to the device, logs every byte in
// "SerialMon.txt", polls the device, reads its media and resolution catalogue and turns
// its lines into status, progress, prompts and alerts for the status viewer.
// Every pass of its 3 ms loop and every send, from any thread, runs under the pass lock.
#pragma once

#include "platform/message_target.h"
#include "platform/named_mutex.h"
#include "platform/pipe.h"
#include "platform/serial.h"
#include "platform/sync.h"
#include "tools/platewatch/device_text.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platewatch {

inline constexpr const char* kPipeName = "\\\\.\\PIPE\\Pwtch";
inline constexpr int kMediaSlots = 24;
inline constexpr int kResolutionSlots = 8;
inline constexpr int kStatusQuerying = 6;
inline constexpr int kStatusNotResponding = 5;
// Times a catalogue question is asked without a whole answer before its slot is taken as
// unanswered, so a device that never answers one whole holds the read no longer.
inline constexpr int kCatalogueTries = 3;
// A list request this soon after a read of the slots given up ended takes that read's outcome
// rather than asking them once more: it is the page that waited for the read reading the lists.
inline constexpr uint32_t kRereadOutcomeMs = 30000;
// The device's silence after which the keep-alive reports it, and a PASS gets an empty answer.
inline constexpr uint32_t kKeepAliveMs = 5000;
// A connection that has sent no request by then is dropped. Connections are served side by
// side, so a silent one holds up no other client.
inline constexpr uint32_t kRequestWaitMs = 2000;
// Connections held while their request has not come; past these the one silent longest is
// dropped for a new one.
inline constexpr size_t kMaxPipeClients = 256;

extern const std::array<const char*, 7> kStatusTexts;

// Whether a device line answers a command passed through the pipe: it begins with the
// command's letters and the number right after them, or it says the device is starting up.
bool line_answers(std::string_view command, std::string_view line);

class CCommsThread {
public:
    // The log "SerialMon.txt" goes to `log_folder` (the current folder when empty).
    explicit CCommsThread(std::filesystem::path log_folder = {});
    ~CCommsThread();
    CCommsThread(const CCommsThread&) = delete;
    CCommsThread& operator=(const CCommsThread&) = delete;

    // Starts the thread: it opens the pipe and the port, then loops until stop().
    void start();
    // Ends the loop (it notices within one 3 ms wait) and joins the thread.
    void stop();
    // Closes and opens the port again, with the "CommPort" stored now.
    void reopen();

    // Writes the text (with its own carriage return) to the device and logs it.
    void send(std::string_view text);
    void set_status_flags(int32_t flags) { status_flags_.store(flags); }
    int32_t status_flags() const { return status_flags_.load(); }
    void set_english_units(bool english) { english_units_.store(english ? 1 : 0); }

    // Where the viewer messages go. Until a viewer is set, and while the viewer holds the
    // monitor mutex (a settings dialog), they wait in order; none is dropped.
    void set_viewer(platform::MessageTarget* viewer);

    // The loop's steps, reachable by the tests and fuzz targets without a thread.
    void init_instance();
    void pass();
    void exit_instance();
    void take_line(std::string_view line);
    void dispatch(const uint8_t* request, size_t size);
    // The last reply written (or that would have been written without a client).
    std::vector<uint8_t> last_reply() const;

    // State, read under the pass lock.
    int32_t status_index() const;
    bool catalogue_complete() const;
    int32_t media_index() const;
    int32_t resolution_index() const;
    int32_t startup_total() const;
    std::string media_name(int slot) const;
    int32_t media_value(int slot) const;
    int32_t resolution(int slot) const;
    std::string job_summary_text() const;
    std::string message_text() const;
    size_t queued_posts() const;
    // PASS requests not answered yet, the one sent to the device included.
    size_t pending_passes() const;

    // Test hooks for the fuzz target: set the query state directly, its question asked.
    void set_query_state(int32_t media_index, int32_t resolution_index, int32_t startup_total, int32_t status_index);

private:
    struct Post {
        uint32_t id;
        uintptr_t wparam;
        intptr_t lparam;
        std::optional<std::string> text;
    };

    // Serial line and log.
    void open_log();
    void open_port();
    void close_port();
    void log_entry(const std::string& entry);
    void log_byte(uint8_t byte);
    void report_failure(const std::string& text);
    void receive();
    void keep_alive();
    void catalogue_overdue();

    // Line rules.
    void handle_line(std::string_view line);
    bool chain_rule(std::string_view line);
    void status_report(std::string_view line);
    void startup_countdown(std::string_view line, size_t at);
    void media_reply(std::string_view line, bool answered);
    void resolution_reply(std::string_view line, bool answered);
    void catalogue_answer(std::string_view line);
    std::string current_question() const;
    size_t current_slot() const;  // media 0-23, resolutions 24-31
    void begin_catalogue_read();
    bool seek_slot();
    void advance_catalogue(bool answered);
    void ask_catalogue();
    void ask_given_up_again();
    void clear_job();
    void alert_prompt(std::string_view line, int32_t job, int32_t b_byte);
    std::string with_summary(std::string_view text) const;

    // Pipe.
    void create_pipe();
    void service_pipe();
    void reply(const void* data, size_t size);
    void acknowledge();
    void serve_passes();
    void forward_pass(const std::string& command);
    void answer_pass(std::string_view line);
    bool starting_up() const;
    void scan_job_details(std::string_view command);
    bool query_running() const;
    void rebuild_summary();

    // Viewer posts.
    void post(uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0, std::optional<std::string> text = {});
    void post_message(std::string_view text, intptr_t icon);
    void post_status(int index);
    void flush_posts();

    mutable std::recursive_mutex pass_lock_;
    bool catalogue_complete_ = false;
    int32_t startup_total_ = 0;
    int32_t media_index_ = 0;
    int32_t resolution_index_ = 0;
    std::array<int32_t, kResolutionSlots> resolutions_{};
    std::array<std::string, kMediaSlots> media_names_;
    std::array<int32_t, kMediaSlots> media_values_{};
    int32_t status_index_ = -1;
    // The catalogue questions sent whose answers have not come, oldest first (a question
    // asked again is in it again), and when the current question was last asked.
    std::deque<std::string> in_flight_;
    uint32_t asked_tick_ = 0;
    // Times each slot's question was asked since the slot was last filled, across the reads
    // a silent device restarts.
    std::array<int, kMediaSlots + kResolutionSlots> catalogue_asks_{};
    // The slots taken as unanswered after kCatalogueTries askings; a list request has them
    // asked again by a read of their own (a re-read), which keeps every other slot.
    std::array<bool, kMediaSlots + kResolutionSlots> given_up_{};
    bool rereading_ = false;
    std::optional<uint32_t> reread_ended_;
    platform::Event stop_event_{true, false};
    platform::Event reopen_event_{true, false};
    platform::Event done_event_{true, false};

    // Pipe state.
    struct PipeClient {
        std::unique_ptr<platform::PipeConnection> pipe;
        uint32_t since = 0;
    };
    // Reads and dispatches a connection's request: true when the connection is done with
    // (answered, handed on with its PASS, gone, or silent too long).
    bool take_request(PipeClient& client, uint32_t now);
    // A PASS in order of arrival: the first is sent once the device is free, the others wait.
    struct PassRequest {
        std::unique_ptr<platform::PipeConnection> pipe;  // null when dispatched without a client
        std::string command;
        uint32_t since = 0;  // arrival, then the send
        bool sent = false;
    };
    std::unique_ptr<platform::PipeServer> pipe_;
    std::vector<PipeClient> clients_;                   // connected, their request not read yet
    std::unique_ptr<platform::PipeConnection> current_;  // the one whose request is dispatched
    std::deque<PassRequest> passes_;
    bool own_poll_pending_ = false;  // a "W" of the monitor's own not answered yet
    uint32_t own_poll_tick_ = 0;
    bool restarting_ = false;        // a start-up seen, the device not reported since
    std::string startup_line_;       // the device's last "initializing," line
    uint32_t last_line_tick_ = 0;
    std::array<uint8_t, 512> read_buffer_{};
    std::vector<uint8_t> write_buffer_;

    std::string last_status_line_;
    int32_t job_number_ = 0;
    int32_t plate_index_ = -1;  // -1: the job named no plate of the catalogue
    int32_t plate_x_ = 0;
    int32_t plate_y_ = 0;
    int32_t plate_z_ = 0;
    std::string job_name_;
    std::string device_text_;
    std::string job_summary_;
    std::string message_;
    int32_t alert_job_number_ = 0;
    int32_t alert_b_number_ = 0;
    int32_t remembered_job_ = 0;  // the job of the last fault line (rule 5)

    std::unique_ptr<platform::SerialPort> port_;
    std::FILE* log_ = nullptr;
    std::filesystem::path log_folder_;
    std::array<char, 256> line_{};
    bool collecting_ = true;  // the end marker: false once a carriage return completed the line
    int32_t line_position_ = 0;
    bool awaiting_reply_ = false;
    uint32_t last_send_tick_ = 0;
    std::atomic<int32_t> status_flags_{0};
    std::atomic<int32_t> english_units_{1};
    std::unique_ptr<platform::NamedMutex> monitor_mutex_;

    mutable std::mutex viewer_lock_;
    platform::MessageTarget* viewer_ = nullptr;
    std::deque<Post> posts_;
    std::unique_ptr<platform::Thread> thread_;
};

}  // namespace vq::platewatch
