/*
 * Checks who owns the texts in CqzImageExtraInfo and how CqzImageInfo joins them with the plain
 * numbers of a tagImageInfo. Objects are filled by filled(), then copied, assigned or cleared, and
 * expect_filled or expect_empty inspects the result. A missing text is a null pointer, and an
 * empty one given to a setter is stored as null too.
 */
#include "image_extra_info.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vq::rasterkit::test::text;

// The fields get different values, so a copy that mixed up two of them would fail in
// expect_filled, which must be kept in step with this function.
CqzImageExtraInfo filled()
{
    CqzImageExtraInfo x;
    x.leftMargin = 1;
    x.topMargin = 2;
    x.rightMargin = 3;
    x.bottomMargin = 4;
    x.pageNumber = 5;
    x.pageCount = 6;
    x.SetJobName("job");
    x.SetDocumentName("doc");
    x.SetCreator("creator");
    x.SetTargetPrinter("printer");
    x.SetDevice("device");
    x.SetPSet("PSet  3");
    x.SetDescription("description");
    x.SetColorName("Cyan");
    return x;
}

void expect_filled(const CqzImageExtraInfo& x)
{
    EXPECT_EQ(x.leftMargin, 1u);
    EXPECT_EQ(x.topMargin, 2u);
    EXPECT_EQ(x.rightMargin, 3u);
    EXPECT_EQ(x.bottomMargin, 4u);
    EXPECT_EQ(x.pageNumber, 5);
    EXPECT_EQ(x.pageCount, 6);
    EXPECT_EQ(text(x.JobName), "job");
    EXPECT_EQ(text(x.DocumentName), "doc");
    EXPECT_EQ(text(x.Creator), "creator");
    EXPECT_EQ(text(x.TargetPrinter), "printer");
    EXPECT_EQ(text(x.Device), "device");
    EXPECT_EQ(text(x.PSet), "PSet  3");
    EXPECT_EQ(text(x.Description), "description");
    EXPECT_EQ(text(x.ColorName), "Cyan");
}

void expect_empty(const CqzImageExtraInfo& x)
{
    EXPECT_EQ(x.leftMargin + x.topMargin + x.rightMargin + x.bottomMargin, 0u);
    EXPECT_EQ(x.pageNumber, 0);
    EXPECT_EQ(x.pageCount, 0);
    for (const char* t : {x.JobName, x.DocumentName, x.Creator, x.TargetPrinter, x.Device, x.PSet, x.Description,
                          x.ColorName})
        EXPECT_EQ(t, nullptr);
}

TEST(ImageExtraInfo, StartsEmptyAndSettersKeepTheirOwnCopies)
{
    CqzImageExtraInfo x;
    expect_empty(x);
    char name[] = "Brochure";
    x.SetJobName(name);
    name[0] = 'X';
    EXPECT_EQ(text(x.JobName), "Brochure");
    x.SetJobName("");
    EXPECT_EQ(x.JobName, nullptr);
    x.SetColorName("Black");
    x.SetColorName(nullptr);
    EXPECT_EQ(x.ColorName, nullptr);
}

TEST(ImageExtraInfo, AssignmentDuplicatesTextsAndANullSourceTextClears)
{
    const CqzImageExtraInfo source = filled();
    CqzImageExtraInfo target;
    target = source;
    expect_filled(target);
    // Equal addresses would mean one shared text, which a Clear of either object would take from
    // the other.
    EXPECT_NE(target.JobName, source.JobName);

    CqzImageExtraInfo blank;
    blank.SetJobName("");  // stays null, and so clears the target's job name
    target = blank;
    expect_empty(target);

    const CqzImageExtraInfo copy(source);
    expect_filled(copy);
}

// Source and target are the same memory here. Code that frees the old text before it copies the
// new one would read freed memory, so the copy has to come first or the case be recognised.
TEST(ImageExtraInfo, AssignmentToItselfAndSettingAFieldFromItselfKeepTheTexts)
{
    CqzImageExtraInfo x = filled();
    CqzImageExtraInfo& same = x;
    x = same;
    expect_filled(x);
    x.SetDevice(x.Device);
    EXPECT_EQ(text(x.Device), "device");
}

TEST(ImageExtraInfo, ClearFreesEverything)
{
    CqzImageExtraInfo x = filled();
    x.Clear();
    expect_empty(x);
}

TEST(ImageInfo, AssigningImageFactsDiscardsTheExtraInformation)
{
    CqzImageInfo info;
    // The cast to the base assigns the texts, margins and page numbers only and leaves info.info
    // as it was.
    static_cast<CqzImageExtraInfo&>(info) = filled();
    tagImageInfo facts{};
    facts.width = 640;
    facts.height = 480;
    facts.compression = 4;
    facts.xResNumerator = 300;
    facts.xResDenominator = 1;
    info = facts;
    expect_empty(info);
    EXPECT_EQ(info.info.width, 640u);
    EXPECT_EQ(info.info.height, 480u);
    EXPECT_EQ(info.info.compression, 4);
    EXPECT_EQ(info.info.xResNumerator, 300);

    // The source is a member of the target, so clearing the target before taking the numbers would
    // leave a width of 0.
    info = info.info;  // its own words
    EXPECT_EQ(info.info.width, 640u);
}

TEST(ImageInfo, CopyTakesBothPartsAndClearZeroesBoth)
{
    CqzImageInfo a;
    static_cast<CqzImageExtraInfo&>(a) = filled();
    a.info.height = 99;
    a.info.orientation = 1;
    CqzImageInfo b;
    b = a;
    expect_filled(b);
    EXPECT_EQ(b.info.height, 99u);
    CqzImageInfo& same = b;
    b = same;
    expect_filled(b);

    CqzImageExtraInfo& base = b;
    base.Clear();  // the image facts' Clear runs too
    expect_empty(b);
    EXPECT_EQ(b.info.height, 0u);
    EXPECT_EQ(b.info.orientation, 0);
}

}  // namespace
