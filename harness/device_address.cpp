#include "harness/device_address.h"

#include <algorithm>
#include <cstring>

#include "harness/pattern_match.h"

namespace vq::harness {

namespace {

bool is_opt_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '7');
}

bool is_separator(char c)
{
    return c == ':' || c == ';';
}

std::string to_upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string to_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// The option pattern read directly: the matcher's capture table and step bound would
// cut long addresses short, and a rebuilt address must keep every segment whole.
std::vector<AddressSegment> address_segments(const std::string& address)
{
    const char* text = address.c_str();
    const size_t length = std::strlen(text);
    std::vector<AddressSegment> segments;
    size_t at = 0;
    do {
        const size_t optStart = at;
        while (at < length && is_opt_char(text[at]))
            ++at;
        const size_t valStart = at;
        while (at < length && !is_separator(text[at]))
            ++at;
        segments.push_back({std::string(text + optStart, valStart - optStart), std::string(text + valStart, at - valStart)});
        while (at < length && is_separator(text[at]))
            ++at;
    } while (at < length);
    return segments;
}

void insertOption(std::string& address, const char* key, const char* value)
{
    const std::vector<AddressSegment> segments = address_segments(address);
    std::string rebuilt;
    bool placed = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        const AddressSegment& segment = segments[i];
        if (i == 0 && !key) {
            if (value)
                rebuilt += value;
            placed = true;
        } else if (key && segment.opt.c_str()[0] == key[0]) {
            // Only first characters are compared: "sy" replaces "sx1".
            if (value) {
                if (i > 0)
                    rebuilt += ':';
                rebuilt += key;
                rebuilt += value;
            }
            placed = true;
        } else {
            if (i > 0)
                rebuilt += ':';
            rebuilt += segment.opt;
            rebuilt += segment.val;
        }
    }
    if (!placed && value) {
        if (!segments.empty())
            rebuilt += ':';
        if (key)
            rebuilt += key;
        rebuilt += value;
    }
    address = std::move(rebuilt);
}

void removeOption(std::string& address, const char* key)
{
    insertOption(address, key, nullptr);
}

void insertAddress(std::string& address, const char* port, const char* mux)
{
    std::string first = port && *port ? port : "a";
    first += mux && *mux ? mux : "d";
    insertOption(address, nullptr, to_lower(std::move(first)).c_str());
}

void fetchAddress(const std::string& address, std::string& port, std::string& mux)
{
    port.assign(1, 'A');
    mux.assign(1, 'D');
    const char* text = address.c_str();
    // Every repetition of the group takes at least one character and one match step
    // and makes two captures, so this table never fills before the step bound ends
    // the match.
    constexpr size_t kMostCaptures = 2 * 10000 + 4;
    const size_t length = std::strlen(text);
    MatchCapturesPtr table(newMatchCaptures(static_cast<int>(std::min(2 * length + 4, kMostCaptures))));
    if (!table)
        return;
    const char* pattern = ADDRESS_PATTERN;
    if (!matchPattern(table.get(), &pattern, &text))
        return;
    std::string name;
    std::string capture;
    for (int i = 0; getMatchCapture(&name, &capture, table.get(), i); ++i) {
        if (name == "port")
            port = capture;
        else if (name == "mux")
            mux = capture;
    }
    port = to_upper(port);
    mux = to_upper(mux);
}

}  // namespace vq::harness
