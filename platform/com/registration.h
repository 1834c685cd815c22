// A class's registration: rows written under HKEY_CLASSES_ROOT when a program registers
// itself ("RegServer") and taken away again when it unregisters ("UnregServer").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace vq::platform {

struct RegistrationRow {
    std::string key;         // below HKEY_CLASSES_ROOT
    std::string value_name;  // "" is the key's default value
    std::string data;        // "%MODULE%" stands for the program's path
    uint32_t type;           // REG_SZ, REG_EXPAND_SZ, REG_DWORD (data as a decimal or 0x number),
                             // or REG_NONE for the key alone
    bool remove;             // taken away on unregistration (else kept, as "CLSID" itself is)
};

class RegistrationScript {
public:
    explicit RegistrationScript(std::vector<RegistrationRow> rows) : rows_(std::move(rows)) {}

    // Writes every row in one registry transaction: all of them or, on a failure, none.
    // E_INVALIDARG for a row that cannot be written as given (a number that is none).
    HRESULT register_rows(const std::filesystem::path& program) const;
    // In one transaction, last row first: the value of each row marked for removal, then its
    // key when nothing is left in it. What others keep beside or below stays.
    HRESULT unregister_rows() const;

    const std::vector<RegistrationRow>& rows() const { return rows_; }

private:
    std::vector<RegistrationRow> rows_;
};

}  // namespace vq::platform
