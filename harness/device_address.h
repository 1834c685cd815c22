// Device address and option strings. A device's address is one text of segments
// separated by ':' (';' also separates when reading): the first segment names the
// interface port (a or b, A when absent) and the multiplexer (d for direct, or an input
// number; d when absent), the others are options for the plug-in, each an option name
// and a value ("b3:s1": port b, multiplexer input 3, option s with value 1).
//
// A segment reads as `opt`, the longest run of letters and digits 0 to 7 at its start,
// and `val`, the rest up to the next separator; a run of separators ends a segment, and
// the empty text is one empty segment. An option is known by the first character of its
// opt. Every segment is kept whole, however long, when a text is rebuilt.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vq::harness {

// The pattern the segments follow, as the pattern matcher reads it.
inline constexpr const char* OPTION_PATTERN = "({opt:[a-zA-Z0-7]@}{val:[~:;\\s]@}[:;]@)+\\s";
// The pattern of the port and multiplexer at the start of an address.
inline constexpr const char* ADDRESS_PATTERN = "({port:[aAbB]@1}({mux:[dD]})|({mux:[0-9]+}))+[:\\s]";

struct AddressSegment {
    std::string opt;
    std::string val;
    friend bool operator==(const AddressSegment&, const AddressSegment&) = default;
};

// The segments of an address text (up to its first NUL), in order; never empty.
std::vector<AddressSegment> address_segments(const std::string& address);

// Rebuilds the text segment by segment. With a null key the first segment is replaced
// by `value`; with a key, every segment whose opt begins with the key's first character
// becomes key + value, or is dropped for a null value; an option not found is appended.
void insertOption(std::string& address, const char* key, const char* value);
// insertOption with a null value.
void removeOption(std::string& address, const char* key);
// Puts port + mux (defaults "a" and "d" for null or empty), in lower case, in place of
// the first segment.
void insertAddress(std::string& address, const char* port, const char* mux);
// The port and multiplexer at the start of the text, in upper case; "A" and "D" when
// the text does not start with an address.
void fetchAddress(const std::string& address, std::string& port, std::string& mux);

}  // namespace vq::harness
