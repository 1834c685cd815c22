// The simulated platesetter monitor's side of a simulated SCSI recorder: its state lives
// in "<runtime dir>/simwatch/<device>.state" (key=value lines, re-read for every request,
// written by the tests and scripts), and every request it served is appended to
// "<device>.log" beside it. `simwatch` answers the monitor's pipe from it. The exposure
// command ("P<job> M<dpi> 7:<width> ...") leaves the plate's layout in "<device>.plate",
// from which the simulated platesetter lays its raster out.
//   state=ready|initialising|not-ready|imaging|error|not-responding|querying
//                           (the last two the monitor's own: the platesetter does not answer
//                           it, it reads the platesetter's catalogue)
//   pause=0|1   text=<status text>
//   resolutions=1200,2400   media=<name>:<value>,...
//   refuse=<command word>   the controller refuses commands beginning with it ("CB E...")
//   error-after=<command word>   once such a command came, the platesetter is in error
//                           (until the job is aborted with "F")
//   restart-after=<command word>   the first such command restarts the platesetter: the
//                           commands after it are answered with its count-down ("initializing,
//                           5") until the monitor's next STATUS, which reports it initialising;
//                           later ones its state again
//   silent=1                the monitor takes requests and never answers
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vq::devsim {

inline constexpr const char* WATCH_PIPE = "\\\\.\\PIPE\\Pwtch";

struct WatchMedia {
    std::string name;
    uint32_t value = 0;
};

struct WatchState {
    uint32_t state = 0;  // 0 ready, 1 initialising, 2 not ready, 3 imaging, 4 error, 5 not responding, 6 querying
    bool pause = false;
    std::string text = "Ready";
    std::vector<uint16_t> resolutions = {1200, 2400};
    std::vector<WatchMedia> media = {{"Thermal Plate", 7}, {"Violet Plate", 9}};
    std::string refuse;
    std::string errorAfter;
    std::string restartAfter;
    bool silent = false;
};

std::filesystem::path watch_state_file(std::string_view device);
std::filesystem::path watch_log_file(std::string_view device);
std::filesystem::path watch_plate_file(std::string_view device);
// The last plate's resolution and width in pixels; false when none was exposed.
bool read_watch_plate(std::string_view device, uint32_t* resolution, uint32_t* width);

// The state of a text; false with the line in *error for a line it does not know.
bool parse_watch_state(std::string_view text, WatchState* state, std::string* error);
// The device's state: its file, or the defaults when there is none.
bool read_watch_state(std::string_view device, WatchState* state, std::string* error);
// Replaces the device's state file at once (written aside, then renamed).
bool write_watch_state(std::string_view device, std::string_view text, std::string* error);

// One monitor: the answer to each request; `tripped` once an error-after command came,
// `restarting` from the first restart-after command to the STATUS that tells of it.
class WatchAnswers {
public:
    explicit WatchAnswers(std::string device) : device_(std::move(device)) {}
    std::vector<uint8_t> answer(const WatchState& state, std::string_view request);

private:
    std::string device_;
    bool tripped_ = false;
    bool restarting_ = false;
    bool restarted_ = false;
};

}  // namespace vq::devsim
