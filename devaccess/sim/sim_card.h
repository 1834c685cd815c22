// The simulated interface card with its recorder: takes card commands byte by byte (card
// pair) or as whole frames (PCI card), answers them from a recorder profile with status
// bytes and typed responses, takes the raster, and on Send End Page with every line
// received writes the film: a 1-bit TIFF of exactly what it received and a sidecar text.
// Faults from a fault script make it busy, out of media, offline, silent or fail a write;
// a page a fault hit is never filmed. A film or sidecar it cannot write fails its page
// with an I/O error, answered to End Page like any failure.
#pragma once

#include "devaccess/sim/card_raster.h"
#include "devaccess/sim/fault_script.h"
#include "devaccess/sim/sim_profile.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vq::devsim {

// I/O controls of the card drivers.
inline constexpr uint32_t IOCTL_CARD_OPEN = 0x80050000;     // command device, after opening it
inline constexpr uint32_t IOCTL_PRIVATE_BUS = 0x80040004;   // data device of a pair: 32-bit 8 (on) or 2 (off)
inline constexpr uint32_t IOCTL_COMMAND_BYTE = 0x80050004;  // command device: one byte in or out
inline constexpr uint32_t IOCTL_PCI_COMMAND = 0x80040030;   // PCI card: frame in, status out; or a response byte
inline constexpr uint32_t IOCTL_FIFO_STATE = 0x80050008;    // command device: byte 0 bit 0, output waiting
inline constexpr uint32_t IOCTL_DEVICE_TYPE = 0x80050010;   // command device: the board's type byte
inline constexpr uint32_t IOCTL_PCI_RESET = 0x80040000;     // data device of a pair: reset the interface
inline constexpr uint32_t IOCTL_CONSOLE_WRITE = 0x8004002C;  // PCI card: bytes to its debug console
inline constexpr uint32_t IOCTL_CONSOLE_READ = 0x80040028;   // PCI card: what the console holds
inline constexpr uint8_t BOARD_TYPE_NX5 = 0x01;

// Status bytes of a command.
inline constexpr uint8_t STATUS_BUSY = 1;
inline constexpr uint8_t STATUS_DONE = 2;
inline constexpr uint8_t STATUS_RESPONSE = 3;
inline constexpr uint8_t STATUS_ERROR = 4;
// Not a status: the card keeps the command and never answers.
inline constexpr int NO_ANSWER = -1;

// Bytes of the command frame that starts with `opcode`; for 0xE0-0xFF it needs the length
// byte (`length`).
size_t command_frame_length(uint8_t opcode, uint8_t length);

// How one page ended.
struct PageResult {
    uint32_t page = 0;
    bool ok = false;
    std::string status;  // "ok" or "failed: <reason>"
    std::filesystem::path film, sidecar;  // film empty for a failed page
};

class SimCard {
public:
    explicit SimCard(std::string unit);

    // A device of this card opened with its set-up (the data device names the film).
    bool configure(const std::string& device_name, const std::string& model, const std::string& faults,
                   const std::filesystem::path& film_folder, std::string* error);
    bool configured() const;
    void device_opened();
    // The last device closed: a page still open did not end normally.
    void device_closed();

    // A whole frame (PCI card): the status byte, or NO_ANSWER.
    int command(std::span<const uint8_t> frame);
    // A whole frame sent without room for the status: it waits for read_byte.
    void command_keep_status(std::span<const uint8_t> frame);
    // A status or response byte waits to be read.
    bool output_waiting() const;
    // Card pair: one byte of a frame; the status of a whole frame, then the response
    // bytes, come out of read_byte. False when no byte is there; held when the card
    // keeps a command unanswered.
    void put_command_byte(uint8_t byte);
    bool read_byte(uint8_t* byte, bool* held);
    bool read_response_byte(uint8_t* byte);

    void set_private_bus(uint32_t value);
    uint32_t private_bus() const;

    // The card pair's cable: which PCI port reaches which NX5 port. A write outside a page
    // on the PCI port that the selected NX5 port (command 0x41) is cabled to fills the
    // board's input FIFO until the next reset or port selection.
    void set_cable(uint32_t pci_port, uint32_t nx5_port);

