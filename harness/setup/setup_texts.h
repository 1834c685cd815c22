// The message texts of the device setup dialogs, from the harness's own string table,
// with %1 to %20 replaced by the insertion strings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vq::harness {

// The dialogs' string ids.
enum SetupTextId : uint32_t {
    IDS_ADD_IMAGER_FAILED = 1,
    IDS_ADD_SETUP_FAILED = 2,
    IDS_CONFIRM_DELETE_DEVICE = 7,
    IDS_CONFIRM_DELETE_SETUP = 8,
    IDS_REMOVE_DEVICE_FAILED = 9,
    IDS_REMOVE_SETUP_FAILED = 10,
    IDS_RENAME_SETUP_FAILED = 13,
    IDS_SWITCH_NUMERIC = 14,
    IDS_TAB_DEVICE = 15,
    IDS_RENAME_DEVICE_FAILED = 31,
};

// The string `id` with its insertions (the list ends at the first null, at most 20 are
// used) into `target`; `target` stays as it was when the table has no such string.
void FormatStrings(std::string& target, uint32_t id, std::initializer_list<const char*> inserts);
inline void FormatString1(std::string& target, uint32_t id, const char* insert)
{
    FormatStrings(target, id, {insert});
}

}  // namespace vq::harness
