/*
 * Supplies the stitcher's message texts. One table holds the texts by id, a second maps error
 * codes to those ids, so that several codes can share a text. StitchString returns a text as it is
 * stored, with its inserts unfilled. StitchErrorText turns a code into a finished message, filling
 * the inserts where it needs them.
 */
#include "quiltmaker/stitch_strings.h"

#include "platform/format_message.h"

namespace vq::quiltmaker {

namespace {

struct StringRow {
    unsigned id;
    const char* text;
};

// Inserts are written as for FormatMessage: %1!d! prints the first argument as a decimal number,
// %3!X! the third in hexadecimal, and a bare %1 is a string. Changing the order or type of an
// insert means changing the arguments where the message is made. The ids have gaps, at 10063 for
// one, so rows are found by id and not by position.
constexpr StringRow kStrings[] = {
    {10000, "Success"},
    {10001, "Invalid rotation angle"},
    {10002, "Invalid type"},
    {10003, "Invalid width"},
    {10004, "Invalid height"},
    {10005, "Invalid size"},
    {10006, "Invalid plane count"},
    {10007, "Invalid pixels per sample"},
    {10008, "Invalid pointer"},
    {10009, "Out of memory"},
    {10010, "Missing bitmap header"},
    {10011, "Invalid compression"},
    {10012, "Exception caught"},
    {10013, "Invalid offset into bitmap data"},
    {10014, "Invalid Raster Op"},
    {10015, "File not found"},
    {10016, "File access error"},
    {10017, "Unable to create file"},
    {10018, "Error %1!d!"},
    {10019, "Corrupted file"},
    {10020, "Format not allowed"},
    {10021, "No bitmap found"},
    {10022, "Page not found"},
    {10023, "File read error"},
    {10024, "Invalid handle"},
    {10025, "Unsupported Tiff type!"},
    {10026, "User canceled job!"},
    {10027, "Job aborted!"},
    {10028, "Not enough virtual memory!"},
    {10029, "Bad image"},
    {10030, "No image"},
    {10031, "Invalid image dimensions"},
    {10032, "No memory"},
    {10033, "Bad write"},
    {10034, "Bad read"},
    {10035, "Bad file"},
    {10036, "Non existent file"},
    {10037, "Message empty"},
    {10038, "Job in progress"},
    {10039, "No result image defined"},
    {10040, "Unable create work thread"},
    {10041, "Must have at least one source image defined"},
    {10042, "Invalid lines per strip"},
    {10043, "Bad component %1!d!"},
    {10044, "Bad component"},
    {10045, "Command does not contain a valid operation request."},
    {10046, "The requested operation is not supported yet."},
    {10047, "Component doesn't have a path attribute."},
    {10048, "\"%1\" could not be opened for reading: %2."},
    {10049, "Invalid polarity specified for component #%1!d!"},
    {10050, "Only one offset is specified for component #%1."},
    {10051, "Invalid offset(s) for component #%1!d!: x=%2!d!, y=%3!d!."},
    {10052, "Invalid rotation angle specified for component #%1!d!: %2!d!."},
    {10053, "Component #%1!d! specifies an invalid ROP."},
    {10054, "Component #%1!d! could not be found in the specified location."},
    {10055, "No output path speicified."},
    {10056, "Output specifies height, but does not specify width."},
    {10057, "Invalid width specified for the output page."},
    {10058, "Output specifies width, but does not specify height."},
    {10059, "Invalid height specified for the output page."},
    {10060, "Output page contains negative values for width and/or height."},
    {10061, "Invalid compression type specified for output file."},
    {10062, "Invalid rotation angle specified for output file."},
    {10064, "Command does not contain enough information to perform the requested operation."},
    {10065, "Merge operation failed: %1."},
    {10066, "COM Error (0x%1!X!): %2"},
    {10067, "Unable to parse XML at line %1!d!, column %2!d!.  Error 0x%3!X!: %4"},
    {10069, "Resolutions do not match"},
    {10070, "Unable to open file"},
    {10071, "File write error"},
};

struct CodeRow {
    int32_t code;
    unsigned id;
};

// Different codes may lead to one text: 7109 and -1 both give "Out of memory". Each id here must
// have a row in kStrings, or the message comes out empty. Texts with inserts do not belong here,
// because StitchErrorText returns these rows without formatting them.
constexpr CodeRow kCodes[] = {
    {0, 10000},     {7101, 10001},  {7102, 10002},  {7103, 10003},  {7104, 10004},  {7105, 10005},
    {7106, 10006},  {7107, 10007},  {-21, 10007},   {7108, 10008},  {7109, 10009},  {-1, 10009},
    {7110, 10010},  {7111, 10011},  {7112, 10012},  {7113, 10013},  {7114, 10014},  {7115, 10070},
    {7116, 10017},  {-6, 10017},    {7117, 10023},  {-12, 10023},   {7118, 10071},  {7130, 10026},
    {7131, 10027},  {7132, 10025},  {7133, 10028},  {7201, 10029},  {7202, 10030},  {7203, 10031},
    {7204, 10032},  {7205, 10033},  {7206, 10034},  {7207, 10035},  {7208, 10036},  {7209, 10037},
    {7210, 10038},  {7211, 10040},  {7301, 10039},  {7302, 10041},  {7303, 10042},  {7380, 10044},
    {-2, 10015},    {-3, 10019},    {-7, 10020},    {-8, 10021},    {-9, 10016},    {-11, 10022},
    {-13, 10024},
};

}  // namespace

// The pointer leads to a string literal, so it stays valid and is not to be freed. An unknown id
// gives an empty text and not null, so callers can pass the result on without a check.
const char* StitchString(unsigned id)
{
    for (const StringRow& row : kStrings)
        if (row.id == id)
            return row.text;
    return "";
}

// The order is from special to general: first the numbered component codes, then the table, then a
// text that just quotes the code.
std::string StitchErrorText(int32_t code)
{
    // The component's number is the distance from the base, so base + 2 reads "Bad component 2".
    // Both ends belong to the range, and a code inside it would not reach the table.
    if (code >= STITCH_BAD_COMPONENT_BASE && code <= STITCH_BAD_COMPONENT_BASE + 20)
        return platform::format_message(StitchString(IDS_BAD_COMPONENT_N), {int64_t{code - STITCH_BAD_COMPONENT_BASE}});
    for (const CodeRow& row : kCodes)
        if (row.code == code)
            return StitchString(row.id);
    // A code without a row still gives a message: 7999 reads "Error 7999".
    return platform::format_message(StitchString(10018), {int64_t{code}});
}

}  // namespace vq::quiltmaker
