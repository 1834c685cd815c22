/*
 * Checks and installs the page-device settings a job asks for. SetPageDevice indexes the entry
 * list by key, then either judges the entries (mode 0), leaving its verdict as a flag inside each
 * entry, or in other modes installs them. Installing has a fixed order: geometry, then
 * separations, then the raster parameters, because ApplyDeviceParams reads the image size and
 * separation flag the earlier steps stored. The colorant lists handed out through DeviceParams are
 * static storage here, so they outlive the call, but a later separation job overwrites the two job
 * lists in place.
 */
#include "shell/interp/page_device.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "shell/interp/interp_host.h"

namespace vq::shell {
namespace {

// A key's position here is its slot number in PageDeviceKeyTable, so inserting a name shifts the
// slots after it. The count must match kPageDeviceKeyCount: a shortfall leaves null pointers at
// the end, which the lookup map cannot be built from.
const char* const kKeys[kPageDeviceKeyCount] = {
    "_inslot", "_outslot", "AdvanceDistance", "AdvanceMedia", "Bind", "BindDetails", "Booklet",
    "BookletDetails", "Collate", "CollateDetails", "CutMedia", "DeferredMediaSelection", "DeviceRenderingInfo",
    "Duplex", "ExitJamRecovery", "Fold", "FoldDetails", "HWResolution", "ImageShift", "ImagingBBox",
    "InputAttributes", "InsertSheet", "Jog", "Laminate", "LeadingEdge", "ManualFeed", "ManualFeedTimeout",
    "Margins", "MatchAll", "MediaClass", "MediaColor", "MediaPosition", "MediaType", "MediaWeight", "MirrorPrint",
    "NegativePrint", "NumCopies", "Orientation", "OutputAttributes", "OutputDevice", "OutputFaceUp", "OutputPage",
    "PageDeviceName", "PageOffset", "PageSize", "PostRenderingEnhance", "PostRenderingEnhanceDetails",
    "PreRenderingEnhance", "PreRenderingEnhanceDetails", "Priority", "ProcessColorModel", "RollFedMedia",
    "SeparationColorNames", "SeparationOrder", "Separations", "Signature", "SlipSheet", "Staple",
    "StapleDetails", "Trapping", "TrappingDetails", "TraySwitch", "Trim", "UseCIEColor",
};

// Ends with a null so that a caller can walk it without a count. EndPage and BeginPage have no
// slot in kKeys, so looking them up in a PageDeviceKeyTable gives null.
const char* const kDeclared[] = {
    "DeferredMediaSelection", "LeadingEdge", "MirrorPrint", "NegativePrint", "NumCopies", "Orientation",
    "Separations", "SeparationColorNames", "SeparationOrder", "TraySwitch", "Trapping", "TrappingDetails",
    "EndPage", "BeginPage", nullptr,
};

// The acceptance flag lives in the half-word after the kind.
constexpr size_t kAcceptanceOffset = offsetof(PSValue, kind) + sizeof(uint16_t);
// The flag must fit between the kind and the value; otherwise setting it would overwrite part of
// the value.
static_assert(kAcceptanceOffset + sizeof(uint16_t) <= offsetof(PSValue, value));

// A record together with the memory it points into. The record's pointer refers to this same
// object's names array, so a copied list would still point at the source. The extra character in
// each storage row holds the terminator.
struct ColorantList {
    ColorantListRecord record{0, names};
    const char* names[kMaxColorants] = {};
    char storage[kMaxColorants][kColorantNameChars + 1] = {};
};

ColorantList g_names;
ColorantList g_order;

void FillFixed(ColorantList& list, std::initializer_list<const char*> names)
{
    // Appends at the current count, so the list must start empty. Its zeroed storage supplies the
    // terminator that strncpy omits for a name of full length.
    for (const char* name : names) {
        std::strncpy(list.storage[list.record.count], name, kColorantNameChars);
        list.names[list.record.count] = list.storage[list.record.count];
        ++list.record.count;
    }
}

const ColorantList& Fixed(bool rgb)
{
    static ColorantList rgbList, cmykList;
    // The initialiser of a local static runs once, even with several threads arriving together, so
    // both lists are complete before either is returned.
    static const bool filled = [] {
        FillFixed(rgbList, {"Red", "Green", "Blue"});
        FillFixed(cmykList, {"Cyan", "Magenta", "Yellow", "Black"});
        return true;
    }();
    (void)filled;
    return rgb ? rgbList : cmykList;
}

// Copies the string elements of an array entry, up to the first element without one.
void FillList(ColorantList& list, const PSValue* array)
{
    list.record.names = list.names;
    // Reset before the checks, so a missing or non-array entry gives an empty list instead of the
    // previous job's names.
    list.record.count = 0;
    if (!array || array->kind != kPSArray)
        return;
    for (const PSValue* e = array->value.children; e && list.record.count < kMaxColorants; e = e->next) {
        // Ends the list rather than skipping the element: an array of "Cyan", 5, "Black" yields
        // one name. Elements beyond kMaxColorants are dropped as well.
        if (e->kind != kPSString || !e->value.string)
            break;
        char* slot = list.storage[list.record.count];
        std::strncpy(slot, e->value.string, kColorantNameChars);
        // strncpy writes no terminator when the name fills the slot, and the slot may still hold
        // text from an earlier job.
        slot[kColorantNameChars] = '\0';
        list.names[list.record.count] = slot;
        ++list.record.count;
    }
}

// Rounds a bit count up to whole 32-bit words: 100 gives 131 / 32 = 4 words, so 128, while 128
// stays 128.
int64_t RoundUp32(int64_t bits)
{
    return (bits + 31) / 32 * 32;
}

// The integer part, held to the 32-bit range (NaN: 0): job values can be anything.
int32_t TruncateToInt32(double value)
{
    if (!(value == value))
        return 0;
    // The limits are tested before the cast, because converting a double outside the integer's
    // range is undefined behaviour.
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Rounds halves up, for values of zero or more: 2549.6 becomes 2550. The callers rule out negative
// and oversized values first.
int64_t Round(double value)
{
    return static_cast<int64_t>(value + 0.5);
}

}  // namespace

int PageDeviceKeySlot(const char* key)
{
    // Built once, on the first lookup. The map's keys are views into the literals of kKeys, which
    // live as long as the program.
    static const std::unordered_map<std::string_view, int> kMap = [] {
        std::unordered_map<std::string_view, int> map;
        for (int i = 0; i < kPageDeviceKeyCount; ++i)
            map.emplace(kKeys[i], i);
        return map;
    }();
    if (!key)
        return -1;
    auto it = kMap.find(key);
    return it == kMap.end() ? -1 : it->second;
}

const char* PageDeviceKeyName(int slot)
{
    return slot >= 0 && slot < kPageDeviceKeyCount ? kKeys[slot] : nullptr;
}

// Points each slot at its entry in the caller's list, so the table is valid only while that list
// is. When a key occurs twice, the later entry takes the slot.
void PageDeviceKeyTable::Lookup(PSValue* entries)
{
    std::memset(m_slots, 0, sizeof m_slots);
    for (PSValue* e = entries; e; e = e->next) {
        // Every entry starts as accepted, including keys without a slot, so the checks need to act
        // only on those they judge.
        SetAcceptance(e, 1);
        const int slot = PageDeviceKeySlot(e->key);
        if (slot >= 0)
            m_slots[slot] = e;
    }
}

// Null means either an unknown key or one absent from the list. The entry readers and
// SetAcceptance take null, so callers pass the result straight on.
PSValue* PageDeviceKeyTable::Get(const char* key) const
{
    const int slot = PageDeviceKeySlot(key);
    return slot < 0 ? nullptr : m_slots[slot];
}

const char* const* DeclaredPageDeviceKeys()
{
    return kDeclared;
}

uint16_t GetAcceptance(const PSValue* entry)
{
    // Copied bytewise because the flag is no declared member of PSValue. Unlike SetAcceptance,
    // this needs a non-null entry.
    uint16_t flag;
    std::memcpy(&flag, reinterpret_cast<const char*>(entry) + kAcceptanceOffset, sizeof flag);
    return flag;
}

void SetAcceptance(PSValue* entry, uint16_t flag)
{
    if (entry)
        std::memcpy(reinterpret_cast<char*>(entry) + kAcceptanceOffset, &flag, sizeof flag);
}

// Reads a number whatever its kind: a real is cut toward zero (2.9 gives 2, -2.9 gives -2), and an
// absent entry counts as 0, which turns an omitted switch off.
int32_t EntryInt(const PSValue* entry)
{
    if (!entry)
        return 0;
    if (entry->kind == kPSReal)
        return TruncateToInt32(entry->value.real);
    return entry->value.integer;
}

// The first number of an entry; for a pair such as PageSize this is the width, and EntrySecond
// gives the height. An absent entry reads as 0, which the page-size check then refuses.
float EntryFirst(const PSValue* entry)
{
    if (!entry)
        return 0;
    if (entry->kind == kPSInteger || entry->kind == kPSBoolean)
        return static_cast<float>(entry->value.integer);
    return entry->value.real;
}

float EntrySecond(const PSValue* entry)
{
    return entry ? entry->second : 0;
}

int ArrayLength(const PSValue* entry)
{
    if (!entry || entry->kind != kPSArray)
        return 0;
    int n = 0;
    for (const PSValue* e = entry->value.children; e; e = e->next)
        ++n;
    return n;
}

// Tells whether the list allows the value. A negative entry opens a range that the next entry
// closes, both ends included: with {-300, 1200}, 600 lies between 300 and 1200 and is found.
// nearestLower receives the largest magnitude below the value, here 300, or the first entry as it
// stands when none is lower. An empty list returns false and leaves nearestLower unwritten.
bool ResolutionListContains(int count, const int32_t* list, int32_t value, int32_t* nearestLower)
{
    if (count <= 0)
        return false;
    int32_t lower = list[0];
    bool haveLower = false;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        const int32_t entry = list[i];
        if (entry == value)
            found = true;
        if (entry < 0 && i + 1 < count) {
            const int64_t a = -static_cast<int64_t>(entry);
            const int64_t b = std::llabs(static_cast<int64_t>(list[i + 1]));
            if (value >= a && value <= b)
                found = true;
        }
        const int32_t magnitude = entry < 0 ? -entry : entry;
        if (magnitude < value && (!haveLower || magnitude > lower)) {
            lower = magnitude;
            haveLower = true;
        }
    }
    if (nearestLower)
        *nearestLower = lower;
    return found;
}

// Bytes of one rendered line, padded to 32-bit words where samples are packed: 100 pixels of type
// 1 make 128 bits, so 16 bytes. The page-size check relies on this matching the lineBytes
// ApplyDeviceParams works out, so change both together. An unknown colour type gives 0.
int64_t RenderedLineBytes(const PageRecord& record, bool separations)
{
    const int64_t width = record.ImageWidth;
    switch (record.ColorType) {
    case 1:
        return RoundUp32(width) / 8;
    case 2:
        return RoundUp32(8 * width) / 8;
    case 3:
        if (record.ColorBits[0] == -6)
            return RoundUp32(8 * width) / 8;
        return 4 * width;
    case 4:
        return 4 * width;
    case 5:
    case 6:
        return ((static_cast<int64_t>(record.ColorBits[0]) * width + 31) / 32 * 32) / 8;
    default:
        (void)separations;
        return 0;
    }
}

// Picks the power of two whose band comes closest to the budget, which may mean going over it.
// With 1000-byte lines and a budget of 7000, the loop stops at 4; 4 lines fall 3000 short and 8
// exceed it by 1000, so the result is 8. A tie also goes to the larger count. A budget below two
// lines gives 1.
int32_t BandLines(int64_t lineBytes, int64_t budget)
{
    if (lineBytes <= 0)
        return 1;
    if (2 * lineBytes > budget)
        return 1;
    int64_t count = 2;
    while (count * 2 * lineBytes <= budget && count < (int64_t(1) << 30))
        count *= 2;
    const int64_t under = budget - count * lineBytes;
    const int64_t over = count * 2 * lineBytes - budget;
    return static_cast<int32_t>(over <= under ? count * 2 : count);
}

// Returns 1 on every path; a refusal shows only in the acceptance flags of the entries. Mode 0
// judges the request without changing the page record or params, and any other mode installs it.
int CPageDeviceSetup::SetPageDevice(DeviceParams* params, PSValue* entries, int mode)
{
    PageDeviceKeyTable table;
    // Comes before the early return, so the entries are marked accepted even when no job has
    // started.
    table.Lookup(entries);
    if (!jobStarted || !params)
        return 1;
    const int negative = EntryInt(table.Get("NegativePrint"));
    const int mirror = EntryInt(table.Get("MirrorPrint"));
    const int orientation = EntryInt(table.Get("Orientation"));
    const int separations = EntryInt(table.Get("Separations"));
    if (CRipStatusLink* status = GetRipStatusThread()) {
        status->SetTrapping(EntryInt(table.Get("Trapping")) != 0);
        status->SetInputJobName(jobName.c_str());
    }
    if (mode == 0) {
        // A refused page size skips the resolution check. RejectPageDevice then clears the related
        // flags together, including those of entries that passed or were not reached.
        if (!CheckPageSize(table.Get("PageSize"), table.Get("Orientation"), table.Get("HWResolution")) ||
            !CheckResolution(table.Get("HWResolution"))) {
            RejectPageDevice(table);
            return 1;
        }
        PSValue* model = table.Get("ProcessColorModel");
        CheckColorModel(model, params, separations, table.Get("SeparationColorNames"),
                        table.Get("SeparationOrder"));
        // CheckColorModel returns nothing, so its verdict is read back from the entry. A request
        // without a ProcessColorModel is not refused on this ground.
        if (model && !GetAcceptance(model))
            RejectPageDevice(table);
        return 1;
    }
    mirrorFlag = mirror;
    outputEnabled = EntryInt(table.Get("OutputPage"));
    // Geometry and separations come before ApplyDeviceParams, which derives line and band sizes
    // from what they store; the mirror flag above is read there too.
    SetPageGeometry(orientation, table.Get("HWResolution"), table.Get("Margins"), table.Get("PageSize"));
    SetSeparations(params, separations, table.Get("SeparationColorNames"), table.Get("SeparationOrder"));
    if (!loadingFlag)
        params->negative = ignoreNegative ? 0 : negative;
    ApplyDeviceParams(params, orientation);
    // Copied last, so the snapshot holds the values just applied.
    installed = *params;
    // Mode 1 alone disarms the page and keeps the requested size, in units of 1/72 inch and not
    // turned by Orientation.
    if (mode == 1) {
        pageArmed = 0;
        const PSValue* size = table.Get("PageSize");
        pageWidth = EntryFirst(size);
        pageHeight = EntrySecond(size);
    }
    return 1;
}

void CPageDeviceSetup::RejectPageDevice(const PageDeviceKeyTable& table)
{
    SetAcceptance(table.Get("Orientation"), 0);
    // Without a PageSize entry to carry the refusal, the input slot entry carries it instead.
    if (PSValue* size = table.Get("PageSize"))
        SetAcceptance(size, 0);
    else
        SetAcceptance(table.Get("_inslot"), 0);
    SetAcceptance(table.Get("HWResolution"), 0);
    SetAcceptance(table.Get("ProcessColorModel"), 0);
}

// Checks the size against the media limits and the longest line that can be described. An absent
// page size reads as 0 by 0 and fails; without a resolution the line test is skipped.
bool CPageDeviceSetup::CheckPageSize(PSValue* pageSize, const PSValue* orientation, const PSValue* hwResolution)
{
    const float w = EntryFirst(pageSize), h = EntrySecond(pageSize);
    bool ok = w >= 1.0f && h >= 1.0f;
    if (ok && caps.configured && !caps.unlimited) {
        // Limits in inches become 1/72 inch units to match the page size; a limit of 0 means none.
        const float width = caps.maxMediaWidth * 72.0f, length = caps.maxMediaLength * 72.0f;
        // An odd orientation lays the page on its side, so its width is held against the media
        // length. A 612 by 792 page fits media of 8.5 by 11 inches upright, but turned, its 792
        // exceeds the 612 across.
        if (EntryInt(orientation) & 1)
            ok = !((length > 0 && w > length) || (width > 0 && h > width));
        else
            ok = !((width > 0 && w > width) || (length > 0 && h > length));
    }
    if (ok && hwResolution) {
        // A line longer than the interpreter's 32-bit words can describe.
        const bool turned = EntryInt(orientation) & 1;
        // Must stay in step with SetPageGeometry, which installs the size. For 612 by 792 at 600
        // by 1200, upright gives 5100 pixels by 13200 lines and turned gives 13200 by 5100.
        const double pixels = (turned ? EntrySecond(hwResolution) * h : EntryFirst(hwResolution) * w) / 72.0;
        const double lines = (turned ? EntryFirst(hwResolution) * w : EntrySecond(hwResolution) * h) / 72.0;
        ok = pixels >= 0 && lines >= 0 && pixels + 0.5 < INT32_MAX && lines + 0.5 < INT32_MAX;
        if (ok) {
            // A copy, so that trying out the width leaves the real record as it was while the
            // colour type and bits still come from it.
            PageRecord probe = Rec();
            probe.ImageWidth = static_cast<int32_t>(Round(pixels));
            ok = RenderedLineBytes(probe, separationFlag) < kMaxLineBytes;
        }
    }
    SetAcceptance(pageSize, ok ? 1 : 0);
    return ok && pageSize;
}

bool CPageDeviceSetup::CheckResolution(PSValue* hwResolution)
{
    const float x = EntryFirst(hwResolution), y = EntrySecond(hwResolution);
    bool ok;
    // With the setup in charge, the job must ask for the record's own resolution, fraction
    // included: against 600, a request for 600.05 passes and 600.1 does not. Otherwise the
    // whole-number parts are looked up in the device's lists, and a pairing of 2 also demands
    // equal x and y.
    if (caps.setupOverridesJob) {
        ok = std::fabs(x - (Rec().XResolution + Rec().XResFrac)) <= 0.07f &&
             std::fabs(y - (Rec().YResolution + Rec().YResFrac)) <= 0.07f;
    } else {
        const int32_t xi = TruncateToInt32(x), yi = TruncateToInt32(y);
        int32_t lower;
        ok = ResolutionListContains(caps.xCount, caps.xResolutions, xi, &lower) &&
             ResolutionListContains(caps.yCount, caps.yResolutions, yi, &lower) && !(x != y && caps.pairing == 2);
    }
    SetAcceptance(hwResolution, ok ? 1 : 0);
    return ok && hwResolution;
}

void CPageDeviceSetup::CheckColorModel(PSValue* model, const DeviceParams* params, int separations, PSValue* names,
                                       PSValue* order)
{
    // A missing or non-string model reads as empty text, which equals none of the names compared
    // below.
    const char* text = model && model->kind == kPSString && model->value.string ? model->value.string : "";
    const std::string_view name(text);
    const int type = Rec().ColorType;
    if (!separations) {
        const char* wanted = nullptr;
        if (type == 1 || type == 2)
            wanted = "DeviceGray";
        else if (type == 3 || type == 5)
            wanted = "DeviceRGB";
        else if (type == 4 || type == 6)
            wanted = "DeviceCMYK";
        // For a colour type outside 1 to 6 the flags stay as Lookup set them, that is, accepted.
        if (!wanted)
            return;
        SetAcceptance(model, name == wanted ? 1 : 0);
        SetAcceptance(names, 1);
        SetAcceptance(order, 1);
        return;
    }
    // Separations are taken only for the single-sample types 1 and 2, and the job must then name
    // DeviceCMYK. An order list that is too long is flagged by itself; SetPageDevice looks at the
    // model's flag alone when deciding to refuse the whole request.
    if (type == 1 || type == 2) {
        SetAcceptance(model, name == "DeviceCMYK" ? 1 : 0);
        SetAcceptance(names, 1);
        const int limit = params ? params->maxSeparations : kMaxColorants;
        SetAcceptance(order, ArrayLength(order) <= limit ? 1 : 0);
    } else {
        SetAcceptance(model, 0);
        SetAcceptance(names, 1);
        SetAcceptance(order, 1);
    }
}

bool CPageDeviceSetup::SetPageGeometry(int orientation, const PSValue* hwResolution, const PSValue* margins,
                                       const PSValue* pageSize)
{
    const float x = EntryFirst(hwResolution), y = EntrySecond(hwResolution);
    // The record keeps the whole and fractional parts apart, so 1200.5 is stored as 1200 and 0.5.
    // They are added again below before the size is computed.
    Rec().XResolution = TruncateToInt32(x);
    Rec().XResFrac = std::fmod(x, 1.0f);
    Rec().YResolution = TruncateToInt32(y);
    Rec().YResFrac = std::fmod(y, 1.0f);
    // Without a Margins entry the record keeps the margins it had.
    if (margins) {
        Rec().LeftMargin = TruncateToInt32(EntryFirst(margins));
        Rec().RightMargin = TruncateToInt32(EntrySecond(margins));
    }
    const double w = EntryFirst(pageSize), h = EntrySecond(pageSize);
    const double xr = Rec().XResolution + static_cast<double>(Rec().XResFrac);
    const double yr = Rec().YResolution + static_cast<double>(Rec().YResFrac);
    const double width = (orientation & 1) ? yr * h / 72.0 : xr * w / 72.0;
    const double height = (orientation & 1) ? xr * w / 72.0 : yr * h / 72.0;
    // A size the checks passed always fits; anything else is clamped, never wrapped.
    const bool fits = width >= 0 && height >= 0 && width < INT32_MAX && height < INT32_MAX;
    Rec().ImageWidth = fits ? static_cast<int32_t>(Round(width)) : 0;
    Rec().ImageHeight = fits ? static_cast<int32_t>(Round(height)) : 0;
    return fits;
}

void CPageDeviceSetup::SetSeparations(DeviceParams* params, int separations, const PSValue* names,
                                      const PSValue* order)
{
    separationFlag = separations;
    if (separations) {
        // An absent order or names entry leaves the pointer already in params. A list that turns
        // out empty becomes null rather than a record with no names.
        if (order) {
            FillList(g_order, order);
            params->separationOrder = g_order.record.count ? &g_order.record : nullptr;
        }
        if (names) {
            FillList(g_names, names);
            params->colorants = g_names.record.count ? &g_names.record : nullptr;
        }
        return;
    }
    const int type = Rec().ColorType;
    void* list = nullptr;
    // Without separations the colorants follow from the colour type, and types 1 and 2 get null.
    // The cast only fits the parameter's pointer type: these lists are shared by all jobs and must
    // not be written through it.
    if (type == 4 || type == 6)
        list = const_cast<ColorantListRecord*>(&Fixed(false).record);
    else if (type == 3 || type == 5)
        list = const_cast<ColorantListRecord*>(&Fixed(true).record);
    params->colorants = list;
    params->separationOrder = list;
}

void CPageDeviceSetup::ApplyDeviceParams(DeviceParams* params, int orientation)
{
    params->xResolution = Rec().XResolution + Rec().XResFrac;
    params->yResolution = Rec().YResolution + Rec().YResFrac;
    params->pageWidth = Rec().ImageWidth;
    params->pageHeight = Rec().ImageHeight;
    params->word21 = 0;
    params->word22 = 0;
    params->mirror = mirrorFlag;
    // Set when exactly one of two things holds: the orientation is odd, or the image is wider than
    // tall. An image of 5100 by 6600 gives 0 for orientation 0 and 1 for orientation 1; turned to
    // 6600 by 5100, orientation 1 gives 0.
    const int landscape = ((orientation & 1) != 0) != (Rec().ImageWidth > Rec().ImageHeight) ? 1 : 0;
    params->landscape[0] = params->landscape[1] = landscape;

    const bool sep = separationFlag != 0;
    const int64_t width = Rec().ImageWidth;
    // The index is a word number less 28, the number of the array's first word, so this is element
    // 5.
    int32_t& planes = params->words28[33 - 28];
    int64_t dataWidth = 0;
    int64_t lineBytes = 0;
    switch (Rec().ColorType) {
    case 1:
        params->colorKind = sep ? 3 : 0;
        params->bitsPerSample = 1;
        params->planeMode = 2;
        dataWidth = RoundUp32(width);
        lineBytes = dataWidth / 8;
        planes = 0;
        break;
    case 2:
        params->colorKind = sep ? 3 : 0;
        params->bitsPerSample = 8;
        params->planeMode = 2;
        dataWidth = RoundUp32(8 * width);
        lineBytes = dataWidth / 8;
        planes = 0;
        break;
    case 3:
        params->bitsPerSample = 8;
        params->planeMode = sep ? 2 : 0;
        planes = 0;
        if (Rec().ColorBits[0] == -6) {
            params->colorKind = sep ? 3 : 1;
            dataWidth = RoundUp32(8 * width);
            lineBytes = dataWidth / 8;
            params->word6 = 0;
            for (int32_t& v : params->valuesPerComponent)
                v = 6;
        } else {
            params->colorKind = sep ? 3 : 2;
            // The data width counts 24 bits a pixel but the line takes four bytes a pixel: 100
            // pixels give 2400 bits and 400 bytes.
            dataWidth = RoundUp32(24 * width);
            lineBytes = 4 * width;
        }
        break;
    case 4:
        params->colorKind = 3;
        params->bitsPerSample = 8;
        params->planeMode = sep ? 2 : 0;
        dataWidth = 32 * width;
        lineBytes = dataWidth / 8;
        planes = 0;
        break;
    case 5:
    case 6: {
        const int64_t bits = Rec().ColorBits[0];
        params->colorKind = (Rec().ColorType == 6 || sep) ? 3 : 2;
        params->bitsPerSample = Rec().ColorBits[0];
        params->planeMode = 2;
        // Samples are packed and the line is padded: 101 pixels of 12 bits are 1212 bits, rounded
        // up to 1216, which makes 152 bytes.
        dataWidth = (bits * width + 31) / 32 * 32;
        lineBytes = dataWidth / 8;
        params->format = 0;
        planes = sep ? 0 : 1;
        break;
    }
    default:
        // An unknown colour type keeps its earlier colour fields and gets a line of 0 bytes, for
        // which BandLines returns 1.
        break;
    }
    // The checks refuse any page whose line does not fit; clamp rather than wrap.
    Rec().DataWidth = static_cast<int32_t>(std::min<int64_t>(dataWidth, INT32_MAX));
    params->bytesPerLine = static_cast<int32_t>(std::min<int64_t>(lineBytes, INT32_MAX));

    const int32_t lines = BandLines(lineBytes, caps.bandBudget);
    params->linesPerBand = lines;
    params->bandBuffers = bandBufferCount;
    // The product is formed in 64 bits and clamped afterwards, so a large band cannot wrap to a
    // negative size.
    params->bandSize = static_cast<int32_t>(std::min<int64_t>(lines * lineBytes, INT32_MAX));
    linesPerBand = lines;
}

// The reference stays valid, but its contents follow the latest separation job that supplied
// names.
const ColorantListRecord& SeparationColorNamesList()
{
    return g_names.record;
}

const ColorantListRecord& SeparationOrderList()
{
    return g_order.record;
}

const ColorantListRecord& RGBColorantList()
{
    return Fixed(true).record;
}

const ColorantListRecord& CMYKColorantList()
{
    return Fixed(false).record;
}

}  // namespace vq::shell
