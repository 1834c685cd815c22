/*
 * Writes the start-up report step by step into the document's log and records in doc.report what
 * was found. Registered NX5 boards come first, then the PCI driver families, the SCSI recorder and
 * the USB interfaces. The cabling test runs after these because it needs both the board table and
 * the result for the card pair. Single-board cards are recognised through their console first and
 * then asked for their firmware over the command port. Calls are made one after another on the
 * caller's thread, and the waits in them block it.
 */
#include "tools/cardcheck/system_report.h"

#include "devaccess/cardport/usb_download.h"
#include "devaccess/cardport/usb_transport.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/version_note.h"
#include "tools/cardcheck/board_addresses.h"
#include "tools/cardcheck/sbpci_object.h"
#include "tools/cardcheck/usb_object.h"
#include "tools/devif/card_port.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <sys/utsname.h>

namespace vq::cardcheck {

namespace p = vq::platform;
namespace di = vq::devif;
namespace cp = vq::cardport;
using namespace std::chrono_literals;

// Indexed by the firmware type byte of a device-type reply, so the order is part of the protocol:
// 0 is "Plugin" and 23 is "mizzen". Insert nothing in the middle; a type past the end is printed
// as a number.
const std::array<const char*, 24> FIRMWARE_TYPE_NAMES = {
    "Plugin",  "NX Local", "Sheetlink",       "marram",   "quillon", "IPU",    "Driver E",        "Driver F",
    "Printware", "Varityper", "Monotype",     "Mitsubishi", "Exxtra", "Ultre", "Pelbox",          "cutwater Type 1",
    "Versatec", "Boot",    "cutwater Type 2", "halyard",  "Screen",  "Copier", "ballast Fish",    "mizzen",
};

// Indexed by the target letter minus 'A'. 'M' gives entry 12, "Scitex", and 'N' gives entry 13,
// "SCITEX", so the two spellings are separate targets. sb_firmware_line tests for 'A' to 'U', and
// that range must change together with the size of this table.
const std::array<const char*, 21> TARGET_NAMES = {
    "Sheetlink", "marram", "quillon", "Printware", "Varityper", "Monotype", "Mitsubishi",
    "Exxtra", "Pelbox", "marram Low Res Drum", "marram High Res Drum", "Ultre", "Scitex", "SCITEX",
    "Printware PlateStream", "marram Capstan", "marram Drum", "marram Avantra 36/44", "Versatec", "halyard",
    "tiderow/MT-R/PT-R",
};

namespace {

// With a sleep of 1 ms between polls, ping gives up after a little more than ten seconds at the
// earliest.
constexpr int PING_POLLS = 10241;
constexpr uint32_t PCI_SELECT_NONE = 0, PCI_SELECT_PORT0 = 2, PCI_SELECT_PORT1 = 8;

// The registry is read anew for each command, so a changed value takes effect without a restart. A
// missing key, a missing value or one that is not a REG_DWORD leaves the 5000 ms default. A value
// of 0 makes command_status give up on the first busy answer without polling.
std::chrono::milliseconds busy_limit()
{
    uint32_t ms = 5000;
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_LOCAL_MACHINE, CARDCHECK_KEY, p::KEY_READ, &key) == 0) {
        uint32_t value = 0, type = 0, size = sizeof value;
        if (p::reg_query_value(key, BUSY_LIMIT_VALUE, &type, &value, &size) == 0 && type == p::REG_DWORD)
            ms = value;
        p::reg_close_key(key);
    }
    return std::chrono::milliseconds(ms);
}

// A command's status, polled with 0x1F while the board answers busy, for at most the limit.
int command_status(CCardDiagDoc& doc, di::CardPort& port, int length_class, std::span<const uint8_t> command)
{
    int status = port.send(length_class, command);
    const auto limit = busy_limit();
    const auto give_up = std::chrono::steady_clock::now() + limit;
    const uint8_t poll[1] = {di::CMD_POLL};
    while (status == di::STATUS_BUSY) {
        if (std::chrono::steady_clock::now() >= give_up) {
            // The status returned after this is still STATUS_BUSY. check_status lets that value
            // pass in silence because this warning has already told the user.
            doc.LogOnChannel(LOG_WARNING, format("  Board still busy after %lld ms; polling stopped\r\n",
                                                 static_cast<long long>(limit.count())));
            break;
        }
        status = port.send(0, poll);
        // The sleep is skipped once the board has answered, so a finished command is not delayed
        // by another millisecond.
        if (status == di::STATUS_BUSY)
            std::this_thread::sleep_for(1ms);
    }
    return status;
}

