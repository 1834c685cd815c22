/*
 * Plays a recorder's card: it takes command frames, raster writes and console bytes, and gives
 * back status and response bytes. Commands arrive whole or byte by byte, and both ways end in
 * execute, which applies the faults first, then the profile's status sequences, then the command's
 * own effect. Raster comes through write, which counts it in received_ and keeps it in raster_;
 * end_page judges the page by that count and hands it to write_film. lock_ guards the shared
 * state, and helpers such as execute, start_page and end_page need it held by their caller.
 */
#include "devaccess/sim/sim_card.h"

#include "devaccess/sim/film_writer.h"
#include "platform/debug_output.h"
#include "platform/system_error.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>

namespace vq::devsim {

namespace p = vq::platform;

namespace {

// One flag for all cards, written without any card's lock, hence atomic.
std::atomic<bool> g_card_discard{false};

// End Page waits this long for raster writes still queued to reach the card.
constexpr auto kDrainLimit = std::chrono::seconds(30);

// Lowest byte first: 10 27 00 00 gives 0x2710, or 10000. The top byte is widened before its shift,
// which could otherwise reach the sign bit of an int.
uint32_t le32(const uint8_t* b)
{
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

// The opcode's range sets how many 32-bit arguments follow it: none, one, two or four, so 0x44
// makes a frame of 5 bytes and 0x81 one of 9. From 0xE0 up the second byte counts the bytes after
// itself: a length of 10 makes a frame of 12.
size_t command_frame_length(uint8_t opcode, uint8_t length)
{
    if (opcode < 0x40)
        return 1;
    if (opcode < 0x80)
        return 5;
    if (opcode < 0xC0)
        return 9;
    if (opcode < 0xE0)
        return 17;
    return size_t{length} + 2;
}

// While set, pages are still started, counted and judged, but write keeps no raster and end_page
// writes no film.
void SimCard::set_discard(bool discard)
{
    g_card_discard = discard;
}

SimCard::SimCard(std::string unit) : unit_(std::move(unit)), device_name_(unit_) {}

bool SimCard::configure(const std::string& device_name, const std::string& model, const std::string& faults,
                        const std::filesystem::path& film_folder, std::string* error)
{
    // The device name is left out of the compared text, so a new name alone does not count as a
    // new set-up.
    const std::string setup = model + '\n' + faults + '\n' + film_folder.string();
    {
        std::lock_guard guard(lock_);
        if (configured_ && setup == setup_) {
            device_name_ = device_name;  // busy counts and status sequences go on
            return true;
        }
    }
    // Both are read into locals before the lock is taken, so a bad model or script leaves the old
    // set-up in force.
    Profile profile;
    std::vector<Fault> parsed;
    if (!find_profile(model, &profile, error) || !parse_fault_script(faults, &parsed, error))
        return false;
    std::lock_guard guard(lock_);
    device_name_ = device_name;
    profile_ = std::move(profile);
    faults_ = std::move(parsed);
    // execute finds a fault's busy run by the fault's index, so this list must change together
    // with faults_.
    busy_left_.assign(faults_.size(), BusyRun{});
    film_folder_ = film_folder;
    sequence_next_.clear();
    setup_ = setup;
    configured_ = true;
    return true;
}

bool SimCard::configured() const
{
    std::lock_guard guard(lock_);
    return configured_;
}

void SimCard::device_opened()
{
    std::lock_guard guard(lock_);
    ++open_devices_;
}

// Only the last close ends a page still open, and as a failed one: with two opens, the first close
// leaves it running.
void SimCard::device_closed()
{
    std::lock_guard guard(lock_);
    if (--open_devices_ == 0 && active_)
        end_page("device closed before End Page");
}

void SimCard::set_private_bus(uint32_t value)
{
    std::lock_guard guard(lock_);
    private_bus_ = value;
}

uint32_t SimCard::private_bus() const
{
    std::lock_guard guard(lock_);
    return private_bus_;
}

void SimCard::set_cable(uint32_t pci_port, uint32_t nx5_port)
{
    std::lock_guard guard(lock_);
    cable_pci_ = pci_port;
    cable_nx5_ = nx5_port;
}

// Compares with the state last set from here, not the current one, so setting the same state again
// does not undo a switch the console made by itself, such as MAIN to BOOT. An empty state means
// MAIN.
void SimCard::set_console(const std::string& state)
{
    std::lock_guard guard(lock_);
    const std::string setup = state.empty() ? "MAIN" : state;
    if (setup == console_setup_)
        return;
    console_setup_ = setup;
    console_state_ = setup;
}

uint32_t SimCard::console_write(std::span<const uint8_t> bytes)
{
    std::lock_guard guard(lock_);
    // Here the bytes are neither recorded nor parsed, and the caller is told that the write is
    // pending.
    if (console_state_ == "hold")
        return p::ERROR_IO_PENDING;
    console_written_.append(bytes.begin(), bytes.end());
    for (uint8_t b : bytes) {
        if (b == '\r' || b == 0x12) {
            // Ctrl+R answers the last line once more.
            const std::string line = b == 0x12 ? console_last_ : console_line_;
            // The line was copied above, so it can be cleared before it is answered. Ctrl+R also
            // drops what was typed since the last carriage return.
            console_line_.clear();
            console_last_ = line;
            console_answer(line);
        } else if (b != '\n' && console_line_.size() < 4096) {
            // Past 4096 bytes the rest of a line is dropped up to its carriage return, which
            // bounds the line's memory.
            console_line_ += static_cast<char>(b);
        }
    }
    return p::ERROR_SUCCESS;
}

// A state machine over console_state_: "GO 400" leads from BOOT or BOOTHIGH to MAIN and from MAIN
// to BOOT, and "X" leads from NoRam to BOOT. The order of the tests matters, as each one relies on
// the states handled before it.
void SimCard::console_answer(const std::string& line)
{
    if (console_state_ == "silent")
        return;
    const bool boot = console_state_ == "BOOT" || console_state_ == "BOOTHIGH";
    if (boot && line == "GO 400") {
        console_state_ = "MAIN";
        console_out_ += "\r\nMAIN:";
        return;
    }
    // In the boot states any other line that is not empty is kept as firmware, with its carriage
    // return put back, and gets no answer.
    if (boot && !line.empty()) {
        console_firmware_ += line + '\r';
        return;
    }
    // Only an empty line comes this far in BOOT; in BOOTHIGH it goes on to the prompt made from
    // the state's name.
    if (console_state_ == "BOOT") {
        console_out_ += "\r\n";
        return;
    }
    if (console_state_ == "NoRam") {
        if (line == "X") {
            console_state_ = "BOOT";
            console_out_ += "\r\n";
        } else {
            console_out_ += "\r\nNoRam recovery";
        }
        return;
    }
    if (console_state_ != "MAIN") {
        console_out_ += "\r\n" + console_state_ + ":";
        return;
    }
    // The main firmware's line buffer keeps 255 characters.
    const std::string kept = line.substr(0, 255);
    // Only the first word is raised to upper case, so "ver" works, while "GO 400" must match
    // exactly. The cast matters because toupper is undefined for negative values.
    std::string word = kept.substr(0, kept.find(' '));
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kept == "GO 400") {
        console_state_ = "BOOT";
        console_out_ += "\r\n";
        return;
    }
    std::string answer;
    if (word == "HELP")
        answer = "HELP\tthis list\r\nVER\tfirmware version\r\nGO\trun from an address\r\n";
    else if (word == "VER")
        answer = profile_.software_revision + "\r\n";
    else if (!word.empty())
        answer = "? " + kept + "\r\n";
    console_out_ += "\r\n" + answer + "MAIN:";
}

std::string SimCard::console_written() const
{
    std::lock_guard guard(lock_);
    return console_written_;
}

std::string SimCard::console_firmware() const
{
    std::lock_guard guard(lock_);
    return console_firmware_;
}

// Hands out each byte once, in order; 0 means that nothing is waiting.
size_t SimCard::console_read(std::span<uint8_t> buffer)
{
    std::lock_guard guard(lock_);
    const size_t n = std::min(buffer.size(), console_out_.size());
    std::copy_n(console_out_.begin(), n, buffer.begin());
    console_out_.erase(0, n);
    return n;
}

// The first reason stays, so a later fault cannot hide what went wrong first; start_page clears
// it.
void SimCard::note_fault(const std::string& reason)
{
    if (failure_.empty())
        failure_ = reason;
}

// The type byte, then each value in four bytes, lowest first: type 0x40 with the value 1 becomes
// 40 01 00 00 00.
void SimCard::respond_value(uint8_t type, std::initializer_list<uint32_t> values)
{
    response_.assign(1, type);
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            response_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    response_next_ = 0;
}

// The length has one byte, so the text is cut at 255: "ok" becomes E0 02 6F 6B.
void SimCard::respond_text(const std::string& text)
{
    const size_t n = std::min<size_t>(text.size(), 255);
    response_.assign({0xE0, static_cast<uint8_t>(n)});
    response_.insert(response_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    response_next_ = 0;
}

void SimCard::respond_query(uint8_t opcode, bool offline, bool media_out)
{
    const Profile& pr = profile_;
    // A response written in the profile wins, except for 0x27 and 0x2A, whose answers must follow
    // the offline and media-out faults.
    if (auto it = pr.responses.find(opcode); it != pr.responses.end() && opcode != 0x27 && opcode != 0x2A) {
        response_ = it->second;
        response_next_ = 0;
        return;
    }
    switch (opcode) {
    case 0x20: {
        // The first field goes into the lowest byte: fields of 1, 2, 3 and 4 make 0x04030201, sent
        // as 01 02 03 04.
        const uint32_t v = pr.fw | (pr.target << 8) | (pr.revision << 16) | (static_cast<uint32_t>(pr.engine) << 24);
        respond_value(0x40, {v});
        break;
    }
    case 0x26: respond_value(0x80, {pr.supply, pr.takeup}); break;
    // Offline outranks media out when both are in force.
    case 0x27: respond_value(0xC0, {offline ? 2u : media_out ? 1u : 0u, 0, 0, 0}); break;
    case 0x2A: respond_value(0x40, {offline ? 0u : 1u}); break;
    case 0x2B: respond_text(pr.device_name); break;
    case 0x2C: respond_text(error_text_); break;
    case 0x2D: respond_text(pr.software_revision); break;
    case 0x2E: respond_text(pr.hardware_revision); break;
    default: respond_value(0x40, {0}); break;
    }
}

// A page still open must end before the fields it is judged by are reset. Size, resolution and
// window are not reset and carry over to the next page, while a job name sent ahead is used for
// one page only.
void SimCard::start_page()
{
    if (active_)
        end_page("a new page started before End Page");
    ++page_;
    active_ = true;
    job_name_ = std::move(next_job_name_);
    next_job_name_.clear();
    failure_.clear();
    raster_.clear();
    received_ = 0;
    write_sizes_.clear();
}

// Tells what the four margins of the page hold; left and right cover only the rows between top and
// bottom. It reads raster_ by computed index, so end_page calls it only for a page that passed the
// byte count.
std::string SimCard::fills() const
{
    if (!window_set_ || width_ == 0 || raster_.empty())
        return "-";
    const size_t row = (width_ + 7) / 8;
    // The fill of a region of whole bytes: its byte when all are equal.
    auto region = [&](uint32_t y0, uint32_t y1, size_t x0, size_t x1) -> std::string {
        if (y0 >= y1 || x0 >= x1)
            return "-";
        const uint8_t first = raster_[y0 * row + x0];
        for (uint32_t y = y0; y < y1; ++y)
            for (size_t x = x0; x < x1; ++x)
                if (raster_[y * row + x] != first)
                    return "mixed";
        char text[8];
        std::snprintf(text, sizeof text, "0x%02x", first);
        return text;
    };
    // The limit can exceed a signed 32-bit value, so the comparison is made in 64 bits; a negative
    // margin becomes 0.
    auto clamp = [](int32_t v, uint32_t limit) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, limit)); };
    const uint32_t top = clamp(window_[2], height_);
    // The bottom margin gets at most what the top leaves: in 100 rows, margins of 70 and 50 give
    // rows 0-69 and 70-99, with none between.
    const uint32_t bottom = height_ - clamp(window_[3], height_ - top);
    // Margins are rounded down to whole bytes: at width 80, a left margin of 20 covers 2 bytes and
    // a right margin of 12 covers the last one, from byte 9.
    const size_t left = clamp(window_[0], width_) / 8;
    const size_t right = row - std::min<size_t>(clamp(window_[1], width_) / 8, row - left);
    return "top:" + region(0, top, 0, row) + ",left:" + region(top, bottom, 0, left) +
           ",right:" + region(top, bottom, right, row) + ",bottom:" + region(bottom, height_, 0, row);
}

