// The simulated USB interface behind platform/usb's back end "sim": an EZ-USB or FX2
// controller (chip, ids, memory map and version from the recorder profile named by Model)
// in front of a simulated card. Pipe 6 takes the raster blocks, which its firmware turns back
// from the transfer mode (product 0x0008: 16-bit halves exchanged; others: big-endian words);
// pipe 4 takes command frames, pipe 0x82 answers the status byte and the response bytes;
// pipes 1 and 0x81 are the debug channel (it echoes). On the default pipe the controller
// takes the download requests: 0xA0 writes the CPU control register (1 holds the CPU, 0 lets
// it run) and, with the CPU held only, its internal memory; released with the loader's code at
// 0 (the built-in loader of devaccess/usbloader, whose own behaviour its tests show in an 8051
// simulator) it runs the loader, which takes 0xA3 (writes of internal or external memory) and
// answers 0xBB with its version; other code answers 0xBB with the profile's firmware version.
// Anything else, or an address outside the memory the request reaches, stalls. The memory is
// kept as the 64 KiB the 8051 addresses. The controller of a unit lives as long as the process,
// as powered hardware keeps its RAM between opens.
#pragma once

#include "devaccess/sim/sim_card.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vq::devsim {

// A control transfer the controller took, with its state after it.
struct UsbTransfer {
    uint8_t request = 0;
    uint16_t address = 0;  // wValue
    uint32_t length = 0;
    bool cpu_control = false;  // a write of the CPU control register
    bool held = false;
    bool loader_running = false;
    bool installed = false;
};

// What the download left in a controller, for the tests and test drivers.
struct UsbControllerState {
    bool held = false;
    bool loader_running = false;
    bool installed = false;  // the release after an internal pass came
    bool unplugged = false;
    std::vector<uint8_t> memory;  // by address, the 64 KiB the 8051 addresses
    std::vector<uint8_t> requests;  // every control request, in order
    std::vector<UsbTransfer> transfers;  // every one taken, in order
};

UsbControllerState usb_controller_state(std::string_view unit);
// Loads a unit's memory as a test's starting point (its old firmware).
void set_usb_controller_memory(std::string_view unit, std::vector<uint8_t> memory);
// While closed, pipe 6 writes of that unit wait (until opened or cancelled).
void set_usb_bulk_gate(std::string_view unit, bool closed);

// Registers the USB back end "sim" with platform/usb; once per process is enough.
void register_simulated_usb();
// Forgets every controller (tests).
void forget_usb_controllers();

}  // namespace vq::devsim