// Sorts the final status of a command: 0 means the send itself got nowhere and logs the caller's
// text, while busy and done are both accepted.
void check_status(CCardDiagDoc& doc, int status, const char* trouble)
{
    if (status == 0)
        doc.LogOnChannel(LOG_ERROR, trouble);
    else if (status != di::STATUS_BUSY && status != di::STATUS_DONE)
        doc.LogOnChannel(LOG_ERROR, "Unexpected return (not 1 or 2) on the select port command\r\n");
}

std::string platform_version_line(const std::string& what, const std::string& program)
{
    // The device layer is built into the program: its version is the program's.
    p::FileVersion v;
    if (!p::read_version_note(program.c_str(), &v))
        return what + " - version 0.0.0.0\r\n";
    // Each 32-bit half carries two 16-bit numbers, the higher one first: most = 0x00080001 prints
    // as 8.1.
    return format("%s - version %u.%u.%u.%u\r\n", what.c_str(), v.most >> 16, v.most & 0xFFFF, v.least >> 16,
                  v.least & 0xFFFF);
}

// Reads the device's configuration rather than opening the device, so it can name a back end even
// when no hardware is attached; an unreadable configuration gives "none".
std::string backend_of(const std::string& device)
{
    p::DeviceConfig config;
    std::string why;
    return p::read_device_config(device, &config, &why) ? config.backend : std::string("none");
}

void report_version(CCardDiagDoc& doc, const ReportOptions& o)
{
    // version_line answers an empty string when the program has no version note. That case and an
    // empty path both lead to the fixed version text with the time and date this source was
    // compiled.
    const std::string line = o.program_path.empty() ? std::string() : version_line(o.program_path);
    if (!line.empty())
        doc.LogLine(line);
    else
        doc.LogLine(format("cardcheck version 8.1.0.0 (Linux). %s, %s\r\n", __TIME__, __DATE__));
}

void report_processor(CCardDiagDoc& doc)
{
    utsname u{};
    const bool known = ::uname(&u) == 0;
    const std::string machine = known ? u.machine : "";
    const bool wide = machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x" ||
                      machine == "riscv64";
    // The machine name tells what the kernel runs on, and the pointer size what this program was
    // built for. The two differ when a 32-bit build runs on a 64-bit system.
    if (wide && sizeof(void*) == 4)
        doc.LogLine("Processor Architecture: 64-bit CPU in WOW64(32-bit) mode\r\n");
    else if (wide || !known)
        doc.LogLine("Processor Architecture: 64-bit CPU.\r\n");
    else
        doc.LogLine("Processor Architecture: 32-bit CPU.\r\n");
}

std::string os_pretty_name()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match at the start of the line and nowhere else, so it works
        // as a prefix test; the prefix is 12 characters long, which is where the value begins
        // below.
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        // Strips one quote from each end. The size test keeps a value made of a single quote
        // character from being cut to a negative length.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "Linux";
}

void report_os(CCardDiagDoc& doc)
{
    utsname u{};
    if (::uname(&u) != 0) {
        doc.LogLine(" OS Not Detected. \r\n");
        return;
    }
    // "6.1.0-18-amd64": major, minor, patch as the service pack, the package build.
    int major = 0, minor = 0, patch = 0, build = 0;
    // Scanning stops at the first part that does not fit and the rest keep their zeros:
    // "6.1.0-18-amd64" gives 6, 1, 0 and 18, while "6.8.0-rc1" gives build 0.
    std::sscanf(u.release, "%d.%d.%d-%d", &major, &minor, &patch, &build);
    const char* lang = std::getenv("LC_ALL");
    // An LC_ALL that is set but empty counts as unset, so LANG is looked at next, and "C" stands
    // in when both are empty.
    if (!lang || !*lang)
        lang = std::getenv("LANG");
    std::string locale = lang && *lang ? lang : "C";
    // Drops the character set and modifier and limits the rest to 15 characters: "en_US.UTF-8"
    // becomes "en_US".
    locale = locale.substr(0, locale.find_first_of(".@")).substr(0, 15);
    std::string line = format("OS %d.%d SP%d.%d (Build %d)  Locale:%s  ", major, minor, patch, 0, build & 0xFFFF,
                              locale.c_str());
    line += std::string(u.sysname) + " " + os_pretty_name() + " ";
    // The cut is made before the line end is added, so even a shortened line still ends in CR LF.
    doc.LogLine(line.substr(0, 255) + "\r\n");
}