// A reason noted during the page goes before the caller's. last_ is set on every path, so execute
// can read the outcome right after the call.
void SimCard::end_page(const std::string& failure)
{
    active_ = false;
    std::string job = std::exchange(job_name_, {});
    std::string reason = failure_.empty() ? failure : failure_;
    const uint64_t expected = uint64_t{(width_ + 7) / 8} * height_;
    if (reason.empty() && (width_ == 0 || height_ == 0))
        reason = "no page dimensions were set";
    // Bytes short of the 8-byte unit past the last line are the card's padding.
    if (reason.empty() && (received_ < expected || received_ - expected >= 8)) {
        // At width 80 and height 100 a page is 1000 bytes: 1007 pass, 1008 fail, and 995 read
        // "received 99 of 100 lines and 5 bytes".
        const uint64_t row = (width_ + 7) / 8;
        reason = "received " + std::to_string(received_ / row) + " of " + std::to_string(height_) + " lines" +
                 (received_ % row ? " and " + std::to_string(received_ % row) + " bytes" : "");
    }
    last_ = PageResult{};
    last_.page = page_;
    last_.ok = reason.empty();
    last_.status = reason.empty() ? "ok" : "failed: " + reason;
    // A discarded page stops here, judged but not filmed.
    if (g_card_discard)
        return;
    FilmPage film;
    film.device = device_name_;
    film.job = std::move(job);
    film.page = page_;
    film.width = width_;
    film.height = height_;
    film.xres = xres_;
    film.yres = yres_;
    if (window_set_)
        film.window = std::to_string(window_[0]) + "," + std::to_string(window_[1]) + "," +
                      std::to_string(window_[2]) + "," + std::to_string(window_[3]);
    film.media = media_source_;
    film.status = last_.status;
    if (last_.ok) {
        film.fills = fills();
        film.raster = raster_.bytes();
    }
    std::string error;
    if (!write_film(film_folder_, film, &last_.film, &last_.sidecar, &last_.status, &error))
        p::debug_printf("simulated card %s: %s\n", unit_.c_str(), error.c_str());
    else if (last_.status == "ok")
        p::debug_step("film written", last_.film.string());
    // write_film can turn a good page into a failed one, so the result is taken again from the
    // status it gave back.
    last_.ok = last_.status == "ok";
    // The memory stays for the next page, also across closes: filling fresh memory costs a
    // page fault per 4 KiB, more than the copy itself.
    raster_.clear();
}

