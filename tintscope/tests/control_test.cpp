// The control through its automation interface: setter rules, every member by name and
// DISPID, ArrangeLayers' exceptions, the event, property exchange and its versions, and
// what is set before the window exists.
#include <cstring>

#include "control_fixture.h"
#include "platform/com/activation.h"
#include "platform/com/classes.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace vq::tintscope::test {
namespace {

// Writes each value and reads it back on one control, so the order of the rows matters: a value
// that is not accepted can read back what an earlier row stored. The DisplayMode rows fit one
// rule: keep the low three bits, let bit 4 bring in bit 2, and turn an empty result into 1. So 4
// gives 6, 8 gives 1, and 13 loses its 8, leaving 5, which becomes 7. ViewWidth and DetailHeight
// are clamped to 0..100, while positions such as Detail2Top keep negative values.
TEST_F(ControlTest, SettersNormaliseAndClamp)
{
    const struct {
        const char* name;
        int32_t set;
        int32_t reads;
    } cases[] = {
        {"DisplayMode", 4, 6},   {"DisplayMode", 0, 1},    {"DisplayMode", 8, 1},     {"DisplayMode", 13, 7},
        {"DisplayMode", 3, 3},   {"ViewWidth", -5, 0},     {"ViewWidth", 0, 0},       {"ViewWidth", 250, 100},
        {"ViewWidth", 99, 99},   {"DetailHeight", -1, 0},  {"DetailHeight", 101, 100}, {"DetailHeight", 1, 1},
        {"ViewScaleMode", 2, 2}, {"ViewScaleMode", 4, 2},  {"ViewScaleMode", -1, 2},  {"ViewScaleMode", 3, 3},
        {"ViewLeft", 1234, 1234}, {"Detail2Top", -7, -7},
    };
    for (const auto& c : cases) {
        Put(c.name, Long(c.set));
        EXPECT_EQ(GetLong(c.name), c.reads) << c.name << " := " << c.set;
    }
}

// Writing ProductID succeeds but has no effect. The flag is cleared first so that the check means
// something, and the ViewTop write at the end shows that an ordinary property does set it.
TEST_F(ControlTest, ProductIdReadsZeroAndDoesNotMarkModified)
{
    control->SetModified(false);
    Put("ProductID", Long(5));
    EXPECT_EQ(GetLong("ProductID"), 0);
    EXPECT_FALSE(control->IsModified());
    Put("ViewTop", Long(5));
    EXPECT_TRUE(control->IsModified());
}

TEST_F(ControlTest, DefaultsAreTheTables)
{
    EXPECT_EQ(GetLong("DisplayMode"), 1);
    EXPECT_EQ(GetLong("ViewWidth"), 50);
    EXPECT_EQ(GetLong("DetailHeight"), 50);
    EXPECT_EQ(GetLong("ViewScaleMode"), 0);
    // Colours are packed with red in the low byte: cyan is 0xFFFF00, that is blue FF, green FF,
    // red 00, and yellow is 0x00FFFF.
    const std::pair<const char*, int32_t> colors[] = {
        {"BlackLayerColor", 0x000000}, {"CyanLayerColor", 0xFFFF00}, {"MagentaLayerColor", 0xFF00FF},
        {"YellowLayerColor", 0x00FFFF}, {"SpotLayer1Color", 0xCCCCCC}, {"SpotLayer2Color", 0x999999},
        {"SpotLayer3Color", 0x666666}, {"SpotLayer4Color", 0x333333}};
    for (const auto& [name, color] : colors)
        EXPECT_EQ(GetLong(name), color) << name;
    EXPECT_EQ(GetLong("Negate"), 0);
    EXPECT_EQ(GetLong("InfoBar"), 0);  // no frame yet
    EXPECT_EQ(GetText("SpotColorPath"), "");
    // Without a window the methods that need the layer set answer FALSE, "" or 0.
    EXPECT_EQ(Method("OpenByFileNames", {Text("/nonexistent.tif")}), 0);
    EXPECT_EQ(Method("GetLayerMask", {Long(AllView)}), 0);
    EXPECT_EQ(GetText("GetLayerFileName", {Long(View), Long(0)}), "");
}

// Clients may store the numbers instead of the names, so changing a DISPID breaks containers built
// against it. SpotLayer4Color is 17 and SpotLayer3Color is 18, out of numeric order on purpose of
// the table, and BackColor and AboutBox use the negative stock DISPIDs of OLE controls.
TEST_F(ControlTest, EveryMemberAnswersByNameWithItsDispid)
{
    const platform::InterfaceInfo& info = platform::interface_info<_Dtintscope>();
    const std::pair<const char*, platform::DISPID> expected[] = {
        {"ViewLeft", 1},          {"ViewTop", 2},          {"Detail1Left", 3},       {"Detail2Left", 4},
        {"Detail2Top", 5},        {"Detail1Top", 6},       {"DetailHeight", 7},      {"ViewWidth", 8},
        {"DisplayMode", 9},       {"ViewScaleMode", 10},   {"BlackLayerColor", 11},  {"CyanLayerColor", 12},
        {"MagentaLayerColor", 13}, {"YellowLayerColor", 14}, {"SpotLayer1Color", 15}, {"SpotLayer2Color", 16},
        {"SpotLayer4Color", 17},  {"SpotLayer3Color", 18}, {"ProductID", 19},        {"BackColor", -501},
        {"Negate", 20},           {"InfoBar", 21},         {"SpotColorPath", 22},    {"DeleteAllLayers", 23},
        {"OpenByFileNames", 24},  {"AddLayerByName", 25},  {"ArrangeLayers", 26},    {"GetEnableLayer", 27},
        {"SetEnableLayer", 28},   {"GetLayerColor", 29},   {"SetLayerColor", 30},    {"GetLayerFileName", 31},
        {"SetLayerFileName", 32}, {"GetLayerName", 33},    {"GetLayerMask", 34},     {"OpenByFileLayer", 35},
        {"GetColorName", 36},     {"AboutBox", -552},
    };
    for (const auto& [name, id] : expected) {
        // GetIDsOfNames takes pointers to mutable wide text, so the converted name needs a buffer
        // that lives through the call.
        std::u16string wide = platform::ansi_to_wide(name);
        platform::OLECHAR* names[] = {wide.data()};
        platform::DISPID got = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(platform::IID{}, names, 1, 0, &got), platform::S_OK) << name;
        EXPECT_EQ(got, id) << name;
        // The interface description is checked as well, so a name has to be known both to the
        // dispatcher and to the description.
        EXPECT_NE(platform::find_method(info, wide), nullptr);
    }
    // By DISPID alone: SetLayerColor(2, 0x123456) then GetLayerColor(2).
    platform::VARIANT args[2] = {Long(0x123456), Long(2)};
    // Invoke expects arguments last first: args[1] is the layer index 2 and args[0] the colour.
    // Call does this reversal itself, but here the structure is filled by hand.
    platform::DISPPARAMS params{args, nullptr, 2, 0};
    ASSERT_EQ(dispatch->Invoke(30, platform::IID{}, 0, platform::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              platform::S_OK);
    // Layer indices run black 0, cyan 1, magenta 2, so the colour set by index must appear in the
    // magenta property.
    EXPECT_EQ(GetLong("MagentaLayerColor"), 0x123456);
    EXPECT_EQ(Method("GetLayerColor", {Long(2)}), 0x123456);
    EXPECT_EQ(Method("GetLayerColor", {Long(8)}), 0);  // outside 0..7
}

// Covers the two ways the order argument can be wrong, with a valid array between them. Each
// failure comes back as DISP_E_EXCEPTION, and the code in EXCEPINFO tells them apart: 1001 for a
// value that is not an array of longs, 1002 for an array with more than one dimension.
TEST_F(ControlTest, ArrangeLayersRaisesItsExceptions)
{
    Embed();
    platform::EXCEPINFO exception{};
    EXPECT_EQ(Call("ArrangeLayers", platform::DISPATCH_METHOD, {Long(View), Text("1,0")}, nullptr, &exception),
              platform::DISP_E_EXCEPTION);
    EXPECT_EQ(exception.wCode, 1001);
    EXPECT_EQ(platform::wide_to_ansi(platform::bstr_view(exception.bstrDescription)),
              "Type Mismatch in Parameter. Pass an array of long integers");
    // Releases the strings of the exception, so the same structure can be passed to the next call.
    platform::clear_excepinfo(&exception);

    platform::SAFEARRAY* array = platform::SafeArrayCreateVector(platform::VT_I4, 0, 2);
    for (int32_t i = 0; i < 2; ++i) {
        // Fills the array with {1, 0}, a swap of the first two layers.
        const int32_t v = 1 - i;
        ASSERT_EQ(platform::SafeArrayPutElement(array, &i, &v), platform::S_OK);
    }
    platform::VARIANT good;
    platform::VariantInit(&good);
    good.vt = platform::VT_ARRAY | platform::VT_I4;
    good.parray = array;
    platform::VARIANT copy;
    platform::VariantInit(&copy);
    // The copy is taken before the first call and has an array of its own, so changing its
    // dimension count later does not touch the array already passed.
    ASSERT_EQ(platform::VariantCopy(&copy, &good), platform::S_OK);
    EXPECT_EQ(Call("ArrangeLayers", platform::DISPATCH_METHOD, {Long(View), good}, nullptr, &exception),
              platform::S_OK);  // an empty layer set: nothing moves

    // A SAFEARRAY of more than one dimension.
    copy.parray->cDims = 2;
    EXPECT_EQ(Call("ArrangeLayers", platform::DISPATCH_METHOD, {Long(View), copy}, nullptr, &exception),
              platform::DISP_E_EXCEPTION);
    EXPECT_EQ(exception.wCode, 1002);
    platform::clear_excepinfo(&exception);
}

// Saves one control both ways, loads each form into a new control and compares what that one
// saves. Several values, such as DisplayMode 7 against the default 1 and ViewWidth 30 against 50,
// differ from the defaults, so a load that skips one of them shows up as different bytes.
TEST_F(ControlTest, PropertiesRoundTripThroughStreamAndBag)
{
    Put("DisplayMode", Long(7));
    Put("ViewScaleMode", Long(3));
    Put("ViewWidth", Long(30));
    Put("DetailHeight", Long(70));
    Put("Detail2Left", Long(11));
    Put("Detail1Top", Long(22));
    Put("SpotLayer4Color", Long(0x010203));
    Put("BackColor", Long(0x0000FF));
    Put("Negate", Long(-1));
    // The folder has to exist, since a path to a missing one is not taken.
    Put("SpotColorPath", Text(dir.string()));

    std::vector<uint8_t> stream;
    ASSERT_EQ(control->SaveToStream(&stream), platform::S_OK);
    const PropertyBag bag = control->SaveToBag();
    // The saved name is "Spot4LayerColor", while the automation name is "SpotLayer4Color". Both
    // must stay as they are: one is found in saved bags, the other in callers.
    EXPECT_EQ(std::get<int32_t>(bag.at("Spot4LayerColor")), 0x010203);
    // The version has the major number in the high word and the minor in the low word: 0x10002 is
    // 1 and 2.
    EXPECT_EQ(std::get<int32_t>(bag.at("_Version")), 0x10002);
    EXPECT_EQ(std::get<std::string>(bag.at("SpotColorPath")), dir.string());

    // Form 0 loads the stream and form 1 the bag. Both are saved as a stream again, so one byte
    // comparison covers every field the stream holds.
    for (int form = 0; form < 2; ++form) {
        auto other = platform::make_com<CtintscopeCtrl>();
        if (form == 0)
            ASSERT_EQ(other->LoadFromStream(stream.data(), stream.size()), platform::S_OK);
        else
            ASSERT_TRUE(other->LoadFromBag(bag));
        std::vector<uint8_t> again;
        ASSERT_EQ(other->SaveToStream(&again), platform::S_OK);
        EXPECT_EQ(again, stream) << "form " << form;
    }
}

// A stream of an older version: the words of the exchange up to that version.
std::vector<uint8_t> OldStream(uint32_t version)
{
    PersistedProps p;
    p.version = version;
    p.displayMode = 3;
    p.viewWidth = 20;
    // The six positions are distinct, so a shifted or swapped read is noticed; Detail2Top, the
    // last, must come back as 6.
    p.positions = {1, 2, 3, 4, 5, 6};
    p.colors[0] = 0x0A0B0C;
    p.backColor = 0x00FF00;
    p.negate = true;
    // Set so that its absence can be checked: this text lies past the part copied into either
    // older stream.
    p.spotColorPath = "/elsewhere";
    std::vector<uint8_t> full = SaveStream(p);
    // Rewrite as the older layout: version word, then cut what it lacks.
    std::vector<uint8_t> out(full.begin(), full.begin() + 4);
    // The version is stored low byte first. The fourth byte stays as copied, since the versions
    // used here fit in three.
    out[0] = uint8_t(version);
    out[1] = uint8_t(version >> 8);
    out[2] = uint8_t(version >> 16);
    // Sizes in bytes. The main block is two 32-bit values, two 16-bit values, six positions and
    // eight colours: 8 + 4 + 24 + 32 = 68. With the four-byte version word, a kVersion10 stream is
    // 4 + 68 = 72 bytes and a kVersion11 stream 4 + 4 + 68 + 8 = 84. A change to the stream layout
    // must be followed here.
    const size_t stock = 4, main = 2 * 4 + 2 * 2 + 6 * 4 + 8 * 4, v11 = 4 + 4;
    // In kVersion10 the main block follows the version word directly, at byte 4 instead of byte 8.
    if (version != kVersion10)
        out.insert(out.end(), full.begin() + 4, full.begin() + 4 + stock);
    out.insert(out.end(), full.begin() + 4 + stock, full.begin() + 4 + stock + main);
    // Copying stops after this block, so the folder that follows it in the full stream is left
    // out.
    if (version >= kVersion11)
        out.insert(out.end(), full.begin() + 4 + stock + main, full.begin() + 4 + stock + main + v11);
    return out;
}

// Loads each older layout into a new control, so that a field the stream lacks shows its default
// and not a value left by the previous round.
TEST_F(ControlTest, OlderVersionsLoadWhatTheyHold)
{
    for (uint32_t version : {kVersion10, kVersion11}) {
        auto c = platform::make_com<CtintscopeCtrl>();
        const std::vector<uint8_t> data = OldStream(version);
        ASSERT_EQ(c->LoadFromStream(data.data(), data.size()), platform::S_OK) << std::hex << version;
        int32_t v = 0;
        int16_t s = 0;
        c->get_DisplayMode(&v);
        EXPECT_EQ(v, 3);
        c->get_ViewWidth(&s);
        EXPECT_EQ(s, 20);
        c->get_Detail2Top(&v);
        EXPECT_EQ(v, 6);
        c->get_BlackLayerColor(&v);
        EXPECT_EQ(v, 0x0A0B0C);
        c->get_BackColor(&v);
        // kVersion10 holds no back colour, so the default stays; kVersion11 brings the saved
        // 0x00FF00. Negate below follows the same split.
        EXPECT_EQ(v, version == kVersion10 ? kDefaultBackColor : 0x00FF00);
        c->get_Negate(&s);
        EXPECT_EQ(s != 0, version == kVersion11);
        platform::BSTR path = nullptr;
        c->get_SpotColorPath(&path);
        EXPECT_EQ(platform::wide_to_ansi(platform::bstr_view(path)), "");
        // The getter hands over a string that the caller must free.
        platform::SysFreeString(path);
    }
}

// A refused load must leave the control as it was. The streams are broken in different ways:
// empty, shorter than the version word, one byte short, an unknown version, one byte too many, and
// a length that runs past the end.
TEST_F(ControlTest, MalformedStreamsAreRefusedAndValuesKept)
{
    Put("DisplayMode", Long(3));
    Put("ViewLeft", Long(77));
    std::vector<uint8_t> good;
    ASSERT_EQ(control->SaveToStream(&good), platform::S_OK);
    std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x02, 0x00, 0x01},
        std::vector<uint8_t>(good.begin(), good.end() - 1),
    };
    auto withVersion = good;
    withVersion[2] = 2;  // 0x20002
    bad.push_back(withVersion);
    // One extra byte is enough to be refused: a stream must be used up exactly.
    auto trailing = good;
    trailing.push_back(0);
    bad.push_back(trailing);
    auto hugePath = good;
    // No folder was set, so the stream ends in a four-byte length of zero. Putting 0x7F in its top
    // byte makes the length 0x7F000000, about two billion, with no bytes behind it, so the loader
    // has to check the length against what is left.
    const size_t pathWord = hugePath.size() - 4;  // the empty folder's length
    hugePath[pathWord + 3] = 0x7F;
    bad.push_back(hugePath);
    for (size_t n = 0; n < bad.size(); ++n) {
        // Set again each round, so that one failing case does not make the following ones fail
        // too.
        Put("ViewLeft", Long(77));
        EXPECT_EQ(control->LoadFromStream(bad[n].data(), bad[n].size()), platform::E_FAIL) << n;
        EXPECT_EQ(GetLong("ViewLeft"), 77) << n;
        EXPECT_EQ(GetLong("DisplayMode"), 3) << n;
    }
    // The bag is typed: text under a name that holds a number refuses the load instead of being
    // converted.
    PropertyBag wrongKind{{"DisplayMode", std::string("seven")}};
    EXPECT_FALSE(control->LoadFromBag(wrongKind));
    EXPECT_EQ(GetLong("DisplayMode"), 3);
}

