// The address and option strings on any text: input is the address, then (each after a
// NUL) a key, a value, a port and a multiplexer; a missing part is null.
// Checks: the direct segment reader agrees with the pattern matcher wherever the
// matcher finishes, and a rebuilt text keeps every segment of the original. The
// interface address dialog's rules run on the same text (the key as the stored
// multiplexer type, the value as its host): normalised values stay in range and a
// rebuilt address keeps the options after its first item.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/device_address.h"
#include "harness/pattern_match.h"
#include "harness/setup/interface_address_model.h"

namespace {

using namespace vq::harness;

std::vector<AddressSegment> matched_segments(const std::string& text, bool* finished)
{
    std::vector<AddressSegment> segments;
    MatchCapturesPtr table(newMatchCaptures(static_cast<int>(2 * text.size() + 8)));
    const char* pattern = OPTION_PATTERN;
    const char* at = text.c_str();
    // At its step bound the matcher reports success with what it had: not a finish.
    *finished = matchPattern(table.get(), &pattern, &at) == 1 && table->steps < 10000;
    std::string name;
    std::string capture;
    for (int i = 0; getMatchCapture(&name, &capture, table.get(), i); ++i) {
        if (name == "opt")
            segments.push_back({capture, ""});
        else if (!segments.empty())
            segments.back().val = capture;
    }
    return segments;
}

const char* part(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<std::optional<std::string>> parts(5);
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (size_t i = 0; i < parts.size() && at <= input.size(); ++i) {
        const size_t end = input.find('\0', at);
        parts[i] = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    const std::string address = *parts[0];

    const std::vector<AddressSegment> segments = address_segments(address);
    if (segments.empty())
        __builtin_trap();
    bool finished = false;
    const std::vector<AddressSegment> matched = matched_segments(address, &finished);
    if (finished && matched != segments)
        __builtin_trap();

    // A key no segment can begin with leaves the text in its rebuilt form, which reads
    // as the same segments and rebuilds to itself.
    std::string canonical = address;
    removeOption(canonical, "\x01");
    if (address_segments(canonical) != segments)
        __builtin_trap();
    std::string again = canonical;
    removeOption(again, "\x01");
    if (again != canonical)
        __builtin_trap();

    std::string edited = address;
    insertOption(edited, part(parts[1]), part(parts[2]));
    removeOption(edited, part(parts[1]));
    insertAddress(edited, part(parts[3]), part(parts[4]));
    std::string port;
    std::string mux;
    fetchAddress(edited, port, mux);
    fetchAddress(address, port, mux);

    InterfaceAddressModel model;
    model.address = address;
    model.muxType = parts[1].value_or("");
    model.host = parts[2].value_or(" ");
    model.Initialise();
    if (model.address != address || model.imager < 0 || model.imager > 1000000 || model.muxName.empty() ||
        (model.port != "A" && model.port != "B"))
        __builtin_trap();
    if (model.muxType != InterfaceAddressModel::TYPE_FEEDHUB && model.imager > model.imagerMax)
        __builtin_trap();
    model.Rebuild(address);
    model.StepHost(1);
    model.ChooseType(InterfaceAddressModel::TYPE_4X4, model.address);
    if (model.imager > 3 || model.host.empty() || model.host[0] < 'A' || model.host[0] > 'D')
        __builtin_trap();
    model.SetViaMux(false, model.address);
    const std::vector<AddressSegment> rebuilt = address_segments(model.address);
    if (rebuilt.size() < segments.size() ||
        !std::equal(segments.begin() + 1, segments.end(), rebuilt.begin() + 1))
        __builtin_trap();
    return 0;
}