// Step 6: the board's firmware through its command device; fills its table entry.
void query_board(CCardDiagDoc& doc, int index, uint16_t base)
{
    BoardEntry& board = doc.report.boards[static_cast<size_t>(index)];
    // The entry is filled with "no board" values before anything can fail. Each early return up to
    // the device type therefore leaves NO_BOARD behind, and cabling_test skips that board.
    board.io_base = base;
    board.nx5_port = board.pci_port = 0;
    board.device_type = di::NO_BOARD;
    // The table index doubles as the number of the command device: entry 2 is reached through
    // "pers2", here and again in cabling_test.
    const std::string name = "pers" + std::to_string(index);
    uint32_t error = 0;
    auto port = di::CardPort::open(name, &error);
    if (!port) {
        doc.LogOnChannel(LOG_ERROR, format("Unable to open %s (NX5 Board number %d). GLE(%d)\r\n", name.c_str(),
                                           index, static_cast<int>(error)));
        return;
    }
    bool has = false;
    if (!port->fifo_has_data(&has)) {
        doc.LogOnChannel(LOG_ERROR, format("Failed issuing reset: GLE(%d, 0x%02x)\r\n", p::ERROR_GEN_FAILURE, 0));
        return;
    }
    // This value, not the frame read below, decides whether the cabling is tested. A board that is
    // present but does not deliver its firmware frame still gets its cable check.
    board.device_type = port->isa_device_type();
    if (board.device_type == di::NO_BOARD)
        return;
    const uint8_t ask[1] = {di::CMD_DEVICE_TYPE}, poll[1] = {di::CMD_POLL};
    if (port->send(0, ask) == 0)
        return;
    // The question and the fetching of its answer are separate steps: the poll follows the
    // device-type command before the frame is read.
    port->send(0, poll);
    di::CardFrame frame;
    std::string why;
    // Exactly four data bytes are required because the fixed-size span below is built on that
    // length without a check of its own.
    if (!port->read_frame(&frame, &why) || frame.data.size() != 4)
        return;
    for (const std::string& line : board_firmware_lines(std::span<const uint8_t, 4>(frame.data.data(), 4)))
        doc.LogLine(line);
}

void report_registered_boards(CCardDiagDoc& doc)
{
    ReportState& r = doc.report;
    const BoardRegistry reg = read_board_registry();
    if (reg.step == BoardRegistry::Open && reg.error != 0) {
        doc.LogOnChannel(LOG_ERROR, format("Error opening key 0x%lx\r\n", static_cast<unsigned long>(reg.error)));
        return;
    }
    // Unlike a failed open, a failed enumeration does not end the step: the subkeys collected so
    // far are still reported below.
    if (reg.step == BoardRegistry::EnumKey && reg.error != 0)
        doc.LogOnChannel(LOG_ERROR, format("Failed in call to RegEnumKey(). lResult 0x%lx\r\n",
                                           static_cast<unsigned long>(reg.error)));
    for (size_t i = 0; i < reg.names.size(); ++i) {
        if (i >= static_cast<size_t>(MAX_NX5_BOARDS)) {
            // The table holds four boards; a fifth subkey is named and left alone.
            doc.LogOnChannel(LOG_WARNING, format("NX5 board subkey %s skipped: at most %d boards are checked\r\n",
                                                 reg.names[i].c_str(), MAX_NX5_BOARDS));
            continue;
        }
        // A name without a matching base means the registry walk broke off at that subkey, so the
        // error is logged and the boards before it stay in the table.
        if (i >= reg.bases.size()) {
            doc.LogOnChannel(LOG_ERROR, format(reg.step == BoardRegistry::OpenKey
                                                   ? "Failed in call to RegOpenKey(). lResult 0x%lx\r\n"
                                                   : "Failed in call to RegEnumValue(). lResult 0x%lx\r\n",
                                               static_cast<unsigned long>(reg.error)));
            break;
        }
        r.boards[i].subkey = reg.names[i].substr(0, 259);
        // Entries are filled without gaps from 0, so the count is the last index plus one, and
        // loops over the table can run from 0 to board_count.
        r.board_count = static_cast<int>(i) + 1;
        r.boards_found = true;
        doc.LogLine(format("Found NX5 Card %s; IOBase is 0x%03x\r\n", reg.names[i].c_str(), reg.bases[i] & 0xFFFF));
        // Must come after the entry is counted: query_board may return early, and a board that
        // does not answer still belongs in the table with its base address.
        query_board(doc, static_cast<int>(i), static_cast<uint16_t>(reg.bases[i]));
    }
    if (reg.names.empty())
        doc.LogOnChannel(LOG_WARNING, "Warning: No NX5 Boards found between IO bases 0x280 and 0x348");
}

