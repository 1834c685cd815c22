/*
 * Reads recorder profiles written as lines of text into Profile values, and finds the compiled-in
 * text that belongs to a model name. parse_profile cuts the text into lines and hands those that
 * are neither blank nor comments to parse_line, which picks a branch by the first word and stores
 * the checked values. The work goes into a local Profile that replaces the caller's only when the
 * whole text has parsed. find_profile chooses among the compiled-in texts and runs parse_profile
 * on the winner. A fault travels upwards as a short reason, to which parse_profile adds the line
 * number and find_profile the profile's name.
 */
#include "devaccess/sim/sim_profile.h"

#include <algorithm>
#include <charconv>

#include "devaccess/sim/parse_util.h"
#include "devaccess/sim/profile_texts.h"

namespace vq::devsim {

namespace {

using detail::lower;
using detail::number;
using detail::trim;
using detail::words;

// "key=value" pairs after a keyword, each key at most once and from `allowed`.
bool pairs(const std::vector<std::string_view>& w, std::initializer_list<std::string_view> allowed,
           std::map<std::string, std::string_view>* out, std::string* why)
{
    // Starts at 1 because word 0 is the keyword itself. The values put in *out are views into the
    // profile's text, so they are good only while that text lives.
    for (size_t i = 1; i < w.size(); ++i) {
        // Splits at the first '=': "fw=2" gives the key "fw" and the value "2", while "fw=" gives
        // an empty value that is left to the caller's own check.
        auto eq = w[i].find('=');
        std::string key(eq == std::string_view::npos ? w[i] : w[i].substr(0, eq));
        if (eq == std::string_view::npos || std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            *why = "unexpected \"" + std::string(w[i]) + "\"";
            return false;
        }
        // emplace does not overwrite, so a repeated key shows as a failed insertion and is refused
        // instead of the last one winning.
        if (!out->emplace(key, w[i].substr(eq + 1)).second) {
            *why = key + " given twice";
            return false;
        }
    }
    return true;
}

// Parses one line into *p. The line must be trimmed and not empty, since w[0] is read without a
// check. A refused line may already have changed some fields of *p, which is harmless because
// parse_profile then drops its local copy.
bool parse_line(std::string_view line, Profile* p, std::string* why)
{
    auto w = words(line);
    const std::string key(w[0]);
    // The rest of the line as it stands, with its inner spaces, for the keys that take free text;
    // the words in w have lost that spacing.
    const auto rest = trim(line.substr(w[0].size()));
    uint64_t v = 0;
    if (key == "index") {
        if (w.size() != 2 || !number(w[1], 255, &v)) {
            *why = "index needs a number 0-255";
            return false;
        }
        p->index = static_cast<int>(v);
    } else if (key == "device-type") {
        std::map<std::string, std::string_view> kv;
        if (!pairs(w, {"fw", "target", "revision", "engine"}, &kv, why))
            return false;
        // The map runs in key order (engine, fw, revision, target), not in the order of the line,
        // so of two bad values the first by name is the one reported.
        for (auto& [k, value] : kv) {
            if (k == "target") {
                if (value.size() != 1) {
                    *why = "target is one letter";
                    return false;
                }
                p->target = static_cast<uint8_t>(value[0]);
                continue;
            }
            // Only fw, revision and engine get here. The limit of 255 is what lets the value go
            // into a uint8_t without losing bits.
            if (!number(value, 255, &v)) {
                *why = k + " needs a number 0-255";
                return false;
            }
            (k == "fw" ? p->fw : k == "revision" ? p->revision : p->engine) = static_cast<uint8_t>(v);
        }
    } else if (key == "interface") {
        if (w.size() != 2 || (w[1] != "LI2" && w[1] != "NX5")) {
            *why = "interface is LI2 or NX5";
            return false;
        }
        p->pages_begin_with_raster = w[1] == "LI2";
    } else if (key == "footage") {
        std::map<std::string, std::string_view> kv;
        if (!pairs(w, {"supply", "takeup"}, &kv, why))
            return false;
        // pairs let through only the two allowed keys, so what is not supply below must be takeup.
        // A key left out keeps the profile's earlier value.
        for (auto& [k, value] : kv) {
            if (!number(value, UINT32_MAX, &v)) {
                *why = k + " needs a number";
                return false;
            }
            (k == "supply" ? p->supply : p->takeup) = static_cast<uint32_t>(v);
        }
    } else if (key == "usb") {
        std::map<std::string, std::string_view> kv;
        if (!pairs(w, {"vendor", "product", "chip", "memory", "external", "version"}, &kv, why))
            return false;
        for (auto& [k, value] : kv) {
            if (k == "chip") {
                if (value != "fx2" && value != "ezusb") {
                    *why = "chip is fx2 or ezusb";
                    return false;
                }
                p->usb_fx2 = value == "fx2";
                continue;
            }
            if (k == "external") {
                // Both ends are needed and must be in order; "32768-32768" is a range of one
                // address. The dash is tested first because substr(dash + 1) on npos would start
                // again from 0.
                const size_t dash = value.find('-');
                uint64_t first = 0, last = 0;
                if (dash == std::string_view::npos || !number(value.substr(0, dash), 0xFFFF, &first) ||
                    !number(value.substr(dash + 1), 0xFFFF, &last) || first > last) {
                    *why = "external is a range of addresses, first-last, up to 0xFFFF";
                    return false;
                }
                p->usb_external_begin = static_cast<uint32_t>(first);
                // The end is kept as one past the last address: "32768-65535" is stored as 32768
                // and 65536. That value needs more than 16 bits, hence the 32-bit field.
                p->usb_external_end = static_cast<uint32_t>(last) + 1;
                continue;
            }
            // The memory value is a size, so it may be 65536 and may not be 0; the version is one
            // byte and the ids are 16 bits. The limits match the casts below.
            const uint64_t most = k == "memory" ? 0x10000 : k == "version" ? 0xFF : 0xFFFF;
            if (!number(value, most, &v) || (k == "memory" && v == 0)) {
                *why = k + " needs a number up to " + std::to_string(most);
                return false;
            }
            if (k == "vendor")
                p->usb_vendor = static_cast<uint16_t>(v);
            else if (k == "product")
                p->usb_product = static_cast<uint16_t>(v);
            else if (k == "memory")
                p->usb_memory = static_cast<uint32_t>(v);
            else
                p->usb_version = static_cast<uint8_t>(v);
        }
    } else if (key == "status") {
        uint64_t op = 0;
        if (w.size() < 3 || !number(w[1], 255, &op)) {
            *why = "status needs an opcode and at least one status byte";
            return false;
        }
        // Gathered in a local list and stored only when each byte has passed. "status 10 1 1 2"
        // makes opcode 10 answer 1, 1, and then 2 from there on.
        std::vector<uint8_t> seq;
        for (size_t i = 2; i < w.size(); ++i) {
            if (!number(w[i], 4, &v) || v == 0) {
                *why = "status bytes are 1 (busy), 2 (done), 3 (response) or 4 (error)";
                return false;
            }
            seq.push_back(static_cast<uint8_t>(v));
        }
        // Assignment, not insertion: a later status line for the same opcode replaces the earlier
        // one.
        p->status[static_cast<uint8_t>(op)] = std::move(seq);
    } else if (key == "backend-status") {
        if (w.size() < 2 || w.size() > 2 + 250) {
            *why = "backend-status needs 1 to 250 bytes";
            return false;
        }
        // A second backend-status line replaces the first instead of adding to it.
        p->backend_status.clear();
        for (size_t i = 1; i < w.size(); ++i) {
            if (!number(w[i], 255, &v)) {
                *why = "backend-status bytes are 0 to 255";
                return false;
            }
            p->backend_status.push_back(static_cast<uint8_t>(v));
        }
    } else if (key == "error-status") {
        if (w.size() != 2 || !number(w[1], 255, &v) || (v != 4 && v != 255)) {
            *why = "error-status is 4 or 255";
            return false;
        }
        p->error_status = static_cast<uint8_t>(v);
    } else if (key == "respond") {
        // respond OPCODE TYPE VALUE...: 0x40 one value, 0x80 two, 0xC0 four.
        uint64_t op = 0, type = 0;
        // The word count is tested first, so w[1] and w[2] exist when they are read. The opcode is
        // held to the query range because this map is for query answers.
        if (w.size() < 3 || !number(w[1], 255, &op) || op < 0x20 || op >= 0x40 || !number(w[2], 255, &type) ||
            (type != 0x40 && type != 0x80 && type != 0xC0)) {
            *why = "respond needs a query opcode 0x20-0x3F and a type 0x40, 0x80 or 0xC0";
            return false;
        }
        // The type fixes how many values must follow, and the line must have exactly that many:
        // type 0x80 wants two, which makes five words with the keyword, opcode and type.
        const size_t count = type == 0x40 ? 1 : type == 0x80 ? 2 : 4;
        if (w.size() != 3 + count) {
            *why = "respond type " + std::string(w[2]) + " takes " + std::to_string(count) + " values";
            return false;
        }
        // The answer is the type byte and then each value in four bytes, low byte first. "respond
        // 33 64 258" stores 0x40, 0x02, 0x01, 0x00, 0x00 under opcode 33.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(type)};
        for (size_t i = 3; i < w.size(); ++i) {
            if (!number(w[i], UINT32_MAX, &v)) {
                *why = "respond values are 32-bit numbers";
                return false;
            }
            for (int b = 0; b < 4; ++b)
                bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
        p->responses[static_cast<uint8_t>(op)] = std::move(bytes);
    } else if (key == "engine-respond") {
        // engine-respond COMMAND DATA HEX: the response bytes of an engine command.
        uint64_t command = 0, data = 0;
        // Left empty unless there are exactly four words, so that w[3] is not read beyond the end;
        // the test below then refuses the line by its word count.
        const std::string_view hex = w.size() == 4 ? w[3] : std::string_view{};
        if (w.size() != 4 || !number(w[1], 255, &command) || !number(w[2], 255, &data) || hex.size() % 2 ||
            hex.size() > 2 * 255) {
            *why = "engine-respond needs a command, a data byte and up to 255 bytes in hexadecimal";
            return false;
        }
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2) {
            uint8_t byte = 0;
            // from_chars stops at the first character that is no digit and still reports success
            // if it had one before it. "1G" would pass as 1 without the test that both characters
            // were used.
            const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
            if (ec != std::errc{} || end != hex.data() + i + 2) {
                *why = "engine-respond bytes are hexadecimal digits";
                return false;
            }
            bytes.push_back(byte);
        }
        // Keyed by the command and its data byte together, so one command can have a different
        // answer for each entry asked; the same pair given again replaces the earlier answer.
        p->engine_responses[{static_cast<uint8_t>(command), static_cast<uint8_t>(data)}] = std::move(bytes);
    } else if (key == "recorder-text") {
        // recorder-text media-out|offline|error CLASS NUMBER TEXT
        uint64_t cls = 0, num = 0;
        // The word count is tested before w[1] is read, and a null pointer then stands for both
        // too few words and an unknown kind.
        std::string* text = w.size() < 4               ? nullptr
                            : w[1] == "media-out"      ? &p->media_out_text
                            : w[1] == "offline"        ? &p->offline_text
                            : w[1] == "error"          ? &p->error_text
                                                       : nullptr;
        if (!text || !number(w[2], 255, &cls) || !number(w[3], 255, &num)) {
            *why = "recorder-text needs media-out, offline or error, a class, a number and a text";
            return false;
        }
        // Strips the kind, the class and the number from the front, keeping the spacing inside the
        // text: "media-out 20 69 E101 Plate jam" leaves "E101 Plate jam". When no space is left,
        // find_first_of gives npos, and the min turns that into the end of the view so that substr
        // does not throw.
        std::string_view words_left = rest;
        for (int i = 0; i < 3; ++i)
            words_left = trim(words_left.substr(std::min(words_left.find_first_of(" \t"), words_left.size())));
        // 253 and not 255, because the class and number bytes put in front count towards the 255
        // bytes a text may have.
        if (words_left.size() > 253) {
            *why = "recorder-text is longer than 253 bytes";
            return false;
        }
        *text = std::string(1, static_cast<char>(cls)) + static_cast<char>(num) + std::string(words_left);
        // An error text also leaves its two leading bytes in error_code; the other two kinds have
        // no such field.
        if (text == &p->error_text)
            p->error_code = text->substr(0, 2);
    } else {
        // Texts: at most 255 bytes, as a type-5 response carries them.
        std::string* text = key == "software-revision" ? &p->software_revision
                            : key == "hardware-revision" ? &p->hardware_revision
                            : key == "device-name"       ? &p->device_name
                            : key == "media-out-text"    ? &p->media_out_text
                            : key == "offline-text"      ? &p->offline_text
                            : key == "error-text"        ? &p->error_text
                                                         : nullptr;
        // This last branch takes whatever word no branch above knew, so a misspelt keyword ends
        // here and fails the profile instead of being passed over.
        if (!text) {
            *why = "unknown key \"" + key + "\"";
            return false;
        }
        if (rest.size() > 255) {
            *why = key + " is longer than 255 bytes";
            return false;
        }
        *text = std::string(rest);
        // A plain error-text has no class and number, so those of an earlier "recorder-text error"
        // line must go; otherwise the old code would be paired with the new text.
        if (text == &p->error_text)
            p->error_code.clear();
    }
    return true;
}

}  // namespace

// Fields the text does not name get Profile's defaults, not the values *profile had before. The
// name alone is carried over, since no keyword sets it. A null error is allowed when the caller
// needs no message.
bool parse_profile(std::string_view text, Profile* profile, std::string* error)
{
    Profile p;
    p.name = profile->name;
    size_t number_of_line = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // line's place in the text.
        ++number_of_line;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline consumes the rest of the text, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        line = trim(line);
        // '#' opens a comment only as the first character after the trim; further along it is part
        // of the line's words or text.
        if (line.empty() || line[0] == '#')
            continue;
        std::string why;
        if (!parse_line(line, &p, &why)) {
            if (error)
                *error = "line " + std::to_string(number_of_line) + ": " + why;
            return false;
        }
    }
    *profile = std::move(p);
    return true;
}

