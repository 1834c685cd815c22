// VARIANTs and SAFEARRAYs: the typed values that COM calls carry, with the ownership
// rules of the platform the system was written for (a VARIANT owns its BSTR, holds one
// reference on its interface and owns its array).
//
// Arrays are one-dimensional (vectors). Conversions are among VT_EMPTY, VT_I2, VT_I4,
// VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_ERROR and VT_DATE (other integer types convert to
// these), always in the C locale: reals as their shortest text that reads back the same,
// dates as "YYYY-MM-DD HH:MM:SS" ("YYYY-MM-DD" at midnight, "HH:MM:SS" on day 0), booleans
// as "-1"/"0" (or "True"/"False"), and every such text reads back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace vq::platform {

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

// VariantChangeType flag: booleans become "True" and "False" rather than "-1" and "0".
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x2;

struct SAFEARRAY;

struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int64_t llVal;
        int32_t lVal;
        uint8_t bVal;
        int16_t iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        double date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        VARIANT* pvarVal;
        void* byref;
        int8_t cVal;
        uint16_t uiVal;
        uint32_t ulVal;
        uint64_t ullVal;
        int32_t intVal;
        uint32_t uintVal;
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
};
static_assert(offsetof(VARIANT, lVal) == 8 && sizeof(VARIANT) == 24);

struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

inline constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
inline constexpr uint16_t FADF_BSTR = 0x0100;
inline constexpr uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr uint16_t FADF_DISPATCH = 0x0400;
inline constexpr uint16_t FADF_VARIANT = 0x0800;

struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
static_assert(offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);

void VariantInit(VARIANT* v);
// Frees what the VARIANT owns and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then makes it a deep copy of `src` (a new BSTR, one more reference,
// a copied array).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// `dest` becomes `src` converted to `vt`; `dest` may be `src`, and a by-reference `src`
// converts as the value it points to. DISP_E_TYPEMISMATCH for a conversion this layer does
// not make or a text that does not read as the type, DISP_E_OVERFLOW for a value outside
// the type's range (reals round half to even into integers); `dest` is untouched then.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);

// A vector of `count` elements of `vt`, indexed from `lower_bound`, zero-filled (every
// VARIANT VT_EMPTY, every BSTR and interface null); null for an element type this layer
// does not store or when memory runs out.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lower_bound, uint32_t count);
// The same for a caller that sets every element itself: elements that own nothing
// (numbers, bytes) start undefined, those that own something start empty.
SAFEARRAY* safe_array_to_fill(VARTYPE vt, int32_t lower_bound, uint32_t count);
// Frees the elements (as VariantClear does) and the array; DISP_E_ARRAYISLOCKED while
// the array is locked.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
uint32_t SafeArrayGetDim(SAFEARRAY* array);
uint32_t SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Bounds of dimension `dim` (from 1); the upper bound of an empty vector is one below
// its lower bound.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
// A copy of one element into `out`, which is taken as uninitialised: a VARIANT is
// copied, a BSTR duplicated, an interface gets one more reference.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* out);
// Stores a copy of a value, releasing the element's old one. As on the original
// platform, `value` is the BSTR itself for VT_BSTR arrays and the interface pointer
// itself for interface arrays; for every other type it points to the value.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

}  // namespace vq::platform
