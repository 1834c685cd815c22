// Texts of system error codes: errno values of this platform, and the Win32 codes and
// HRESULTs that the system reports and logs (as FormatMessage gives them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vq::platform {

// Win32 error codes the system reports.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_BAD_PIPE = 230;
inline constexpr uint32_t ERROR_PIPE_BUSY = 231;
inline constexpr uint32_t ERROR_NO_DATA = 232;
inline constexpr uint32_t ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t ERROR_WAIT_TIMEOUT = 258;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_NOT_OWNER = 288;
inline constexpr uint32_t ERROR_PIPE_CONNECTED = 535;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
inline constexpr uint32_t ERROR_IO_PENDING = 997;
inline constexpr uint32_t ERROR_FILE_INVALID = 1006;
inline constexpr uint32_t ERROR_BADDB = 1009;
inline constexpr uint32_t ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr uint32_t ERROR_KEY_DELETED = 1018;
inline constexpr uint32_t ERROR_MAPPED_ALIGNMENT = 1132;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr uint32_t ERROR_CANCELLED = 1223;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_INVALID_TRANSACTION = 6700;
inline constexpr uint32_t ERROR_TRANSACTION_NOT_ACTIVE = 6701;

// `value`, with the caller's error code set to `code` when it asked for one.
template <class T>
T set_error(uint32_t* error, uint32_t code, T value = T())
{
    if (error)
        *error = code;
    return value;
}

// The text of an errno value, as strerror gives it.
std::string errno_text(int error);

// The Win32 code that stands for an errno value (ERROR_GEN_FAILURE when none fits). Several
// errno values share a code (EROFS, EPERM and EACCES are all ERROR_ACCESS_DENIED): the value
// is kept for the calling thread, as the system keeps a thread's last error, so that the
// code's text can give the system's own words for the cause (errno_behind).
uint32_t win32_error_from_errno(int error);

// The errno value the calling thread's last win32_error_from_errno made `code` from, when it
// is not the one the code's own text says (EROFS for ERROR_ACCESS_DENIED, not EACCES); none
// when that call made another code.
std::optional<int> errno_behind(uint32_t code);

// The system's message for a Win32 code or an HRESULT, without its trailing line end;
// nothing when the system has no message for it (as FormatMessage fails).
std::optional<std::string> system_message(uint32_t code);

}  // namespace vq::platform