// Step 7 for the card pair; the single-board cards' walk is shared with the engine tool.
void report_pci_family(CCardDiagDoc& doc, DriverFamily& family, const ReportOptions& o)
{
    const auto driver_line = [&](const p::Device& device) {
        return platform_version_line("device layer, back end '" + device.config().backend + "'", o.program_path);
    };
    // The prefix selects the walk. Single-board cards also report their firmware, so they go
    // through the shared function, while cards of the pair family are merely opened and counted.
    if (family.prefix == "BirchmontSB") {
        family.opened = walk_single_board_cards(CARDCHECK_SB_TEXTS, o.console_wait, driver_line,
                                                [&](const std::string& line) { doc.LogLine(line); });
    } else {
        family.opened = 0;
        // Numbering has to be contiguous, as the first name that fails to open ends the walk: with
        // cards 0 and 2 present, card 2 is not seen.
        for (int n = 0;; ++n) {
            const std::string name = family.prefix + std::to_string(n);
            auto device = p::Device::open(name);
            if (!device)
                break;
            doc.LogLine(driver_line(*device));
            ++family.opened;
            doc.LogLine(format("Found and opened %s\r\n", name.c_str()));
        }
    }
    // run_system_report reads this flag for the pair family to decide on the cabling test, so it
    // must be set before that point.
    family.found = family.opened > 0;
    if (family.opened == 0)
        doc.LogLine(format("%s driver is not loaded\r\n", family.prefix.c_str()));
}

void report_usb(CCardDiagDoc& doc, const ReportOptions& o)
{
    {
        // The inner block ends this object's life before the second USB family is probed, so the
        // two are not held at the same time.
        CUsbObject usb(0, false);
        if (usb.windriver_present()) {
            doc.LogLine(platform_version_line("USB layer, back end '" + backend_of("BirchmontUSB0") + "'",
                                              o.program_path));
            if (usb.attached() && usb.mode() == CUsbObject::WINDRIVER) {
                // The version byte holds major and minor as two hex digits: 0x21 is logged as 2.1.
                const uint8_t v = usb.firmware_version();
                doc.LogOnChannel(LOG_PLAIN, format("Device detected: %s, running firmware version %d.%d\r\n",
                                                   usb.device_name().c_str(), v >> 4, v & 0x0F));
            } else {
                doc.LogLine("No devices detected: Make sure a USB device is attached to the system." +
                            usb.error_text() + "\r\n");
            }
        } else {
            doc.LogLine("JungoUSB - WinDriver NOT loaded:" + usb.error_text());
        }
    }
    // Three gates in this order: the back end must be ready, the library must initialise, and then
    // devices are opened by number. The first two failures log their reason and end the step.
    if (!dv_backend_ready()) {
        doc.LogLine(format("DvUSB - No devices detected: %s\r\n", USB_DV_NOT_LOADED));
        return;
    }
    if (cp::Dv_Initialize() != 0) {
        doc.LogLine(format("DvUSB - No devices detected: %s\r\n", cp::Dv_GetErrorText().c_str()));
        return;
    }
    doc.LogLine(platform_version_line("USB layer (own driver), back end '" + backend_of("BirchmontUSB0") + "'",
                                      o.program_path));
    // A failed open marks the end of the list and is not logged, since there is no count to
    // compare with.
    for (uint32_t n = 0;; ++n) {
        std::unique_ptr<cp::DvDevice> device;
        if (cp::Dv_Open(n, &device) != 0)
            break;
        // Starts as null and is tested before printing, so a device without a description is still
        // listed under a placeholder.
        const char* description = nullptr;
        cp::Dv_GetDeviceDescription(*device, &description);
        uint8_t v = 0;
        cp::Dv_GetUsbDevVersion(device->device.get(), &v);
        doc.LogLine(format("DvUSB - Device detected: %s, running firmware version %d.%d\r\n",
                           description ? description : "<No Description>", v >> 4, v & 0x0F));
        // Closed within the same pass, so that no device of the list stays open once the report
        // moves on.
        cp::Dv_Close(&device);
    }
}

