/*
 * Turns resource ids into the shell's texts from two sources: a replaceable catalogue held in a
 * global, and a table compiled into the program. LoadShellText asks the catalogue first, under the
 * same lock that SetShellResourceLibrary takes to swap it, and falls back on the table through
 * shell_string. Calling shell_string directly bypasses the catalogue. No set-up call has to come
 * first: until a catalogue is installed, the table answers. Formats come back with their inserts
 * unfilled, so substitution is the caller's work.
 */
#include "shell/base/shell_strings.h"

#include <mutex>

namespace vq::shell {

namespace {

// A row does not own its text: the pointer refers to a string literal, which lives as long as the
// program, so rows can be built at compile time and their pointers handed out freely.
struct StringEntry {
    unsigned id;
    const char* text;
};

// Rows are not in id order (182, 183, 2, 3, 32777), so a new one may stand anywhere, but a second
// row with the same id would never be found. An edited format must keep its inserts and their
// style, which differs by row: %1 and %2!d! in most formats, printf's %0.1f, %ld and %s in a few,
// and %X %x for a time. The file filters are label and pattern pairs split by bars, closed by a
// double bar. Some ids are reached by offset: colour-library status -4 is IDS_OCA_STATUS_FIRST +
// 3, or 33024, "Open Error".
constexpr StringEntry kStrings[] = {
    {IDS_BANNER_PRODUCT, "%1  (BuildID: %2!d!)"},
    {IDS_BANNER_STARTED, "%1  %2  Started at %3\r\n"},
    {IDS_DOC_STANDALONE, "Rastrel\nSheetlink\nQJ Document\nQJ Files (*.log)\n.log"},
    {IDS_DOC_RIP, "KRT VAV3\nKRTRIP3\nKRT VAV3 Document\nKRT VAV3 Files (*.log)\n.log"},
    {IDS_BASE_FOLDER, "."},
    {IDS_RASTREL, "Rastrel"},
    {IDS_ABOUT_RIP, "About KRT VAV3"},
    {IDS_BUFFERED_DEVICE_FAILED, "Unable to create buffered device!"},
    {IDS_ABOUT_RASTREL, "About Rastrel"},
    {IDS_NO_SHEETBANK, "Initialization error: There is no sheetbank handler installed."},
    {IDS_RIP_TITLE, "KRT Rip 3"},
    {IDS_CONFIG_LOCAL_ONLY, "WARNING:\n\nChanges to the configuration will be made to the local copy only and will not be saved on the configuration server."},
    {IDS_UNKNOWN_ENGINE, "Unknown engine type"},
    {IDS_INPUT_HANDLER_FAILED, "Configure RipInputHandler failed"},
    {IDS_NO_INPUT_HANDLER, "No RipInputHandler\r\n"},
    {IDS_NO_STATUS_AGENT, "Unable to create status agent for host %1.\r\n"},
    {IDS_ROTATION_KEY_ERROR, "Error in finding rotation key: %1:: System error: %2"},
    {IDS_SYSTEM_ERROR_LINE, "%1: %2\r\n"},
    {IDS_BUFFERED_CONFIG_DEVICE, "Unable to create config for %1\r\n"},
    {IDS_BUFFERED_CONFIG_FAILED, "Create Buffered ConfigDB failed\r\n"},
    {IDS_RIP_MEMORY, "Not enough memory reserved for the Rip\r\n %0.1fMB(I/O) + %0.1fMB(Harness) + %0.1fMB(sheetbank)+ %0.1fMB(Interpreter minimum) > %0.1f(Reserved)\r\n"},
    {IDS_ERROR_SAVING_CONFIG, "Error saving configuration\r\n"},
    {IDS_NET_SERVER_FAILED, "Unable to initialize server for remote operation. "},
    {IDS_MODE_ROP, "ROP"},
    {IDS_MODE_RIP, "RIP"},
    {IDS_PRODUCT_RIP, "KRT-Vav3"},
    {IDS_PRODUCT_ROP, "Rastrel_Image"},
    {IDS_ALREADY_RUNNING, "Already running."},
    {IDS_APP_TITLE, "Tollgrove"},
    {IDS_DISCONNECTED, "Disconnected from Server"},
    {IDS_PAUSED, "Paused"},
    {IDS_PAGE_NOT_OPENED, "Unable to open page"},
    {IDS_NOTE_CANCELLED, "Cancelled"},
    {IDS_UNKNOWN_PAGE, "Unknown"},
    {IDS_NOTE_JOB_ABORTED, "Job aborted"},
    {IDS_NOTE_JOB_CANCELLED, "Job cancelled"},
    {IDS_START_JOB_ALARM, "Unable to start job %1: %2"},
    {IDS_INVALID_DEVICE, "Invalid/unknown device specified."},
    {IDS_PRINT_FILE_FILTER, "PostScript files (*.ps,*.pdf,*.eps)|*.ps;*.pdf;*.eps|PS files (*.ps)|*.ps|PDF files (*.pdf)|*.pdf|EPS files (*.eps)|*.eps|Tiff files (*.tif)|*.tif|PS Fonts (*.pfb)|*.pfb|All files (*.*)|*.*||"},
    {IDS_FONT_FILE_FILTER, "PS Fonts (*.pfb)|*.pfb|All files (*.*)|*.*||"},
    {IDS_IMAGE_FILE_FILTER, "TIFF files (*.tif)|*.tif|Valdrin2 files (*.fax)|*.fax|All files (*.*)|*.*||"},
    {IDS_ADD_TO_ACTIVE_FAILED, "Unable to add %1 to Active Queue"},
    {IDS_IMAGE_FILE_EXTENSION, "tif"},
    {IDS_DEVICE_MENU, "&Device"},
    {IDS_SELECT_DEVICE_MENU, "&Select Device"},
    {IDS_DEVICE_OPTION_FAILED, "Device %1 option %2 failed: %3\r\n"},
    {IDS_COLOR_BLACK, "Black"},
    {IDS_COLOR_BLACK + 1, "Cyan"},
    {IDS_COLOR_BLACK + 2, "Magenta"},
    {IDS_COLOR_BLACK + 3, "Yellow"},
    {IDS_JOB_DONE, "Job done"},
    {IDS_OUTPUT_DISABLED_LOG, "Output disabled."},
    {IDS_OUTPUT_ENABLED_LOG, "Output enabled."},
    {IDS_OUTPUT_WAITS_LOG, "Output disabled: waiting for the operator"},
    {IDS_NOTE_OUTPUT_DISABLED, "Output disabled: %1"},
    {IDS_NOTE_SHELL_CLOSED, "Shell closed"},
    {IDS_NOTE_ABORTED, "Aborted by the operator; waits to be imaged again"},
    {IDS_START_JOB_FAILED_LOG, "Unable to start job for %1: %2\r\n"},
    {IDS_STATUS_READY_PANE, "Ready"},
    {IDS_STATUS_IMAGING, "Imaging"},
    {IDS_STATUS_OFF_LINE, "Imager Off Line"},
    {IDS_STATUS_DISABLED, "Disabled"},
    {IDS_STATUS_ABORTING, "Aborting"},
    {IDS_OPEN_FILE_TITLE, "Open"},
    {IDS_SAVE_FILE_TITLE, "Save As"},
    {IDS_SAVE_FAILED, "Unable to save the log to %1: %2"},
    {IDS_REGISTRY_BASE, "SOFTWARE\\Veltrane Quenbry\\Shell"},
    {IDS_CONFIG_DB_NAME, "Plugin"},
    {IDS_PLUGIN_FOLDER, "Plugin\\Device"},
    {IDS_EVENT_SOURCE, "KRT VAV3"},
    {IDS_DEVICE_CONFIG_INVALID, "Device Configuration Invalid or Does Not Exist\n"},
    {IDS_NO_PLUGINS, "Initialization error: There are no output device plugins installed !"},
    {IDS_HARNESS_CREATE_FAILED, "Harness create Failed !"},
    {IDS_SAVE_REGISTRY_FAILED, "%1\\%2: Save confiuration registry failed!"},
    {IDS_CONFIG_FILE_HEADER, "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"},
    {IDS_RESTART_REQUIRED, "KRT VAV3 must be restarted for these changes to take effect!"},
    {IDS_CONFIG_GROUP, "Config"},
    {IDS_NO_CONFIG_DB_NAME, "No configuration database name!"},
    {IDS_CONFIG_SERVER_LOAD_FAILED, "Error loading ConfigDB from Configuration Server: %1 [0x%2!x!]\r\n"},
    {IDS_SELECT_CONFIG_SERVER, "Select Configuration server:"},
    {IDS_CURRENT_CONFIG_SERVER, "Current Configuration Server: %1"},
    {IDS_NEW_FOLDER, "New Folder"},
    {IDS_CREATE_FOLDER_FAILED, "Unable to create %1: %2"},
    {IDS_SELECT_LOG_FOLDER, "Select Log Folder:"},
    {IDS_NO_CONFIG_SERVER, "Must specify a configuration server."},
    {IDS_CONFIG_SERVER_ERROR, "Configuration Server on %1 error: %2 (0x%3!x!)\r\n"},
    {IDS_DEVICE_NOT_FOUND, "%1 \"%2\": Device not found on configuration server\r\n"},
    {IDS_DEVICE_AMBIGUOUS, "%1 \"%2\": Multiple entries found on configuration server\r\n"},
    {IDS_CONFIG_SERVER_CONNECTED, "Connected to Configuration Server on %1\r\n"},
    {IDS_STATMGR_RESTART, "Warning: Must restart program for new Status Manager host to become effective!"},
    {IDS_RASTREL_RESTART, "Rastrel must be restarted for these changes to take effect!"},
    {IDS_RESERVED_BELOW_IO_MEMORY, "The Reserved Memory size must be greater than I/O Memory size"},
    {IDS_IO_MEMORY_TOO_SMALL, "The I/O Memory size must be large enough to hold at least four I/O buffers"},
    {IDS_CAPTURE_DIRECTORY, ".\\Capture\\"},
    {IDS_CONFIG_INPUT_NOT_AVAILABLE, "RIP Config Input not available"},
    {IDS_JOB_STATUS_TIME, "%X %x"},
    {IDS_JOB_IMAGING_LINE, "%1\tImaging\t\t%2"},
    {IDS_JOB_ABORTED_LINE, "%1\tAborted\t%2\t%3"},
    {IDS_JOB_CANCELLED_LINE, "%1\tCancelled\t%2\t%3"},
    {IDS_JOB_RETRY_LINE, "%1\tRetry\t%2\t%3"},
    {IDS_JOB_COMPLETED_LINE, "%1\tCompleted\t%2%3!lu! seconds\t%4"},
    {IDS_POSSIBLE_TRUNCATION, "[possible truncation] "},
    {IDS_STATUS_UNKNOWN, "Unknown"},
    {IDS_STATUS_READY, "Ready"},
    {IDS_REMOTE_READY, "Ready"},
    {IDS_REMOTE_IMAGING, "Imaging ... %ld"},
    {IDS_REMOTE_STARTING_JOB, "Starting job "},
    {IDS_REMOTE_JOB_CANCELLED, "Job cancelled"},
    {IDS_REMOTE_STARTING_PAGE, "Starting page "},
    {IDS_NO_MAIN_FRAME, "No main frame"},
    {IDS_NO_ITEM, "No item"},
    {IDS_INTERNAL_ERROR, "Internal error, unable to complete command"},
    {IDS_OFF_LINE, "Off line"},
    {IDS_ON_LINE, "On line"},
    {IDS_JOB_CANCELLED, "Cancelled"},
    {IDS_JOB_ABORTED, "Aborted"},
    {IDS_JOB_IMAGING, "Imaging"},
    {IDS_JOB_COMPLETED, "Completed"},
    {IDS_SYSTEM_ERROR_NO_TEXT, "SystemError"},
    {IDS_VIEWER_START_FAILED, "Unable to start viewer process: %s\r\n%s [%ld]"},
    {IDS_VIEWER_ALREADY_RUNNING, "A Page is already being displayed"},
    {IDS_UNKNOWN_SYSTEM_ERROR, "Unknown System Error 0x%1!08x!"},
    {IDS_SYSTEM_ERROR, "%1 [0x%2!08x!]"},
    {IDS_OCA_STATUS_FIRST, "Argument Error"},
    {IDS_OCA_STATUS_FIRST + 1, "General Error\n"},
    {IDS_OCA_STATUS_FIRST + 2, "Malloc Error\n"},
    {IDS_OCA_STATUS_FIRST + 3, "Open Error"},
    {IDS_OCA_STATUS_FIRST + 4, "Read Error"},
    {IDS_OCA_STATUS_FIRST + 5, "Write Error"},
    {IDS_OCA_STATUS_FIRST + 6, "Seek Error"},
    {IDS_OCA_STATUS_FIRST + 7, "Format Error"},
    {IDS_OCA_STATUS_FIRST + 8, "Unsupported Error"},
    {IDS_OCA_STATUS_FIRST + 9, "Abort"},
    {IDS_OCA_STATUS_FIRST + 10, "Timeout Error"},
    {IDS_OCA_IMPORTING, "Importing profile:\r\n%1"},
    {IDS_OCA_NO_ATOB1, "OCA Import: Missing required Colorimetric tag (AtoB1)\r\n"},
    {IDS_OCA_NO_BTOA1, "OCA Import: Missing Colorimetric tag (BtoA1)\r\n"},
    {IDS_OCA_NO_ATOB2, "OCA Import: Missing Saturation tag (AtoB2)\r\n"},
    {IDS_OCA_NO_BTOA2, "OCA Import: Missing Saturation tag (BtoA2)\r\n"},
    {IDS_OCA_VERSION, "OCA Import: Unsupported profile version\r\n"},
    {IDS_OCA_NO_WHITE_POINT, "OCA Import: Missing Media White Point tag (wtpt)\r\n"},
    {IDS_OCA_NO_PERCEPTUAL, "OCA Import: Missing Perceptual tag (AtoB0 or BtoA0)\r\n"},
    {IDS_OCA_SIZE_MISMATCH, "OCA Import: Profile size does not match its header\r\n"},
    {IDS_OCA_EXPORTING, "Creating ColorCircuit Profile:\r\n%1"},
    {IDS_OCA_UNKNOWN_STATUS, "OCA %1: Unknown status %2!d!: %3\r\n"},
    {IDS_OCA_UNMATCHED_SPACE, "*** OCA Error: Unmatched colorspace: profile = %1, CPSI = %2\r\n"},
    {IDS_OCA_APPLIED, "Applied Output Color Adjustment\r\n"},
    {IDS_OCA_BITS_NOT_CONVERTED, "*** OCA Error: %1!d! bits per channel are not converted\r\n"},
    {IDS_OCA_NO_LIBRARY, "*** Missing OCA library: candela.so\r\n"},
    {IDS_OCA_NO_ENTRY, "*** Error in OCA library: Missing entry in candela.so\r\n"},
    {IDS_OCA_LIBRARY_EXCEPTION, "*** Error in OCA library: unknown  exception in candela.so\r\n"},
    {IDS_OCA_STATUS, "OCA %1: %2: %3\r\n"},
    {IDS_OCA_TITLE, "Output Color Adjustment"},
};

}  // namespace

// Scans the table from the top and returns the literal of the first row whose id matches; 32930,
// which is IDS_COLOR_BLACK + 1, gives "Cyan". The pointer stays valid for the whole run and must
// not be freed. The table is constant, so concurrent calls need no lock.
const char* shell_string(unsigned id)
{
    // A linear scan is needed because the rows are unsorted; a binary search would miss ids unless
    // the table were first put in id order.
    for (const StringEntry& e : kStrings)
        if (e.id == id)
            return e.text;
    // Null keeps an unknown id distinct from a text that is empty. Callers must test for it before
    // building a std::string.
    return nullptr;
}

namespace {

// Guards g_library, both the pointer and the use of the catalogue behind it. It is not recursive,
// so code that runs while it is held must not call LoadShellText or SetShellResourceLibrary on the
// same thread.
std::mutex g_libraryLock;
// The installed catalogue, owned here; null means that the built-in table alone answers. Like the
// mutex, it is initialised before any dynamic initialisation runs, so a text can be loaded even
// from another global's constructor.
std::unique_ptr<harness::TextCatalogue> g_library;

}  // namespace

// Returns a string of the caller's own, so a text already loaded survives a later change of
// catalogue, but it also keeps its old wording until it is loaded again. With no catalogue set,
// 57347 gives "Imaging" from the table, and an id such as 1, which has no row, gives "".
std::string LoadShellText(unsigned id)
{
    {
        // Held through the lookup, not just the null test: otherwise another thread could replace
        // the catalogue and destroy it while load_string was still running in it.
        std::lock_guard guard(g_libraryLock);
        // The catalogue may cover just some of the ids, since an empty optional falls through to
        // the table. An optional holding "" still counts as found, so a catalogue can blank out a
        // built-in text.
        if (g_library)
            if (std::optional<std::string> text = g_library->load_string(id))
                return *text;
    }
    // The inner block has ended and released the lock by now; the constant table needs none.
    const char* text = shell_string(id);
    // The test matters because a std::string must not be built from a null pointer. As a result
    // the caller cannot tell an unknown id from an empty text.
    return text ? text : "";
}

// Takes ownership of the catalogue and may be called again at any time to replace it, or with null
// to go back to the table.
void SetShellResourceLibrary(std::unique_ptr<harness::TextCatalogue> catalogue)
{
    std::lock_guard guard(g_libraryLock);
    // The previous catalogue is destroyed within this assignment, with the lock still held. No
    // lookup can be using it then, but its destructor must not load shell texts itself.
    g_library = std::move(catalogue);
}

}  // namespace vq::shell
