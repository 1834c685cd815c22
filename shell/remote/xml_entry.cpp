/*
 * Converts between a VARIANT and the text and type name an XML entry stores. Reading chooses the
 * conversion by type name and takes an unknown or empty name as plain text; writing chooses by
 * VARIANT type and raises for the ones it has no case for. Integers and booleans are parsed by
 * hand, while reals and dates go through VariantChangeType with its result checked.
 */
#include "shell/remote/xml_entry.h"

#include <cstdint>
#include <limits>

namespace vq::shell {

using namespace vq::platform;

namespace {

// The leading decimal integer of a text: white space and a sign may lead, the first
// other character ends it; 0 when there is none, the nearest bound when out of range.
int32_t leading_integer(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        // Checking after each digit keeps the product well inside int64_t for a digit run of any
        // length: "99999999999" stops after ten nines and comes back as 2147483647.
        value = value * 10 + (text[pos] - '0');
        if (value > int64_t{1} << 32)
            break;
    }
    // The sign goes on before the bounds are tested, so "-2147483648" is returned exactly.
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

ComVariant converted(std::string_view text, VARTYPE vt)
{
    ComVariant source = ComVariant::from_text(text);
    ComVariant result;
    check_hr(VariantChangeType(result.receive(), &source.get(), 0, vt));
    return result;
}

std::string as_text(const VARIANT& value)
{
    ComVariant text;
    check_hr(VariantChangeType(text.receive(), &value, 0, VT_BSTR));
    return wide_to_ansi(bstr_view(text.get().bstrVal));
}

bool is_date_type(std::string_view type)
{
    return type == "datetime" || type == "date" || type == "time";
}

}  // namespace

ComVariant entry_text_to_variant(std::string_view type, std::string_view text)
{
    if (type == "integer")
        return ComVariant::from_i4(leading_integer(text));
    if (type == "real")
        return converted(text, VT_R4);
    // Exact match with the spelling variant_to_entry_text writes; "TRUE" and "1" read as false.
    if (type == "boolean")
        return ComVariant::from_bool(text == "true");
    if (is_date_type(type))
        return converted(text, VT_DATE);
    return ComVariant::from_text(text);
}

EntryText variant_to_entry_text(const VARIANT& value, std::string_view current_type)
{
    switch (value.vt) {
    case VT_I4:
        return {as_text(value), "integer"};
    case VT_R4:
        return {as_text(value), "real"};
    case VT_DATE:
        // A date stored over "time" stays "time"; over "integer" or no type it becomes "datetime".
        return {as_text(value), is_date_type(current_type) ? std::string(current_type) : "datetime"};
    case VT_BSTR:
        return {wide_to_ansi(bstr_view(value.bstrVal)), ""};
    case VT_BOOL:
        return {value.boolVal ? "true" : "false", "boolean"};
    default:
        raise_com_error(DISP_E_TYPEMISMATCH);
    }
}

void set_attribute(pugi::xml_node element, const char* name, std::string_view value)
{
    pugi::xml_attribute a = element.attribute(name);
    if (!a)
        a = element.append_attribute(name);
    // Also catches a failed append, which leaves `a` null. The copy supplies the terminating zero
    // a string_view need not have.
    if (!a || !a.set_value(std::string(value).c_str()))
        raise_com_error(E_OUTOFMEMORY);
}

}  // namespace vq::shell
