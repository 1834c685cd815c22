// Faults injected into the simulated card, one per line of a fault script:
//   media-out [command=0xNN] | busy count=N | io-error line=N | offline [command=0xNN]
//   | no-answer command=0xNN | refuse command=0xNN | sense=K/ASC/ASCQ [command=0xNN [count=N]]
//   | io-error command=0xNN
//   | ready-sense=K/ASC/ASCQ count=N
//   | usb-stall request=0xNN after=N | unplug after=N
// each optionally with page=N (the N-th page the card starts; without it, every page) and,
// for the SCSI recorder, block=N (the N-th write of the page; io-error takes it for line=N).
// With command=0xNN a fault hits only the commands of that opcode (on the SCSI recorder its
// sense answers them: media out 2/3A/00, offline 2/04/03, I/O error 3/0C/00; a sense with
// count=N only the first N of them, as a passing condition would); offline and
// media-out without one also hit the SCSI recorder's tool commands (WRITE BUFFER, SEND
// DIAGNOSTIC, the media command), as the recorder's state would.
// refuse: the card answers that command with status 4 (refused, not supported), whatever
// the profile's error status.
// busy with command=0xNN: the card answers busy from that command on (it and the next
// commands and polls, N in all), a recorder that becomes busy mid-page.
// Lines starting with '#' and empty lines are skipped; ';' also ends a fault, so the
// registry's one-line form "offline page=2; media-out page=3" works.
// The USB faults hit the simulated USB interface's control transfers: usb-stall stalls the
// one transfer of that request that follows N of them; unplug takes the interface away
// after N control transfers of any request.
// ready-sense answers the SCSI recorder's next N test unit readys with that sense (a unit
// attention after a reset, say), whatever the page.
//   diagnostic=K/ASC/ASCQ test=N [count=N]
// answers the SCSI recorder's SEND DIAGNOSTIC of self-test N with that sense, the next N
// times or, without count, every time; faults of one test are used up in script order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::devsim {

enum class FaultKind {
    MediaOut,
    Busy,
    IoError,
    Offline,
    NoAnswer,
    Refuse,
    Sense,
    UsbStall,
    Unplug,
    ReadySense,
    Diagnostic
};

struct Fault {
    FaultKind kind;
    uint32_t page = 0;     // 0: every page
    uint32_t count = 0;    // busy: commands answered busy; ready-sense: test unit readys; sense: commands
    uint32_t line = 0;     // io-error: the line (from 1) whose write fails
    uint8_t command = 0;   // no-answer, refuse, and a fault with on_command: the opcode
    bool on_command = false;  // only that command meets the fault
    uint32_t block = 0;    // SCSI recorder: the write (from 1) it hits; 0: the first command it can
    uint8_t key = 0, asc = 0, ascq = 0;  // sense
    uint8_t request = 0;   // usb-stall: the control request
    uint32_t after = 0;    // usb-stall, unplug: transfers that go through first
    uint8_t test = 0;      // diagnostic: the self-test number

    bool hits(uint32_t page_number) const { return page == 0 || page == page_number; }
};

// False with "fault script line N: ..." in *error on a fault.
bool parse_fault_script(std::string_view text, std::vector<Fault>* faults, std::string* error);

const char* fault_name(FaultKind kind);

}  // namespace vq::devsim