// Carries out one whole frame and returns its status. The frame must have the length its opcode
// calls for, since the arguments are read without a check, and guard must hold lock_, since End
// Page waits on it.
int SimCard::execute(std::span<const uint8_t> frame, std::unique_lock<std::mutex>& guard)
{
    const uint8_t op = frame[0];
    // A poll while a response waits only says so: the response stays to be read.
    if (op == 0x1F && response_next_ < response_.size())
        return STATUS_RESPONSE;
    // Any other command throws away what was not read of the last response.
    response_.clear();
    response_next_ = 0;
    const uint32_t fp = fault_page();
    bool offline = false, media_out = false, refused = false;
    for (size_t i = 0; i < faults_.size(); ++i) {
        const Fault& f = faults_[i];
        if (!f.hits(fp))
            continue;
        // Refusal, offline and media out are only noted in this loop, while no answer and busy
        // return at once, so those two win wherever they stand in the script.
        refused |= f.kind == FaultKind::Refuse && f.command == op;
        if (f.kind == FaultKind::NoAnswer && f.command == op) {
            char text[48];
            std::snprintf(text, sizeof text, "no answer to command 0x%02X", op);
            note_fault(text);
            return NO_ANSWER;
        }
        if (f.kind == FaultKind::Busy) {
            BusyRun& run = busy_left_[i];
            // A new page starts the run afresh. Without a command it begins at once, otherwise at
            // that opcode: with count=2 and command=0x81, earlier commands pass, 0x81 and the next
            // one are answered busy, and the one after goes through.
            if (run.page != fp)
                run = {fp, f.count, !f.on_command};
            run.begun = run.begun || op == f.command;
            if (run.begun && run.left > 0) {
                --run.left;
                return STATUS_BUSY;
            }
        }
        offline |= f.kind == FaultKind::Offline && (!f.on_command || f.command == op);
        media_out |= f.kind == FaultKind::MediaOut && (!f.on_command || f.command == op);
    }
    // A multiplexer string takes the place of Start Page.
    if (op == 0xF0 || op == 0xF3)
        start_page();
    // Queries come before the fault answers below, so the host can still read the state and the
    // error text of a failing card.
    if (op >= 0x20 && op < 0x40) {
        respond_query(op, offline, media_out);
        return STATUS_RESPONSE;
    }
    // A page start has already run above, so a fault on that command is noted against the new
    // page.
    if (offline || media_out) {
        error_text_ = offline ? profile_.offline_text : profile_.media_out_text;
        if (active_)
            note_fault(offline ? "offline" : "media out");
        return profile_.error_status;
    }
    if (refused) {
        char text[40];
        std::snprintf(text, sizeof text, "command 0x%02X refused", op);
        error_text_ = profile_.error_text;
        if (active_)
            note_fault(text);
        return STATUS_ERROR;
    }
    uint8_t status = STATUS_DONE;
    if (auto it = profile_.status.find(op); it != profile_.status.end()) {
        // Each opcode steps through its own list and then stays on the last entry: busy, done
        // gives busy once and done from then on.
        size_t& next = sequence_next_[op];
        status = it->second[std::min(next, it->second.size() - 1)];
        ++next;
    }
    // Busy and error return before the switch, so the command's effect there does not take place.
    if (status == STATUS_BUSY)
        return status;
    if (status == STATUS_ERROR) {
        error_text_ = profile_.error_text;
        return profile_.error_status;
    }
    switch (op) {
    case 0x01:
        // The reset also clears the count of 0x01 itself, then shares the page ending of 0x10.
        sequence_next_.clear();
        error_text_.clear();
        fifo_filled_ = false;
        [[fallthrough]];
    case 0x10:
        if (active_)
            end_page(op == 0x01 ? "card reset during the page" : "page aborted");
        break;
    case 0x09: error_text_.clear(); break;
    case 0x81: {
        width_ = le32(&frame[1]);
        height_ = le32(&frame[5]);
        break;
    }
    case 0x82:
        xres_ = le32(&frame[1]);
        yres_ = le32(&frame[5]);
        break;
    case 0x44: media_source_ = le32(&frame[1]); break;
    case 0x41:
        nx5_port_ = le32(&frame[1]);
        fifo_filled_ = false;
        break;
    case 0x85:
    case 0x86:
        // Left and right go to places 0 and 1, top and bottom to 2 and 3, the order in which fills
        // and end_page read them.
        window_[op == 0x85 ? 0 : 2] = static_cast<int32_t>(le32(&frame[1]));
        window_[op == 0x85 ? 1 : 3] = static_cast<int32_t>(le32(&frame[5]));
        window_set_ = true;
        break;
    case 0xF1: {
        // A failed page is answered as the recorder answers a failed command, its reason
        // the error text: a refusal would read as a command the card does not have.
        if (!active_) {
            error_text_ = profile_.error_code + "End Page without a page";
            return profile_.error_status;
        }
        // The raster still queued reaches the card before the page ends.
        drained_.wait_for(guard, kDrainLimit, [&] { return queued_ == 0; });
        end_page({});
        if (!last_.ok) {
            error_text_ = profile_.error_code + last_.status;
            return profile_.error_status;
        }
        break;
    }
    case 0xF5: {
        // The length, then the engine command, its data length, its family and its data.
        if (frame.size() >= 5) {
            // The data byte looked up is the first one, or 0 when there is none: F5 04 0A 01 04 07
            // looks up the pair 10 and 7.
            const uint8_t data = frame.size() > 5 && frame[3] > 0 ? frame[5] : 0;
            if (auto it = profile_.engine_responses.find({frame[2], data}); it != profile_.engine_responses.end()) {
                response_.assign({0xE0, static_cast<uint8_t>(it->second.size())});
                response_.insert(response_.end(), it->second.begin(), it->second.end());
                response_next_ = 0;
                return STATUS_RESPONSE;
            }
        }
        return engine_command(frame.subspan(2));
    }
    case 0xF4: {
        // Two 32-bit zeros, then the name and its NUL.
        std::string name;
        // The name starts after the opcode, the length and eight zero bytes. Control characters
        // become '?', so a name cannot break the lines of the sidecar. Outside a page it waits for
        // the next one.
        for (size_t i = 10; i < frame.size() && frame[i]; ++i)
            name += frame[i] < 0x20 || frame[i] == 0x7F ? '?' : static_cast<char>(frame[i]);
        (active_ ? job_name_ : next_job_name_) = name;
        break;
    }
    default: break;
    }
    return status;
}

