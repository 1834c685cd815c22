// The version note every program and shared library of the system carries: the ELF section
// ".note.vq.version", a note of owner "Veltrane" and type 1 whose description holds two
// 32-bit little-endian words, the most significant part of the version, then the least.
#pragma once

#include <cstdint>

namespace vq::platform {

inline constexpr const char* VERSION_NOTE_SECTION = ".note.vq.version";
inline constexpr const char* VERSION_NOTE_NAME = "Veltrane";
inline constexpr unsigned VERSION_NOTE_TYPE = 1;

struct FileVersion {
    uint32_t most = 0;   // a·65536 + b of a.b.c.d
    uint32_t least = 0;  // c·65536 + d
};

// The version in the note of the file at `path`; false when the file cannot be read, is not
// an ELF file or carries no such note. Never reads outside the file.
bool read_version_note(const char* path, FileVersion* version);

}  // namespace vq::platform
