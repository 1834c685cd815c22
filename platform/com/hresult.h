// COM result codes and the error that COM-support code raises for a failed result.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vq::platform {

using HRESULT = int32_t;

inline constexpr HRESULT make_hresult(uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = make_hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = make_hresult(0x80004002);
inline constexpr HRESULT E_POINTER = make_hresult(0x80004003);
inline constexpr HRESULT E_ABORT = make_hresult(0x80004004);
inline constexpr HRESULT E_FAIL = make_hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = make_hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = make_hresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = make_hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = make_hresult(0x80070057);
inline constexpr HRESULT E_HANDLE = make_hresult(0x80070006);
inline constexpr HRESULT E_PENDING = make_hresult(0x8000000A);

inline constexpr HRESULT STG_E_FILENOTFOUND = make_hresult(0x80030002);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = make_hresult(0x80030050);

inline constexpr HRESULT RPC_E_CALL_REJECTED = make_hresult(0x80010001);
inline constexpr HRESULT RPC_E_CALL_CANCELED = make_hresult(0x80010002);
inline constexpr HRESULT RPC_E_FAULT = make_hresult(0x80010104);
inline constexpr HRESULT RPC_E_SERVERFAULT = make_hresult(0x80010105);
inline constexpr HRESULT RPC_E_CHANGED_MODE = make_hresult(0x80010106);
inline constexpr HRESULT RPC_E_INVALIDMETHOD = make_hresult(0x80010107);
inline constexpr HRESULT RPC_E_DISCONNECTED = make_hresult(0x80010108);
inline constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = make_hresult(0x8001010A);
inline constexpr HRESULT RPC_E_WRONG_THREAD = make_hresult(0x8001010E);
inline constexpr HRESULT RPC_E_TOO_LATE = make_hresult(0x80010119);
inline constexpr HRESULT RPC_E_ACCESS_DENIED = make_hresult(0x8001011B);
inline constexpr HRESULT RPC_E_TIMEOUT = make_hresult(0x8001011F);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = make_hresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = make_hresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = make_hresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = make_hresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = make_hresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = make_hresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = make_hresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = make_hresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = make_hresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = make_hresult(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = make_hresult(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = make_hresult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = make_hresult(0x8002000F);

inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = make_hresult(0x8002801D);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = make_hresult(0x8002802B);

inline constexpr HRESULT CONNECT_E_NOCONNECTION = make_hresult(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = make_hresult(0x80040201);
inline constexpr HRESULT CAT_E_CATIDNOEXIST = make_hresult(0x80040160);
inline constexpr HRESULT CAT_E_NODESCRIPTION = make_hresult(0x80040161);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = make_hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = make_hresult(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = make_hresult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = make_hresult(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = make_hresult(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = make_hresult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = make_hresult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = make_hresult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = make_hresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = make_hresult(0x800401F9);
inline constexpr HRESULT CO_E_OBJNOTREG = make_hresult(0x800401FB);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = make_hresult(0x800401FD);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = make_hresult(0x80080005);
inline constexpr HRESULT CO_S_NOTALLINTERFACES = make_hresult(0x00080012);

inline constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
inline constexpr bool failed(HRESULT hr) { return hr < 0; }

// A Win32 error code as a FACILITY_WIN32 HRESULT; 0 stays S_OK.
inline constexpr HRESULT hresult_from_win32(uint32_t code)
{
    return code == 0 || (code & 0x80000000u) ? static_cast<HRESULT>(code)
                                              : make_hresult((code & 0xFFFFu) | 0x80070000u);
}

// A failed COM result raised as an exception, for code that reports COM failures by
// throwing (conversions, allocations of COM strings).
class ComError : public std::exception {
public:
    explicit ComError(HRESULT hr) : hr_(hr) {}
    HRESULT Error() const { return hr_; }
    const char* what() const noexcept override { return "COM error"; }

private:
    HRESULT hr_;
};

[[noreturn]] inline void com_issue_error(HRESULT hr) { throw ComError(hr); }

// The text of a result: the system's text, else "IDispatch error #n" for the codes that
// automation servers define (0x80040201..0x8004FFFF), else "Unknown error 0x...".
std::string hresult_text(HRESULT hr);

// The debug line written when COM-support code raises a failure: "file(line) : COM Error
// 0x... (text) Exception _com_error thrown." with the text's line feeds as blanks.
std::string com_error_line(HRESULT hr, const char* file, int line);
// Writes that line to the debug output and throws ComError.
[[noreturn]] void throw_com_error(HRESULT hr, const char* file, int line);

// The error information a failing call leaves for its caller on this thread
// (SetErrorInfo/GetErrorInfo).
struct ErrorInfo {
    std::string source;
    std::string description;
};
void set_error_info(std::optional<ErrorInfo> info);
// What was left on this thread, taken away (a second call finds nothing).
std::optional<ErrorInfo> take_error_info();

}  // namespace vq::platform
