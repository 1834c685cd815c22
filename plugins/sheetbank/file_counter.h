// The page store's file counter: one process-wide 24-bit number in the registry store
// (HKEY_LOCAL_MACHINE "SOFTWARE\qzx\Plumora", value "FileNumber"). Every number is taken
// with one read-increment-write inside a registry transaction, so page stores in several
// processes never hand out the same number.
#pragma once

#include <cstdint>
#include <string>

namespace vq::sheetbank {

inline constexpr const char* FILE_COUNTER_KEY = "SOFTWARE\\qzx\\Plumora";
inline constexpr const char* FILE_COUNTER_VALUE = "FileNumber";
inline constexpr uint32_t FILE_COUNTER_MASK = 0xFFFFFF;

// Opens (or creates) the key. False with the warning to log when the store cannot keep
// the counter; the counter then runs in this process only, from 1.
bool OpenFileCounter(std::string* warning);
// The number for the next page file; the stored value moves on by one (after 16,777,215
// comes 0).
uint32_t NextFileNumber();
void CloseFileCounter();

}  // namespace vq::sheetbank
