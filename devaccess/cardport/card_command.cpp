// Card commands: the frame goes byte by byte to a card pair's command device, or whole to
// a PCI card; the card answers with one status byte, then response bytes on request.
#include "devaccess/cardport/card_log.h"
#include "devaccess/cardport/card_state.h"
#include "devaccess/cardport/cardport.h"
#include "devaccess/cardport/usb_transport.h"
#include "platform/system_error.h"

#include <chrono>
#include <thread>

namespace p = vq::platform;
using namespace vq::cardport;

namespace {

// One code serves both directions on a card pair: with an input buffer it sends a byte, with an
// output buffer it fetches one.
constexpr uint32_t IOCTL_COMMAND_BYTE = 0x80050004;
constexpr uint32_t IOCTL_PCI_COMMAND = 0x80040030;

// Statuses of the library's own.
constexpr uint8_t STATUS_NONE = 0xFF;      // no status obtained
// Callers get these as signed bytes: 0xFF arrives as -1, 0xFE as -2 and 0xFD as -3.
constexpr uint8_t STATUS_LATE = 0xFD;      // not read in time
constexpr uint8_t STATUS_REFUSED = 0xFE;   // the PCI card refused the command

// Milliseconds, allowed for each byte of a card pair's command and not for the whole frame.
constexpr uint32_t kByteWait = 150;
constexpr uint32_t kResponseWait = 500;

// Gives the number of bytes to send, which the caller's frame must really hold. With code 5 the
// second byte counts what follows the first two: frame[1] of 10 makes 12 bytes. Codes not listed,
// negative ones included, mean 17.
uint32_t frame_length(int32_t lengthCode, const uint8_t* frame)
{
    switch (lengthCode) {
    case 5: return frame[1] + 2u;
    case 0:
    case 1: return 1;
    case 2: return 5;
    case 3: return 9;
    default: return 17;
    }
}

// Waits for a held request; false (with `late` logged) when it did not end in time, or
// (with `failed` logged) when it ended with an error.
bool await(uint32_t ms, const char* late, int lateLevel, const char* failed, int failedLevel, uint32_t* bytes)
{
    CardState& s = state();
    // Must pick the device the request was issued on, by the same choice SendNX5Command makes.
    p::Device& device = s.pci ? *s.data : *s.command;
    if (wait_for(s.commandEvent.event, ms) != p::WAIT_OBJECT_0) {
        log_system_error(lateLevel, late, p::ERROR_IO_INCOMPLETE);
        return false;
    }
    // The event is already set, so result need not wait.
    const uint32_t error = device.result(s.commandEvent, bytes, false);
    if (error != p::ERROR_SUCCESS) {
        log_system_error(failedLevel, failed, error);
        return false;
    }
    return true;
}

// Each byte must be finished before the next goes out, because all of them share the one
// commandEvent record. The status is then fetched by a call of its own. A 5-byte frame thus takes
// six calls and may wait up to 6 * 150 = 900 ms.
int8_t send_pair(const uint8_t* frame, uint32_t n)
{
    CardState& s = state();
    uint32_t got = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = s.command->control(IOCTL_COMMAND_BYTE, &frame[i], 1, nullptr, 0, &got, &s.commandEvent);
        if (r == p::ERROR_SUCCESS)
            continue;
        if (r != p::ERROR_IO_PENDING) {
            log_system_error(3, "ReadNX5Byte(2)", r);
            return static_cast<int8_t>(STATUS_LATE);
        }
        if (!await(kByteWait, "ReadNX5Byte(1)", 3, "ReadNX5Byte(2)", 3, &got))
            return static_cast<int8_t>(STATUS_LATE);
    }
    // Preset, and used only if exactly one byte came back, so an empty answer reads as no status.
    uint8_t status = STATUS_NONE;
    const uint32_t r = s.command->control(IOCTL_COMMAND_BYTE, nullptr, 0, &status, 1, &got, &s.commandEvent);
    if (r == p::ERROR_SUCCESS)
        return static_cast<int8_t>(got == 1 ? status : STATUS_NONE);
    if (r != p::ERROR_IO_PENDING) {
        log_system_error(2, "SendNX5Byte(3)", r);
        return static_cast<int8_t>(STATUS_LATE);
    }
    if (!await(kByteWait, "SendNX5Byte(3)", 3, "SendNX5Byte(3)", 2, &got))
        return static_cast<int8_t>(STATUS_LATE);
    return static_cast<int8_t>(got == 1 ? status : STATUS_NONE);
}