// Properties can be set while there is no document to hold them, so the control has to keep them
// and hand them over when its window is made. The test reads them from the document and then
// through the control, which must agree.
TEST_F(ControlTest, ValuesSetBeforeTheWindowReachTheDisplay)
{
    // As a container loading saved state does: everything before the window.
    Put("Negate", Long(-1));
    Put("CyanLayerColor", Long(0x112233));
    Put("SpotColorPath", Text(dir.string()));
    Embed();
    ASSERT_NE(control->Doc(), nullptr);
    EXPECT_TRUE(control->Doc()->Negate());
    // Index 1 is the cyan layer.
    EXPECT_EQ(control->Doc()->LayerColor(1), 0x112233u);
    EXPECT_EQ(control->Doc()->SpotColorPath(), dir);
    EXPECT_EQ(GetLong("Negate"), -1);
    EXPECT_EQ(GetText("SpotColorPath"), dir.string());

    // A folder that is not there is not taken, with the window or before it.
    Put("SpotColorPath", Text((dir / "missing").string()));
    EXPECT_EQ(control->Doc()->SpotColorPath(), dir);
    EXPECT_EQ(GetText("SpotColorPath"), dir.string());
    // The first control already has its window, so the case before the window needs a second one.
    // The write still returns S_OK; that the folder was not taken shows when the property is read.
    auto other = p::make_com<CtintscopeCtrl>();
    p::ComPtr<p::IDispatch> otherDispatch;
    ASSERT_EQ(other->QueryInterface(p::IDispatch::iid, otherDispatch.put_void()), p::S_OK);
    ASSERT_EQ(testing::CallByName(otherDispatch.get(), "SpotColorPath", p::DISPATCH_PROPERTYPUT,
                                  {Text((dir / "missing").string())}),
              p::S_OK);
    // Declared after the control, so it is destroyed first, the same order as in TearDown. It is
    // not shown, as creating the window is enough here.
    QWidget host;
    QWidget* window = nullptr;
    ASSERT_EQ(other->CreateControlWindow(&host, &window), p::S_OK);
    p::BSTR path = nullptr;
    ASSERT_EQ(other->get_SpotColorPath(&path), p::S_OK);
    EXPECT_EQ(p::wide_to_ansi(p::bstr_view(path)), "");
    p::SysFreeString(path);
}

