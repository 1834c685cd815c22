// The shell's string table: message texts and formats, by resource id.
#pragma once

#include <memory>
#include <string>

#include "harness/harness_module.h"

namespace vq::shell {

inline constexpr unsigned IDS_BANNER_PRODUCT = 182;  // "%1  (BuildID: %2!d!)"
inline constexpr unsigned IDS_BANNER_STARTED = 183;  // "%1  %2  Started at %3\r\n"
inline constexpr unsigned IDS_DOC_STANDALONE = 2;  // the document strings of the two templates
inline constexpr unsigned IDS_DOC_RIP = 3;
inline constexpr unsigned IDS_BASE_FOLDER = 32777;  // "."
inline constexpr unsigned IDS_RASTREL = 32781;
inline constexpr unsigned IDS_ABOUT_RIP = 32785;
inline constexpr unsigned IDS_BUFFERED_DEVICE_FAILED = 32802;
inline constexpr unsigned IDS_ABOUT_RASTREL = 32824;
inline constexpr unsigned IDS_NO_SHEETBANK = 32832;
inline constexpr unsigned IDS_RIP_TITLE = 32843;  // "KRT Rip 3"
inline constexpr unsigned IDS_CONFIG_LOCAL_ONLY = 32855;
inline constexpr unsigned IDS_UNKNOWN_ENGINE = 32913;
inline constexpr unsigned IDS_INPUT_HANDLER_FAILED = 32914;
inline constexpr unsigned IDS_NO_INPUT_HANDLER = 32915;
inline constexpr unsigned IDS_ROTATION_KEY_ERROR = 32882;  // "...: %1:: System error: %2"
inline constexpr unsigned IDS_SYSTEM_ERROR_LINE = 32935;  // "%1: %2\r\n"
inline constexpr unsigned IDS_BUFFERED_CONFIG_DEVICE = 32916;  // "...for %1\r\n"
inline constexpr unsigned IDS_BUFFERED_CONFIG_FAILED = 32917;
inline constexpr unsigned IDS_RIP_MEMORY = 32918;  // printf form: four %0.1f and one %0.1f
inline constexpr unsigned IDS_ERROR_SAVING_CONFIG = 32919;
inline constexpr unsigned IDS_NET_SERVER_FAILED = 32924;
inline constexpr unsigned IDS_MODE_ROP = 32925;
inline constexpr unsigned IDS_MODE_RIP = 32926;
inline constexpr unsigned IDS_PRODUCT_RIP = 32927;
inline constexpr unsigned IDS_PRODUCT_ROP = 33012;
inline constexpr unsigned IDS_NO_STATUS_AGENT = 33013;  // "...for host %1.\r\n"
inline constexpr unsigned IDS_ALREADY_RUNNING = 33128;
inline constexpr unsigned IDS_APP_TITLE = 57344;  // "Tollgrove"
inline constexpr unsigned IDS_OPEN_FILE_TITLE = 61440;
inline constexpr unsigned IDS_SAVE_FILE_TITLE = 61441;
inline constexpr unsigned IDS_SAVE_FAILED = 61442;  // "...%1: %2"
inline constexpr unsigned IDS_REGISTRY_BASE = 32771;  // "SOFTWARE\Veltrane Quenbry\Shell"
inline constexpr unsigned IDS_CONFIG_DB_NAME = 32774;  // "Plugin"
inline constexpr unsigned IDS_PLUGIN_FOLDER = 32783;  // "Plugin\Device"
inline constexpr unsigned IDS_EVENT_SOURCE = 32782;  // "KRT VAV3"
inline constexpr unsigned IDS_DEVICE_CONFIG_INVALID = 32795;
inline constexpr unsigned IDS_NO_PLUGINS = 32797;
inline constexpr unsigned IDS_HARNESS_CREATE_FAILED = 32798;
inline constexpr unsigned IDS_SAVE_REGISTRY_FAILED = 32804;  // "%1\%2: ..."
inline constexpr unsigned IDS_CONFIG_FILE_HEADER = 32820;
inline constexpr unsigned IDS_RESTART_REQUIRED = 32821;
inline constexpr unsigned IDS_CONFIG_GROUP = 32822;  // "Config"
inline constexpr unsigned IDS_NO_CONFIG_DB_NAME = 32831;
inline constexpr unsigned IDS_CONFIG_SERVER_LOAD_FAILED = 32863;  // "...: %1 [0x%2!x!]\r\n"
inline constexpr unsigned IDS_SELECT_CONFIG_SERVER = 32844;
inline constexpr unsigned IDS_CURRENT_CONFIG_SERVER = 32862;  // "...: %1"
inline constexpr unsigned IDS_NEW_FOLDER = 32864;
inline constexpr unsigned IDS_CREATE_FOLDER_FAILED = 32865;  // "Unable to create %1: %2"
inline constexpr unsigned IDS_SELECT_LOG_FOLDER = 32880;
inline constexpr unsigned IDS_CAPTURE_DIRECTORY = 32936;  // ".\Capture\"
inline constexpr unsigned IDS_UNKNOWN_SYSTEM_ERROR = 32973;  // "Unknown System Error 0x%1!08x!"
inline constexpr unsigned IDS_SYSTEM_ERROR = 32974;  // "%1 [0x%2!08x!]"
inline constexpr unsigned IDS_JOB_STATUS_TIME = 32975;  // "%X %x"
inline constexpr unsigned IDS_JOB_IMAGING_LINE = 32976;
inline constexpr unsigned IDS_JOB_ABORTED_LINE = 32977;
inline constexpr unsigned IDS_JOB_CANCELLED_LINE = 32978;
inline constexpr unsigned IDS_JOB_RETRY_LINE = 32979;
inline constexpr unsigned IDS_JOB_COMPLETED_LINE = 32980;
inline constexpr unsigned IDS_POSSIBLE_TRUNCATION = 32981;
inline constexpr unsigned IDS_STATUS_UNKNOWN = 32982;
inline constexpr unsigned IDS_STATUS_READY = 32983;
inline constexpr unsigned IDS_OFF_LINE = 32984;
inline constexpr unsigned IDS_ON_LINE = 32985;
inline constexpr unsigned IDS_JOB_CANCELLED = 32986;
inline constexpr unsigned IDS_JOB_ABORTED = 32987;
inline constexpr unsigned IDS_JOB_IMAGING = 32988;
inline constexpr unsigned IDS_JOB_COMPLETED = 32989;
inline constexpr unsigned IDS_NO_CONFIG_SERVER = 33064;
// The configuration-server connection and Configure Rastrel.
inline constexpr unsigned IDS_CONFIG_SERVER_ERROR = 32847;  // "...on %1 error: %2 (0x%3!x!)\r\n"
inline constexpr unsigned IDS_DEVICE_NOT_FOUND = 32848;  // "%1 \"%2\": ...\r\n"
inline constexpr unsigned IDS_DEVICE_AMBIGUOUS = 32849;  // "%1 \"%2\": ...\r\n"
inline constexpr unsigned IDS_CONFIG_SERVER_CONNECTED = 33097;  // "...on %1\r\n"
inline constexpr unsigned IDS_STATMGR_RESTART = 33014;
inline constexpr unsigned IDS_RASTREL_RESTART = 33063;
// The frame's page procedures and status bar.
inline constexpr unsigned IDS_DISCONNECTED = 32853;
inline constexpr unsigned IDS_PAUSED = 32854;
inline constexpr unsigned IDS_PAGE_NOT_OPENED = 32898;
inline constexpr unsigned IDS_NOTE_CANCELLED = 32899;
inline constexpr unsigned IDS_UNKNOWN_PAGE = 32900;
inline constexpr unsigned IDS_NOTE_JOB_ABORTED = 32901;
inline constexpr unsigned IDS_NOTE_JOB_CANCELLED = 32902;
inline constexpr unsigned IDS_START_JOB_ALARM = 32905;  // "Unable to start job %1: %2"
inline constexpr unsigned IDS_INVALID_DEVICE = 32908;
inline constexpr unsigned IDS_PRINT_FILE_FILTER = 32921;
inline constexpr unsigned IDS_FONT_FILE_FILTER = 32920;
inline constexpr unsigned IDS_IMAGE_FILE_FILTER = 32922;
inline constexpr unsigned IDS_ADD_TO_ACTIVE_FAILED = 32923;  // "Unable to add %1 to Active Queue"
inline constexpr unsigned IDS_IMAGE_FILE_EXTENSION = 32933;  // "tif"
inline constexpr unsigned IDS_DEVICE_MENU = 33161;
inline constexpr unsigned IDS_SELECT_DEVICE_MENU = 33162;
inline constexpr unsigned IDS_DEVICE_OPTION_FAILED = 33163;  // "Device %1 option %2 failed: %3\r\n"
inline constexpr unsigned IDS_COLOR_BLACK = 32929;  // to 32932: Cyan, Magenta, Yellow
inline constexpr unsigned IDS_JOB_DONE = 32937;
inline constexpr unsigned IDS_OUTPUT_DISABLED_LOG = 33164;  // "Output disabled."
inline constexpr unsigned IDS_OUTPUT_ENABLED_LOG = 61443;  // "Output enabled."
inline constexpr unsigned IDS_OUTPUT_WAITS_LOG = 33174;     // output stopped by a fault
inline constexpr unsigned IDS_NOTE_OUTPUT_DISABLED = 33180;  // a page back in Active after Disable at the alarm
inline constexpr unsigned IDS_NOTE_SHELL_CLOSED = 33181;     // a page back in Active because the shell closed
inline constexpr unsigned IDS_NOTE_ABORTED = 33182;          // a page the operator's abort sent back to Active
inline constexpr unsigned IDS_START_JOB_FAILED_LOG = 33002;  // "Unable to start job for %1: %2\r\n"
inline constexpr unsigned IDS_STATUS_READY_PANE = 57345;
inline constexpr unsigned IDS_STATUS_IMAGING = 57347;
inline constexpr unsigned IDS_STATUS_OFF_LINE = 57348;
inline constexpr unsigned IDS_STATUS_DISABLED = 57349;
inline constexpr unsigned IDS_STATUS_ABORTING = 57350;
inline constexpr unsigned IDS_RESERVED_BELOW_IO_MEMORY = 61550;
inline constexpr unsigned IDS_IO_MEMORY_TOO_SMALL = 61551;
inline constexpr unsigned IDS_CONFIG_INPUT_NOT_AVAILABLE = 61660;
// The published remote-control objects.
inline constexpr unsigned IDS_REMOTE_READY = 5;
inline constexpr unsigned IDS_REMOTE_IMAGING = 32805;  // printf form: "%ld"
inline constexpr unsigned IDS_REMOTE_STARTING_JOB = 32807;
inline constexpr unsigned IDS_REMOTE_JOB_CANCELLED = 32808;
inline constexpr unsigned IDS_REMOTE_STARTING_PAGE = 32809;
inline constexpr unsigned IDS_NO_MAIN_FRAME = 61680;
inline constexpr unsigned IDS_NO_ITEM = 61681;
inline constexpr unsigned IDS_INTERNAL_ERROR = 61682;
inline constexpr unsigned IDS_SYSTEM_ERROR_NO_TEXT = 61670;  // "SystemError"
inline constexpr unsigned IDS_VIEWER_START_FAILED = 61690;
inline constexpr unsigned IDS_VIEWER_ALREADY_RUNNING = 61691;

// The output colour adjustment (the interpreter host's colour-profile object).
inline constexpr unsigned IDS_OCA_STATUS_FIRST = 33021;  // 33021..33031: colour-library statuses -1..-11
inline constexpr unsigned IDS_OCA_IMPORTING = 33032;  // "Importing profile:\r\n%1"
inline constexpr unsigned IDS_OCA_NO_ATOB1 = 33033;  // 33033..33041: import warnings
inline constexpr unsigned IDS_OCA_NO_BTOA1 = 33034;
inline constexpr unsigned IDS_OCA_NO_ATOB2 = 33035;
inline constexpr unsigned IDS_OCA_NO_BTOA2 = 33036;
inline constexpr unsigned IDS_OCA_VERSION = 33038;
inline constexpr unsigned IDS_OCA_NO_WHITE_POINT = 33039;
inline constexpr unsigned IDS_OCA_NO_PERCEPTUAL = 33040;
inline constexpr unsigned IDS_OCA_SIZE_MISMATCH = 33041;
inline constexpr unsigned IDS_OCA_EXPORTING = 33042;  // "Creating ColorCircuit Profile:\r\n%1"
inline constexpr unsigned IDS_OCA_UNKNOWN_STATUS = 33043;  // "OCA %1: Unknown status %2!d!: %3\r\n"
inline constexpr unsigned IDS_OCA_UNMATCHED_SPACE = 33044;  // "...: profile = %1, CPSI = %2\r\n"
inline constexpr unsigned IDS_OCA_APPLIED = 33045;
inline constexpr unsigned IDS_OCA_BITS_NOT_CONVERTED = 33046;  // "...: %1!d! bits per channel ..."
inline constexpr unsigned IDS_OCA_NO_LIBRARY = 33050;
inline constexpr unsigned IDS_OCA_NO_ENTRY = 33051;
inline constexpr unsigned IDS_OCA_LIBRARY_EXCEPTION = 33052;
inline constexpr unsigned IDS_OCA_STATUS = 33053;  // "OCA %1: %2: %3\r\n"
inline constexpr unsigned IDS_OCA_TITLE = 33054;  // "Output Color Adjustment"

// The text of a string of the table; null when the table has no such string.
const char* shell_string(unsigned id);
// The text of a string as the program shows it: the resource library's when one is set and
// holds it, else the table's; "" when neither has it.
std::string LoadShellText(unsigned id);
// The resource library: a catalogue in the harness's format (harness_module.h), or null
// for the built-in texts alone.
void SetShellResourceLibrary(std::unique_ptr<harness::TextCatalogue> catalogue);

}  // namespace vq::shell