// One call carries the frame out and the status back, unlike send_pair.
int8_t send_pci(const uint8_t* frame, uint32_t n)
{
    CardState& s = state();
    uint8_t status = STATUS_NONE;
    uint32_t got = 0;
    const uint32_t r = s.data->control(IOCTL_PCI_COMMAND, frame, n, &status, 1, &got, &s.commandEvent);
    if (r == p::ERROR_SUCCESS)
        return static_cast<int8_t>(got == 1 ? status : STATUS_NONE);
    if (r != p::ERROR_IO_PENDING) {
        log_system_error(3, "SendNX5Byte(2)", r);
        return static_cast<int8_t>(STATUS_REFUSED);
    }
    // The time limit grows with the frame: 275 ms for 5 bytes, 575 ms for 17.
    if (!await(n * 25 + 150, "SendNX5Byte(1)", 3, "SendNX5Byte(1)", 3, &got))
        return static_cast<int8_t>(STATUS_LATE);
    return static_cast<int8_t>(got == 1 ? status : STATUS_NONE);
}

// The frame goes out whole; the status comes back through the read-ahead, perhaps late.
int8_t send_usb(const uint8_t* frame, uint32_t n)
{
    if (!NX5ApiWrite(frame, n))
        return static_cast<int8_t>(STATUS_LATE);
    // The status is tried after 3 ms and then twice more, 250 ms apart. A silent card therefore
    // holds the caller for at least 503 ms before STATUS_LATE is returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    uint8_t status = STATUS_NONE;
    if (Nx5ApiRead(&status))
        return static_cast<int8_t>(status);
    card_log(2, "[cardport] Nx5ApiRead failed on command 0x%02x", frame[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (Nx5ApiRead(&status)) {
        card_log(2, "[cardport] Succeeded to read Nx5 on second try!");
        return static_cast<int8_t>(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (Nx5ApiRead(&status)) {
        card_log(2, "[cardport] Succeeded to read Nx5 on third try!");
        return static_cast<int8_t>(status);
    }
    card_log(2, "[cardport] Nx5ApiRead failed again, after 2 tries");
    return static_cast<int8_t>(STATUS_LATE);
}

}  // namespace

extern "C" {

// USB is tested first because NX5Open leaves both devices empty for it, and the check below would
// take that for no card. A null frame gives STATUS_NONE on any transport.
int8_t SendNX5Command(int32_t lengthCode, const uint8_t* frame)
{
    CardState& s = state();
    if (frame && usb_attached())
        return send_usb(frame, frame_length(lengthCode, frame));
    if (!frame || !s.data || (!s.pci && !s.command))
        return static_cast<int8_t>(STATUS_NONE);
    const uint32_t n = frame_length(lengthCode, frame);
    return s.pci ? send_pci(frame, n) : send_pair(frame, n);
}

// Returns 1 with a byte and 0 without. On a card pair or PCI card, *byte is written only on
// success.
int32_t ReadNX5Byte(uint8_t* byte)
{
    CardState& s = state();
    if (byte && usb_attached())
        return Nx5ApiRead(byte);
    if (!byte || !s.data || (!s.pci && !s.command))
        return 0;
    uint8_t b = 0;
    uint32_t got = 0;
    if (!s.pci) {
        // No overlapped record is passed, so there is no held request to await; anything but
        // success with one byte counts as no byte.
        if (s.command->control(IOCTL_COMMAND_BYTE, nullptr, 0, &b, 1, &got) != p::ERROR_SUCCESS || got != 1)
            return 0;
        *byte = b;
        return 1;
    }
    // Without an input frame the command code sends nothing and only asks for the next response
    // byte. It may be held, and is then given 500 ms.
    const uint32_t r = s.data->control(IOCTL_PCI_COMMAND, nullptr, 0, &b, 1, &got, &s.commandEvent);
    if (r == p::ERROR_IO_PENDING) {
        if (!await(kResponseWait, "ReadNX5Byte(1)", 3, "ReadNX5Byte(2)", 3, &got))
            return 0;
    } else if (r != p::ERROR_SUCCESS) {
        log_system_error(3, "ReadNX5Byte(2)", r);
        return 0;
    }
    if (got != 1)
        return 0;
    *byte = b;
    return 1;
}

}  // extern "C"