// Opens two plates that each carry a reduced view and checks the events, then clears the layers
// and checks the events of that. The plates are 64 by 48 and their views 16 by 12, so the width in
// an event tells which image it describes.
TEST_F(ControlTest, OpeningFiresUpdateJobInfoAndSetsTheDisplayMode)
{
    Embed();
    // Connected before the open, since the events are fired during it.
    Advise();
    const fs::path k = PlateWithView("k.tif", "Black", SolidPlate(64, 48, 1, 1), SolidPlate(16, 12, 8, 200));
    const fs::path c = PlateWithView("c.tif", "Cyan", SolidPlate(64, 48, 1, 0), SolidPlate(16, 12, 8, 0));
    Put("DisplayMode", Long(2));
    // Files and letters pair up by position: the first goes to K, the second to C. The -1 is a
    // boolean TRUE.
    EXPECT_EQ(Method("OpenByFileLayer", {Text(k.string() + ";" + c.string()), Text("K;C")}), -1);
    EXPECT_EQ(GetLong("DisplayMode"), 2);  // both pane kinds have layers: unchanged
    ASSERT_FALSE(sink->events.empty());
    bool sawDetail = false, sawView = false;
    for (const JobEvent& e : sink->events) {
        // An event of width 0 carries no page, as the ones after DeleteAllLayers show, so it has
        // no job name or resolution to check.
        if (e.width == 0)
            continue;
        // The page name "1. Job(Black)" is reduced to "Job": the number in front and the colour
        // behind are dropped.
        EXPECT_EQ(e.name, "Job");
        if (e.which == DetailView) {
            sawDetail = true;
            EXPECT_FLOAT_EQ(e.xRes, 300.0f);
            EXPECT_FLOAT_EQ(e.yRes, 300.0f);
            EXPECT_EQ(e.width, 64);
            EXPECT_EQ(e.height, 48);
        } else {
            sawView = true;
            EXPECT_EQ(e.width, 16);
        }
    }
    EXPECT_TRUE(sawDetail);
    EXPECT_TRUE(sawView);
    // Letter C puts the second file in slot 1.
    EXPECT_EQ(GetText("GetLayerFileName", {Long(DetailView), Long(1)}), c.string());
    EXPECT_EQ(GetText("GetColorName", {Long(1), Long(2)}), "Cyan");

    // Drops the events of the open, so the count below covers the deletion alone.
    sink->events.clear();
    EXPECT_EQ(Call("DeleteAllLayers", platform::DISPATCH_METHOD, {}), platform::S_OK);
    ASSERT_EQ(sink->events.size(), 5u);  // three composers, then DetailView and View
    for (const JobEvent& e : sink->events) {
        EXPECT_EQ(e.name, "");
        EXPECT_EQ(e.width, 0);
        EXPECT_EQ(e.xRes, 0.0f);
    }
    // The order is part of the check: after the composers' three events, the detail event comes
    // before the one for the view.
    EXPECT_EQ(sink->events[3].which, DetailView);
    EXPECT_EQ(sink->events[4].which, View);
}

