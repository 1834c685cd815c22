// Page ids: taken from a page file's name, or drawn from the shell's registry counter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vq::shell {

// The registry section of the counter and its two values.
inline constexpr const char* FILE_ID_SECTION = "FileId";

// The id a file name carries: the name without folder and extension when it is all a
// nonzero hexadecimal number; else a "~" suffix of up to 8 hex digits ending the name (not
// at its start); else the next id of the counter.
uint32_t IdFromFileName(std::string_view fileName);
// The id the name carries by those two rules; 0 when it carries none.
uint32_t IdInFileName(std::string_view fileName);

// The file name carrying `newId` where `fileName` carries `oldId` (its "~" suffix, or its
// bare hexadecimal name); the name as it is where it carries no id.
std::string NameForId(std::string_view fileName, uint32_t oldId, uint32_t newId);

// The next id of the counter: "Id" (reset to 0 when missing or 256 or more) in the top 8
// bits, "Number" (incremented; 1 after 0xFFFFFF or 0) in the low 24. Read, incremented and
// written back in one registry transaction, so that no two threads or processes draw the
// same id.
uint32_t NextFileId();

// The position of the last "~" of the name (when not at its start) when it is followed by
// up to 8 hex digits whose value is `id`; -1 otherwise.
int FindIdSuffix(std::string_view name, uint32_t id);

}  // namespace vq::shell
