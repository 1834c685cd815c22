// The stitcher's string table (ids 10000-10071) and its error codes: the stitcher's own
// (StitchErrorCode) beside the image library's, each with the text its failures carry.
#pragma once

#include <cstdint>
#include <string>

namespace vq::quiltmaker {

enum StitchErrorCode : int32_t {
    STITCH_OK = 0,
    STITCH_BAD_IMAGE = 7201,
    STITCH_NO_IMAGE = 7202,
    STITCH_INVALID_DIMENSIONS = 7203,
    STITCH_NO_MEMORY = 7204,
    STITCH_BAD_WRITE = 7205,
    STITCH_BAD_READ = 7206,
    STITCH_BAD_FILE = 7207,
    STITCH_NON_EXISTENT_FILE = 7208,
    STITCH_MESSAGE_EMPTY = 7209,
    STITCH_JOB_IN_PROGRESS = 7210,
    STITCH_NO_THREAD = 7211,
    STITCH_NO_RESULT = 7301,
    STITCH_NO_SOURCE = 7302,
    STITCH_INVALID_LINES_PER_STRIP = 7303,
    STITCH_BAD_COMPONENT_BASE = 7350,  // + the component's number, 0 to 20
    STITCH_BAD_COMPONENT = 7380,
    STITCH_USER_CANCELED = 7130,
};

// Message ids of the command interpretation and the COM object.
inline constexpr unsigned IDS_BAD_COMPONENT_N = 10043;
inline constexpr unsigned IDS_NO_OPERATION = 10045;
inline constexpr unsigned IDS_OPERATION_NOT_SUPPORTED = 10046;
inline constexpr unsigned IDS_COMPONENT_NO_PATH = 10047;
inline constexpr unsigned IDS_CANNOT_OPEN = 10048;
inline constexpr unsigned IDS_BAD_POLARITY = 10049;
inline constexpr unsigned IDS_ONE_OFFSET = 10050;
inline constexpr unsigned IDS_BAD_OFFSETS = 10051;
inline constexpr unsigned IDS_BAD_COMPONENT_ROTATION = 10052;
inline constexpr unsigned IDS_BAD_ROP = 10053;
inline constexpr unsigned IDS_COMPONENT_NOT_FOUND = 10054;
inline constexpr unsigned IDS_NO_OUTPUT_PATH = 10055;
inline constexpr unsigned IDS_HEIGHT_WITHOUT_WIDTH = 10056;
inline constexpr unsigned IDS_BAD_WIDTH = 10057;
inline constexpr unsigned IDS_WIDTH_WITHOUT_HEIGHT = 10058;
inline constexpr unsigned IDS_BAD_HEIGHT = 10059;
inline constexpr unsigned IDS_NEGATIVE_SIZE = 10060;
inline constexpr unsigned IDS_BAD_COMPRESSION = 10061;
inline constexpr unsigned IDS_BAD_OUTPUT_ROTATION = 10062;
inline constexpr unsigned IDS_NOT_ENOUGH_INFORMATION = 10064;
inline constexpr unsigned IDS_MERGE_FAILED = 10065;
inline constexpr unsigned IDS_COM_ERROR = 10066;
inline constexpr unsigned IDS_XML_PARSE_ERROR = 10067;
inline constexpr unsigned IDS_RESOLUTIONS_DIFFER = 10069;

// The table's text of an id; "" for an id it does not hold.
const char* StitchString(unsigned id);
// The text of an error code as failures store it ("Bad component 2", "Error 42").
std::string StitchErrorText(int32_t code);

}  // namespace vq::quiltmaker