// With no window there are no composers to report, so of the five events in the test above two
// remain, in the same order. A listener is thus told that the job is gone even if the control was
// never shown.
TEST_F(ControlTest, DeleteAllLayersWithoutWindowStillFiresTwice)
{
    Advise();
    EXPECT_EQ(Call("DeleteAllLayers", platform::DISPATCH_METHOD, {}), platform::S_OK);
    ASSERT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(sink->events[0].which, DetailView);
    EXPECT_EQ(sink->events[1].which, View);
}

// Slot n sets bit n of the mask. The view gets slots 0 and 1, so 1 + 2 = 3; the details get slot
// 0, so 1; the union is 3 | 1 = 3. The value 4 names no view and gives an empty mask.
TEST_F(ControlTest, LayerMaskOfAllViewsIsTheUnion)
{
    Embed();
    const fs::path k = Write("k.tif", SolidPlate(32, 16, 1, 1));
    FileOptions cyan;
    cyan.colorName = "Cyan";
    const fs::path c = Write("c.tif", SolidPlate(32, 16, 1, 0), cyan);
    EXPECT_EQ(Method("AddLayerByName", {Text(k.string()), Long(View), Long(0)}), -1);
    EXPECT_EQ(Method("AddLayerByName", {Text(c.string()), Long(View), Long(1)}), -1);
    EXPECT_EQ(Method("AddLayerByName", {Text(k.string()), Long(DetailView), Long(0)}), -1);
    EXPECT_EQ(Method("GetLayerMask", {Long(View)}), 3);
    EXPECT_EQ(Method("GetLayerMask", {Long(DetailView)}), 1);
    EXPECT_EQ(Method("GetLayerMask", {Long(AllView)}), 3);
    EXPECT_EQ(Method("GetLayerMask", {Long(AnyView)}), 3);
    EXPECT_EQ(Method("GetLayerMask", {Long(4)}), 0);
}