// One way the cable may run, as a port number on each side. The check text is logged after the
// ping for that pair, the connection text when the ping's data arrived.
struct CablePair {
    int pci, nx5;
    const char* check;
    const char* connection;
};
// Two of the lines lacked their line end and would have joined the next log line.
constexpr CablePair CABLE_PAIRS[] = {
    {0, 0, " Check PCI NX 0 --> NX5 NX 0\r\n", " -->> Looks like connection is: PCI NX 0 and NX5 NX 0\r\n"},
    {0, 1, " Check PCI NX 0 --> NX5 NX 1\r\n", " -->> Looks like connection is: PCI NX 0 and NX5 NX 1\r\n"},
    {1, 0, " Check PCI NX 1 --> NX5 NX 0\r\n", " -->> Looks like connection is: PCI NX 1 and NX5 NX 0\r\n"},
    {1, 1, " Check PCI NX 1 --> NX5 NX 1\r\n", " -->> Looks like connection is: PCI NX 1 and NX5 NX 1\r\n"},
};

// A null value sends the code with no input at all, as the PCI_RESET call does; otherwise exactly
// the four bytes of the value are passed.
void pci_control(p::Device& device, uint32_t code, const uint32_t* value)
{
    uint32_t got = 0;
    device.control(code, value, value ? 4 : 0, nullptr, 0, &got);
}

