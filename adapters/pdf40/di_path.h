// Names as the PDF library takes them: the platform's file name turned into a path with a
// leading "/" and forward slashes, and back.
#pragma once

#include <cstddef>
#include <string>

namespace vq::pdf40 {

// A new zero-ended path of at most length + 2 bytes (free with ReleaseDIPath), or null for a
// missing or empty name or when memory runs out. A leading "\" is consumed, then "/" is
// written, then every character follows with ":" dropped and "\" turned into "/".
char* ToDIPath(const char* name, size_t length);
void ReleaseDIPath(char* path);

// The file a path names: its leading "/" taken off again (so "//jobs/a.pdf" is
// "/jobs/a.pdf" and "/a.pdf" the relative "a.pdf"); a path without one as it stands.
std::string FromDIPath(const std::string& path);

}  // namespace vq::pdf40
