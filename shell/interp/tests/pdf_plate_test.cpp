/*
 * Checks the lookup of a page's plate colour and of a document's information texts, with tables of
 * C callbacks in place of the PDF library. The document handle is the address of a FakeDocument,
 * and a page pointer serves as its own dictionary. A lookup copies the entry found into one shared
 * slot, from which the type and string callbacks then read.
 */
#include "shell/interp/pdf_plate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace vq::shell {
namespace {

// A document of two pages whose dictionaries the test fills, and its texts.
struct FakeDocument {
    std::map<std::string, std::pair<int32_t, std::string>> pages[2];
    std::map<std::string, std::string> texts;
    int acquired = 0;
    int released = 0;
};
// Releasing a page passes no document, so the count is reached through this pointer. It must be
// set before any lookup that acquires a page.
FakeDocument* g_doc = nullptr;

struct Value {
    int32_t kind;
    std::string text;
};
// The single slot behind every object handed out, so an object is valid only until the next
// successful dictionary lookup.
Value g_value;

extern "C" void* AcquirePage(intptr_t document, int32_t index)
{
    auto* doc = reinterpret_cast<FakeDocument*>(document);
    // A missing page returns before the count, so acquired numbers only pages that need a release.
    if (index < 0 || index > 1)
        return nullptr;
    ++doc->acquired;
    return &doc->pages[index];
}
extern "C" void ReleasePage(void*)
{
    ++g_doc->released;
}
extern "C" void* PageDictionary(void* page)
{
    return page;
}
extern "C" void* DictionaryGet(void* dictionary, const char* key)
{
    auto* d = static_cast<std::map<std::string, std::pair<int32_t, std::string>>*>(dictionary);
    auto it = d->find(key);
    if (it == d->end())
        return nullptr;
    g_value = {it->second.first, it->second.second};
    return &g_value;
}
extern "C" int32_t ObjectType(void* object)
{
    return static_cast<Value*>(object)->kind;
}
extern "C" const char* StringValue(void* object, uint32_t* length)
{
    *length = static_cast<uint32_t>(static_cast<Value*>(object)->text.size());
    return static_cast<Value*>(object)->text.data();
}
// Copies what fits, adds no terminator and returns the full length, so the caller can tell that a
// text was too long. An unknown key gives length 0.
extern "C" uint32_t DocumentText(intptr_t document, const char* key, char* buffer, uint32_t size)
{
    const std::string& text = reinterpret_cast<FakeDocument*>(document)->texts[key];
    std::memcpy(buffer, text.data(), std::min<size_t>(size, text.size()));
    return static_cast<uint32_t>(text.size());
}

const PdfCosTable kCos{DictionaryGet, ObjectType, StringValue};
const PdfModelTable kModel{AcquirePage, ReleasePage, PageDictionary, DocumentText};

TEST(PdfPlate, PlateColorOfAPage)
{
    FakeDocument doc;
    g_doc = &doc;
    doc.pages[0]["PlateColor"] = {kPdfCosString, "Cyan"};
    doc.pages[1]["PlateColor"] = {kPdfCosName, "Cyan"};
    const auto id = reinterpret_cast<intptr_t>(&doc);
    char buffer[80];
    int32_t size = sizeof buffer;
    EXPECT_EQ(GetPlateColorName(&kCos, &kModel, id, 0, buffer, &size), 0);
    EXPECT_STREQ(buffer, "Cyan");
    EXPECT_EQ(size, 4);
    // "Cyan" needs five bytes with its terminator. Given four, the call fails and reports the need
    // as a negative size, -5.
    size = 4;  // no room for the terminator
    EXPECT_EQ(GetPlateColorName(&kCos, &kModel, id, 0, buffer, &size), 1);
    EXPECT_EQ(size, -5);
    size = sizeof buffer;
    EXPECT_EQ(GetPlateColorName(&kCos, &kModel, id, 1, buffer, &size), 1);  // not a string
    EXPECT_EQ(GetPlateColorName(&kCos, &kModel, id, 5, buffer, &size), 1);  // no page
    doc.pages[0].clear();
    EXPECT_EQ(GetPlateColorName(&kCos, &kModel, id, 0, buffer, &size), 1);  // no entry
    // Of the five calls so far, the one for page 5 acquired nothing. The other four must each
    // release their page, including those that failed.
    EXPECT_EQ(doc.acquired, 4);
    EXPECT_EQ(doc.released, 4);
    EXPECT_EQ(GetPlateColorName(&kCos, &kModel, 0, 0, buffer, &size), 1);
    g_doc = nullptr;
}

TEST(PdfPlate, DocumentTexts)
{
    FakeDocument doc;
    // The byte order mark picks the decoding: FF FE puts the low byte first, FE FF the high byte.
    // Lengths are given because the texts contain zero bytes.
    doc.texts["Title"] = std::string("\xFF\xFE\x41\x00", 4);
    doc.texts["Author"] = std::string("\xFE\xFF\x00J\x00o", 6);
    doc.texts["Subject"] = "Plain";
    // Longer than the 256-byte buffer below, so it must be refused and not shortened.
    doc.texts["Long"] = std::string(300, 'x');
    const auto id = reinterpret_cast<intptr_t>(&doc);
    const struct {
        const char* key;
        int result;
        std::string text;
    } cases[] = {{"Title", 0, "A"}, {"Author", 0, "Jo"}, {"Subject", 0, "Plain"}, {"Long", 11, ""},
                 {"Keywords", 1, ""}};
    for (const auto& c : cases) {
        char buffer[256] = {};
        int32_t size = sizeof buffer;
        EXPECT_EQ(GetDocumentText(&kModel, id, c.key, buffer, &size), c.result) << c.key;
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), c.text) << c.key;
        }
    }
    char buffer[8];
    int32_t size = sizeof buffer;
    EXPECT_EQ(GetDocumentText(&kModel, 0, "Title", buffer, &size), 14);
}

}  // namespace
}  // namespace vq::shell
