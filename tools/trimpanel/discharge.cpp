/*
 * Runs the SCSI command sequence that discharges a recorder's media and turns its outcome into
 * texts for the operator, and also loads and stores a window rectangle in the registry. One status
 * value is carried through the sequence, so the first failure skips the remaining steps except the
 * release. An empty list of texts means that every command succeeded.
 */
#include "tools/trimpanel/discharge.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <cstdio>

namespace vq::trimpanel {

namespace p = vq::platform;
using devif::RecorderPort;

uint32_t IssueScsiClassIoctl(RecorderPort& recorder, uint32_t code, std::vector<std::string>* shown)
{
    if (!recorder.is_open()) {
        shown->push_back("IssueScsiClassIoctl: SCSI handle not open");
        return 1;
    }
    return recorder.control(code);
}

std::vector<std::string> discharge_media(RecorderPort& recorder)
{
    std::vector<std::string> shown;
    uint32_t e = IssueScsiClassIoctl(recorder, devif::SCSI_TEST_UNIT_READY, &shown);
    if (devif::is_unit_attention(e))
        e = IssueScsiClassIoctl(recorder, devif::SCSI_TEST_UNIT_READY, &shown);
    bool reserved = false;
    if (e == 0) {
        e = IssueScsiClassIoctl(recorder, devif::SCSI_RESERVE, &shown);
        // Kept apart from e, which the discharge overwrites: the release depends on the reserve
        // alone.
        reserved = e == 0;
    }
    if (e == 0)
        e = IssueScsiClassIoctl(recorder, devif::SCSI_DISCHARGE, &shown);
    // A failed discharge leaves no other program locked out of the unit.
    if (reserved) {
        const uint32_t released = IssueScsiClassIoctl(recorder, devif::SCSI_RELEASE, &shown);
        // A release error counts only when nothing failed earlier. If the discharge returns 5 and
        // the release 6, the operator sees 5.
        if (e == 0)
            e = released;
    }
    if (e == p::ERROR_NOT_SUPPORTED) {
        shown.push_back("Failure issuing FT-R discharge command: this recorder family has no discharge command here");
    } else if (e != 0) {
        char text[96];
        // The status is printed in hexadecimal without a prefix, so 21 appears as 15.
        std::snprintf(text, sizeof text, "Failure issuing FT-R discharge command, status: %x", e);
        shown.push_back(text);
    }
    return shown;
}

std::vector<std::string> discharge_media(const std::string& device)
{
    uint32_t error = 0;
    RecorderPort recorder = RecorderPort::open(device, &error);
    if (!recorder.is_open()) {
        char text[96];
        std::snprintf(text, sizeof text, "Trouble opening the SCSI driver, error(%d)", error);
        return {text};
    }
    return discharge_media(recorder);
}

namespace {
constexpr const char* NAMES[4] = {"left", "top", "right", "bottom"};
}

bool read_placement(Rect* rect)
{
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_CURRENT_USER, PLACEMENT_KEY, p::KEY_READ, &key) != p::ERROR_SUCCESS)
        return false;
    int* fields[4] = {&rect->left, &rect->top, &rect->right, &rect->bottom};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
        uint32_t type = 0, value = 0, size = sizeof value;
        // A value that is missing or not a DWORD ends the loop. Fields read before it are already
        // overwritten: if "right" is missing, left and top hold stored values while bottom is
        // untouched. Callers must therefore use the rectangle only when the result is true.
        ok = p::reg_query_value(key, NAMES[i], &type, &value, &size) == p::ERROR_SUCCESS && type == p::REG_DWORD;
        *fields[i] = static_cast<int>(value);
    }
    p::reg_close_key(key);
    return ok;
}

void write_placement(const Rect& rect)
{
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_CURRENT_USER, PLACEMENT_KEY, p::KEY_ALL_ACCESS, &key) != p::ERROR_SUCCESS)
        return;
    const int values[4] = {rect.left, rect.top, rect.right, rect.bottom};
    for (int i = 0; i < 4; ++i)
        p::reg_set_value(key, NAMES[i], p::REG_DWORD, &values[i], sizeof values[i]);
    p::reg_close_key(key);
}

}  // namespace vq::trimpanel
