#include "image_extra_info.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The copy is made before the old text is freed, so a field may be set from itself.
void replace_text(char*& field, const char* text)
{
    char* copy = nullptr;
    if (text && *text) {
        const size_t n = std::strlen(text) + 1;
        copy = static_cast<char*>(std::malloc(n));
        if (copy)
            std::memcpy(copy, text, n);
    }
    std::free(field);
    field = copy;
}

}  // namespace

CqzImageExtraInfo::CqzImageExtraInfo()
    : leftMargin(0),
      topMargin(0),
      rightMargin(0),
      bottomMargin(0),
      pageNumber(0),
      pageCount(0),
      JobName(nullptr),
      DocumentName(nullptr),
      Creator(nullptr),
      TargetPrinter(nullptr),
      Device(nullptr),
      PSet(nullptr),
      Description(nullptr),
      ColorName(nullptr)
{
}

CqzImageExtraInfo::CqzImageExtraInfo(const CqzImageExtraInfo& other) : CqzImageExtraInfo()
{
    *this = other;
}

CqzImageExtraInfo::~CqzImageExtraInfo()
{
    // Not virtual here: a derived Clear has already run in the derived destructor.
    CqzImageExtraInfo::Clear();
}

void CqzImageExtraInfo::Clear()
{
    for (char** text : {&JobName, &DocumentName, &Creator, &TargetPrinter, &Device, &PSet, &Description, &ColorName}) {
        std::free(*text);
        *text = nullptr;
    }
    leftMargin = topMargin = rightMargin = bottomMargin = 0;
    pageNumber = pageCount = 0;
}

void CqzImageExtraInfo::SetJobName(const char* text)
{
    replace_text(JobName, text);
}

void CqzImageExtraInfo::SetDocumentName(const char* text)
{
    replace_text(DocumentName, text);
}

void CqzImageExtraInfo::SetCreator(const char* text)
{
    replace_text(Creator, text);
}

void CqzImageExtraInfo::SetTargetPrinter(const char* text)
{
    replace_text(TargetPrinter, text);
}

void CqzImageExtraInfo::SetDevice(const char* text)
{
    replace_text(Device, text);
}

void CqzImageExtraInfo::SetPSet(const char* text)
{
    replace_text(PSet, text);
}

void CqzImageExtraInfo::SetDescription(const char* text)
{
    replace_text(Description, text);
}

void CqzImageExtraInfo::SetColorName(const char* text)
{
    replace_text(ColorName, text);
}

CqzImageExtraInfo& CqzImageExtraInfo::operator=(const CqzImageExtraInfo& other)
{
    // Assigning to itself must keep the texts, which the setters would free first.
    if (this == &other)
        return *this;
    leftMargin = other.leftMargin;
    topMargin = other.topMargin;
    rightMargin = other.rightMargin;
    bottomMargin = other.bottomMargin;
    pageNumber = other.pageNumber;
    pageCount = other.pageCount;
    SetJobName(other.JobName);
    SetDocumentName(other.DocumentName);
    SetCreator(other.Creator);
    SetTargetPrinter(other.TargetPrinter);
    SetDevice(other.Device);
    SetPSet(other.PSet);
    SetDescription(other.Description);
    SetColorName(other.ColorName);
    return *this;
}

CqzImageInfo::CqzImageInfo() : info{} {}

CqzImageInfo::CqzImageInfo(const CqzImageInfo& other) : CqzImageExtraInfo(), info{}
{
    *this = other;
}

CqzImageInfo::~CqzImageInfo()
{
    CqzImageInfo::Clear();
}

void CqzImageInfo::Clear()
{
    info = tagImageInfo{};
    CqzImageExtraInfo::Clear();
}

CqzImageInfo& CqzImageInfo::operator=(const CqzImageInfo& other)
{
    if (this == &other)
        return *this;
    info = other.info;
    CqzImageExtraInfo::operator=(other);
    return *this;
}

CqzImageInfo& CqzImageInfo::operator=(const tagImageInfo& source)
{
    const tagImageInfo copy = source;  // the source may be this object's own words
    Clear();
    info = copy;
    return *this;
}