// In DisplayMode, bit 1 stands for the view pane and bits 2 and 4 for the details. Opening files
// clears the bit of a pane kind that got no layers, so 7 becomes 6 here.
TEST_F(ControlTest, DisplayModeFollowsThePanesThatGotLayers)
{
    Embed();
    const fs::path k = Write("k.tif", SolidPlate(32, 16, 1, 1));
    FileOptions cyan;
    cyan.colorName = "Cyan";
    const fs::path c = Write("c.tif", SolidPlate(32, 16, 1, 0), cyan);
    // Plates without a reduced view reach the details only: bit 4 kept, bit 2 set.
    Put("DisplayMode", Long(7));
    EXPECT_EQ(Method("OpenByFileNames", {Text(k.string() + ";" + c.string())}), -1);
    EXPECT_EQ(GetLong("DisplayMode"), 6);
    // Starting from 1, the view alone, the plate reaches only the details: bit 1 goes and bit 2
    // comes in, giving 2. Bit 4 was not set and is not added. The other open method is used, so
    // both are held to the rule.
    Put("DisplayMode", Long(1));
    EXPECT_EQ(Method("OpenByFileLayer", {Text(k.string()), Text("K")}), -1);
    EXPECT_EQ(GetLong("DisplayMode"), 2);

}

}  // namespace
}  // namespace vq::tintscope::test