int SimCard::engine_command(std::span<const uint8_t> engine)
{
    static constexpr uint8_t kBackendStatus[] = {10, 2, 4, 0, 16};
    // This query also has the form of a download record, with 0 and 16 as its data, so it must be
    // tested first or it would be logged as one.
    if (std::ranges::equal(engine, kBackendStatus)) {
        if (profile_.backend_status.empty())
            return STATUS_DONE;
        response_.assign({0xE0, static_cast<uint8_t>(profile_.backend_status.size())});
        response_.insert(response_.end(), profile_.backend_status.begin(), profile_.backend_status.end());
        return STATUS_RESPONSE;
    }
    // The size is tested first, so that size - 3 cannot wrap. A record such as 0A 02 04 AA BB has
    // 5 bytes, and 5 - 3 matches its length of 2.
    if (engine.size() < 3 || engine[0] != 10 || engine[2] != 4 || engine[1] != engine.size() - 3)
        return STATUS_DONE;  // another engine command: taken
    const std::vector<uint8_t> record(engine.begin() + 3, engine.end());
    std::string line;
    for (const uint8_t b : record) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    // The error is not looked at here: without the folder the file does not open, and the write
    // below reports it.
    std::error_code ec;
    std::filesystem::create_directories(film_folder_, ec);
    std::ofstream out(film_folder_ / "download.dld", std::ios::app | std::ios::binary);
    if (!(out << line << '\n')) {
        error_text_ = "download record not kept";
        return STATUS_ERROR;
    }
    download_.push_back(record);
    return STATUS_DONE;
}

