// COM result codes and the error that COM-support code raises for a failed result.
#pragma once

#include <cstdint>
#include <exception>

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
inline constexpr HRESULT DISP_E_TYPEMISMATCH = make_hresult(0x80020005);
inline constexpr HRESULT DISP_E_BADVARTYPE = make_hresult(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = make_hresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = make_hresult(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = make_hresult(0x8002000D);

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

}  // namespace vq::platform