namespace vq::tintscope::test {
namespace {

// The module registers its type library and the control's class, serves the control by
// its ProgID, and takes its rows away again.
TEST_F(ControlTest, TheModuleRegistersAndServesTheControlByProgId)
{
    // Points the registry at a file in the test's own folder, then closes any store already open
    // so that the next access uses the new path.
    setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
    platform::registry_close_store();
    std::string error;
    // Loads the built module and calls its exported entry points, as a registration tool would,
    // instead of using the class linked into the test.
    auto module = platform::Module::open(VQ_TINTSCOPE_MODULE, &error);
    ASSERT_TRUE(module) << error;
    using Entry = platform::HRESULT (*)();
    ASSERT_EQ(module->function<Entry>("DllRegisterServer")(), platform::S_OK);

    const std::string key = "CLSID\\" + platform::guid_to_string(CLSID_tintscope);
    std::string value;
    ASSERT_TRUE(platform::read_classes_string(key + "\\InprocServer32", "", &value));
    // The module registers its path with links resolved, so the expected path has to be resolved
    // as well.
    EXPECT_EQ(value, fs::canonical(VQ_TINTSCOPE_MODULE).string());
    ASSERT_TRUE(platform::read_classes_string(key + "\\InprocServer32", "ThreadingModel", &value));
    EXPECT_EQ(value, "Apartment");
    ASSERT_TRUE(platform::read_classes_string(key + "\\MiscStatus\\1", "", &value));
    // The flags are stored as decimal text: 0x30191 is written as "197009".
    EXPECT_EQ(std::stoul(value), 0x30191u);
    ASSERT_TRUE(platform::read_classes_string("TypeLib\\" + platform::guid_to_string(LIBID_TINTSCOPELib) + "\\1.2", "",
                                              &value));
    EXPECT_EQ(value, "tintscope ActiveX Control module");
    ASSERT_TRUE(platform::read_classes_string("Interface\\" + platform::guid_to_string(DIID__DtintscopeEvents), "",
                                              &value));
    EXPECT_EQ(value, "_DtintscopeEvents");

    platform::CLSID clsid{};
    ASSERT_EQ(platform::clsid_from_progid(kProgId, &clsid), platform::S_OK);
    EXPECT_EQ(clsid, CLSID_tintscope);
    {
        // The inner block releases both references before the module is asked to unregister.
        platform::ComPtr<platform::IDispatch> made;
        ASSERT_EQ(platform::co_create_instance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, platform::IDispatch::iid,
                                               made.put_void()),
                  platform::S_OK);
        // The container asks for this interface to make the control's window, so a control created
        // through the registry has to offer it too.
        platform::ComPtr<IQtControl> embed;
        EXPECT_EQ(made->QueryInterface(IQtControl::iid, embed.put_void()), platform::S_OK);
    }
    ASSERT_EQ(module->function<Entry>("DllUnregisterServer")(), platform::S_OK);
    // Checks that both routes are gone: the class key by its identifier and the lookup by ProgID.
    EXPECT_FALSE(platform::read_classes_string(key + "\\InprocServer32", "", &value));
    EXPECT_NE(platform::clsid_from_progid(kProgId, &clsid), platform::S_OK);
    // Closed before the variable is removed, so later tests in this process do not go on using
    // this test's store.
    platform::registry_close_store();
    unsetenv("VQ_REGISTRY");
}

}  // namespace
}  // namespace vq::tintscope::test
