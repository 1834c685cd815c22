/*
 * Holds the output control's fixed texts and finds one by its numeric id. Callers pass an id
 * constant to output_string, which walks the constant table and hands back the text stored beside
 * it. Some texts are finished words, some are pieces of file names, and some are templates that
 * the caller must still fill in. Nothing here changes at run time, so lookups need no lock and no
 * set-up call.
 */
#include "shell/output/output_strings.h"

namespace vq::shell {

namespace {

// One row of the table. The text points at a string literal, so a row owns nothing and the pointer
// stays good for the whole run.
struct StringEntry {
    unsigned id;
    const char* text;
};

// Rows are matched by id, so their order is free, and two ids may share one text, as the several
// "Imaging" rows do. Placeholders come in two styles that must not be mixed. "%1!d! %2   %3 Mb"
// takes numbered inserts: 3, "items" and "12" give "3 items   12 Mb". "Error 0x%lX: " is a printf
// format for an unsigned long. An ampersand marks the access key, by the Windows convention for
// captions. The suffix rows become part of file names on disk, so changing them changes the names
// of newly turned pages.
constexpr StringEntry kStrings[] = {
    {IDS_STATUS_PAGE_NOT_FOUND, "Page not found"},
    {IDS_QUEUE_ACTIVE, "&Active"},
    {IDS_QUEUE_HELD, "&Held"},
    {IDS_QUEUE_COMPLETED, "&Completed"},
    {IDS_QUEUE_SAVE, "&Save"},
    {IDS_QUEUE_IMAGING, "Imaging"},
    {IDS_STATUS_RECEIVING, "Receiving"},
    {IDS_STATUS_RECEIVED_INCOMPLETE, "Received incomplete"},
    {IDS_STATUS_RECEIVED, "Received"},
    {IDS_STATUS_HELD_QUEUE, "Held Queue"},
    {IDS_STATUS_ACTIVE_QUEUE, "Active Queue"},
    {IDS_STATUS_IMAGING, "Imaging"},
    {IDS_STATUS_COMPLETED_QUEUE, "Completed Queue"},
    {IDS_STATUS_SAVE_QUEUE, "Save Queue"},
    {IDS_STATUS_COMPLETED_NOT_IMAGED, "Completed Not Imaged"},
    {IDS_STATUS_DELETED, "Deleted"},
    {IDS_STATUS_ERROR, "Error"},
    {IDS_STATUS_READ_ERROR, "Error reading file"},
    {IDS_STATUS_FILE_BUSY, "File busy or file not found"},
    {IDS_STATUS_HEADER_ERROR, "Header error"},
    {IDS_STATUS_UNKNOWN, "Status unknown"},
    {IDS_CREATOR_UNKNOWN, "Unknown"},
    {IDS_SUFFIX_WRONG_READING, "_WR"},
    {IDS_SUFFIX_R90, "_R90"},
    {IDS_SUFFIX_R180, "_R180"},
    {IDS_SUFFIX_R270, "_R270"},
    {IDS_INVALID_FILE_FORMAT, "Invalid file format"},
    {IDS_ROTATION_ERROR, "Rotation error %1!u!"},
    {IDS_IMG_SUCCESS, "Success"},
    {IDS_IMG_INVALID_ROTATION, "Invalid rotation angle"},
    {IDS_IMG_INVALID_TYPE, "Invalid type"},
    {IDS_IMG_INVALID_WIDTH, "Invalid width"},
    {IDS_IMG_INVALID_HEIGHT, "Invalid height"},
    {IDS_IMG_INVALID_SIZE, "Invalid size"},
    {IDS_IMG_INVALID_PLANES, "Invalid plane count"},
    {IDS_IMG_INVALID_PIXELS, "Invalid pixels per sample"},
    {IDS_IMG_INVALID_POINTER, "Invalid pointer"},
    {IDS_IMG_OUT_OF_MEMORY, "Out of memory"},
    {IDS_IMG_MISSING_HEADER, "Missing bitmap header"},
    {IDS_IMG_INVALID_COMPRESSION, "Invalid compression"},
    {IDS_IMG_EXCEPTION, "Exception caught"},
    {IDS_IMG_INVALID_OFFSET, "Invalid offset into bitmap data"},
    {IDS_IMG_INVALID_RASTER_OP, "Invalid Raster Op"},
    {IDS_IMG_FILE_NOT_FOUND, "File not found"},
    {IDS_IMG_FILE_ACCESS, "File access error"},
    {IDS_IMG_CANNOT_CREATE, "Unable to create file"},
    {IDS_IMG_ERROR_CODE, "Error %1!d!"},
    {IDS_IMG_CORRUPTED, "Corrupted file"},
    {IDS_IMG_FORMAT_NOT_ALLOWED, "Format not allowed"},
    {IDS_IMG_NO_BITMAP, "No bitmap found"},
    {IDS_IMG_PAGE_NOT_FOUND, "Page not found"},
    {IDS_IMG_READ_ERROR, "File read error"},
    {IDS_IMG_INVALID_HANDLE, "Invalid handle"},
    {IDS_IMG_UNSUPPORTED_TIFF, "Unsupported Tiff type!"},
    {IDS_IMG_USER_CANCELED, "User canceled job!"},
    {IDS_IMG_JOB_ABORTED, "Job aborted!"},
    {IDS_IMG_NO_VIRTUAL_MEMORY, "Not enough virtual memory!"},
    {IDS_IMG_OPEN_ERROR, "Error opening file"},
    {IDS_IMG_WRITE_ERROR, "File write error"},
    {IDS_STITCHED_SUFFIX, "_Stitched"},
    {IDS_RECIPE_UNSUPPORTED_OPERATION, "Unsupported operation"},
    {IDS_RECIPE_UNSPECIFIED_ERROR, "Unspecified error"},
    {IDS_RECIPE_PAGE_NOT_FOUND, "Page element not found"},
    {IDS_RECIPE_MISSING_FILENAME, "Missing filename"},
    {IDS_STITCH_COM_ERROR, "Error 0x%lX: "},
    {IDS_STITCH_PARSE_ERROR, "XML parser could not parse the string."},
    {IDS_STATE_READY, "Ready"},
    {IDS_STATE_IMAGING, "Imaging"},
    {IDS_STATE_OFF_LINE, "Imager Off Line"},
    {IDS_STATE_DISABLED, "Disabled"},
    {IDS_STATE_ABORTING, "Aborting"},
    {IDS_COUNT_MB, "%1!d! %2   %3 Mb"},
    {IDS_COUNT_KB, "%1!d! %2   %3 Kb"},
    {IDS_COUNT_GB, "%1!d! %2   %3 GB"},
    {IDS_ITEM, "item"},
    {IDS_ITEMS, "items"},
    {IDS_NOTE_IMAGING_QUEUE_ERROR, "Error putting in Imaging Queue"},
    {IDS_INVALID_DELETE_MODE, "Invalid delete mode"},
    {IDS_ADD_TO_QUEUE_ERROR, "Error adding to queue"},
    {IDS_ADD_TO_QUEUE_LOG, "%1\tError\t %2\t%3\r\n"},
    {IDS_DELETE_FAILED_LOG, "Unable to delete %1 (%2): %3\r\n"},
    {IDS_MOVED_TO_ERROR_LOG, "%1: page file kept in %2\r\n"},
    {IDS_LIST_NOT_SAVED_LOG, "Queue list not saved: %1\r\n"},
    {IDS_LIST_NOT_READ_LOG, "Queue list not read: %1\r\n"},
    {IDS_DISCONNECT_FROM_SERVER, "Disconnect From Server"},
    {IDS_CONNECT_TO_SERVER, "Connect To Server"},
    {IDS_PAUSE_RIP, "Pause RIP"},
    {IDS_DISABLE_OUTPUT, "&Disable Output"},
    {IDS_PAUSE_OUTPUT, "&Pause Output"},
    {IDS_DISCONNECTED_FROM_SERVER, "Disconnected from Server"},
    {IDS_PURGE_WARNING, "Continuing will delete all pages in %1 queue"},
    {IDS_JOB_CANCELLED, "JobCancelled"},
    {IDS_ACTIVITY_MANAGER, "Rastrel Activity Manager"},
    {IDS_MONITOR_CAPTION_BUFFERED, "Output Monitor (Buffered Jobs)"},
    {IDS_MONITOR_CAPTION, "Output Monitor"},
    {IDS_WARNING_CAPTION, "Rastrel Warning"},
};

}  // namespace

// The result is a pointer into static storage: callers may keep it but must not free it.
const char* output_string(unsigned id)
{
    // A plain scan from the top: if two rows had the same id, the first would win and the second
    // would never be seen.
    for (const StringEntry& e : kStrings)
        if (e.id == id)
            return e.text;
    // An unknown id gives an empty string and not null, so callers can build a std::string from
    // the result or append it without a test.
    return "";
}

}  // namespace vq::shell
