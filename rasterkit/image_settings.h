// The image library's switches in the registry: which code decodes and writes TIFF files
// (the library's own classes or the closed image library), the rotation engine, whether
// bitmaps may use virtual memory, and the TIFF strip size. Nothing is cached: every use
// reads the value anew, so a change takes effect at the next operation.
#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vq::rasterkit {

// Under HKEY_LOCAL_MACHINE: base key + subkey.
inline constexpr char kDefaultBaseKey[] = "SOFTWARE\\Veltrane\\";
inline constexpr char kImageSettingsSubKey[] = "VAD\\1.0\\ImageRotation";

// REG_DWORD values below the image settings key.
inline constexpr char kUseVeltrane[] = "UseVeltrane";          // own classes write TIFF
inline constexpr char kUseVeltraneDCMP[] = "UseVeltraneDCMP";  // own classes decode TIFF
inline constexpr char kUseVeltraneROT[] = "UseVeltraneROT";    // block rotation engine
inline constexpr char kAllowVirtualMemory[] = "AllowVirtualMemory";
inline constexpr char kTIFFStripSizeKB[] = "TIFFStripSizeKB";

// The built-in defaults, used when a value is absent or not a REG_DWORD.
inline constexpr uint32_t kUseVeltraneDefault = 0;
inline constexpr uint32_t kUseVeltraneDCMPDefault = 0;
inline constexpr uint32_t kUseVeltraneROTDefault = 1;
inline constexpr uint32_t kAllowVirtualMemoryDefault = 1;
inline constexpr uint32_t kTIFFStripSizeKBDefault = 0;

// Reads DWORD values below a base key of HKEY_LOCAL_MACHINE.
class ImageSettingsReader {
public:
    // An empty base key means kDefaultBaseKey.
    explicit ImageSettingsReader(std::string_view base_key = {});

    // Base key and subkey, joined by one backslash.
    std::string KeyPath(std::string_view sub_key) const;
    // Opens base + subkey for reading; the registry's error code.
    uint32_t Open(std::string_view sub_key, vq::platform::RegKey* key) const;
    // 0 and the value when the key opens and the value is a REG_DWORD; otherwise 1 and
    // the default.
    int RegReadDword(std::string_view sub_key, const char* value_name, uint32_t* out, uint32_t default_value) const;

private:
    std::string base_;
};

// One switch of the image settings key, with the given default.
uint32_t image_setting(const char* value_name, uint32_t default_value);

}  // namespace vq::rasterkit
