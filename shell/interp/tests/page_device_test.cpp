/*
 * These tests turn short PostScript-style entry lists into requests, pass them to a page device
 * setup, and check two kinds of result: the acceptance flag left on each entry, and the values
 * written to the setup record and the device parameters. Calls to SetPageDevice with a last
 * argument of 0 are judged by flags, those with 1 or 2 by what was installed. Table,
 * resolution-list and band-height helpers are tested without the fixture. Within one test the
 * setup and parameters carry over from call to call, so the order of the steps matters.
 */
#include "shell/interp/page_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/psvalue/ps_value_tree.h"
#include "shell/interp/psi_memory_device.h"

namespace vq::shell {
namespace {

// A request as the interpreter hands it over: an entry list read from text.
struct Request {
    // The tree owns the entries, so pointers from Entries() and Entry() are good only while the
    // Request lives. Callers may pass the text of a temporary string, which works only if the tree
    // keeps no pointer into it.
    explicit Request(const char* text) : tree(text) {}
    PSValue* Entries() { return tree.GetRoot(); }
    PSValue* Entry(const char* key) { return tree.Find(key); }
    uint16_t Flag(const char* key) { return GetAcceptance(Entry(key)); }
    CPSValueTree tree;
};

// The baseline is a device with one resolution, 2400 on both axes, and ColorType 1 at one bit.
// GoogleTest builds a new fixture for each TEST_F, so a test may change caps or record freely
// without affecting the next one.
class PageDeviceTest : public ::testing::Test {
protected:
    PageDeviceTest() : params(DefaultDeviceParams())
    {
        setup.caps.xCount = 1;
        setup.caps.xResolutions[0] = 2400;
        setup.caps.yCount = 1;
        setup.caps.yResolutions[0] = 2400;
        setup.record.ColorType = 1;
        setup.record.ColorBits[0] = 1;
    }
    DeviceParams params;
    CPageDeviceSetup setup;
};

TEST(PageDeviceKeys, TableAndDeclaredKeys)
{
    EXPECT_EQ(PageDeviceKeySlot("_inslot"), 0);
    EXPECT_EQ(PageDeviceKeySlot("HWResolution"), 17);
    EXPECT_EQ(PageDeviceKeySlot("PageSize"), 44);
    EXPECT_EQ(PageDeviceKeySlot("UseCIEColor"), 63);
    EXPECT_EQ(PageDeviceKeySlot("pagesize"), -1);  // exact comparison
    EXPECT_EQ(PageDeviceKeySlot(nullptr), -1);
    // The round trip catches a name that is duplicated or out of place in the table, which the few
    // fixed slots above could miss.
    for (int slot = 0; slot < kPageDeviceKeyCount; ++slot)
        EXPECT_EQ(PageDeviceKeySlot(PageDeviceKeyName(slot)), slot);

    const char* const* declared = DeclaredPageDeviceKeys();
    int n = 0;
    // The declared list has no count of its own; a null pointer ends it.
    while (declared[n])
        ++n;
    EXPECT_EQ(n, 14);
    EXPECT_STREQ(declared[0], "DeferredMediaSelection");
    EXPECT_STREQ(declared[13], "BeginPage");

    Request request("/PageSize [612 792] /Vendor 3 /Orientation 1");
    // Clearing the flags first proves that a 1 seen later was written by Lookup and was not there
    // from the start.
    for (PSValue* e = request.Entries(); e; e = e->next)
        SetAcceptance(e, 0);
    PageDeviceKeyTable table;
    // The table stores pointers to the request's own entries, not copies, so it must not be read
    // after the request is gone.
    table.Lookup(request.Entries());
    EXPECT_EQ(table.Get("PageSize"), request.Entry("PageSize"));
    EXPECT_EQ(table[37], request.Entry("Orientation"));
    EXPECT_EQ(table.Get("Vendor"), nullptr);
    EXPECT_EQ(request.Flag("Vendor"), 1);  // every entry is flagged, known or not
    EXPECT_EQ(request.Flag("PageSize"), 1);
    // An empty list still resets the table; otherwise the slot would keep the pointer from the
    // previous lookup.
    table.Lookup(nullptr);
    EXPECT_EQ(table.Get("PageSize"), nullptr);
}

TEST(PageDeviceKeys, ResolutionLists)
{
    // A negative entry is matched by its magnitude and also opens a range up to the next entry. So
    // 2000 and 2400 are both found, while 1500, between 1200 and 2000, is not.
    const int32_t list[] = {1200, -2000, 2540};
    const struct {
        int32_t value;
        bool found;
        // The nearest entry strictly below the value, or the first entry when none is below: 2540
        // gives 2000, while 1200 and 600 both give 1200. It is filled in even when the value is
        // not found.
        int32_t lower;
    } cases[] = {{1200, true, 1200}, {2000, true, 1200}, {2400, true, 2000}, {2540, true, 2000},
                 {1500, false, 1200}, {600, false, 1200}, {3000, false, 2540}};
    for (const auto& c : cases) {
        int32_t lower = -1;
        EXPECT_EQ(ResolutionListContains(3, list, c.value, &lower), c.found) << c.value;
        EXPECT_EQ(lower, c.lower) << c.value;
    }
    EXPECT_FALSE(ResolutionListContains(0, list, 1200, nullptr));
}

TEST(PageDeviceKeys, BandHeightRule)
{
    const struct {
        int64_t lineBytes, budget;
        int32_t lines;
    } cases[] = {
        {4096, 524288, 128},     // exactly the budget
        {5000, 524288, 128},     // 64 lines fall 204288 short, 128 lines go 115712 over
        {6000, 524288, 64},      // 64 lines fall 140288 short, 128 lines go 243712 over
        {3000, 384000, 128},     // equal distances: the larger count
        {300000, 524288, 1},     // even two lines exceed the budget
        {262144, 524288, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BandLines(c.lineBytes, c.budget), c.lines) << c.lineBytes << " in " << c.budget;
}

TEST_F(PageDeviceTest, PageSizeChecks)
{
    // Only the width of half a point is unacceptable here. The resolution is the one the fixture
    // lists and DeviceGray suits ColorType 1, so their 0 flags show that a refused page size takes
    // the related entries down with it.
    Request tiny("/PageSize [0.5 800] /Orientation 0 /HWResolution [2400 2400] /ProcessColorModel (DeviceGray)");
    setup.SetPageDevice(&params, tiny.Entries(), 0);
    for (const char* key : {"PageSize", "Orientation", "HWResolution", "ProcessColorModel"})
        EXPECT_EQ(tiny.Flag(key), 0) << key;

    setup.caps.configured = true;
    setup.caps.maxMediaWidth = 12;   // 864 points
    setup.caps.maxMediaLength = 20;  // 1440 points
    // Upright, the width of 1000 points exceeds 864. With orientation 1 the sides swap, and 800 by
    // 1000 fits within 864 by 1440.
    Request upright("/PageSize [1000 800] /Orientation 0");
    EXPECT_FALSE(setup.CheckPageSize(upright.Entry("PageSize"), upright.Entry("Orientation"), nullptr));
    Request turned("/PageSize [1000 800] /Orientation 1");
    EXPECT_TRUE(setup.CheckPageSize(turned.Entry("PageSize"), turned.Entry("Orientation"), nullptr));
    setup.caps.unlimited = true;
    EXPECT_TRUE(setup.CheckPageSize(upright.Entry("PageSize"), upright.Entry("Orientation"), nullptr));
}

TEST_F(PageDeviceTest, HugePageIsRefusedNotWrapped)
{
    setup.record.ColorType = 4;  // four bytes a pixel
    // 20000000 points at 2400 per inch are about 666.7 million pixels. At four bytes each that is
    // about 2.67 billion bytes, beyond the signed 32-bit maximum of 2147483647; the pixel count
    // alone still fits, which is why ColorType 1 accepts the same page below.
    Request huge("/PageSize [20000000 800] /Orientation 0 /HWResolution [2400 2400]");
    EXPECT_FALSE(setup.CheckPageSize(huge.Entry("PageSize"), huge.Entry("Orientation"), huge.Entry("HWResolution")));
    Request wide("/PageSize [20000 800] /Orientation 0 /HWResolution [2400 2400]");
    EXPECT_TRUE(setup.CheckPageSize(wide.Entry("PageSize"), wide.Entry("Orientation"), wide.Entry("HWResolution")));
    setup.record.ColorType = 1;
    EXPECT_TRUE(setup.CheckPageSize(huge.Entry("PageSize"), huge.Entry("Orientation"), huge.Entry("HWResolution")));
}

TEST_F(PageDeviceTest, ResolutionChecks)
{
    const int32_t xs[] = {1200, -2000, 2540};
    std::copy(std::begin(xs), std::end(xs), setup.caps.xResolutions);
    std::copy(std::begin(xs), std::end(xs), setup.caps.yResolutions);
    setup.caps.xCount = setup.caps.yCount = 3;
    // Both values of each pair are checked against the list, then against each other if pairing
    // asks for it. 2400 and 1200 are each supported, so only pairing 2 can refuse them together.
    const struct {
        const char* text;
        int pairing;
        bool ok;
    } cases[] = {
        {"/HWResolution [2400 2400]", 0, true}, {"/HWResolution [1500 1500]", 0, false},
        {"/HWResolution [2400 1200]", 0, true}, {"/HWResolution [2400 1200]", 2, false},
        {"/HWResolution [2540 2540]", 2, true},
    };
    for (const auto& c : cases) {
        setup.caps.pairing = c.pairing;
        Request request(c.text);
        EXPECT_EQ(setup.CheckResolution(request.Entry("HWResolution")), c.ok) << c.text << " " << c.pairing;
        EXPECT_EQ(request.Flag("HWResolution"), c.ok ? 1 : 0);
    }

    setup.caps.setupOverridesJob = true;
    // With the override on, the request is compared with the record's resolution. A difference of
    // 0.05 passes and 0.1 on a single axis is enough to refuse.
    setup.record.XResolution = setup.record.YResolution = 2540;
    Request near("/HWResolution [2540.05 2540.05]");
    EXPECT_TRUE(setup.CheckResolution(near.Entry("HWResolution")));
    Request far("/HWResolution [2540.1 2540]");
    EXPECT_FALSE(setup.CheckResolution(far.Entry("HWResolution")));
}

TEST_F(PageDeviceTest, ColorModelChecks)
{
    // With separations on, ColorType 1 takes DeviceCMYK instead of DeviceGray, and the types 3 and
    // 4 refuse even the model they accept without separations.
    const struct {
        int type;
        int separations;
        const char* model;
        int modelFlag;
    } cases[] = {
        {1, 0, "DeviceGray", 1}, {2, 0, "DeviceRGB", 0}, {3, 0, "DeviceRGB", 1}, {5, 0, "DeviceCMYK", 0},
        {4, 0, "DeviceCMYK", 1}, {6, 0, "DeviceCMYK", 1}, {1, 1, "DeviceCMYK", 1}, {1, 1, "DeviceGray", 0},
        {4, 1, "DeviceCMYK", 0}, {3, 1, "DeviceRGB", 0},
    };
    for (const auto& c : cases) {
        setup.record.ColorType = c.type;
        Request request((std::string("/ProcessColorModel (") + c.model + ") /SeparationOrder [(Cyan)]").c_str());
        // Starting from 0 shows that CheckColorModel itself accepts the order, even in the rows
        // where the model is refused.
        SetAcceptance(request.Entry("SeparationOrder"), 0);
        setup.CheckColorModel(request.Entry("ProcessColorModel"), &params, c.separations, nullptr,
                              request.Entry("SeparationOrder"));
        EXPECT_EQ(request.Flag("ProcessColorModel"), c.modelFlag) << c.type << " " << c.separations << " " << c.model;
        EXPECT_EQ(request.Flag("SeparationOrder"), 1);
    }

    std::string order = "/ProcessColorModel (DeviceCMYK) /SeparationOrder [";
    // 65 names are one more than the 64 a colorant list holds in SeparationLists.
    for (int i = 0; i < 65; ++i)
        order += "(S" + std::to_string(i) + ") ";
    order += "]";
    Request tooMany(order.c_str());
    setup.record.ColorType = 1;
    setup.CheckColorModel(tooMany.Entry("ProcessColorModel"), &params, 1, nullptr, tooMany.Entry("SeparationOrder"));
    EXPECT_EQ(tooMany.Flag("SeparationOrder"), 0);
}

TEST_F(PageDeviceTest, InstallLetterAt2400)
{
    Request request(
        "/PageSize [612 792] /Orientation 0 /HWResolution [2400 2400] /Margins [3.7 4] /OutputPage true "
        "/MirrorPrint true /NegativePrint true /ProcessColorModel (DeviceGray)");
    setup.SetPageDevice(&params, request.Entries(), 1);
    // 612 / 72 x 2400 = 20400 and 792 / 72 x 2400 = 26400.
    EXPECT_EQ(setup.record.ImageWidth, 20400);
    EXPECT_EQ(setup.record.ImageHeight, 26400);
    // Fractions of a margin are cut off, not rounded: 3.7 becomes 3.
    EXPECT_EQ(setup.record.LeftMargin, 3);
    EXPECT_EQ(setup.record.RightMargin, 4);
    // The line is padded to a multiple of 32 bits: 20400 / 32 = 637.5, so 638 x 32 = 20416 bits,
    // or 2552 bytes.
    EXPECT_EQ(setup.record.DataWidth, 20416);
    EXPECT_EQ(params.bytesPerLine, 2552);
    EXPECT_EQ(params.pageWidth, 20400);
    EXPECT_EQ(params.pageHeight, 26400);
    EXPECT_EQ(params.mirror, 1);
    EXPECT_EQ(params.negative, 1);
    EXPECT_EQ(params.landscape[0], 0);
    EXPECT_EQ(params.linesPerBand, 256);  // 256 x 2552 = 653312 is nearer 524288 than 128 lines
    EXPECT_EQ(params.bandSize, 256 * 2552);
    EXPECT_EQ(setup.linesPerBand, 256);
    EXPECT_EQ(setup.outputEnabled, 1);
    EXPECT_EQ(setup.pageArmed, 0);
    EXPECT_FLOAT_EQ(setup.pageWidth, 612);
    // The setup keeps a byte-for-byte copy of the parameters it installed, so any later write to
    // params inside SetPageDevice would break this.
    EXPECT_EQ(std::memcmp(&setup.installed, &params, sizeof params), 0);

    setup.ignoreNegative = 1;
    setup.SetPageDevice(&params, request.Entries(), 2);
    EXPECT_EQ(params.negative, 0);
    setup.loadingFlag = 1;
    // 5 is a value that a true or false entry would not produce, so finding it afterwards shows
    // the field was left alone while loadingFlag is set.
    params.negative = 5;
    setup.SetPageDevice(&params, request.Entries(), 2);
    EXPECT_EQ(params.negative, 5);

    Request turned("/PageSize [612 792] /Orientation 1 /HWResolution [2400 1200.5]");
    setup.SetPageDevice(&params, turned.Entries(), 2);
    // Turned, the image width comes from the page length and the y resolution: 1200.5 x 792 / 72 =
    // 13205.5, and adding 0.5 before truncation gives 13206.
    EXPECT_EQ(setup.record.ImageWidth, static_cast<int32_t>(1200.5 * 792 / 72 + 0.5));
    EXPECT_EQ(setup.record.ImageHeight, 20400);
    EXPECT_FLOAT_EQ(setup.record.YResFrac, 0.5f);
    EXPECT_EQ(params.landscape[0], 1);  // odd orientation, width not beyond height
}

TEST_F(PageDeviceTest, DataWidthByColorType)
{
    // DataWidth is the bits of a line rounded up to a multiple of 32: 1001 x 8 = 8008 becomes
    // 8032, or 1004 bytes. ColorType 3 at 8 bits differs: its DataWidth is 24032, from 24 bits a
    // pixel, but its line takes four bytes a pixel, 4004.
    const struct {
        int type;
        int bits;
        int sep;
        int width;
        int32_t dataWidth, bytesPerLine, kind, planes;
    } cases[] = {
        {1, 1, 0, 1001, 1024, 128, 0, 0},  {2, 8, 0, 1001, 8032, 1004, 0, 0},
        {3, 8, 0, 1001, 24032, 4004, 2, 0}, {3, -6, 0, 1001, 8032, 1004, 1, 0},
        {4, 8, 0, 1001, 32032, 4004, 3, 0}, {5, 8, 0, 1001, 8032, 1004, 2, 1},
        {5, 8, 1, 1001, 8032, 1004, 3, 0}, {6, 1, 0, 1001, 1024, 128, 3, 1},
        {1, 1, 1, 10, 32, 4, 3, 0},
    };
    for (const auto& c : cases) {
        setup.record.ColorType = c.type;
        setup.record.ColorBits[0] = c.bits;
        setup.record.ImageWidth = c.width;
        setup.separationFlag = c.sep;
        setup.ApplyDeviceParams(&params, 0);
        EXPECT_EQ(setup.record.DataWidth, c.dataWidth) << c.type << "/" << c.bits;
        EXPECT_EQ(params.bytesPerLine, c.bytesPerLine) << c.type << "/" << c.bits;
        EXPECT_EQ(params.colorKind, c.kind) << c.type << "/" << c.bits;
        EXPECT_EQ(params.words28[33 - 28], c.planes) << c.type << "/" << c.bits;
        // Negative bits give a narrower line, 8 bits a pixel instead of 24, and their magnitude is
        // passed on as the values per component.
        if (c.bits == -6) {
            EXPECT_EQ(params.valuesPerComponent[2], 6);
        }
    }
}

TEST_F(PageDeviceTest, SeparationLists)
{
    // The 7 has no string, so Black after it is never copied. The long name is cut to 31
    // characters.
    std::string text = "/Separations true /SeparationOrder [(Cyan) (A-very-long-spot-colour-name-of-forty-chars) 7 (Black)]"
                       " /SeparationColorNames [";
    for (int i = 0; i < 70; ++i)
        text += "(N" + std::to_string(i) + ") ";
    text += "]";
    Request request(text.c_str());
    setup.SetSeparations(&params, 1, request.Entry("SeparationColorNames"), request.Entry("SeparationOrder"));
    const auto* order = static_cast<const ColorantListRecord*>(params.separationOrder);
    // The parameters point at the shared list itself, not at a copy. ASSERT stops the test here
    // because the names are read through this pointer next.
    ASSERT_EQ(order, &SeparationOrderList());
    ASSERT_EQ(order->count, 2);  // the copy stops at the element without a string
    EXPECT_STREQ(order->names[0], "Cyan");
    EXPECT_EQ(std::string(order->names[1]), std::string("A-very-long-spot-colour-name-of-forty-chars").substr(0, 31));
    const auto* names = static_cast<const ColorantListRecord*>(params.colorants);
    // 70 names were given; the list is filled to 64 and the rest are dropped without failing the
    // call.
    ASSERT_EQ(names->count, 64);
    EXPECT_STREQ(names->names[63], "N63");

    // An empty array yields a null pointer, not a list with a count of zero, so readers of
    // separationOrder must test for null.
    Request empty("/SeparationOrder []");
    setup.SetSeparations(&params, 1, nullptr, empty.Entry("SeparationOrder"));
    EXPECT_EQ(params.separationOrder, nullptr);

    const struct {
        int type;
        const ColorantListRecord* list;
    } cases[] = {{1, nullptr}, {2, nullptr}, {3, &RGBColorantList()}, {5, &RGBColorantList()},
                 {4, &CMYKColorantList()}, {6, &CMYKColorantList()}};
    for (const auto& c : cases) {
        setup.record.ColorType = c.type;
        // With separations off, both pointers share one built-in list chosen by ColorType, or are
        // null for types 1 and 2.
        setup.SetSeparations(&params, 0, nullptr, nullptr);
        EXPECT_EQ(params.colorants, c.list) << c.type;
        EXPECT_EQ(params.separationOrder, c.list) << c.type;
    }
    EXPECT_EQ(CMYKColorantList().count, 4);
    EXPECT_STREQ(CMYKColorantList().names[3], "Black");
    EXPECT_STREQ(RGBColorantList().names[2], "Blue");
}

TEST_F(PageDeviceTest, NothingHappensWithoutJobOutput)
{
    setup.jobStarted = false;
    // The same page width gets flag 0 in PageSizeChecks, and 1 is not a listed resolution. Flags
    // of 1 therefore show that the checks are skipped while jobStarted is false.
    Request request("/PageSize [0.5 800] /HWResolution [1 1]");
    setup.SetPageDevice(&params, request.Entries(), 0);
    EXPECT_EQ(request.Flag("PageSize"), 1);
    EXPECT_EQ(request.Flag("HWResolution"), 1);
}

}  // namespace
}  // namespace vq::shell
