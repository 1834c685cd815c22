// The shell's registry settings: string, string-list and DWORD values by section below
// the shell's base key "SOFTWARE\Veltrane Quenbry\Shell" of HKEY_LOCAL_MACHINE, window
// rectangles, and the maker's own registry root.
//
// A section is a sub-key path below the base key; none or "" is the base key itself.
// Getters read with KEY_READ and take a value only with its expected type (REG_SZ for
// text, a 4-byte REG_DWORD for numbers, REG_MULTI_SZ for lists), else they give the
// default; setters open the section with full access, creating it when absent. Registry
// errors are not reported as text: getters fall back to their defaults, setters give 0.
//
// The open-to-everyone flag of the setters is accepted and has no effect: the store is
// one file whose own permissions decide who may write, so keys are created normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace vq::shell {

// The key operations' result when the base key is unknown.
inline constexpr uint32_t ERROR_BADKEY = 1010;

// Bits of ShellRegLoadPlacement's and ShellRegSaveRect's results.
inline constexpr int PLACEMENT_LEFT = 8;
inline constexpr int PLACEMENT_TOP = 4;
inline constexpr int PLACEMENT_RIGHT = 2;
inline constexpr int PLACEMENT_BOTTOM = 1;

// The base key's path below HKEY_LOCAL_MACHINE.
const std::string& ShellRegBaseKey();

// base\section with full access, created when absent. 0 or the registry's error.
uint32_t ShellRegOpenKey(const char* section, platform::RegKey* key, uint32_t* disposition = nullptr,
                         bool openToEveryone = false);
// base\section\name for reading.
uint32_t ShellRegOpenSubKey(const char* section, const char* name, platform::RegKey* key);
// base\section\name as ShellRegOpenKey opens base\section.
uint32_t ShellRegCreateSubKey(const char* section, const char* name, platform::RegKey* key,
                              uint32_t* disposition = nullptr, bool openToEveryone = false);

// 1 when a REG_SZ value was read into `text`; otherwise `text` becomes the default
// (empty for none) and the result is 0.
int ShellRegGetString(const char* section, const char* value, std::string& text, const char* defaultText = nullptr);
// The same into a buffer of `size` bytes, always terminated; a value that does not fit
// with its NUL is not read (the default is copied, cut to fit).
int ShellRegGetStringBuf(const char* section, const char* value, char* buffer, size_t size,
                         const char* defaultText = nullptr);
// Writes a REG_SZ of the text and its NUL (none writes the empty text).
int ShellRegSetString(const char* section, const char* value, const char* text, bool openToEveryone = false);

int ShellRegGetDWord(const char* section, const char* value, uint32_t& out, uint32_t defaultValue);
// ShellRegGetDWord with the output's current value as the default.
int ShellRegGetDWordV(const char* section, const char* value, uint32_t& inout);
// ShellRegGetDWord; the flag becomes 1 for any nonzero value.
int ShellRegGetBool(const char* section, const char* value, int& flag, int defaultValue);
int ShellRegSetDWord(const char* section, const char* value, uint32_t data, bool openToEveryone = false);
int ShellRegSetDWordV(const char* section, const char* value, uint32_t data, bool openToEveryone = false);

// Empties the list; 1 when the value exists. A REG_MULTI_SZ value gives its strings up
// to the first empty one.
int ShellRegGetStringList(const char* section, const char* value, std::vector<std::string>& list);
// Each string and its NUL, then one more NUL.
int ShellRegSetStringList(const char* section, const char* value, const std::vector<std::string>& list,
                          bool openToEveryone = false);
// Raw REG_MULTI_SZ data.
int ShellRegSetMultiString(const char* section, const char* value, const char* data, size_t size,
                           bool openToEveryone = false);

// Reads "Left", "Top", "Right", "Bottom" (REG_DWORD) of base\section\name into the
// outputs given; the result has a PLACEMENT_* bit for each value read.
int ShellRegLoadPlacement(const char* section, const char* name, int32_t* left, int32_t* top, int32_t* right,
                          int32_t* bottom);
// Creates base\section\name and writes the values given; the bits of those written.
int ShellRegSaveRect(const char* section, const char* name, const int32_t* left, const int32_t* top,
                     const int32_t* right, const int32_t* bottom, bool openToEveryone = false);

// The maker's registry location, under which other parts of the system open keys (the
// output monitor appends "VAD\1.0\ImageRotation" to the company key).
class CRegistryRoot {
public:
    CRegistryRoot(const char* name, const char* extension);

    const std::string& GetCompanyKey() const { return companyKey; }

    const std::string empty;
    const std::string name;
    const std::string extension;
    const std::string companyKey = "SOFTWARE\\Veltrane\\";
    const std::string hive = "SOFTWARE";
    const std::string company = "Veltrane";
};

}  // namespace vq::shell
