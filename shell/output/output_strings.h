// The output control's entries of the shell's string table: page status texts, page file
// suffixes and the page image object's messages, by resource id.
#pragma once

namespace vq::shell {

inline constexpr unsigned IDS_STATUS_PAGE_NOT_FOUND = 32948;
inline constexpr unsigned IDS_STATUS_RECEIVING = 32949;
inline constexpr unsigned IDS_STATUS_RECEIVED_INCOMPLETE = 32950;
inline constexpr unsigned IDS_STATUS_RECEIVED = 32951;
inline constexpr unsigned IDS_STATUS_HELD_QUEUE = 32952;
inline constexpr unsigned IDS_STATUS_ACTIVE_QUEUE = 32953;
inline constexpr unsigned IDS_STATUS_IMAGING = 32954;
inline constexpr unsigned IDS_STATUS_COMPLETED_QUEUE = 32955;
inline constexpr unsigned IDS_STATUS_SAVE_QUEUE = 32956;
inline constexpr unsigned IDS_STATUS_COMPLETED_NOT_IMAGED = 32957;
inline constexpr unsigned IDS_STATUS_DELETED = 32958;
inline constexpr unsigned IDS_STATUS_ERROR = 32959;
inline constexpr unsigned IDS_STATUS_READ_ERROR = 32960;
inline constexpr unsigned IDS_STATUS_FILE_BUSY = 32961;
inline constexpr unsigned IDS_STATUS_HEADER_ERROR = 32962;
inline constexpr unsigned IDS_STATUS_UNKNOWN = 32963;
inline constexpr unsigned IDS_CREATOR_UNKNOWN = 32964;
inline constexpr unsigned IDS_SUFFIX_WRONG_READING = 32965;
inline constexpr unsigned IDS_SUFFIX_R90 = 32967;
inline constexpr unsigned IDS_SUFFIX_R180 = 32968;
inline constexpr unsigned IDS_SUFFIX_R270 = 32969;
inline constexpr unsigned IDS_INVALID_FILE_FORMAT = 32971;
inline constexpr unsigned IDS_ROTATION_ERROR = 33008;  // "Rotation error %1!u!"

// The Output Monitor's page actions and the Page Info dialog.
inline constexpr unsigned IDS_REMOVE_PAGES_WARNING = 6;
inline constexpr unsigned IDS_VIEWER_VALUE = 32940;
inline constexpr unsigned IDS_VIEWER_DEFAULT = 32941;
inline constexpr unsigned IDS_INFO_PAGE_OF = 33138;        // "%d of %d"
inline constexpr unsigned IDS_INFO_PAGE_OF_MULTI = 33139;  // "%d of Multi"
inline constexpr unsigned IDS_INFO_RATIO = 33140;          // "%1.2f:1"
inline constexpr unsigned IDS_INFO_TYPE_UNKNOWN = 33141;
inline constexpr unsigned IDS_INFO_TYPE_FAX_UNCOMPRESSED = 33142;
inline constexpr unsigned IDS_INFO_TYPE_FAX_HQN = 33143;
inline constexpr unsigned IDS_INFO_TYPE_FAX_SQZ = 33144;
inline constexpr unsigned IDS_INFO_TYPE_FAX_G4 = 33145;
inline constexpr unsigned IDS_INFO_TYPE_FAX_JBIG = 33146;
inline constexpr unsigned IDS_INFO_TYPE_FAX_G3 = 33147;
inline constexpr unsigned IDS_INFO_TYPE_FAX_PACKBITS = 33148;
inline constexpr unsigned IDS_INFO_TYPE_FAX_VBIT = 33149;
inline constexpr unsigned IDS_INFO_TYPE_FAX_UNKNOWN = 33150;
inline constexpr unsigned IDS_INFO_TYPE_TIFF = 33151;
inline constexpr unsigned IDS_INFO_TYPE_PGB = 33152;
inline constexpr unsigned IDS_INFO_TYPE_RECIPE = 33153;
inline constexpr unsigned IDS_INFO_TIME_FORMAT = 33154;  // "%X %x"
inline constexpr unsigned IDS_INFO_RECIPE = 33155;

// The page image object's result texts.
inline constexpr unsigned IDS_IMG_SUCCESS = 33072;
inline constexpr unsigned IDS_IMG_INVALID_ROTATION = 33073;
inline constexpr unsigned IDS_IMG_INVALID_TYPE = 33074;
inline constexpr unsigned IDS_IMG_INVALID_WIDTH = 33075;
inline constexpr unsigned IDS_IMG_INVALID_HEIGHT = 33076;
inline constexpr unsigned IDS_IMG_INVALID_SIZE = 33077;
inline constexpr unsigned IDS_IMG_INVALID_PLANES = 33078;
inline constexpr unsigned IDS_IMG_INVALID_PIXELS = 33079;
inline constexpr unsigned IDS_IMG_INVALID_POINTER = 33080;
inline constexpr unsigned IDS_IMG_OUT_OF_MEMORY = 33081;
inline constexpr unsigned IDS_IMG_MISSING_HEADER = 33082;
inline constexpr unsigned IDS_IMG_INVALID_COMPRESSION = 33083;
inline constexpr unsigned IDS_IMG_EXCEPTION = 33084;
inline constexpr unsigned IDS_IMG_INVALID_OFFSET = 33085;
inline constexpr unsigned IDS_IMG_INVALID_RASTER_OP = 33086;
inline constexpr unsigned IDS_IMG_FILE_NOT_FOUND = 33087;
inline constexpr unsigned IDS_IMG_FILE_ACCESS = 33088;
inline constexpr unsigned IDS_IMG_CANNOT_CREATE = 33089;
inline constexpr unsigned IDS_IMG_ERROR_CODE = 33090;  // "Error %1!d!"
inline constexpr unsigned IDS_IMG_CORRUPTED = 33091;
inline constexpr unsigned IDS_IMG_FORMAT_NOT_ALLOWED = 33092;
inline constexpr unsigned IDS_IMG_NO_BITMAP = 33093;
inline constexpr unsigned IDS_IMG_PAGE_NOT_FOUND = 33094;
inline constexpr unsigned IDS_IMG_READ_ERROR = 33095;
inline constexpr unsigned IDS_IMG_INVALID_HANDLE = 33096;
inline constexpr unsigned IDS_IMG_UNSUPPORTED_TIFF = 33101;
inline constexpr unsigned IDS_IMG_USER_CANCELED = 33102;
inline constexpr unsigned IDS_IMG_JOB_ABORTED = 33103;
inline constexpr unsigned IDS_IMG_NO_VIRTUAL_MEMORY = 33109;
inline constexpr unsigned IDS_IMG_OPEN_ERROR = 33126;
inline constexpr unsigned IDS_IMG_WRITE_ERROR = 33127;

// Recipe pages and stitching.
inline constexpr unsigned IDS_STITCHED_SUFFIX = 33098;  // "_Stitched"
inline constexpr unsigned IDS_RECIPE_UNSUPPORTED_OPERATION = 33131;
inline constexpr unsigned IDS_RECIPE_UNSPECIFIED_ERROR = 33134;
inline constexpr unsigned IDS_RECIPE_PAGE_NOT_FOUND = 33135;
inline constexpr unsigned IDS_RECIPE_MISSING_FILENAME = 33136;
inline constexpr unsigned IDS_STITCH_COM_ERROR = 61693;     // "Error 0x%lX: ", then the error's text
inline constexpr unsigned IDS_STITCH_PARSE_ERROR = 61694;   // "XML parser could not parse the string."

// Captions of the five queues.
inline constexpr unsigned IDS_QUEUE_ACTIVE = 59168;
inline constexpr unsigned IDS_QUEUE_HELD = 59169;
inline constexpr unsigned IDS_QUEUE_COMPLETED = 59170;
inline constexpr unsigned IDS_QUEUE_SAVE = 59171;
inline constexpr unsigned IDS_QUEUE_IMAGING = 59173;

// The output monitor's texts.
inline constexpr unsigned IDS_STATE_READY = 57345;
inline constexpr unsigned IDS_STATE_IMAGING = 57347;
inline constexpr unsigned IDS_STATE_OFF_LINE = 57348;
inline constexpr unsigned IDS_STATE_DISABLED = 57349;
inline constexpr unsigned IDS_STATE_ABORTING = 57350;
inline constexpr unsigned IDS_COUNT_MB = 32943;        // "%1!d! %2   %3 Mb"
inline constexpr unsigned IDS_COUNT_KB = 32944;        // "%1!d! %2   %3 Kb"
inline constexpr unsigned IDS_COUNT_GB = 33166;        // "%1!d! %2   %3 GB"
inline constexpr unsigned IDS_ITEM = 32945;
inline constexpr unsigned IDS_ITEMS = 32946;
inline constexpr unsigned IDS_NOTE_IMAGING_QUEUE_ERROR = 32947;
inline constexpr unsigned IDS_INVALID_DELETE_MODE = 32942;
inline constexpr unsigned IDS_ADD_TO_QUEUE_ERROR = 32999;
inline constexpr unsigned IDS_ADD_TO_QUEUE_LOG = 33000;  // "%1\tError\t %2\t%3\r\n"
inline constexpr unsigned IDS_DELETE_FAILED_LOG = 33160; // "Unable to delete %1 (%2): %3\r\n"
inline constexpr unsigned IDS_MOVED_TO_ERROR_LOG = 33167;  // where a refused page file went
inline constexpr unsigned IDS_LIST_NOT_SAVED_LOG = 33170;  // a queue list file that could not be written
inline constexpr unsigned IDS_LIST_NOT_READ_LOG = 33171;   // a queue list file that could not be read
inline constexpr unsigned IDS_NOT_FILED_LOG = 33172;       // an imaged page its queue could not take
inline constexpr unsigned IDS_FILMED_BEFORE_RESTART_LOG = 33175;  // a page the last run filmed whole
inline constexpr unsigned IDS_IMAGED_AGAIN_LOG = 33176;           // a page whose film nothing can vouch for
inline constexpr unsigned IDS_UNSTORED_REMOVED_LOG = 33177;       // a page file a stopped store left half-written
inline constexpr unsigned IDS_LONELY_COPY_KEPT_LOG = 33231;       // a move's copy, its page's only file, kept
inline constexpr unsigned IDS_LONELY_COPY_LEFT_LOG = 33232;       // such a copy that no folder would take
inline constexpr unsigned IDS_CANCELLED_BEFORE_RESTART_LOG = 33190;  // a cancelled page a kill cut while filed
inline constexpr unsigned IDS_KEPT_IN_HELD_LOG = 33191;               // a page no other folder would take
inline constexpr unsigned IDS_RECORD_NOT_WRITTEN_LOG = 33192;         // a page not imaged without its record
inline constexpr unsigned IDS_MARK_MAY_BE_ON_FILM = 33193;            // a page whose film may have begun
inline constexpr unsigned IDS_MARK_FILM_BEGUN = 33194;                // a page whose film had begun
inline constexpr unsigned IDS_MARK_UNTOLD = 33195;                    // a page held: its client was not told
inline constexpr unsigned IDS_MARK_MAY_NOT_HAVE_READ = 33209;         // a page held: its client may not know
inline constexpr unsigned IDS_MAY_BE_ON_FILM_LOG = 33196;             // a start finds a page maybe on film
inline constexpr unsigned IDS_FILM_BEGUN_LOG = 33197;                 // a start finds a page whose film began
inline constexpr unsigned IDS_IMAGED_MAYBE_AGAIN_LOG = 33198;         // a page maybe on film imaged
inline constexpr unsigned IDS_MARK_ON_FILM = 33210;                   // filmed whole, no folder would file it
inline constexpr unsigned IDS_MARK_MAYBE_SHORT = 33211;               // a queue row's word for a film unknown
inline constexpr unsigned IDS_MARK_UNTOLD_SHORT = 33212;              // a queue row's word for an untold page
inline constexpr unsigned IDS_MARK_MAY_NOT_HAVE_READ_SHORT = 33218;   // the same, its client may have read it
inline constexpr unsigned IDS_MARK_NOT_WRITTEN_LOG = 33213;           // a page held: its mark cannot be written
inline constexpr unsigned IDS_FILM_BEGUN_HELD_LOG = 33214;            // a start finds one, out of Active
inline constexpr unsigned IDS_ON_FILM_IMAGED_LOG = 33215;             // a page on film, not filed, imaged
inline constexpr unsigned IDS_UNLISTED_LOG = 33216;                   // a page no queue would take
inline constexpr unsigned IDS_ON_FILM_UNLISTED_LOG = 33217;           // the same, filmed whole
inline constexpr unsigned IDS_NOTHING_WRITTEN_LOG = 33219;            // a page not imaged: its folder takes no file
inline constexpr unsigned IDS_IMAGED_AGAIN_CUT_LOG = 33230;           // a page whose cut film may be whole imaged
inline constexpr unsigned IDS_IMAGED_AGAIN_WHOLE_LOG = 33237;         // the same, its recorder had held it whole
inline constexpr unsigned IDS_FILMED_PAGE_DELETED_LOG = 33233;        // a filmed page deleted out of Held
inline constexpr unsigned IDS_MOVE_UNDONE_LOG = 33234;                // a move a start undid
inline constexpr unsigned IDS_FILM_CUT_LOG = 33235;                   // a start finds one the shell gave back
inline constexpr unsigned IDS_FILM_CUT_HELD_LOG = 33236;              // the same, out of Active
inline constexpr unsigned IDS_DISCONNECT_FROM_SERVER = 32839;
inline constexpr unsigned IDS_CONNECT_TO_SERVER = 32840;
inline constexpr unsigned IDS_PAUSE_RIP = 32841;
inline constexpr unsigned IDS_DISABLE_OUTPUT = 32850;
inline constexpr unsigned IDS_PAUSE_OUTPUT = 32851;
inline constexpr unsigned IDS_DISCONNECTED_FROM_SERVER = 32853;
inline constexpr unsigned IDS_PURGE_WARNING = 32837;  // "Continuing will delete all pages in %1 queue"
inline constexpr unsigned IDS_JOB_CANCELLED = 33001;
inline constexpr unsigned IDS_ACTIVITY_MANAGER = 33007;
inline constexpr unsigned IDS_MONITOR_CAPTION_BUFFERED = 32794;
inline constexpr unsigned IDS_MONITOR_CAPTION = 32825;
inline constexpr unsigned IDS_WARNING_CAPTION = 33169;  // "Rastrel Warning"

// The text of an output control string; "" when the table has none of that id.
const char* output_string(unsigned id);

}  // namespace vq::shell