    // The PCI card's debug console: its monitor answers each line ended by CR with the
    // line's answer and its prompt. "MAIN" (the main firmware: "GO 400" enters the boot
    // block), "BOOT" (the boot block: CR LF to an empty line), "BOOTHIGH" (the boot block
    // being replaced), "NoRam" (fault recovery: "X" enters the boot block), "silent" (no
    // answer), "hold" (writes are held, never answered), any other word its own prompt. In
    // the boot block every other line is firmware the monitor takes, and "GO 400" runs the
    // main firmware. A state set again keeps the monitor where it is.
    void set_console(const std::string& state);
    // ERROR_SUCCESS, or ERROR_IO_PENDING when the console holds the write.
    uint32_t console_write(std::span<const uint8_t> bytes);
    size_t console_read(std::span<uint8_t> buffer);
    // Every byte written to the console, and the firmware lines the boot block took (each
    // with its CR), oldest first.
    std::string console_written() const;
    std::string console_firmware() const;

    void write_queued(uint32_t size);
    void write_dropped(uint32_t size);
    // One raster write: ERROR_SUCCESS or the Win32 error of the fault that hit it.
    uint32_t write(std::span<const uint8_t> data);

    // What the tests and test drivers look at.
    std::vector<uint32_t> write_sizes() const;  // of the current (or last) page
    uint64_t bytes_received() const;            // of the current page
    std::vector<uint8_t> raster() const;        // of the current page
    PageResult last_page() const;
    // The software download records the recorder took (engine command 10, n, 4 and the
    // record's n bytes), oldest first; each is also a line of upper-case hex in the film
    // folder's "download.dld".
    std::vector<std::vector<uint8_t>> download_records() const;
    uint32_t pages_started() const;

    // Raster only counted, never kept or filmed (benchmarks).
    static void set_discard(bool discard);

private:
    int execute(std::span<const uint8_t> frame, std::unique_lock<std::mutex>& guard);
    uint32_t fault_page() const { return active_ ? page_ : page_ + 1; }
    void note_fault(const std::string& reason);
    void respond_value(uint8_t type, std::initializer_list<uint32_t> values);
    void respond_text(const std::string& text);
    void respond_query(uint8_t opcode, bool offline, bool media_out);
    int engine_command(std::span<const uint8_t> engine);
    void console_answer(const std::string& line);
    void start_page();
    void end_page(const std::string& failure);
    std::string fills() const;

    const std::string unit_;
    mutable std::mutex lock_;
    std::condition_variable drained_;
    std::string device_name_;
    Profile profile_;
    std::string setup_;  // model, faults and folder last configured
    bool configured_ = false;
    std::vector<Fault> faults_;
    struct BusyRun {
        uint32_t page = 0;
        uint32_t left = 0;   // commands still answered busy
        bool begun = false;  // a busy fault with command=0xNN begins with that command
    };
    std::vector<BusyRun> busy_left_;  // per fault
    std::filesystem::path film_folder_;
    int open_devices_ = 0;
    uint32_t private_bus_ = 0;
    uint32_t cable_pci_ = 0, cable_nx5_ = 0, nx5_port_ = 0;
    bool fifo_filled_ = false;
    std::string console_state_ = "MAIN", console_setup_;
    std::string console_line_, console_last_, console_out_, console_written_, console_firmware_;

    // Command channel.
    std::vector<uint8_t> frame_;
    bool frame_done_ = false;
    int pending_status_ = -2;  // -2: none; NO_ANSWER: held
    std::vector<uint8_t> response_;
    size_t response_next_ = 0;
    std::map<uint8_t, size_t> sequence_next_;
    std::string error_text_;

    // Page.
    uint32_t page_ = 0;
    bool active_ = false;
    std::string failure_;
    // A name sent between pages is the next page's; one never outlives its page, so a page
    // refused before its name arrives is not filed under the previous job.
    std::string job_name_, next_job_name_;
    uint32_t width_ = 0, height_ = 0, xres_ = 0, yres_ = 0;
    int32_t window_[4] = {0, 0, 0, 0};  // left, right, top, bottom
    bool window_set_ = false;
    uint32_t media_source_ = 0;  // the last Select spindle / tray (0x44), 0: none
    CardRaster raster_;
    uint64_t received_ = 0;
    std::vector<uint32_t> write_sizes_;
    std::vector<std::vector<uint8_t>> download_;
    uint32_t queued_ = 0;
    PageResult last_;
};

}  // namespace vq::devsim
