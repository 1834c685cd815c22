/*
 * Translates errno values to Win32 error codes and gives English texts for errno values, Win32
 * codes and HRESULTs. Several errnos share one Win32 code, so each mapping is also noted per
 * thread; a caller left with only the code can then ask errno_behind for the errno that was lost.
 * That works only on the thread that did the mapping, and until it maps another error. The text
 * lookups keep no state.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace vq::platform {

namespace {

// One row of a text table; the rows point at string literals, so a text found stays valid for the
// life of the process.
struct CodeText {
    uint32_t code;
    const char* text;
};

// Every code that kErrnoCodes yields has a row here, so system_message has a text for whatever
// win32_error_from_errno returns; a code newly mapped there needs a row here as well. Rows are
// matched by value, so their order is free as long as no code appears twice.
constexpr CodeText kWin32Texts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_PIPE, "The pipe state is invalid."},
    {ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_PIPE_CONNECTED, "There is a process on other end of the pipe."},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_FILE_INVALID, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_REGISTRY_IO_FAILED, "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, or flush, one of the files that contain the system's image of the registry."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_MAPPED_ALIGNMENT, "The base address or the file offset specified does not have the proper alignment."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_INVALID_TRANSACTION, "The transaction handle associated with this operation is not valid."},
    {ERROR_TRANSACTION_NOT_ACTIVE, "The requested operation was made in the context of a transaction that is no longer active."},
};

// HRESULTs of their own (not FACILITY_WIN32 wrappers of a Win32 code).
constexpr CodeText kHresultTexts[] = {
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80040154, "Class not registered"},
    {0x800401F0, "CoInitialize has not been called."},
    {0x80020005, "Type mismatch."},
    {0x80020008, "Bad variable type."},
    {0x8002000A, "Out of present range."},
    {0x8002000B, "Invalid index."},
    {0x8002000D, "Memory is locked."},
    {0x8000000A, "The data necessary to complete this operation is not yet available."},
    {0x80030002, "%1 could not be found."},
    {0x80030050, "%1 already exists."},
    {0x80010001, "Call was rejected by callee."},
    {0x80010105, "The server threw an exception."},
    {0x80010106, "Cannot change thread mode after it is set."},
    {0x80010108, "The object invoked has disconnected from its clients."},
    {0x8001010A, "The message filter indicated that the application is busy."},
    {0x8001010E, "The application called an interface that was marshalled for a different thread."},
    {0x8001011F, "This operation returned because the timeout period expired."},
    {0x80020001, "Unknown interface."},
    {0x80020003, "Member not found."},
    {0x80020004, "Parameter not found."},
    {0x80020006, "Unknown name."},
    {0x80020007, "No named arguments."},
    {0x80020009, "Exception occurred."},
    {0x8002000E, "Invalid number of parameters."},
    {0x8002000F, "Parameter not optional."},
    {0x8002801D, "Library not registered."},
    {0x8002802B, "Element not found."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040150, "Could not read key from registry"},
    {0x800401F3, "Invalid class string"},
    {0x800401FB, "Object is not registered"},
    {0x80080005, "Server execution failed"},
};

// Order matters where rows share a code: the first errno is taken as the plain meaning of the
// code, and errno_behind reports just the later ones. With ENOSPC ahead of EDQUOT and EFBIG, a
// full disk needs no further word, while an exceeded quota is reported. Putting EDQUOT first would
// turn that round.
constexpr std::pair<int, uint32_t> kErrnoCodes[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ENOTCONN, ERROR_PIPE_NOT_CONNECTED},
    {ECONNREFUSED, ERROR_PIPE_NOT_CONNECTED},
    {ECONNRESET, ERROR_BROKEN_PIPE},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
    {EIO, ERROR_GEN_FAILURE},
    {EAGAIN, ERROR_NOT_READY},
};

// A linear scan to the first match; null means that the table has no such code, since no row holds
// a null text.
const char* find(const CodeText* begin, const CodeText* end, uint32_t code)
{
    for (const CodeText* e = begin; e != end; ++e)
        if (e->code == code)
            return e->text;
    return nullptr;
}

}  // namespace

std::string errno_text(int error)
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    // Copied into the returned string here, because the text may lie in the buffer that ends with
    // this call.
    return text;
}

namespace {

// The latest mapping this thread made, both halves kept so that errno_behind can check that it is
// asked about the same code.
struct LastMapped {
    // Zero means there is no errno to report: nothing was mapped yet, or success was mapped last.
    int error = 0;
    uint32_t code = ERROR_SUCCESS;
};
thread_local LastMapped t_lastMapped;

}  // namespace

uint32_t win32_error_from_errno(int error)
{
    // An errno without a row becomes the general failure code; ELOOP, for one, ends up here and
    // can still be got back through errno_behind, as EIO is the listed errno of that code.
    uint32_t mapped = ERROR_GEN_FAILURE;
    for (const auto& [e, code] : kErrnoCodes)
        if (e == error) {
            mapped = code;
            break;
        }
    // Overwrites the note even for success, so mapping 0 clears an earlier errno.
    t_lastMapped = {error, mapped};
    return mapped;
}

// Gives the errno only where it says more than the code's own text. After EDQUOT was mapped,
// ERROR_DISK_FULL gives EDQUOT; after ENOSPC it gives nothing, since that is the first row of the
// code.
std::optional<int> errno_behind(uint32_t code)
{
    if (t_lastMapped.code != code || t_lastMapped.error == 0)
        return std::nullopt;
    // The first errno of a code is the one its text says.
    for (const auto& [e, mapped] : kErrnoCodes)
        if (mapped == code)
            return e == t_lastMapped.error ? std::nullopt : std::optional<int>(t_lastMapped.error);
    return t_lastMapped.error;
}

// Win32 texts are tried first, with a wrapped code unpacked: 0x80070005 becomes 5 and gives
// "Access is denied.", while 0x80004005 is left whole, matches no Win32 row and gives "Unspecified
// error".
std::optional<std::string> system_message(uint32_t code)
{
    // FACILITY_WIN32 HRESULTs carry the Win32 code in their low word.
    uint32_t win32 = code;
    if ((code & 0xFFFF0000u) == 0x80070000u)
        win32 = code & 0xFFFFu;
    if (const char* t = find(std::begin(kWin32Texts), std::end(kWin32Texts), win32))
        return std::string(t);
    // Searched with the code as given, not the unpacked one. Some of these texts hold a %1, which
    // is returned as it stands.
    if (const char* t = find(std::begin(kHresultTexts), std::end(kHresultTexts), code))
        return std::string(t);
    // An unlisted code gets no made-up text; the caller has to handle the empty result.
    return std::nullopt;
}

}  // namespace vq::platform
