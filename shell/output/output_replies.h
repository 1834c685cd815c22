// The text replies of the network commands "queuegetjobdetails" and "queuegetpageids":
// PostScript-syntax text in the caller's buffer, whose length word holds the capacity on
// entry and the length written on return.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace vq::shell