std::vector<std::string> profile_names()
{
    std::vector<std::string> names;
    for (size_t i = 0; i < kProfileTextCount; ++i)
        names.emplace_back(kProfileTexts[i].name);
    return names;
}

// Takes a full name or a plug-in's name alone. *profile is left as it was on failure, and error
// may be null.
bool find_profile(std::string_view model, Profile* profile, std::string* error)
{
    const std::string want = model.empty() ? "generic" : lower(trim(model));
    const ProfileText* found = nullptr;
    int found_index = 0;
    for (size_t i = 0; i < kProfileTextCount; ++i) {
        const std::string name = lower(kProfileTexts[i].name);
        // An exact match ends the search and overrides a candidate that an earlier entry had set.
        if (name == want) {
            found = &kProfileTexts[i];
            break;
        }
        // A plug-in's name alone: its first device type.
        if (want.find('/') == std::string::npos && name.starts_with(want + "/")) {
            Profile p;
            // A text that does not parse is passed over here, so a faulty profile can be reached,
            // and its fault reported, only by its full name.
            if (!parse_profile(kProfileTexts[i].text, &p, nullptr))
                continue;
            // A profile without an index ranks as 256, behind each index a text can give (0-255).
            // With indexes 3, 0 and none, the one with 0 is taken; equal indexes fall back on the
            // lower name, so the result does not depend on the table's order.
            const int index = p.index < 0 ? 256 : p.index;
            if (!found || index < found_index || (index == found_index && name < lower(found->name))) {
                found = &kProfileTexts[i];
                found_index = index;
            }
        }
    }
    if (!found) {
        if (error)
            *error = "no simulated recorder profile \"" + std::string(model) + "\"";
        return false;
    }
    // Parsed again because the search kept only the entry and its index. The name is set first
    // since parse_profile carries it over.
    Profile p;
    p.name = found->name;
    std::string why;
    if (!parse_profile(found->text, &p, &why)) {
        if (error)
            *error = "simulated recorder profile \"" + p.name + "\": " + why;
        return false;
    }
    *profile = std::move(p);
    return true;
}

}  // namespace vq::devsim
