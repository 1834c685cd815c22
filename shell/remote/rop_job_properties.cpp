/*
 * Turns the values of a job's property map into strings and integers, and composes the texts that
 * describe its options and page position. The three readers share one lookup that sees only the
 * map's cache, so a value has to be cached before it can be read. They differ in how they treat a
 * missing or differently typed value, and callers choose between them by that.
 */
#include "shell/remote/rop_job_properties.h"

#include <cstdio>

#include "harness/page_image.h"

namespace vq::shell {

namespace {

const ComVariant* Find(CPropertyMapClient& map, const char* name)
{
    auto found = map.cache.find(CBStr(name));
    return found == map.cache.end() ? nullptr : &found->second;
}

}  // namespace

std::string ReadStringProperty(CPropertyMapClient& map, const char* name)
{
    const ComVariant* value = Find(map, name);
    if (!value || value->vt() == platform::VT_EMPTY)
        return {};
    return CBStr(value->get()).GetAnsi();
}

int32_t ReadLongProperty(CPropertyMapClient& map, const char* name)
{
    const ComVariant* value = Find(map, name);
    if (!value)
        return 0;  // a missing name reads as empty, which converts to 0
    if (value->vt() == platform::VT_I4)
        return value->get().lVal;
    platform::VARIANT converted;
    platform::VariantInit(&converted);
    const platform::HRESULT hr = platform::VariantChangeType(&converted, &value->get(), 0, platform::VT_I4);
    if (hr < 0)
        platform::com_issue_error(hr);
    // A converted VT_I4 owns no memory, so the variant needs no clearing.
    return converted.lVal;
}

std::optional<int32_t> ReadExactLongProperty(CPropertyMapClient& map, const char* name)
{
    const ComVariant* value = Find(map, name);
    if (!value || value->vt() != platform::VT_I4)
        return std::nullopt;
    return value->get().lVal;
}

std::string NormalisePSet(const std::string& pset)
{
    if (harness::CAPageImage::PSetNumberFromName(pset.c_str()) >= 0)
        return pset;
    size_t digits = 0;
    while (digits < pset.size() && pset[digits] >= '0' && pset[digits] <= '9')
        ++digits;
    // With at most nine digits the largest value, 999999999, fits a 32-bit long, so stol cannot
    // overflow. "12  " passes and gives 12; "12a", " 12" and an empty string stay as they are.
    if (digits == 0 || digits > 9 || pset.find_first_not_of(' ', digits) != std::string::npos)
        return pset;
    const long number = std::stol(pset.substr(0, digits));
    if (number <= 0)
        return pset;
    char name[32];
    std::snprintf(name, sizeof name, harness::CAPageImage::PSetNameFormat, static_cast<int>(number));
    return name;
}

std::string OptionText(uint32_t options)
{
    std::string text;
    if (options & kOptOverrideCopies)
        text += "Override ";
    text += "Device copy count, ";
    if (options & kOptCopyLocal)
        text += "Copy file local, ";
    // Without this bit the rotation and wrong-reading bits are left out of the text.
    if (!(options & kOptJobRotation))
        return text + "Device rotation";
    if (options & kOptRotateToFit)
        text += "Rotate to fit ";
    if (options & kOptRotate270)
        text += "270";
    if (options & kOptRotate180)
        text += "180";
    if (options & kOptRotate90)
        text += "90";
    // 0x4E is the three rotation bits plus kOptRotateToFit, so the comma follows only one of their
    // texts. 0x23 gives "Device copy count, 90, Wrong read".
    if (options & kOptWrongReading)
        text += (options & 0x4E) ? ", Wrong read" : "Wrong read";
    return text;
}

std::string AttributeText(int32_t attributes)
{
    switch (attributes) {
    case 0:
        return "Monochrome";
    case 1:
        return "First";
    case 2:
        return "Middle";
    case 3:
        return "Last";
    default:
        return std::to_string(attributes);
    }
}

}  // namespace vq::shell
