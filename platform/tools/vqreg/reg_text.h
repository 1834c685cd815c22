// The text form of registry keys that vqreg exports and imports:
//
//   VQREG 1
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Maker\App]
//   "Name"="text"                 REG_SZ: the text, stored with its terminating NUL
//   @="text"                      the key's default (unnamed) value
//   "Count"=dword:0000001a        REG_DWORD of 4 bytes
//   "Blob"=hex:01,02,ff           REG_BINARY
//   "List"=hex(7):41,00,00,00     any other type, or data the forms above cannot carry
//   "Old"=-                       removes a value
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Maker\Old]      removes a key and its tree
//
// Quoted names and texts escape '\' '"' and bytes below 0x20 or 0x7F (\\ \" \n \r \t \xHH);
// a hex list may go on to the next line after a trailing '\'; lines starting with ';' are
// comments. Exported text reads back to the same tree.
#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

struct RegTextValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    bool remove = false;
};

struct RegTextKey {
    std::string path;  // with its root: "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    bool remove = false;
    std::vector<RegTextValue> values;
};

struct RegText {
    std::vector<RegTextKey> keys;
};

// Nothing, with "line N: what" in *error, for text that is not of this form.
std::optional<RegText> parse_reg_text(std::string_view text, std::string* error);
std::string format_reg_text(const RegText& text);

// The root of a full key path ("HKEY_LOCAL_MACHINE\...", "HKLM\...", "HKCU", "HKCR", any case) and
// the rest; false for any other root.
bool split_root(std::string_view full_path, RegKey* root, std::string_view* sub_key);
std::string_view root_name(RegKey root);

// The tree below a key (itself included), keys in enumeration order, each before its sub-keys.
uint32_t export_key(std::string_view full_path, RegText* out);
// Applies the text in one registry transaction: all of it or, on an error, nothing. The error
// names the key or value that failed.
uint32_t import_reg_text(const RegText& text, std::string* error);

}  // namespace vq::platform
