// The simulated recorder's profile and fault-script parsers on any text: they answer or
// refuse with a message, and what they accept holds only what the card can answer.
#include "devaccess/sim/fault_script.h"
#include "devaccess/sim/sim_profile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vq::devsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // A profile, then after a NUL byte a fault script; each parser also sees the whole.
    const size_t nul = all.find('\0');
    const std::string_view profile_text = all.substr(0, nul);
    const std::string_view fault_text = nul == std::string_view::npos ? all : all.substr(nul + 1);

    for (std::string_view text : {profile_text, all}) {
        Profile p;
        std::string error;
        if (parse_profile(text, &p, &error)) {
            for (const auto& [op, sequence] : p.status) {
                if (sequence.empty())
                    __builtin_trap();
                for (uint8_t s : sequence)
                    if (s < 1 || s > 4)
                        __builtin_trap();
            }
            if (p.device_name.size() > 255 || p.error_text.size() > 255 || p.media_out_text.size() > 255 ||
                p.offline_text.size() > 255 || p.index > 255)
                __builtin_trap();
            if (p.error_status != 4 && p.error_status != 0xFF)
                __builtin_trap();
            for (const auto& [op, bytes] : p.responses)
                if (op < 0x20 || op >= 0x40 || (bytes.size() != 5 && bytes.size() != 9 && bytes.size() != 17))
                    __builtin_trap();
        } else if (error.empty()) {
            __builtin_trap();
        }
    }
    for (std::string_view text : {fault_text, all}) {
        std::vector<Fault> faults;
        std::string error;
        if (parse_fault_script(text, &faults, &error)) {
            for (const Fault& f : faults) {
                if (f.kind == FaultKind::Busy && f.count == 0)
                    __builtin_trap();
                if (f.kind == FaultKind::IoError && f.line == 0)
                    __builtin_trap();
            }
        } else if (error.rfind("fault script line ", 0) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