// Writes 4096 zeros to the card pair and waits, within bounds, for the write to end.
void ping(CCardDiagDoc& doc, p::Device& pair, const ReportOptions& o)
{
    p::DeviceOverlapped overlapped;
    overlapped.event.reset();
    // Static storage keeps the zeros alive beyond this call and saves building them for each of
    // the pings.
    static const std::vector<uint8_t> zeros(4096, 0);
    uint32_t result = pair.write(zeros.data(), static_cast<uint32_t>(zeros.size()), overlapped);
    // The write is expected to pend, so immediate success is remarkable enough for a message box.
    // The caller still looks at the FIFO afterwards, so the cable check itself goes on.
    if (result == p::ERROR_SUCCESS) {
        if (o.message_box)
            o.message_box("Did an IO mysteriously complete?");
        return;
    }
    uint32_t bytes = 0;
    for (int polls = 0;; ++polls) {
        // Asks without waiting: ERROR_IO_INCOMPLETE means the write is still running, and anything
        // else, success or failure, ends the loop.
        result = pair.result(overlapped, &bytes, false);
        if (result != p::ERROR_IO_INCOMPLETE)
            break;
        if (polls >= PING_POLLS) {
            doc.LogLine("I give up waiting for the completion!\r\n");
            // The zeros stay until the write has ended.
            pair.cancel();
            // The final argument makes this call wait for the cancelled write, which matters
            // because the overlapped block is a local that goes away on return.
            pair.result(overlapped, &bytes, true);
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
    // A failed write is logged and not returned. Whether a cable was found depends on the NX5 FIFO
    // alone, which cabling_test reads next.
    if (result != p::ERROR_SUCCESS)
        doc.LogLine(format("GLE() has changed to %d; ditching!\r\n", static_cast<int>(result)));
}

void cabling_test(CCardDiagDoc& doc, int i, const ReportOptions& o)
{
    BoardEntry& board = doc.report.boards[static_cast<size_t>(i)];
    if (board.device_type == di::NO_BOARD) {
        doc.LogLine(format("%d. No cable check for NX5 Board at ioBase: 0x%03x\r\n", i, board.io_base));
        board.nx5_port = board.pci_port = 0;
        return;
    }
    uint32_t error = 0;
    // The pair's first card is the one tested, whichever board is being checked.
    auto pair = p::Device::open("Birchmont0", &error);
    if (!pair) {
        doc.LogOnChannel(LOG_ERROR, format("Unable to open device %s, and it hurts!\r\n", "Birchmont0"));
        return;
    }
    const std::string name = "pers" + std::to_string(i);
    auto port = di::CardPort::open(name, &error);
    if (!port) {
        doc.LogOnChannel(LOG_ERROR, format("Unable to open %s (NX5 board number %d). GLE(%d)\r\n", name.c_str(), i,
                                           static_cast<int>(error)));
        return;
    }
    doc.LogLine(format("%d. Checking NX cabling for ioBase 0x%03x\r\n", i, board.io_base));
    doc.LogLine(std::string(68, '-') + "\r\n");
    // Tries the four combinations until data comes through. With a cable from PCI port 1 to NX5
    // port 0 the first two pings leave the FIFO empty and the third fills it, so pci_port becomes
    // 1 and nx5_port 0.
    for (const CablePair& c : CABLE_PAIRS) {
        const uint32_t none = PCI_SELECT_NONE, chosen = c.pci == 0 ? PCI_SELECT_PORT0 : PCI_SELECT_PORT1;
        // Order matters in this block: the PCI side is deselected and reset, then the NX5 port is
        // chosen, then the PCI port. The NX5 reset comes last before the FIFO test, after both
        // ends have been switched.
        pci_control(*pair, di::PCI_SELECT_PORT, &none);
        pci_control(*pair, di::PCI_RESET, nullptr);
        // The NX5 port number travels in the second byte and the rest is zero. This five-byte
        // command is sent with length class 2, while the one-byte commands use class 0.
        const uint8_t select[5] = {di::CMD_SELECT_PORT, static_cast<uint8_t>(c.nx5), 0, 0, 0};
        check_status(doc, command_status(doc, *port, 2, select), "Trouble sending the select port command\r\n");
        pci_control(*pair, di::PCI_SELECT_PORT, &chosen);
        const uint8_t reset[1] = {di::CMD_RESET};
        check_status(doc, command_status(doc, *port, 0, reset), "Trouble sending the NX5 reset command\r\n");
        bool filled = false;
        // Data already waiting would be mistaken for the ping's. Leaving the loop here ends the
        // test for this board with the "Could Not Determine" warning below.
        if (port->fifo_has_data(&filled) && filled) {
            doc.LogLine(" -->> Fifos NOT empty before PING!!!\r\n");
            break;
        }
        ping(doc, *pair, o);
        doc.LogLine(c.check);
        // Cleared again so that a failed FIFO query counts as "no data" and the next pair is
        // tried.
        filled = false;
        if (!port->fifo_has_data(&filled))
            doc.LogOnChannel(LOG_ERROR, format("GLE(): %d, 0x%02x\r\n", p::ERROR_GEN_FAILURE, 0));
        if (filled) {
            doc.LogLine(c.connection);
            // The first pair that carries data is taken and the remaining ones are not tried, so
            // the table holds at most one connection per board.
            board.pci_port = static_cast<uint16_t>(c.pci);
            board.nx5_port = static_cast<uint16_t>(c.nx5);
            return;
        }
    }
    doc.LogOnChannel(LOG_WARNING, format("WARNING: Could Not Determine NX Cabling for %s, ioBase 0x%03x\r\n",
                                         board.subkey.c_str(), board.io_base));
}

}  // namespace

// Filled by position, so the order must follow the struct. The first four texts take the device
// name as their single argument; the fifth takes type, high digit, low digit and whole revision
// byte, in that order. A changed conversion breaks the format calls that use them.
const SingleBoardTexts CARDCHECK_SB_TEXTS = {
    "Found and opened %s, board not loaded\r\n",
    "Found and opened %s, API I/O error 1\r\n",
    "Found and opened %s, API I/O error 2\r\n",
    "Found and opened %s, no response to GET_DEVICE_TYPE command\r\n",
    "Unknown firmware #%d version %d.%d (0x%02x)",
    "\r\n",
};

namespace {

// One card's firmware line, or why there is none.
std::string single_board_line(int n, const std::string& name, const SingleBoardTexts& t,
                              std::chrono::milliseconds console_wait)
{
    std::vector<uint8_t> answer(1023);
    size_t got = 0;
    {
        // The console lives in its own block so that it is closed before the command port is
        // opened under the same device name.
        CSbpciObject console(n);
        // A carriage return makes a running firmware show its prompt. The result is not tested,
        // because a write that failed leaves no prompt to read and ends as "not loaded".
        console.ConsoleWrite("\r", 1);
        // ConsoleRead returns what is held at that moment and does not wait, so the card needs
        // this time to answer; too short a wait makes a loaded card look unloaded.
        std::this_thread::sleep_for(console_wait);
        got = console.ConsoleRead(answer.data(), static_cast<uint32_t>(answer.size()));
    }
    if (!console_shows_main(std::span<const uint8_t>(answer.data(), got)))
        return format(t.not_loaded, name.c_str());
    uint32_t error = 0;
    auto port = di::CardPort::open(name, &error);
    const uint8_t ask[1] = {di::CMD_DEVICE_TYPE}, poll[1] = {di::CMD_POLL};
    // The null test has to stand first, as it keeps send from being called on a port that did not
    // open. Both cases share the first I/O error text.
    if (!port || port->send(0, ask) == 0)
        return format(t.io_error_1, name.c_str());
    if (port->send(0, poll) == 0)
        return format(t.io_error_2, name.c_str());
    di::CardFrame frame;
    std::string why;
    // A frame of another length is treated like no answer, since sb_firmware_line reads exactly
    // four bytes.
    if (!port->read_frame(&frame, &why) || frame.data.size() != 4)
        return format(t.no_response, name.c_str());
    return sb_firmware_line(n, std::span<const uint8_t, 4>(frame.data.data(), 4), t);
}

}  // namespace

int walk_single_board_cards(const SingleBoardTexts& texts, std::chrono::milliseconds console_wait,
                            const std::function<std::string(const p::Device&)>& driver_line,
                            const std::function<void(const std::string&)>& log)
{
    int opened = 0;
    for (int n = 0;; ++n) {
        const std::string name = "BirchmontSB" + std::to_string(n);
        auto device = p::Device::open(name);
        if (!device)
            break;
        log(driver_line(*device));
        ++opened;
        // Released before single_board_line opens the same name again, first as a console and then
        // as a command port. The driver line therefore has to be logged above, while the device is
        // still open.
        device.reset();
        log(single_board_line(n, name, texts, console_wait));
    }
    return opened;
}

std::string version_line(const std::string& path)
{
    p::FileVersion v;
    if (!p::read_version_note(path.c_str(), &v))
        return {};
    // A path without a slash works too: npos plus one wraps to 0 and the whole string is kept.
    const std::string file = path.substr(path.find_last_of('/') + 1);
    return format("%s - version %u.%u.%u.%u\r\n", file.c_str(), v.most >> 16, v.most & 0xFFFF, v.least >> 16,
                  v.least & 0xFFFF);
}

bool console_shows_main(std::span<const uint8_t> answer)
{
    // The size test protects the subtraction, which would point before the buffer for a shorter
    // answer. The prompt must be the very last thing received: "MAIN:" followed by a space does
    // not match.
    return answer.size() >= 5 && std::memcmp(answer.data() + answer.size() - 5, "MAIN:", 5) == 0;
}

std::string sb_firmware_line(int card, std::span<const uint8_t, 4> reply, const SingleBoardTexts& texts)
{
    // The reply 0x21, 'C', 0x05, 0x02 for card 0 gives "BirchmontSB0 is running Sheetlink firmware
    // version 2.1 (0x21) for quillon target with EPLD 0x05".
    const uint8_t revision = reply[0], target = reply[1], epld = reply[2], type = reply[3];
    std::string line = format("BirchmontSB%d is running ", card);
    if (type < FIRMWARE_TYPE_NAMES.size())
        line += format("%s firmware version %d.%d (0x%02x)", FIRMWARE_TYPE_NAMES[type], revision >> 4,
                       revision & 0x0F, revision);
    else
        line += format(texts.unknown_firmware, type, revision >> 4, revision & 0x0F, revision);
    // Both byte values are checked before they index a table; one outside its range is printed as
    // a number, so a card with newer firmware still gets a complete line.
    if (target >= 'A' && target <= 'U')
        line += format(" for %s target ", TARGET_NAMES[static_cast<size_t>(target - 'A')]);
    else
        line += format(" for unknown target 0x%02X ", target);
    return line + format("with EPLD 0x%02x", epld) + texts.line_end;
}

std::vector<std::string> board_firmware_lines(std::span<const uint8_t, 4> reply)
{
    // The bytes are shown raw, without the name tables. The type stands second in the log although
    // it is the last byte of the reply.
    return {format("  Firmware Rev: 0x%02x\r\n", reply[0]), format("  Firmware Type: 0x%02x\r\n", reply[3]),
            format("  QL Type: 0x%02x\r\n", reply[1]), format("  QL Rev: 0x%02x\r\n", reply[2])};
}

void run_system_report(CCardDiagDoc& doc, const ReportOptions& o)
{
    report_version(doc, o);
    report_processor(doc);
    // Loaded here because the listing at the end prints doc.settings, which stays available to the
    // document afterwards.
    doc.settings = read_settings(SETTINGS_FILE);
    report_os(doc);
    report_registered_boards(doc);
    report_pci_family(doc, doc.report.pair, o);
    report_pci_family(doc, doc.report.single, o);
    // Opening the device is the whole test; the handle is released right after the flag is set, so
    // the report does not keep the recorder.
    auto recorder = p::Device::open("DorvaneScsiPrinter0");
    doc.report.scsi_found = recorder != nullptr;
    recorder.reset();
    doc.LogLine(doc.report.scsi_found ? "A DorvaneScsiPrinter was found.\r\n" : "No SCSI printers found on system\r\n");
    report_usb(doc, o);
    // A cable can be tested only with both ends present. Boards without a card pair are passed
    // over without a further message here, since report_pci_family has already logged the missing
    // driver.
    if (doc.report.boards_found && doc.report.pair.found) {
        doc.LogLine(format("Found %d NX5 Boards\r\n", doc.report.board_count));
        for (int i = 0; i < doc.report.board_count; ++i)
            cabling_test(doc, i, o);
    } else if (!doc.report.boards_found && doc.report.pair.found) {
        if (o.message_box)
            o.message_box("WARNING: NO NX5 CARDS FOUND IN SYSTEM");
        doc.LogOnChannel(LOG_WARNING, "WARNING: NO NX5 CARDS FOUND IN SYSTEM\r\n");
    }
    doc.LogLine("===================================================\r\n");
    for (const std::string& line : settings_listing(doc.settings))
        doc.LogLine(line);
}

std::vector<std::string> label_usb_menu()
{
    std::vector<std::string> labels;
    {
        CUsbObject usb(0, false);
        if (usb.attached() && usb.mode() == CUsbObject::WINDRIVER)
            labels.push_back("Jungo: " + usb.device_name());
    }
    // Returns what has been gathered so far, so a WinDriver device keeps its label even when the
    // other family is unavailable.
    if (!dv_backend_ready() || cp::Dv_Initialize() != 0)
        return labels;
    // The limit counts both families together: after a "Jungo" label at most three "DvUsb" ones
    // follow, and without it up to four do. The device number n then differs from the label's
    // position by one in the first case.
    for (uint32_t n = 0; labels.size() < 4; ++n) {
        std::unique_ptr<cp::DvDevice> device;
        if (cp::Dv_Open(n, &device) != 0)
            break;
        const char* description = nullptr;
        cp::Dv_GetDeviceDescription(*device, &description);
        labels.push_back(std::string("DvUsb: ") + (description ? description : "<No Description>"));
        cp::Dv_Close(&device);
    }
    return labels;
}

}  // namespace vq::cardcheck
