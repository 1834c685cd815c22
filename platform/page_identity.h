// A stored page's identity: drawn once by the page store as it opens the page's file and
// written into that file's header, where no reader of page files looks, so that the page is
// known by it whatever id, name, folder or queue it later takes. 16 lower-case hex digits.
//
// Where it stands: four bytes "PgId" and the digits, 20 bytes in all,
// - in a TIFF page file (its first image at offset 0), in the room the first image file
//   directory reserves for 30 entries and never fills, ending where that room ends (376);
// - in a fax-header page file, in the padding that follows the header text, ending at the
//   header's 4096th byte.
#pragma once

#include <cstddef>
#include <string>

namespace vq::platform {

inline constexpr size_t PAGE_IDENTITY_DIGITS = 16;
inline constexpr size_t PAGE_IDENTITY_BYTES = 4 + PAGE_IDENTITY_DIGITS;
inline constexpr size_t TIFF_PAGE_IDENTITY_AT = 376 - PAGE_IDENTITY_BYTES;
inline constexpr size_t FAX_PAGE_IDENTITY_AT = 4096 - PAGE_IDENTITY_BYTES;

// A new identity, from the system's random source.
std::string draw_page_identity();
// Its 20 bytes as they stand in a header.
std::string page_identity_field(const std::string& identity);
// The identity the page file at `path` carries; empty when it carries none or cannot be read.
std::string read_page_identity(const std::string& path);
// Puts `identity` in place of the one the page file at `path` carries, synced; false when it
// carries none or cannot be written.
bool write_page_identity(const std::string& path, const std::string& identity);

}  // namespace vq::platform
