/*
 * Turns the text of a fault script into a list of Fault records. parse_fault_script cuts the text
 * into lines and each line at ';', and hands every part that is neither blank nor a comment to
 * parse_fault. That takes the kind from the first word and passes the USB and diagnostic forms on
 * to parsers of their own. The parsers fill a Fault in place and return false with a reason in
 * *why, which the top level puts behind the line number. Options are key=value words, and a
 * repeated or unknown one is an error, so a typing slip cannot quietly change a test.
 */
#include "devaccess/sim/fault_script.h"

#include "devaccess/sim/parse_util.h"

namespace vq::devsim {

using detail::number;
using detail::trim;
using detail::words;

// The switch has no default, so a compiler can warn when a new kind lacks its name; "?" answers a
// value outside the enum.
const char* fault_name(FaultKind kind)
{
    switch (kind) {
    case FaultKind::MediaOut: return "media-out";
    case FaultKind::Busy: return "busy";
    case FaultKind::IoError: return "io-error";
    case FaultKind::Offline: return "offline";
    case FaultKind::NoAnswer: return "no-answer";
    case FaultKind::Refuse: return "refuse";
    case FaultKind::Sense: return "sense";
    case FaultKind::UsbStall: return "usb-stall";
    case FaultKind::Unplug: return "unplug";
    case FaultKind::ReadySense: return "ready-sense";
    case FaultKind::Diagnostic: return "diagnostic";
    }
    return "?";
}

namespace {

// "usb-stall request=0xNN after=N" and "unplug after=N".
bool parse_usb_fault(const std::vector<std::string_view>& w, Fault* f, std::string* why)
{
    // parse_fault calls this for the two USB words only, so whatever is not usb-stall is unplug.
    const bool stall = w[0] == "usb-stall";
    f->kind = stall ? FaultKind::UsbStall : FaultKind::Unplug;
    bool have_request = false, have_after = false;
    for (size_t i = 1; i < w.size(); ++i) {
        // Without '=' eq is npos and the key becomes the whole word; the npos tests then send it
        // to the error branch.
        const auto eq = w[i].find('=');
        const std::string_view key = w[i].substr(0, eq);
        uint64_t v = 0;
        if (eq != std::string_view::npos && stall && key == "request" && !have_request) {
            if (!number(w[i].substr(eq + 1), 255, &v)) {
                *why = "request needs a request 0x00-0xFF";
                return false;
            }
            f->request = static_cast<uint8_t>(v);
            have_request = true;
        } else if (eq != std::string_view::npos && key == "after" && !have_after) {
            // Zero is accepted here, unlike in page or count: after=0 lets no transfer through
            // first.
            if (!number(w[i].substr(eq + 1), UINT32_MAX, &v)) {
                *why = "after needs a number";
                return false;
            }
            f->after = static_cast<uint32_t>(v);
            have_after = true;
        } else {
            *why = "unexpected \"" + std::string(w[i]) + "\" after " + std::string(w[0]);
            return false;
        }
    }
    if ((stall && !have_request) || !have_after) {
        *why = std::string(w[0]) + (stall ? " needs request=0xNN and after=N" : " needs after=N");
        return false;
    }
    return true;
}

// Splits K/ASC/ASCQ at the first two slashes; the key may be 0-15, the others 0-255. In "2/0x3A/0"
// the slashes are at 1 and 6, which gives key 2, asc 0x3A and ascq 0. A third slash stays in the
// last piece, where number refuses it.
bool parse_sense(std::string_view v, Fault* f, std::string* why)
{
    uint64_t k = 0, a = 0, q = 0;
    const auto s1 = v.find('/'), s2 = v.find('/', s1 == v.npos ? v.size() : s1 + 1);
    if (s1 == v.npos || s2 == v.npos || !number(v.substr(0, s1), 15, &k) ||
        !number(v.substr(s1 + 1, s2 - s1 - 1), 255, &a) || !number(v.substr(s2 + 1), 255, &q)) {
        *why = "sense needs key/ASC/ASCQ, as sense=2/0x3A/0";
        return false;
    }
    f->key = static_cast<uint8_t>(k);
    f->asc = static_cast<uint8_t>(a);
    f->ascq = static_cast<uint8_t>(q);
    return true;
}

// "diagnostic=K/ASC/ASCQ test=N [count=N]".
bool parse_diagnostic_fault(const std::vector<std::string_view>& w, Fault* f, std::string* why)
{
    f->kind = FaultKind::Diagnostic;
    if (!parse_sense(w[0].substr(w[0].find('=') + 1), f, why))
        return false;
    // Flags are needed because test 0 is a valid number and also the field's default.
    bool have_test = false, have_count = false;
    for (size_t i = 1; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        const std::string_view key = w[i].substr(0, eq);
        uint64_t v = 0;
        if (eq != std::string_view::npos && key == "test" && !have_test) {
            if (!number(w[i].substr(eq + 1), 255, &v)) {
                *why = "test needs a test number 0-255";
                return false;
            }
            f->test = static_cast<uint8_t>(v);
            have_test = true;
        } else if (eq != std::string_view::npos && key == "count" && !have_count) {
            // A count left out stays 0 and means every time, so an explicit 0 is refused to keep
            // the two apart.
            if (!number(w[i].substr(eq + 1), UINT32_MAX, &v) || v == 0) {
                *why = "count needs a number from 1";
                return false;
            }
            f->count = static_cast<uint32_t>(v);
            have_count = true;
        } else {
            *why = "unexpected \"" + std::string(w[i]) + "\" after diagnostic";
            return false;
        }
    }
    if (!have_test) {
        *why = "diagnostic needs test=N";
        return false;
    }
    return true;
}

// The first word sets the kind and, through `needs`, the one option that kind cannot do without;
// the loop then checks the other words against the kind. The line must hold at least one word,
// since w[0] is read untested; parse_fault_script sees to that by skipping blank parts.
bool parse_fault(std::string_view line, Fault* f, std::string* why)
{
    auto w = words(line);
    const std::string_view kind = w[0];
    const char* needs = nullptr;
    if (kind == "usb-stall" || kind == "unplug")
        return parse_usb_fault(w, f, why);
    if (kind.starts_with("diagnostic="))
        return parse_diagnostic_fault(w, f, why);
    if (kind == "media-out") {
        f->kind = FaultKind::MediaOut;
    } else if (kind == "busy") {
        f->kind = FaultKind::Busy;
        needs = "count";
    } else if (kind == "io-error") {
        f->kind = FaultKind::IoError;
        needs = "line";
    } else if (kind == "offline") {
        f->kind = FaultKind::Offline;
    } else if (kind == "no-answer" || kind == "refuse") {
        f->kind = kind == "refuse" ? FaultKind::Refuse : FaultKind::NoAnswer;
        needs = "command";
    } else if (kind.starts_with("sense=") || kind.starts_with("ready-sense=")) {
        const bool ready = kind.starts_with("ready-");
        f->kind = ready ? FaultKind::ReadySense : FaultKind::Sense;
        // A ready-sense must say how often it answers, while for a plain sense the count is
        // optional and checked after the loop.
        needs = ready ? "count" : nullptr;
        if (!parse_sense(kind.substr(kind.find('=') + 1), f, why))
            return false;
    } else {
        *why = "unknown fault \"" + std::string(kind) + "\"";
        return false;
    }
    bool have_needed = false, have_page = false, have_block = false, have_command = false;
    for (size_t i = 1; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        const std::string_view key = w[i].substr(0, eq);
        uint64_t v = 0;
        if (eq != std::string_view::npos && key == "page" && !have_page) {
            // Page 0 stands for every page in Fault, so page=0 is refused instead of silently
            // widening the fault.
            if (!number(w[i].substr(eq + 1), UINT32_MAX, &v) || v == 0) {
                *why = "page needs a page number from 1";
                return false;
            }
            f->page = static_cast<uint32_t>(v);
            have_page = true;
        } else if (eq != std::string_view::npos && key == "block" && !have_block) {
            if (!number(w[i].substr(eq + 1), UINT32_MAX, &v) || v == 0) {
                *why = "block needs a block number from 1";
                return false;
            }
            f->block = static_cast<uint32_t>(v);
            have_block = true;
            // For io-error a block takes the place of the line, so the check after the loop no
            // longer asks for one.
            have_needed |= f->kind == FaultKind::IoError;
        } else if (eq != std::string_view::npos && key == "command" && !have_command &&
                   (f->kind == FaultKind::MediaOut || f->kind == FaultKind::Offline ||
                    f->kind == FaultKind::IoError || f->kind == FaultKind::Sense || f->kind == FaultKind::Busy)) {
            if (!number(w[i].substr(eq + 1), 255, &v)) {
                *why = "command needs an opcode 0x00-0xFF";
                return false;
            }
            f->command = static_cast<uint8_t>(v);
            f->on_command = true;
            have_command = true;
            // An I/O error on a command needs no line.
            have_needed |= f->kind == FaultKind::IoError;
        } else if (eq != std::string_view::npos && key == "count" && f->kind == FaultKind::Sense && f->count == 0) {
            // As zero is refused, a count of 0 in the condition above can stand for "not given
            // yet".
            if (!number(w[i].substr(eq + 1), UINT32_MAX, &v) || v == 0) {
                *why = "count needs a number from 1";
                return false;
            }
            f->count = static_cast<uint32_t>(v);
        } else if (eq != std::string_view::npos && needs && key == needs && !have_needed) {
            // An opcode may be 0 and ends at 255; a count or a line starts at 1 and may fill 32
            // bits.
            const bool opcode = f->kind == FaultKind::NoAnswer || f->kind == FaultKind::Refuse;
            if (!number(w[i].substr(eq + 1), opcode ? 255 : UINT32_MAX, &v) || (!opcode && v == 0)) {
                *why = std::string(needs) + (opcode ? " needs an opcode 0x00-0xFF" : " needs a number from 1");
                return false;
            }
            (f->kind == FaultKind::Busy || f->kind == FaultKind::ReadySense ? f->count : f->line) =
                static_cast<uint32_t>(v);
            // SimCard::execute compares command for these two kinds without looking at on_command,
            // which stays false for them.
            if (opcode)
                f->command = static_cast<uint8_t>(v);
            have_needed = true;
        } else {
            *why = "unexpected \"" + std::string(w[i]) + "\" after " + std::string(kind);
            return false;
        }
    }
    if (needs && !have_needed) {
        *why = std::string(kind) + " needs " + needs + "=N";
        return false;
    }
    // Tested only after the loop, so that count may stand before command in the script.
    if (f->kind == FaultKind::Sense && f->count != 0 && !f->on_command) {
        *why = "count needs command=0xNN after " + std::string(kind);
        return false;
    }
    return true;
}

}  // namespace

bool parse_fault_script(std::string_view text, std::vector<Fault>* faults, std::string* error)
{
    std::vector<Fault> out;
    size_t number_of_line = 0;
    while (!text.empty()) {
        ++number_of_line;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without a newline the rest of the text is the last line, and removing all of it ends the
        // loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // A comment line goes whole before the split at ';', so a ';' inside it starts no fault.
        if (trim(line).starts_with('#'))
            continue;
        while (!line.empty()) {
            auto semi = line.find(';');
            std::string_view part = trim(line.substr(0, semi));
            line.remove_prefix(semi == std::string_view::npos ? line.size() : semi + 1);
            // Only this part is skipped: in "busy count=2; # note; offline" the offline fault
            // still counts.
            if (part.empty() || part[0] == '#')
                continue;
            Fault f{};
            std::string why;
            if (!parse_fault(part, &f, &why)) {
                if (error)
                    *error = "fault script line " + std::to_string(number_of_line) + ": " + why;
                return false;
            }
            out.push_back(f);
        }
    }
    *faults = std::move(out);
    return true;
}

}  // namespace vq::devsim