std::vector<std::vector<uint8_t>> SimCard::download_records() const
{
    std::lock_guard guard(lock_);
    return download_;
}

// Drops a half-sent frame and an unread status, then returns the new status directly; -2 stands
// for no status waiting.
int SimCard::command(std::span<const uint8_t> frame)
{
    std::unique_lock guard(lock_);
    frame_.clear();
    frame_done_ = false;
    pending_status_ = -2;
    return execute(frame, guard);
}

// Leaves the status for read_byte, and marks the frame done so that the next command byte starts a
// new one.
void SimCard::command_keep_status(std::span<const uint8_t> frame)
{
    std::unique_lock guard(lock_);
    frame_.clear();
    frame_done_ = true;
    pending_status_ = execute(frame, guard);
}

bool SimCard::output_waiting() const
{
    std::lock_guard guard(lock_);
    return pending_status_ >= 0 || response_next_ < response_.size() || fifo_filled_;
}

// Gathers a frame and runs it at its last byte: after 0x44 that is the fifth byte. The first byte
// after a finished frame starts the next one and drops a status nobody read.
void SimCard::put_command_byte(uint8_t byte)
{
    std::unique_lock guard(lock_);
    if (frame_done_) {
        frame_.clear();
        frame_done_ = false;
        pending_status_ = -2;
    }
    frame_.push_back(byte);
    if (frame_[0] >= 0xE0 && frame_.size() < 2)
        return;  // the length byte gives the frame's length
    if (frame_.size() == command_frame_length(frame_[0], frame_.size() > 1 ? frame_[1] : 0)) {
        frame_done_ = true;
        pending_status_ = execute(frame_, guard);
    }
}

