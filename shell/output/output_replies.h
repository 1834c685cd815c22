// The text replies of the network commands "queuegetjobdetails" and "queuegetpageids":
// PostScript-syntax text in the caller's buffer, whose length word holds the capacity on
// entry and the length written on return. Beside them the page header text of the page
// info request and the band map a sender writes beside a page it is still sending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/base/one_line.h"
#include "shell/output/page.h"

namespace vq::shell {

// "/error (<operation>; ErrInfo: <info>; )", cut to the capacity; 0.
int WriteErrorReply(char* reply, uint32_t& length, const char* operation, const char* info);

// The "jobdetails" group of the page; 1, or the error with "invalid page id" (no page)
// or "overflown response buffer", 0.
int WriteJobDetailsReply(char* reply, uint32_t& length, const Page* page);

// The ids of a queue (all of them, in queue order) from the start index: "/ok [ ]" for an
// empty queue, else at most capacity / 10 ids in an array named by the key, or "partial"
// when not all fitted; 1. Errors: "incorrect page count", "overflown response buffer", 0.
int WritePageIdsReply(char* reply, uint32_t& length, const char* key, const std::vector<uint32_t>& queueIds,
                      int startIndex);

// The header text of a page, one "\n/Key value" line per attribute. A page of a remote
// job (one with an activity token) answers its job number as 0.
std::string PageHeaderText(const Page& page, bool remoteJob);

// The text cut to fit `capacity` bytes with its terminator, the rest of the buffer cleared;
// `capacity` becomes the length written (0 and nothing written for a capacity below 1).
void WriteHeaderText(char* buffer, int32_t& capacity, const std::string& text);

// A band map file: one 4-byte entry per band, in band order, a band arrived when its
// entry's first byte is non-zero. Each entry becomes one bit of `bitmap` (bit n mod 8 of
// byte n / 8, set when arrived), the bytes begun set to 0xFF; entries past `capacity`
// bytes and a partial last entry are not read. The bytes filled.
uint32_t FillBandMap(const uint8_t* entries, size_t size, uint8_t* bitmap, uint32_t capacity);

// The map file at `path` read the same way: BLOCK_MAP_PARTIAL with the bytes filled,
// BLOCK_MAP_BUSY when the shell may not read it, BLOCK_MAP_NONE when there is none.
int32_t ReadBandMapFile(const std::string& path, uint8_t* bitmap, uint32_t capacity, uint32_t& filled);

}  // namespace vq::shell
