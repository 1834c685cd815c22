/*
 * Plays the monitor of a simulated platesetter: it reads its settings from a small text file and
 * builds the byte replies to a client's requests. The settings come in with each request as a
 * WatchState, while WatchAnswers itself remembers an error or restart between requests, so one
 * object has to serve a whole session. An exposure command also writes a plate record, which
 * read_watch_plate hands to whoever lays out the raster. The files of a device share one folder
 * under the runtime directory and differ by extension.
 */
#include "devaccess/sim/watch_state.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/runtime_dir.h"

namespace vq::devsim {

namespace fs = std::filesystem;

namespace {

// Appends the low byte first whatever the host's byte order: 0x40000004 goes out as 04 00 00 40.
void put_word(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The whole text must be a decimal number. "12x" fails because the parse stops before the x, and
// empty, signed or too large input fails too. The value may have been changed even when the result
// is false, as it would be to 12 here.
bool number(std::string_view text, uint32_t* value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The parts are views into the given text, which must outlive them. Empty parts in the middle are
// kept, so "a,,b" gives three, but a separator at the very end adds none, and empty text gives no
// parts.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    }
    return parts;
}

// An empty prefix matches nothing. This keeps refuse, error-after and restart-after switched off
// while they are unset; a plain prefix test would make them match every command.
bool begins(std::string_view text, std::string_view prefix)
{
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// Declared ahead because write_watch_state calls it before its definition further down.
bool write_file(const fs::path& file, std::string_view text, std::string* error);

}  // namespace

fs::path watch_state_file(std::string_view device)
{
    return platform::runtime_dir() / "simwatch" / (std::string(device) + ".state");
}

fs::path watch_log_file(std::string_view device)
{
    return platform::runtime_dir() / "simwatch" / (std::string(device) + ".log");
}

fs::path watch_plate_file(std::string_view device)
{
    return platform::runtime_dir() / "simwatch" / (std::string(device) + ".plate");
}

// Gives false when there is no record, when the line does not hold both numbers, or when the
// resolution is zero. The outputs may already have been written by then, so callers should use
// them only after true.
bool read_watch_plate(std::string_view device, uint32_t* resolution, uint32_t* width)
{
    std::ifstream in(watch_plate_file(device));
    std::string line;
    if (!std::getline(in, line))
        return false;
    return std::sscanf(line.c_str(), "resolution=%u width=%u", resolution, width) == 2 && *resolution > 0;
}

bool parse_watch_state(std::string_view text, WatchState* state, std::string* error)
{
    // Parsing fills a local copy that starts from the defaults. The caller's state is replaced
    // only after the last line has passed, so a bad line leaves it as it was, and a key that is
    // not given returns to its default.
    WatchState s;
    int line_number = 0;
    for (std::string_view line : split(text, '\n')) {
        // Counted before blank lines and comments are skipped, so the number in an error matches
        // the line in the file.
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const size_t eq = line.find('=');
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
        bool ok = eq != std::string_view::npos;
        if (!ok) {
        } else if (key == "state") {
            static constexpr std::string_view kStates[] = {"ready",         "initialising",   "not-ready", "imaging",
                                                           "error",         "not-responding", "querying"};
            ok = false;
            // The position in the list is the number sent in a STATUS reply, so the order must not
            // change: not-ready is 2, and error is 4, which answer tests for.
            for (uint32_t i = 0; i < std::size(kStates); ++i)
                if (value == kStates[i]) {
                    s.state = i;
                    ok = true;
                }
        } else if (key == "pause") {
            s.pause = value == "1";
        } else if (key == "text") {
            // The cut at 400 bytes keeps a STATUS reply whole: 8 bytes of words, 400 of text and a
            // null are 409, below the limit of 512.
            s.text = std::string(value.substr(0, 400));
        } else if (key == "resolutions") {
            s.resolutions.clear();
            for (std::string_view r : split(value, ',')) {
                uint32_t dpi = 0;
                // GETRES sends each value in two bytes and ends its list with zero, so a value
                // must be from 1 to 65535. The size is tested before the push, so the ninth entry
                // fails. What is pushed after a failure is dropped with the local copy.
                ok = ok && number(r, &dpi) && dpi > 0 && dpi < 65536 && s.resolutions.size() < 8;
                s.resolutions.push_back(static_cast<uint16_t>(dpi));
            }
        } else if (key == "media") {
            s.media.clear();
            for (std::string_view entry : split(value, ',')) {
                // The last colon separates the value, so a name may hold colons itself: "A:B:7"
                // gives "A:B" and 7. An empty name is refused, as GETMEDIA uses one to end its
                // list.
                const size_t colon = entry.rfind(':');
                WatchMedia media;
                ok = ok && colon != std::string_view::npos && colon > 0 &&
                     number(entry.substr(colon + 1), &media.value) && s.media.size() < 24;
                media.name = std::string(entry.substr(0, colon == std::string_view::npos ? 0 : colon));
                s.media.push_back(std::move(media));
            }
        } else if (key == "refuse") {
            s.refuse = std::string(value);
        } else if (key == "error-after") {
            s.errorAfter = std::string(value);
        } else if (key == "restart-after") {
            s.restartAfter = std::string(value);
        } else if (key == "silent") {
            s.silent = value == "1";
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "simwatch state line " + std::to_string(line_number) + ": \"" + std::string(line) + "\"";
            return false;
        }
    }
    *state = std::move(s);
    return true;
}

bool read_watch_state(std::string_view device, WatchState* state, std::string* error)
{
    std::ifstream in(watch_state_file(device));
    // A file that cannot be opened means the default state and not an error, so the simulation
    // runs before anyone has written one.
    if (!in) {
        *state = WatchState{};
        return true;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse_watch_state(text.str(), state, error);
}

bool write_watch_state(std::string_view device, std::string_view text, std::string* error)
{
    return write_file(watch_state_file(device), text, error);
}

namespace {

// Writes the text beside the target and then renames it into place, so a reader finds either the
// old content or the new, not a half-written file. A failure to create the folder is not reported
// here, since opening the file then fails and sets the error.
bool write_file(const fs::path& file, std::string_view text, std::string* error)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path aside = file.string() + ".new";
    {
        std::ofstream out(aside, std::ios::trunc);
        out << text;
        if (!out) {
            *error = "cannot write " + aside.string();
            return false;
        }
    }
    // The stream's scope has ended by now, so the file is flushed and closed before it takes the
    // target's name.
    fs::rename(aside, file, ec);
    if (ec)
        *error = "cannot replace " + file.string() + ": " + ec.message();
    return !ec;
}

}  // namespace

// The steps for a PASS command depend on their order: triggers are checked first, then an abort
// clears the error, then the plate is recorded, and the reply is formed last. A request that
// matches no known word is answered with ACK.
std::vector<uint8_t> WatchAnswers::answer(const WatchState& state, std::string_view request)
{
    std::vector<uint8_t> out;
    if (begins(request, "PASS")) {
        std::string_view command = request.substr(4);
        while (!command.empty() && (command.back() == '\r' || command.back() == '\n'))
            command.remove_suffix(1);
        const std::string_view word = command.substr(0, command.find(' '));
        if (begins(command, state.errorAfter))
            tripped_ = true;
        // The command that restarts the platesetter is still answered; those after it meet the restart.
        const bool restarting = restarting_;
        // The earlier value of restarting_ was saved above, so this command still gets its normal
        // reply. restarted_ is not cleared again, which allows one restart for each object.
        if (!restarted_ && begins(command, state.restartAfter))
            restarting_ = restarted_ = true;
        // Comes after the error-after check, so an abort leaves the error cleared even if
        // error-after is "F".
        if (command == "F")
            tripped_ = false;  // the aborted job's plate is cleared
        unsigned job = 0, resolution = 0, width = 0;
        // "P3 M2400 7:4096 19:0" yields all three numbers and the rest is ignored. Other commands
        // give fewer than three and leave the plate record alone. The view is copied into a string
        // because sscanf needs a closing null.
        if (std::sscanf(std::string(command).c_str(), "P%u M%u 7:%u", &job, &resolution, &width) == 3) {
            std::string problem;
            const std::string plate = "resolution=" + std::to_string(resolution) + " width=" + std::to_string(width);
            write_file(watch_plate_file(device_), plate + "\n", &problem);
        }
        // A restart takes precedence over a refusal. Otherwise the reply repeats the first word of
        // the command, as in "CB E1 refused" or "I3 OK".
        const std::string reply = restarting ? std::string("initializing, 5")
                                  : std::string(word) + (begins(command, state.refuse) ? " E1 refused" : " OK");
        out.assign(reply.begin(), reply.end());
        out.push_back(0);
    } else if (begins(request, "STATUS")) {
        const bool error = tripped_ || state.state == 4;
        // An error hides a restart, and a restart hides the configured state. With tripped_ and
        // restarting_ both set the word is 0x40000004.
        put_word(out, (error ? 4u : restarting_ ? 1u : state.state) | 0x40000000u);
        // One STATUS is enough to end the restart, so the next one tells the configured state
        // again.
        restarting_ = false;
        put_word(out, state.pause ? 1u : 0u);
        const std::string text = error && tripped_ ? std::string("Plate jammed") : state.text;
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    } else if (begins(request, "GETRES")) {
        for (uint16_t r : state.resolutions) {
            out.push_back(static_cast<uint8_t>(r));
            out.push_back(static_cast<uint8_t>(r >> 8));
        }
        // A zero resolution marks the end of the list; with no resolutions the reply is these two
        // bytes alone.
        out.push_back(0);
        out.push_back(0);
    } else if (begins(request, "GETMEDIA")) {
        for (const WatchMedia& media : state.media) {
            out.insert(out.end(), media.name.begin(), media.name.end());
            out.push_back(0);
            put_word(out, media.value);
        }
        // A lone null reads as an empty name, which ends the list.
        out.push_back(0);
    } else {
        out = {'A', 'C', 'K', 0};
    }
    if (out.size() > 512)
        out.resize(512);
    return out;
}

}  // namespace vq::devsim