// The status comes first and once, then the response bytes. After a command without an answer
// *held stays true on every read until the next command.
bool SimCard::read_byte(uint8_t* byte, bool* held)
{
    std::lock_guard guard(lock_);
    *held = pending_status_ == NO_ANSWER;
    if (*held)
        return false;
    if (pending_status_ >= 0) {
        *byte = static_cast<uint8_t>(pending_status_);
        pending_status_ = -2;
        return true;
    }
    if (response_next_ < response_.size()) {
        *byte = response_[response_next_++];
        return true;
    }
    return false;
}

// Passes over a waiting status, which stays for read_byte.
bool SimCard::read_response_byte(uint8_t* byte)
{
    std::lock_guard guard(lock_);
    if (response_next_ >= response_.size())
        return false;
    *byte = response_[response_next_++];
    return true;
}

// Each write counted here must end in one call of write or write_dropped, or End Page waits its
// full limit.
void SimCard::write_queued(uint32_t)
{
    std::lock_guard guard(lock_);
    ++queued_;
}

void SimCard::write_dropped(uint32_t)
{
    std::lock_guard guard(lock_);
    --queued_;
    drained_.notify_all();
}

uint32_t SimCard::write(std::span<const uint8_t> data)
{
    std::lock_guard guard(lock_);
    // Counted as arrived before anything can fail, so an error below does not keep End Page
    // waiting.
    --queued_;
    drained_.notify_all();
    if (!active_ && profile_.pages_begin_with_raster)
        start_page();
    write_sizes_.push_back(static_cast<uint32_t>(data.size()));
    const uint32_t fp = fault_page();
    const uint64_t row = (width_ + 7) / 8;
    for (const Fault& f : faults_) {
        if (!f.hits(fp) || f.on_command)
            continue;
        if (f.kind == FaultKind::Offline) {
            note_fault("offline");
            return p::ERROR_NOT_READY;
        }
        if (f.kind == FaultKind::IoError) {
            // Lines from 1; the write that carries line N fails.
            const uint64_t first = row ? received_ / row + 1 : 1;
            const uint64_t last = row ? (received_ + data.size() + row - 1) / row : UINT64_MAX;
            if (f.line >= first && f.line <= last && failure_.empty()) {
                // Noting the failure also keeps the fault from striking again on this page, so a
                // repeated write goes through.
                note_fault("I/O error at line " + std::to_string(f.line));
                return p::ERROR_GEN_FAILURE;
            }
        }
    }
    // 2 selects PCI port 0, 8 port 1.
    if (!active_ && (private_bus_ == 2 || private_bus_ == 8) && (private_bus_ == 8 ? 1u : 0u) == cable_pci_ &&
        nx5_port_ == cable_nx5_)
        fifo_filled_ = true;
    // Counted before the discard test, so end_page can judge a page whose bytes are not kept.
    received_ += data.size();
    if (g_card_discard)
        return p::ERROR_SUCCESS;
    if (!raster_.append(data)) {
        note_fault("the card's memory is full");
        return p::ERROR_NOT_ENOUGH_MEMORY;
    }
    return p::ERROR_SUCCESS;
}

std::vector<uint32_t> SimCard::write_sizes() const
{
    std::lock_guard guard(lock_);
    return write_sizes_;
}

uint64_t SimCard::bytes_received() const
{
    std::lock_guard guard(lock_);
    return received_;
}

// Empty once a page has been filmed, as end_page clears the raster; the byte count and the write
// sizes last until the next start_page.
std::vector<uint8_t> SimCard::raster() const
{
    std::lock_guard guard(lock_);
    return raster_.copy();
}

PageResult SimCard::last_page() const
{
    std::lock_guard guard(lock_);
    return last_;
}

uint32_t SimCard::pages_started() const
{
    std::lock_guard guard(lock_);
    return page_;
}

}  // namespace vq::devsim
