/*
 * Creates, clears, copies and converts VARIANT values, and does the same for the one-dimensional
 * arrays they may hold. VariantClear and VariantCopy pass arrays to SafeArrayDestroy and
 * SafeArrayCopy, which come back to them for each VARIANT element, so nested arrays are handled by
 * recursion. VariantChangeType builds its answer in a local VARIANT, through text_of or
 * convert_scalar, and touches the destination only once that has worked. An array is two
 * allocations, a descriptor block and its data; large data blocks pass through a process-wide
 * store guarded by a mutex. Locks on an array must be given back before it can be destroyed.
 */
#include "platform/com/variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "platform/ascii.h"

namespace vq::platform {

namespace {

// The element type travels in front of the descriptor, where callers never look.
struct ArrayBlock {
    // Set by create_vector and read back through block_of when an array is copied or asked for its
    // type.
    uint32_t vt;
    uint32_t reserved;
    SAFEARRAY array;
};

// Steps back from the descriptor to the start of the allocation holding it. Valid only for arrays
// made by create_vector; the result is also the pointer that SafeArrayDestroy must free.
ArrayBlock* block_of(SAFEARRAY* array)
{
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

// SafeArrayLock refuses to go past this, which keeps the lock count within 16 bits.
constexpr uint32_t kMaxLocks = 0xFFFF;

// Size of an element of a base type; 0 for a type that is not stored.
uint32_t element_size(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(IUnknown*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    // Types carrying VT_ARRAY or VT_BYREF end here too, so callers mask those bits off first when
    // they want the size of the base type.
    default:
        return 0;
    }
}

// Accepts a base type with optional VT_ARRAY and VT_BYREF bits. VT_EMPTY and VT_NULL may carry
// neither bit. VT_DECIMAL is valid although element_size gives 0 for it: a VARIANT may hold one,
// but an array cannot be made of them.
bool is_valid_type(VARTYPE vt)
{
    if (vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK))
        return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (base == VT_EMPTY || base == VT_NULL)
        return vt == base;
    return element_size(base) != 0 || base == VT_DECIMAL;
}

// `position` counts from 0, whatever the lower bound, and is not checked here. It is widened
// before multiplying so that the byte offset of a large array does not wrap at 32 bits.
void* element(SAFEARRAY* array, uint32_t position)
{
    return static_cast<char*>(array->pvData) + static_cast<size_t>(position) * array->cbElements;
}

// The position of an index inside the vector; false outside its bounds.
bool position_of(SAFEARRAY* array, const int32_t* indices, uint32_t& position)
{
    // With lower bound 1, index 3 gives position 2. The subtraction is done in 64 bits because an
    // index and a bound of opposite sign can differ by more than an int32_t holds.
    int64_t offset = static_cast<int64_t>(indices[0]) - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= array->rgsabound[0].cElements)
        return false;
    position = static_cast<uint32_t>(offset);
    return true;
}

// A null string copies as null, which is a success; `failed` is what tells that apart from running
// out of memory.
BSTR copy_bstr(BSTR text, bool& failed)
{
    failed = false;
    if (!text)
        return nullptr;
    // Copying by byte length keeps embedded zeros and strings with an odd number of bytes intact.
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
    failed = copy == nullptr;
    return copy;
}

// Elements that own nothing (numbers, bytes) are copied as one block and need no clearing.
bool holds_resources(const SAFEARRAY* array)
{
    return (array->fFeatures & (FADF_VARIANT | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0;
}

// Releases what each element owns and leaves strings and interface slots null. The feature flags
// set at creation, not the stored type, decide how an element is treated.
void clear_elements(SAFEARRAY* array)
{
    if (!holds_resources(array))
        return;
    uint32_t count = array->rgsabound[0].cElements;
    for (uint32_t i = 0; i < count; ++i) {
        void* e = element(array, i);
        if (array->fFeatures & FADF_VARIANT) {
            VariantClear(static_cast<VARIANT*>(e));
        } else if (array->fFeatures & FADF_BSTR) {
            BSTR& text = *static_cast<BSTR*>(e);
            SysFreeString(text);
            text = nullptr;
        } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown*& object = *static_cast<IUnknown**>(e);
            if (object)
                object->Release();
            object = nullptr;
        }
    }
}

// Copies one element from `from` into uninitialised storage at `to`.
HRESULT copy_element(const SAFEARRAY* array, const void* from, void* to)
{
    if (array->fFeatures & FADF_VARIANT) {
        // VariantCopy clears its destination first, so raw storage must become VT_EMPTY before the
        // call; otherwise stray bytes would be taken for a string or an object to release.
        VariantInit(static_cast<VARIANT*>(to));
        return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    }
    if (array->fFeatures & FADF_BSTR) {
        bool failed = false;
        *static_cast<BSTR*>(to) = copy_bstr(*static_cast<const BSTR*>(from), failed);
        return failed ? E_OUTOFMEMORY : S_OK;
    }
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* object = *static_cast<IUnknown* const*>(from);
        // The copy holds a reference of its own; a null interface is copied as null.
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(to) = object;
        return S_OK;
    }
    std::memcpy(to, from, array->cbElements);
    return S_OK;
}

// Shortest text that reads back to the same value, in the C locale.
template <typename Real>
std::string real_text(Real value)
{
    // The shortest form of a double is far below 64 characters, so the conversion cannot run out
    // of room. An exponent is written with a capital letter: 1e+20 becomes "1E+20".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text;
}

// Serves every integer width: 8-bit values come out as numbers, not characters, and 32 characters
// hold any 64-bit value with its sign.
template <typename T>
std::string integer_text(T value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Dates are days since 1899-12-30; the fraction is the time of day, taken away from the
// day for days before that one (-1.25 is 1899-12-29 06:00).
constexpr double kMinDate = -657434.0;  // 0100-01-01
constexpr double kMaxDate = 2958466.0;  // 10000-01-01, excluded

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day at the end of the year, and grouped into eras of 400 years, or
// 146097 days. For 1970-01-01 the year becomes 1969: era 4, year 369 of the era and day 306 of the
// year give 584388 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. For z = 0 the shifted count is 719468: era 4, day 135080 of the
// era, year 369, day 306 of a year starting in March, month index 10. That reads as 1 January, and
// the year goes up by one because January and February belong to the March year before.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The day count of date 0, which is -25569. It is added to turn a date into a civil day count and
// taken away for the reverse.
const int64_t kDateEpoch = days_from_civil(1899, 12, 30);

// The lower limit lies a day further down because the time is subtracted on negative days:
// -657434.75 is still 0100-01-01, at 18:00. A NaN fails both comparisons and so is out of range.
bool date_in_range(double date)
{
    return date > kMinDate - 1 && date < kMaxDate;
}

HRESULT date_text(double date, std::string& text)
{
    if (!date_in_range(date))
        return DISP_E_OVERFLOW;
    // Truncating towards zero splits off the day for both signs: -1.25 gives day -1 and a fraction
    // of 0.25, which is 21600 seconds or 06:00.
    double whole = std::trunc(date);
    auto day = static_cast<int64_t>(whole);
    auto seconds = static_cast<int64_t>(std::llround(std::fabs(date - whole) * 86400.0));
    if (seconds == 86400) {  // rounded up to the next midnight
        // Moving to the next day is an increment for negative days as well, since their time also
        // runs forwards from midnight.
        ++day;
        seconds = 0;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(day + kDateEpoch, y, m, d);
    char buffer[40];
    // Day 0 is written as a time alone, so the value 0 reads "00:00:00"; parse_date turns that
    // form back into day 0.
    if (day == 0 && y == 1899)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    else if (seconds == 0)
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(y), m, d);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(y), m, d,
                      static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    text = buffer;
    return S_OK;
}

// Takes off blanks and tabs only; a line break stays and makes the parsers that follow refuse the
// text.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// `count` decimal digits at the front of `text`, taken off it.
bool take_digits(std::string_view& text, size_t count, int& value)
{
    // The digits are taken off `text` only once all of them have been read, so a failure leaves
    // the view as it was. The callers ask for at most four digits, which cannot overflow an int.
    if (text.size() < count)
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return true;
}

bool take_char(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

// Reads a time from the front and leaves what follows in `text`, so callers must check that
// nothing is left. The result lies between 0 and 86399.
bool parse_time(std::string_view& text, int64_t& seconds)
{
    int h = 0, mi = 0, se = 0;
    if (!take_digits(text, 2, h) || !take_char(text, ':') || !take_digits(text, 2, mi) || !take_char(text, ':') ||
        !take_digits(text, 2, se))
        return false;
    if (h > 23 || mi > 59 || se > 59)
        return false;
    seconds = h * 3600 + mi * 60 + se;
    return true;
}

// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD" or "HH:MM:SS".
bool parse_date(std::string_view text, double& date)
{
    text = trim(text);
    int64_t seconds = 0;
    // Eight characters can only be a time alone, as the shortest date has ten. "06:00:00" gives
    // 0.25 on day 0.
    if (text.size() == 8) {
        if (!parse_time(text, seconds) || !text.empty())
            return false;
        date = static_cast<double>(seconds) / 86400.0;
        return true;
    }
    int y = 0, m = 0, d = 0;
    if (!take_digits(text, 4, y) || !take_char(text, '-') || !take_digits(text, 2, m) || !take_char(text, '-') ||
        !take_digits(text, 2, d))
        return false;
    // After the date comes either nothing, or one blank and a full time with nothing behind it.
    if (!text.empty() && (!take_char(text, ' ') || !parse_time(text, seconds) || !text.empty()))
        return false;
    // Years below 100 lie before kMinDate, and four digits keep the year below 10000. The upper
    // limit of the day is left to the conversion there and back below.
    if (y < 100 || m < 1 || m > 12 || d < 1)
        return false;
    int64_t y2 = 0;
    unsigned m2 = 0, d2 = 0;
    // A day past the end of its month rolls on: 2023-02-29 comes back as 2023-03-01 and the
    // changed month gives it away. Two digits allow at most day 99, too few to come round to the
    // same month again.
    int64_t day = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    civil_from_days(day, y2, m2, d2);
    if (m2 != static_cast<unsigned>(m))  // the 31st of a 30-day month, the 29th of February
        return false;
    day -= kDateEpoch;
    double fraction = static_cast<double>(seconds) / 86400.0;
    // Before day 0 the time is taken away from the day: 1899-12-28 18:00 is day -2 and becomes
    // -2.75.
    date = static_cast<double>(day) + (day < 0 ? -fraction : fraction);
    return true;
}

// A number in the C locale: optional sign, digits with an optional point, an optional
// exponent; blanks around it are allowed. Read straight into the type wanted, so that a
// float's shortest text reads back as that float.
template <typename Real>
bool parse_number(std::string_view text, Real& value)
{
    text = trim(text);
    bool negative = false;
    // from_chars does not accept a leading plus, so the sign is taken off by hand and a minus is
    // applied at the end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
        return false;  // no "inf", "nan" or a second sign
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large a magnitude reads as infinite, so the caller reports an overflow;
        // too small reads as 0.
        bool large = false;
        for (const char* p = text.data(); p < result.ptr; ++p)
            if (*p == 'e' || *p == 'E') {
                large = p[1] != '-';
                break;
            }
        value = large ? std::numeric_limits<Real>::infinity() : Real(0);
    } else if (result.ec != std::errc()) {
        return false;
    }
    // The whole text must be a number: "12abc" is refused rather than read as 12.
    if (result.ptr != text.data() + text.size())
        return false;
    if (negative)
        value = -value;
    return true;
}

// Takes "true" and "false" in any case, and otherwise a number, where anything but zero is true:
// "2" is true, "0.0" is false.
bool parse_bool(std::string_view text, bool& value)
{
    text = trim(text);
    if (equal_no_case(text, "true")) {
        value = true;
        return true;
    }
    if (equal_no_case(text, "false")) {
        value = false;
        return true;
    }
    double number = 0;
    if (!parse_number(text, number) || std::isnan(number))
        return false;
    value = number != 0;
    return true;
}

// The value of a VARIANT as a number; false for a type that has none.
bool number_of(const VARIANT& v, double& value)
{
    // Strings, VT_NULL, VT_CY, VT_DECIMAL, objects, arrays and by-reference values have no number
    // here. True counts as -1, so it converts to the integer -1 rather than 1. The 64-bit types
    // lose their low digits beyond 2^53, as everything passes through a double.
    switch (v.vt) {
    case VT_EMPTY: value = 0; return true;
    case VT_I1: value = v.cVal; return true;
    case VT_UI1: value = v.bVal; return true;
    case VT_I2: value = v.iVal; return true;
    case VT_UI2: value = v.uiVal; return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: value = v.lVal; return true;
    case VT_UI4:
    case VT_UINT: value = v.ulVal; return true;
    case VT_I8: value = static_cast<double>(v.llVal); return true;
    case VT_UI8: value = static_cast<double>(v.ullVal); return true;
    case VT_R4: value = v.fltVal; return true;
    case VT_R8: value = v.dblVal; return true;
    case VT_DATE: value = v.date; return true;
    case VT_BOOL: value = v.boolVal ? -1 : 0; return true;
    default: return false;
    }
}

// The text of a VARIANT for VT_BSTR; an error result when there is none.
HRESULT text_of(const VARIANT& v, uint16_t flags, std::string& text)
{
    // `flags` matters only to VT_BOOL. An integer is written directly from its own field, not
    // through number_of, so 64-bit values keep all their digits.
    switch (v.vt) {
    case VT_EMPTY:
        text.clear();
        return S_OK;
    case VT_I1:
        text = integer_text(v.cVal);
        return S_OK;
    case VT_UI1:
        text = integer_text(v.bVal);
        return S_OK;
    case VT_I2:
        text = integer_text(v.iVal);
        return S_OK;
    case VT_UI2:
        text = integer_text(v.uiVal);
        return S_OK;
    case VT_I4:
    case VT_INT:
        text = integer_text(v.lVal);
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        text = integer_text(v.ulVal);
        return S_OK;
    case VT_I8:
        text = integer_text(v.llVal);
        return S_OK;
    case VT_UI8:
        text = integer_text(v.ullVal);
        return S_OK;
    case VT_R4:
        text = real_text(v.fltVal);
        return S_OK;
    case VT_R8:
        text = real_text(v.dblVal);
        return S_OK;
    case VT_DATE:
        return date_text(v.date, text);
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            text = v.boolVal ? "True" : "False";
        else
            text = v.boolVal ? "-1" : "0";
        return S_OK;
    default:
        // Tells a real type without a text form, such as VT_NULL or VT_ERROR, from a type code
        // that does not exist. The second can still arrive here, in a VARIANT reached through a
        // reference.
        return is_valid_type(v.vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
}

// Rounds half to even, as conversions to integers do.
HRESULT to_integer(double value, int64_t low, int64_t high, int64_t& out)
{
    // A NaN compares false with both limits and would pass the range check, after which the cast
    // to an integer would be undefined.
    if (std::isnan(value))
        return DISP_E_OVERFLOW;
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The range is checked after
    // rounding, so for VT_I2 32767.4 fits as 32767 while 32767.5 becomes 32768 and overflows.
    double rounded = std::nearbyint(value);
    if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high))
        return DISP_E_OVERFLOW;
    out = static_cast<int64_t>(rounded);
    return S_OK;
}

// `src` (not VT_BSTR unless converting from text) converted to one of the types
// VariantChangeType converts to, into `out` (VT_EMPTY on entry).
HRESULT convert_scalar(const VARIANT& src, VARTYPE vt, VARIANT& out)
{
    // An error code is a number only to the integer types.
    const bool integer_source = src.vt == VT_I2 || src.vt == VT_I4 || src.vt == VT_ERROR || src.vt == VT_I1 ||
                                src.vt == VT_UI1 || src.vt == VT_UI2 || src.vt == VT_INT;
    // An error code converts only to VT_I2 and VT_I4, and only the source types listed above
    // convert to VT_ERROR; text, reals, VT_UI4 and the 64-bit integers do not.
    if ((src.vt == VT_ERROR && vt != VT_I2 && vt != VT_I4) || (vt == VT_ERROR && !integer_source))
        return DISP_E_TYPEMISMATCH;
    double number = 0;
    // Text is parsed according to the target: dates, booleans and floats have their own readers,
    // and all other targets read a double. An infinite double is left for the switch below to
    // report as an overflow.
    if (src.vt == VT_BSTR) {
        std::string text = wide_to_ansi(bstr_view(src.bstrVal));
        if (vt == VT_DATE) {
            if (!parse_date(text, number))
                return DISP_E_TYPEMISMATCH;
        } else if (vt == VT_BOOL) {
            bool value = false;
            if (!parse_bool(text, value))
                return DISP_E_TYPEMISMATCH;
            number = value ? -1 : 0;
        } else if (vt == VT_R4) {
            // A float is parsed as a float, since going through a double would round twice and
            // could end on a neighbouring value. It therefore skips the switch below and sets the
            // result here.
            float real = 0;
            if (!parse_number(text, real))
                return DISP_E_TYPEMISMATCH;
            if (std::isinf(real))
                return DISP_E_OVERFLOW;
            out.fltVal = real;
            out.vt = VT_R4;
            return S_OK;
        } else if (!parse_number(text, number)) {
            return DISP_E_TYPEMISMATCH;
        }
    } else if (!number_of(src, number)) {
        return is_valid_type(src.vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    int64_t integer = 0;
    HRESULT hr = S_OK;
    // `out.vt` is set only after the switch, so a failed conversion leaves `out` as VT_EMPTY even
    // where a case has already written its field.
    switch (vt) {
    case VT_I2:
        hr = to_integer(number, INT16_MIN, INT16_MAX, integer);
        out.iVal = static_cast<int16_t>(integer);
        break;
    case VT_I4:
    case VT_ERROR:
        hr = to_integer(number, INT32_MIN, INT32_MAX, integer);
        out.lVal = static_cast<int32_t>(integer);
        break;
    case VT_R4: {
        // Up to half a unit past the largest float still rounds to it.
        constexpr double kLimit = 0x1.ffffffp127;
        // Written as a negated comparison so that a NaN is refused along with values that are too
        // large.
        if (!(std::fabs(number) < kLimit))
            return DISP_E_OVERFLOW;
        // Values between FLT_MAX and the limit are set to FLT_MAX, keeping their sign.
        out.fltVal = std::fabs(number) > FLT_MAX ? std::copysign(FLT_MAX, static_cast<float>(number))
                                                 : static_cast<float>(number);
        break;
    }
    case VT_R8:
        if (std::isinf(number))
            return DISP_E_OVERFLOW;
        out.dblVal = number;
        break;
    case VT_BOOL:
        out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_DATE:
        if (!date_in_range(number))
            return DISP_E_OVERFLOW;
        out.date = number;
        break;
    // Targets such as VT_UI4 or VT_I8 are valid types but are not converted to.
    default:
        return is_valid_type(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    if (failed(hr))
        return hr;
    out.vt = vt;
    return S_OK;
}

// A by-reference VARIANT read as the value it points to (shallow: nothing is owned).
bool dereference(const VARIANT& v, VARIANT& value)
{
    VariantInit(&value);
    // Arrays by reference and null pointers are refused.
    if (!(v.vt & VT_BYREF) || (v.vt & VT_ARRAY) || !v.byref)
        return false;
    VARTYPE base = v.vt & VT_TYPEMASK;
    if (base == VT_VARIANT) {
        // Only one step is followed: a VARIANT that is itself a reference is refused, so
        // references cannot form a loop. The copy shares its string, object or array with the
        // original and must not be cleared.
        value = *v.pvarVal;
        return !(value.vt & VT_BYREF);
    }
    uint32_t size = element_size(base);
    if (size == 0)
        return false;
    value.vt = base;
    // VT_VARIANT has been dealt with above, so at most 8 bytes are copied into the union;
    // VariantInit has zeroed the rest of it.
    std::memcpy(&value.llVal, v.byref, size);
    return true;
}

}  // namespace

// Zeroing gives VT_EMPTY with null pointers. Nothing held before is released, so this is for fresh
// storage or for values whose contents have been freed or handed on.
void VariantInit(VARIANT* v)
{
    std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    if (!is_valid_type(v->vt))
        return DISP_E_BADVARTYPE;
    // By-reference values own nothing and are only forgotten. A locked array makes this fail, and
    // `v` then keeps its value.
    if (v->vt & VT_ARRAY && !(v->vt & VT_BYREF)) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (failed(hr))
            return hr;
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
        v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // Clearing the destination below would otherwise destroy the source of a copy onto itself.
    if (dest == src)
        return S_OK;
    if (!is_valid_type(src->vt))
        return DISP_E_BADVARTYPE;
    // The old value goes before the new one is made, so a copy that fails later leaves `dest` as
    // VT_EMPTY.
    HRESULT hr = VariantClear(dest);
    if (failed(hr))
        return hr;
    // The plain copy is enough for numbers and by-reference values, which go on pointing to the
    // same place. The branches below give arrays, strings and objects an owner of their own.
    VARIANT copy = *src;
    if (src->vt & VT_ARRAY && !(src->vt & VT_BYREF)) {
        copy.parray = nullptr;
        if (src->parray) {
            hr = SafeArrayCopy(src->parray, &copy.parray);
            if (failed(hr))
                return hr;
        }
    } else if (src->vt == VT_BSTR) {
        bool failed_copy = false;
        copy.bstrVal = copy_bstr(src->bstrVal, failed_copy);
        if (failed_copy)
            return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
        src->punkVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!is_valid_type(src->vt) || !is_valid_type(vt))
        return DISP_E_BADVARTYPE;
    VARIANT referenced;
    // Asking for exactly the by-reference type it already has skips this, and the reference is
    // copied as it stands.
    if (src->vt & VT_BYREF && vt != src->vt) {
        if (!dereference(*src, referenced))
            return DISP_E_TYPEMISMATCH;
        // From here `src` may point to a local that borrows its contents, so it is read but not
        // cleared.
        src = &referenced;
    }
    // Building the answer apart lets `dest` and `src` be the same VARIANT, and leaves `dest`
    // untouched when a conversion fails.
    VARIANT result;
    VariantInit(&result);
    if (vt == src->vt) {
        HRESULT hr = VariantCopy(&result, src);
        if (failed(hr))
            return hr;
    } else if (vt == VT_EMPTY) {
        // the value is dropped
    } else if (vt == VT_BSTR) {
        std::string text;
        HRESULT hr = text_of(*src, flags, text);
        if (failed(hr))
            return hr;
        result.vt = VT_BSTR;
        result.bstrVal = bstr_from_ansi(text);
        if (!result.bstrVal)
            return E_OUTOFMEMORY;
    } else {
        HRESULT hr = convert_scalar(*src, vt, result);
        if (failed(hr))
            return hr;
    }
    HRESULT hr = VariantClear(dest);
    // A locked array in `dest` stops the change; the finished result has no owner then and must be
    // cleared here. On success its contents pass to `dest`, so it is not cleared.
    if (failed(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

namespace {

// Arrays of some hundred kilobytes and more come and go with every call that passes one.
// Freed, their blocks would go back to the system and the next array would fault its
// pages in anew, so a few are kept for the arrays that follow.
class LargeBlocks {
public:
    // Blocks from 256 KiB to 4 MiB are kept, at most four of them and 8 MiB together: two of the
    // largest size already fill the store.
    static constexpr size_t kFrom = 256 * 1024;
    static constexpr size_t kEach = 4u << 20;
    static constexpr size_t kAll = 8u << 20;
    static constexpr size_t kSlots = 4;

    // A kept block of at least `bytes` and not much more, or null.
    void* take(size_t bytes)
    {
        if (bytes < kFrom || bytes > kEach)
            return nullptr;
        std::lock_guard hold(lock_);
        Kept* best = nullptr;
        // Picks the smallest block that fits with at most a quarter of the request to spare: a
        // block of 1,000,000 bytes serves requests down to 800,000. The limit stops a small array
        // from tying up a much larger block.
        for (size_t i = 0; i < count_; ++i)
            if (kept_[i].bytes >= bytes && kept_[i].bytes - bytes <= bytes / 4 &&
                (!best || kept_[i].bytes < best->bytes))
                best = &kept_[i];
        if (!best)
            return nullptr;
        void* block = best->block;
        // The last entry moves into the gap, so the used entries stay together at the front; their
        // order has no meaning.
        held_ -= best->bytes;
        *best = kept_[--count_];
        return block;
    }
    // False when the block is not kept: it is the caller's to free.
    bool keep(void* block, size_t bytes)
    {
        if (bytes < kFrom || bytes > kEach)
            return false;
        std::lock_guard hold(lock_);
        // A full store turns the new block away rather than dropping an older one.
        if (count_ == kSlots || held_ + bytes > kAll)
            return false;
        kept_[count_++] = {block, bytes};
        held_ += bytes;
        return true;
    }

private:
    // `bytes` is the size the block was given back with, not necessarily the size it was allocated
    // with.
    struct Kept {
        void* block;
        size_t bytes;
    };
    // Guards the three members below.
    std::mutex lock_;
    Kept kept_[kSlots]{};
    size_t count_ = 0;
    // The sum of `bytes` over the first `count_` entries; take and keep must change both together.
    size_t held_ = 0;
};

LargeBlocks& large_blocks()
{
    static LargeBlocks* blocks = new LargeBlocks;  // arrays may be freed during static destruction
    return *blocks;
}

// Makes the descriptor and the data. Returns null for a type that cannot be stored or when memory
// runs out. Without `zeroed` the elements may hold the contents of an earlier array, so the caller
// must write every one.
SAFEARRAY* create_vector(VARTYPE vt, int32_t lower_bound, uint32_t count, bool zeroed)
{
    uint32_t size = element_size(vt);
    if (size == 0)
        return nullptr;
    // calloc also sets the lock count to 0 and the data pointer to null, which is how an array
    // without elements stays.
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    if (!block)
        return nullptr;
    SAFEARRAY* array = &block->array;
    if (count) {
        size_t bytes = static_cast<size_t>(count) * size;
        void* data = large_blocks().take(bytes);
        if (data) {
            // A kept block still holds the bytes of the array that used it last, unlike fresh
            // memory from calloc.
            if (zeroed)
                std::memset(data, 0, bytes);
        } else {
            data = zeroed ? std::calloc(count, size) : std::malloc(bytes);
        }
        if (!data) {
            std::free(block);
            return nullptr;
        }
        array->pvData = data;
    }
    block->vt = vt;
    array->cDims = 1;
    array->cbElements = size;
    // These flags steer clearing, copying and storing of elements; a type that owns something but
    // had no flag would be copied as plain bytes and not released.
    array->fFeatures = FADF_HAVEVARTYPE;
    if (vt == VT_VARIANT)
        array->fFeatures |= FADF_VARIANT;
    else if (vt == VT_BSTR)
        array->fFeatures |= FADF_BSTR;
    else if (vt == VT_UNKNOWN)
        array->fFeatures |= FADF_UNKNOWN;
    else if (vt == VT_DISPATCH)
        array->fFeatures |= FADF_DISPATCH;
    array->rgsabound[0] = {count, lower_bound};
    return array;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lower_bound, uint32_t count)
{
    // All-zero elements are valid for every type: empty VARIANTs, null strings and objects, zero
    // numbers.
    return create_vector(vt, lower_bound, count, true);
}

SAFEARRAY* safe_array_to_fill(VARTYPE vt, int32_t lower_bound, uint32_t count)
{
    // Elements that own something must start empty, whatever the caller then sets.
    bool owns = vt == VT_VARIANT || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    return create_vector(vt, lower_bound, count, owns);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    // Destroying null succeeds, so clearing a VARIANT whose array pointer is null works too.
    if (!array)
        return S_OK;
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    // Must come before the data is given up, as it reads the elements to release what they own.
    clear_elements(array);
    // A block accepted by the store must not be freed here. Its size is worked out from this
    // array, which may be smaller than the block it was given, so the store can understate a block
    // but not promise more than it has.
    if (!array->pvData ||
        !large_blocks().keep(array->pvData, static_cast<size_t>(array->rgsabound[0].cElements) * array->cbElements))
        std::free(array->pvData);
    std::free(block_of(array));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy)
{
    if (!array || !copy)
        return E_INVALIDARG;
    *copy = nullptr;
    // The copy has the same type and bounds but starts without locks, even when the source is
    // locked.
    SAFEARRAY* result = safe_array_to_fill(static_cast<VARTYPE>(block_of(array)->vt), array->rgsabound[0].lLbound,
                                           array->rgsabound[0].cElements);
    if (!result)
        return E_OUTOFMEMORY;
    if (!holds_resources(array)) {
        // An array without elements has a null data pointer, which must not be passed to memcpy.
        if (array->rgsabound[0].cElements)
            std::memcpy(result->pvData, array->pvData,
                        static_cast<size_t>(array->rgsabound[0].cElements) * array->cbElements);
        *copy = result;
        return S_OK;
    }
    for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) {
        HRESULT hr = copy_element(array, element(array, i), element(result, i));
        if (failed(hr)) {
            // The elements not reached yet are still zero, so the half-filled copy can be
            // destroyed like any other array.
            SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY* array)
{
    return array ? array->cDims : 0;
}

uint32_t SafeArrayGetElemsize(SAFEARRAY* array)
{
    return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (!array || !vt)
        return E_INVALIDARG;
    *vt = static_cast<VARTYPE>(block_of(array)->vt);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    // Dimensions are counted from 1, and these arrays have exactly one.
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

// The upper bound is the last valid index: lower bound 1 with 3 elements gives 3. An empty array
// gives one less than its lower bound, such as -1 for 0. The sum is done in 64 bits so that steps
// on the way to the result cannot overflow.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = static_cast<int32_t>(static_cast<int64_t>(array->rgsabound[0].lLbound) +
                                  array->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* out)
{
    if (!array || !indices || !out)
        return E_INVALIDARG;
    uint32_t position = 0;
    if (!position_of(array, indices, position))
        return DISP_E_BADINDEX;
    // `out` is overwritten as raw storage, so anything it held is not released. The caller owns
    // the string, reference or VARIANT it receives.
    return copy_element(array, element(array, position), out);
}

// For strings and objects `value` is the BSTR or interface pointer itself, and null is allowed.
// For VARIANTs and plain types it points to the value and must not be null. The array stores its
// own copy or reference, so the caller keeps what it passed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value)
{
    if (!array || !indices)
        return E_INVALIDARG;
    uint32_t position = 0;
    if (!position_of(array, indices, position))
        return DISP_E_BADINDEX;
    void* e = element(array, position);
    if (array->fFeatures & FADF_VARIANT) {
        if (!value)
            return E_INVALIDARG;
        return VariantCopy(static_cast<VARIANT*>(e), static_cast<const VARIANT*>(value));
    }
    if (array->fFeatures & FADF_BSTR) {
        bool failed_copy = false;
        // The copy is made before the old string is freed, so a failure keeps the old element and
        // the element's own string may be passed in.
        BSTR copy = copy_bstr(static_cast<BSTR>(const_cast<void*>(value)), failed_copy);
        if (failed_copy)
            return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(e));
        *static_cast<BSTR*>(e) = copy;
        return S_OK;
    }
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* object = static_cast<IUnknown*>(const_cast<void*>(value));
        // The new reference is taken before the old one is released; storing the object already in
        // the slot could otherwise end it.
        if (object)
            object->AddRef();
        IUnknown*& slot = *static_cast<IUnknown**>(e);
        if (slot)
            slot->Release();
        slot = object;
        return S_OK;
    }
    if (!value)
        return E_INVALIDARG;
    // Reads exactly one element's size, so `value` must point to the array's own type; a VT_I2
    // array takes 2 bytes.
    std::memcpy(e, value, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    // A count already at its limit is left alone, so each successful lock can be matched by one
    // unlock.
    if (array->cLocks >= kMaxLocks)
        return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    // An unlock without a matching lock is refused, as the count would otherwise wrap below zero.
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!data)
        return E_INVALIDARG;
    // The lock stays until SafeArrayUnaccessData and keeps the array from being destroyed while
    // its pointer is in use. A null pointer alone is no sign of failure: an empty array gives null
    // with a success code.
    HRESULT hr = SafeArrayLock(array);
    *data = succeeded(hr) ? array->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    return SafeArrayUnlock(array);
}

}  // namespace vq::platform
