// What a remote job's property map says and how the shell reads it: the property names,
// their conversions, the option bits and the texts the intake traces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/remote/property_map_client.h"

namespace vq::shell {

inline constexpr char kPropJobName[] = "JobName";
inline constexpr char kPropFileName[] = "FileName";
inline constexpr char kPropOptions[] = "Options";
inline constexpr char kPropPageAttributes[] = "PageAttributes";
inline constexpr char kPropPSet[] = "PSet";
inline constexpr char kPropImagerName[] = "ImagerName";
inline constexpr char kPropCopyCount[] = "CopyCount";
inline constexpr char kPropErrorPolicy[] = "ErrorPolicy";

// Option bits of a job.
inline constexpr uint32_t kOptWrongReading = 0x01;
inline constexpr uint32_t kOptRotate90 = 0x02;
inline constexpr uint32_t kOptRotate180 = 0x04;
inline constexpr uint32_t kOptRotate270 = 0x08;
inline constexpr uint32_t kOptCopyLocal = 0x10;
inline constexpr uint32_t kOptJobRotation = 0x20;  // else the device's setup decides
inline constexpr uint32_t kOptRotateToFit = 0x40;
inline constexpr uint32_t kOptOverrideCopies = 0x80;
inline constexpr uint32_t kOptHold = 0x40000000;

// A property as text: a BSTR as it stands, anything else converted (a missing name reads
// as empty). A failing conversion is raised as platform::ComError.
std::string ReadStringProperty(CPropertyMapClient& map, const char* name);
// A property as a 32-bit integer, converted when it is another type.
int32_t ReadLongProperty(CPropertyMapClient& map, const char* name);
// Only a property that is a 32-bit integer as it stands; nothing otherwise.
std::optional<int32_t> ReadExactLongProperty(CPropertyMapClient& map, const char* name);

// A setup name stays; a positive decimal number followed only by blanks becomes the
// setup name of that number; anything else stays as it is.
std::string NormalisePSet(const std::string& pset);

// The trace texts of an option word and of a page's place in its job.
std::string OptionText(uint32_t options);
std::string AttributeText(int32_t attributes);

}  // namespace vq::shell
