// Page-device set-up: the table through which the entries of a page-device request are
// found, the checks of page size, resolution and colour model against the selected
// output device, and the installation of an accepted request into the page record and
// the interpreter's raster parameters.
//
// The colorant lists are process-wide: the interpreter keeps pointers into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/framework/plugin_protocol.h"
#include "shell/interp/cpsi_abi.h"

namespace vq::shell {

inline constexpr int kPageDeviceKeyCount = 64;
inline constexpr int kMaxColorants = 64;
inline constexpr int kColorantNameChars = 31;
inline constexpr int32_t kDefaultBandBudget = 524288;

// Key name to slot 0..63 (-1: not a key of the table).
int PageDeviceKeySlot(const char* key);
const char* PageDeviceKeyName(int slot);

class PageDeviceKeyTable {
public:
    // Every entry of the list gets acceptance flag 1; the known ones fill their slots.
    void Lookup(PSValue* entries);
    PSValue* Get(const char* key) const;
    PSValue* operator[](int slot) const { return m_slots[slot]; }

private:
    PSValue* m_slots[kPageDeviceKeyCount] = {};
};

// The keys the device declares to the interpreter, as a null-terminated list.
const char* const* DeclaredPageDeviceKeys();

// The acceptance flag of an entry (its padding half-word after the kind).
uint16_t GetAcceptance(const PSValue* entry);
void SetAcceptance(PSValue* entry, uint16_t flag);

// Values of entries; a missing entry reads as 0.
int32_t EntryInt(const PSValue* entry);
float EntryFirst(const PSValue* entry);
float EntrySecond(const PSValue* entry);
// Elements of an array entry (0 for none or another kind).
int ArrayLength(const PSValue* entry);

// An entry of the list matches a value, or a range "-a b" covers it. The largest entry
// below the value goes to `nearestLower` (the first entry when none is lower).
bool ResolutionListContains(int count, const int32_t* list, int32_t value, int32_t* nearestLower);

// The page values the device keeps for the job's pages: the harness page record.
using PageRecord = vq::plugin::PageRecord;

// What the selected output device allows.
struct DeviceCapabilities {
    bool configured = false;  // an imager configuration is selected
    bool unlimited = false;
    float maxMediaWidth = 0;   // inches, 0: no limit
    float maxMediaLength = 0;
    int32_t xCount = 0;
    int32_t xResolutions[32] = {};
    int32_t yCount = 0;
    int32_t yResolutions[32] = {};
    int32_t pairing = 0;  // 2: x and y must be equal
    bool setupOverridesJob = false;  // a setup is selected and its "overrideJob" is set
    int32_t bandBudget = kDefaultBandBudget;  // bytes
};

// A count followed by a pointer to that many name pointers, as the interpreter reads it.
struct ColorantListRecord {
    int32_t count;
    const char** names;
};
static_assert(offsetof(ColorantListRecord, names) == 8 && sizeof(ColorantListRecord) == 16);

// Bytes of one rendered line of the page record's colour type (64-bit: a job's page size
// can make it large).
int64_t RenderedLineBytes(const PageRecord& record, bool separations);
// The band height for a line of `lineBytes` within `budget`.
int32_t BandLines(int64_t lineBytes, int64_t budget);

// The page-device part of the output device: its page record, the capabilities of the
// selected device and the flags the request sets.
class CPageDeviceSetup {
public:
    // Lines of more than this many bytes are refused as a page size.
    static constexpr int64_t kMaxLineBytes = int64_t(1) << 31;

    // Mode 0 checks (marking refused entries), other modes install; 1 also disarms.
    int SetPageDevice(DeviceParams* params, PSValue* entries, int mode);

    void RejectPageDevice(const PageDeviceKeyTable& table);
    bool CheckPageSize(PSValue* pageSize, const PSValue* orientation, const PSValue* hwResolution);
    bool CheckResolution(PSValue* hwResolution);
    void CheckColorModel(PSValue* model, const DeviceParams* params, int separations, PSValue* names,
                         PSValue* order);
    bool SetPageGeometry(int orientation, const PSValue* hwResolution, const PSValue* margins,
                         const PSValue* pageSize);
    void SetSeparations(DeviceParams* params, int separations, const PSValue* names, const PSValue* order);
    void ApplyDeviceParams(DeviceParams* params, int orientation);

    // The page record the set-up works on: `target` when set, else its own.
    PageRecord& Rec() { return target ? *target : record; }
    PageRecord record{};
    PageRecord* target = nullptr;
    DeviceCapabilities caps;
    bool jobStarted = true;  // job output started on a plug-in device
    int32_t separationFlag = 1;
    int32_t mirrorFlag = 0;
    int32_t outputEnabled = 0;
    int32_t pageArmed = 0;
    int32_t loadingFlag = 0;
    int32_t ignoreNegative = 0;
    int32_t bandBufferCount = 1;
    int32_t linesPerBand = -1;
    float pageWidth = 0, pageHeight = 0;
    std::string jobName;  // told to the status thread with every request
    DeviceParams installed{};
};

// The process-wide lists of the last installed names, and the fixed RGB and CMYK ones.
const ColorantListRecord& SeparationColorNamesList();
const ColorantListRecord& SeparationOrderList();
const ColorantListRecord& RGBColorantList();
const ColorantListRecord& CMYKColorantList();

}  // namespace vq::shell
