// Recorder profiles of the simulated card: what a model answers (device type, revisions,
// name, footage, error texts, typed responses per query) and the status bytes each command
// gives in turn. A recorder text ("recorder-text media-out 20 69 E101 Plate jam") is what
// Get device error answers: its class and number bytes, then the text. One small text
// file per model in devaccess/sim/profiles/, named "<plug-in>/<device type>", compiled in.
// "backend-status 0 0 1 0" makes the recorder wait for a software download. "interface LI2"
// is a recorder whose interface has no Start Page: its raster begins the page.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::devsim {

struct Profile {
    std::string name;  // "generic", "halyard/Quasar"
    int index = -1;    // the device type's index in its plug-in; -1 when not given
    uint8_t fw = 1, target = 'A', revision = 1, engine = 0;
    std::string software_revision = "SIM 1.0";
    std::string hardware_revision = "SIM";
    std::string device_name = "Simulated recorder";
    uint32_t supply = 0, takeup = 0;
    std::string media_out_text = "Media out";
    std::string offline_text = "Recorder offline";
    std::string error_text = "Command refused";
    // The class and number bytes of "recorder-text error": a failed page's reason is
    // answered with them. Empty: the reason alone.
    std::string error_code;
    // The LI2 interface: a page begins with its first raster write, not with Start Page.
    bool pages_begin_with_raster = false;
    // As a USB interface: its ids, controller chip, internal program and data memory (from
    // 0, its size), external memory (addresses from begin to before end; none when equal)
    // and firmware version.
    uint16_t usb_vendor = 0x1826, usb_product = 0x0002;
    bool usb_fx2 = true;
    uint32_t usb_memory = 0x4000;
    uint32_t usb_external_begin = 0, usb_external_end = 0;
    uint8_t usb_version = 1;
    // Opcode -> status bytes answered in turn; the last one repeats.
    std::map<uint8_t, std::vector<uint8_t>> status;
    // The status byte of a command the recorder fails: 4, or 0xFF (ask for its error).
    uint8_t error_status = 4;
    // The recorder's answer to the engine command asking its back end for its status
    // (engine bytes 10, 2, 4, 0, 16): these bytes as a response when it waits for its
    // software; none: it answers done.
    std::vector<uint8_t> backend_status;
    // Query opcode -> the typed response it answers (type byte, then 32-bit values),
    // in place of the built-in one.
    std::map<uint8_t, std::vector<uint8_t>> responses;
    // Engine-specific command (0xF5) -> its type-5 response, by the engine command and its
    // first data byte (a table query and the entry asked); any other engine command is done.
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> engine_responses;
};

// Parses a profile's text. False with "line N: ..." in *error on a fault.
bool parse_profile(std::string_view text, Profile* profile, std::string* error);

// The compiled-in profile for a model: "<plug-in>/<type>", "<plug-in>" (its first type:
// lowest index, then name), "generic" or empty (the generic recorder). Case does not
// matter. False with a message when there is none or it does not parse.
bool find_profile(std::string_view model, Profile* profile, std::string* error);

// The names of the compiled-in profiles.
std::vector<std::string> profile_names();

}  // namespace vq::devsim
