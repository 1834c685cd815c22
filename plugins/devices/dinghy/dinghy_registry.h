// What dinghy keeps for the drum tools under HKEY_CURRENT_USER: the job map (a recorder
// job's name by its id) and the cassette id beside cdbport's imposition values.
#pragma once

#include <cstdint>
#include <string_view>

namespace vq::dinghy {

inline constexpr const char* JOB_MAP_KEY = "Software\\Dorvane\\dinghy\\Job Map";
inline constexpr const char* SETTINGS_KEY = "Software\\Dorvane\\dinghy\\1.0";
inline constexpr const char* MEDIA_EJECT = "Media Eject";
inline constexpr size_t JOB_NAME_MAX = 64;

// Names recorder job `job` (failures logged at `level`, never fatal).
void RecordJobName(uint32_t job, std::string_view name, uint32_t level);
void StoreCassetteId(uint32_t id);
// Whether imposed pages wait on the media: a stored FSOffset or FSMaxOffset not 0.
bool ImposedMediaStored();

}  // namespace vq::dinghy
