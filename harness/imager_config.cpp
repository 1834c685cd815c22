#include "harness/imager_config.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "harness/harness_module.h"
#include "harness/plugin.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"

namespace vq::harness {

namespace {

struct Paper {
    const char* name;
    float width;
    float height;
};

constexpr Paper kPaperTable[CAImagerConfig::CASSETTE_COUNT] = {
    {"Letter", 8.5f, 11.0f},   {"Letter.Transverse", 11.0f, 8.5f},
    {"Legal", 8.5f, 14.0f},    {"Statement", 5.5f, 8.5f},
    {"Tabloid", 11.0f, 17.0f}, {"Ledger", 17.0f, 11.0f},
    {"Broadsheet", 18.0f, 24.0f}, {"Custom", 0.0f, 0.0f},
    {"7x9", 7.0f, 9.0f},       {"9x12", 9.0f, 12.0f},
    {"10x13", 10.0f, 13.0f},   {"10x14", 10.0f, 14.0f},
    {"A3", 11.69f, 16.54f},    {"A4", 8.27f, 11.69f},
    {"A5", 5.83f, 8.27f},      {"B5", 7.17f, 10.12f},
};

constexpr int kCassetteWordId = 3;

constexpr uint32_t KIND_XFEED = 0x1000;
constexpr uint32_t KIND_FIXED_LENGTH = 0x4000;
constexpr uint32_t KIND_SHEET_FED = 0x4440;
constexpr uint32_t KIND_PART_DRUM = 0x1440;
constexpr uint32_t KIND_FULL_DRUM = 0x3440;
constexpr uint32_t KIND_CAPSTAN = 0x8220;
constexpr uint32_t KIND_UNLIMITED = 0x4220;
constexpr uint32_t KIND_PLATE_SETTER = 0xC440;

constexpr uint32_t A_PUNCH_STYLE_1 = 1u << 2;
constexpr uint32_t A_PUNCH_STYLE_2 = 1u << 15;
constexpr uint32_t A_VARIABLE_RESOLUTION = 1u << 31;
constexpr uint32_t B_PUNCH_STYLE_3 = 1u << 4;
constexpr uint32_t B_PLATE_STYLE_1 = 1u << 9;
constexpr uint32_t B_PLATE_STYLE_2 = 1u << 10;
constexpr uint32_t B_SETUPS = 1u << 12;
constexpr uint8_t PLATE_CODE_STYLE_1 = 8;

constexpr int kMaxResolutions = 32;
constexpr int64_t MB = int64_t{1} << 20;

// A real number truncated into an integer type, saturating; NaN gives 0. The numbers
// come from plug-ins' records and the registry, so any value may arrive.
template <typename T>
T truncate_to(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (value <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

// The largest absolute value among the first `count` entries (only the first when the
// count is 0 or less; never past the record's 32), and the first entry's.
int64_t largest_resolution(uint32_t countWord, const int32_t* list, int64_t& first)
{
    const int count = std::min(static_cast<int>(static_cast<int32_t>(countWord)), kMaxResolutions);
    first = std::abs(int64_t{list[0]});
    int64_t largest = first;
    for (int i = 1; i < count; ++i)
        largest = std::max(largest, std::abs(int64_t{list[i]}));
    return largest;
}

template <typename Map>
void next_assoc(const Map& map, ConfigPosition& position, std::string& name,
                typename Map::mapped_type::pointer& value)
{
    if (position == 0 || position > map.size()) {
        position = 0;
        name.clear();
        value = nullptr;
        return;
    }
    auto it = std::next(map.begin(), static_cast<std::ptrdiff_t>(position - 1));
    name = it->first;
    value = it->second.get();
    position = position < map.size() ? position + 1 : 0;
}

}  // namespace

CAImagerConfig::CAImagerConfig(CAPluginConfigDB* owner) : owner_(owner) {}

CAImagerConfig::CAImagerConfig(CAPluginConfigDB* owner, const char* pluginName_, const char* deviceType_,
                               const char* deviceAddress_, const char* category_, unsigned int bufferSize_)
    : deviceType(deviceType_ ? deviceType_ : ""),
      deviceAddress(deviceAddress_ ? deviceAddress_ : ""),
      bufferSize(bufferSize_),
      pluginName(pluginName_ ? pluginName_ : ""),
      category(category_ ? category_ : ""),
      owner_(owner)
{
}

CAImagerConfig::CAImagerConfig(CAPluginConfigDB* owner, const CAImagerConfig& other)
    : deviceType(other.deviceType),
      deviceAddress(other.deviceAddress),
      deviceLocation(other.deviceLocation),
      muxName(other.muxName),
      muxType(other.muxType),
      muxInput(other.muxInput),
      expand(other.expand),
      enable(other.enable),
      disableMM(other.disableMM),
      disableCM(other.disableCM),
      bufferSize(other.bufferSize),
      bandSize(other.bandSize),
      takeupOLP(other.takeupOLP),
      feedWait(other.feedWait),
      feedBetweenPage(other.feedBetweenPage),
      feedBetweenJob(other.feedBetweenJob),
      feedLengthBetweenPage(other.feedLengthBetweenPage),
      feedLengthBetweenJob(other.feedLengthBetweenJob),
      feedPageAdjust(other.feedPageAdjust),
      feedCutAdjust(other.feedCutAdjust),
      cutAfterJob(other.cutAfterJob),
      cutAfterPage(other.cutAfterPage),
      cutAfterPageCount(other.cutAfterPageCount),
      minimumCut(other.minimumCut),
      minimumCutLength(other.minimumCutLength),
      maximumCut(other.maximumCut),
      maximumCutLength(other.maximumCutLength),
      pluginName(other.pluginName),
      category(other.category),
      feedLengthSinceCut(other.feedLengthSinceCut),
      pagesSinceCut(other.pagesSinceCut),
      supply_(other.supply_),
      owner_(owner),
      params_(other.params_),
      hasValidConfig_(other.hasValidConfig_),
      capabilities_(other.capabilities_),
      config_(other.config_)
{
    for (const auto& [name, cassette] : other.cassettes_)
        cassettes_[name] = std::make_unique<CACassette>(*cassette);
    for (const auto& [name, setup] : other.setups_)
        AddImagerSetup(name.c_str(), std::make_unique<CAImagerSetup>(*setup), 1);
}

CAImagerConfig::~CAImagerConfig() = default;

// ---------------------------------------------------------------------------------
// Setups

std::unique_ptr<CAImagerSetup> CAImagerConfig::SetupFromDevice()
{
    auto setup = std::make_unique<CAImagerSetup>(this);
    setup->page.SetXResolution(static_cast<int>(config_.defaultXResolution));
    setup->page.SetYResolution(static_cast<int>(config_.defaultYResolution));
    setup->page.SetOutputAttributes(static_cast<int>(config_.outputAttributes));
    setup->page.SetExposure(capabilities_.exposureSupported ? config_.defaultExposure : 0);
    return setup;
}

int CAImagerConfig::AddImagerSetup(const char* name, std::unique_ptr<CAImagerSetup> setup, int replace)
{
    const std::string key = name ? name : "";
    auto existing = setups_.find(key);
    if (existing != setups_.end()) {
        if (!replace)
            return 0;
        if (currentSetup_ == existing->second.get())
            currentSetup_ = nullptr;
        setups_.erase(existing);
    }
    if (!setup) {
        const CAImagerSetup* defaultSetup = key.empty() ? nullptr : LookupSetup("", 0);
        setup = defaultSetup ? std::make_unique<CAImagerSetup>(*defaultSetup) : SetupFromDevice();
    }
    setup->SetOwner(this);
    currentSetup_ = setup.get();
    setups_[key] = std::move(setup);
    return 1;
}

int CAImagerConfig::RemoveImagerSetup(const char* name)
{
    auto it = setups_.find(name ? name : "");
    if (it == setups_.end())
        return 0;
    if (currentSetup_ == it->second.get())
        currentSetup_ = nullptr;
    setups_.erase(it);
    return 1;
}

int CAImagerConfig::RenameImagerSetup(const char* oldName, const char* newName)
{
    if (!newName || !*newName || setups_.count(newName) || !oldName || !*oldName)
        return 0;
    auto it = setups_.find(oldName);
    if (it == setups_.end())
        return 0;
    std::unique_ptr<CAImagerSetup> setup = std::move(it->second);
    setups_.erase(it);
    setups_[newName] = std::move(setup);
    return 1;
}

CAImagerSetup* CAImagerConfig::LookupSetup(const char* name, int useDefault) const
{
    if (name) {
        auto it = setups_.find(name);
        if (it != setups_.end())
            return it->second.get();
    }
    if (!useDefault)
        return nullptr;
    auto it = setups_.find("");
    return it == setups_.end() ? nullptr : it->second.get();
}

CAImagerSetup* CAImagerConfig::SelectSetup(const char* name)
{
    currentSetup_ = LookupSetup(name, 0);
    return currentSetup_;
}

ConfigPosition CAImagerConfig::GetStartSetupPosition() const
{
    return setups_.empty() ? 0 : 1;
}

void CAImagerConfig::GetNextSetupAssoc(ConfigPosition& position, std::string& name, CAImagerSetup*& setup) const
{
    next_assoc(setups_, position, name, setup);
}

// ---------------------------------------------------------------------------------
// Cassettes and supply

void CAImagerConfig::AddCassettes()
{
    cassettes_.clear();
    const float mediaWidth = IsXFeed() ? SetterLength() : SetterWidth();
    float mediaHeight = 0;
    if (IsSheetFed())
        mediaHeight = IsXFeed() ? SetterWidth() : SetterLength();
    const std::string word = load_harness_string(kCassetteWordId).value_or("Cassette");
    const bool unlimited = IsUnlimited();
    std::string first;
    for (int i = 1; i <= CASSETTE_COUNT; ++i) {
        std::string name;
        std::unique_ptr<CACassette> cassette;
        if (unlimited) {
            const Paper& paper = kPaperTable[i - 1];
            name = paper.name;
            cassette = std::make_unique<CACassette>(paper.width, paper.height, 0.0f, 0.0f);
        } else {
            char number[16];
            std::snprintf(number, sizeof number, " %2d", i);
            name = word + number;
            cassette = std::make_unique<CACassette>(std::floor(mediaWidth), mediaHeight, 0.0f, 0.0f);
        }
        if (i == 1)
            first = name;
        cassettes_[name] = std::move(cassette);
    }
    if (currentSetup_)
        currentSetup_->cassette = first;
    const int slots = std::max<int>(1, NumSupplyCassettes());
    for (int i = 0; i < slots; ++i) {
        const std::string slot = std::string("Slot ") + static_cast<char>('A' + i);
        supply_.AddSlot(slot.c_str(), "");
    }
}

CACassette* CAImagerConfig::LookupCassette(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = cassettes_.find(name);
    return it == cassettes_.end() ? nullptr : it->second.get();
}

void CAImagerConfig::UpdateCassette(const char* name)
{
    const CACassette* cassette = LookupCassette(name);
    if (!cassette || std::string_view(name) == CUSTOM_CASSETTE)
        return;
    for (auto& [setupName, setup] : setups_) {
        if (setup->cassette != name)
            continue;
        CAPageImage& page = setup->page;
        const float width = (static_cast<float>(page.GetXResolution()) + page.GetXResFrac()) * cassette->width;
        const float height = (static_cast<float>(page.GetYResolution()) + page.GetYResFrac()) * cassette->height;
        page.SetMediaWidth(truncate_to<int32_t>(static_cast<double>(width) + 0.5));
        page.SetMediaHeight(truncate_to<int32_t>(static_cast<double>(height) + 0.5));
    }
}

int CAImagerConfig::SupplyIndex(const char* cassette) const
{
    return supply_.FindCassette(cassette);
}

short CAImagerConfig::NumSupplyCassettes() const
{
    const uint8_t count = plugin::capabilities_cassette_count(capabilities_);
    return count > 4 ? 1 : static_cast<short>(count);
}

ConfigPosition CAImagerConfig::GetStartCassettePosition() const
{
    return cassettes_.empty() ? 0 : 1;
}

void CAImagerConfig::GetNextCassetteAssoc(ConfigPosition& position, std::string& name, CACassette*& cassette) const
{
    next_assoc(cassettes_, position, name, cassette);
}

int CAImagerConfig::LoadCassetteList(ComboList& list, const char* select) const
{
    list.items.clear();
    list.selected = -1;
    for (const auto& entry : cassettes_)
        list.items.push_back(entry.first);
    if (!select) {
        list.selected = list.items.empty() ? -1 : 0;
        return 1;
    }
    auto it = std::find(list.items.begin(), list.items.end(), select);
    if (it != list.items.end())
        list.selected = static_cast<int>(it - list.items.begin());
    return 1;
}

// ---------------------------------------------------------------------------------
// Plug-in and device

CAPlugin* CAImagerConfig::FindPlugin() const
{
    return owner_ ? owner_->FindDriver(pluginName.c_str()) : nullptr;
}

int CAImagerConfig::LookupDeviceType(const char* type)
{
    const CAPlugin* plugin = FindPlugin();
    return plugin ? plugin->LookupDeviceType(type, &capabilities_, &config_) : 0;
}

int CAImagerConfig::IsXFeed() const { return (KindWord() & KIND_XFEED) != 0; }
int CAImagerConfig::IsRollFed() const { return (KindWord() & KIND_FIXED_LENGTH) == 0; }
int CAImagerConfig::IsSheetFed() const { return (KindWord() & KIND_SHEET_FED) == KIND_SHEET_FED; }
int CAImagerConfig::IsPartDrum() const { return KindWord() == KIND_PART_DRUM; }
int CAImagerConfig::IsFullDrum() const { return KindWord() == KIND_FULL_DRUM; }
int CAImagerConfig::IsCapstan() const { return KindWord() == KIND_CAPSTAN; }
int CAImagerConfig::IsUnlimited() const { return KindWord() == KIND_UNLIMITED; }
int CAImagerConfig::IsPlateSetter() const { return KindWord() == KIND_PLATE_SETTER; }
int CAImagerConfig::HasCassettes() const { return IsSheetFed() || IsRollFed(); }

int CAImagerConfig::IsKRTDEV() const
{
    const CAPlugin* plugin = FindPlugin();
    return plugin ? plugin->IsKRTDEV() : 0;
}

int CAImagerConfig::HasInterfaceAddress() const
{
    const CAPlugin* plugin = FindPlugin();
    return plugin ? plugin->HasInterfaceAddress() : 0;
}

QZXPunchType CAImagerConfig::PunchStyle() const
{
    if (!IsKRTDEV())
        return 0;
    if (IsKind2() && (capabilities_.flagWordB & B_PUNCH_STYLE_3))
        return 3;
    if (capabilities_.flagWordA & A_PUNCH_STYLE_2)
        return 2;
    if (KindWord() == KIND_PLATE_SETTER || KindWord() == KIND_SHEET_FED)
        return 0;
    return (capabilities_.flagWordA & A_PUNCH_STYLE_1) ? 1 : 0;
}

QZXPlateType CAImagerConfig::PlateStyle() const
{
    if (!IsKRTDEV())
        return 0;
    if (IsKind2()) {
        if (capabilities_.flagWordB & B_PLATE_STYLE_1)
            return 1;
        return (capabilities_.flagWordB & B_PLATE_STYLE_2) ? 2 : 0;
    }
    return plugin::capabilities_plate_code(capabilities_) == PLATE_CODE_STYLE_1 ? 1 : 0;
}

int CAImagerConfig::Is6294() const
{
    return IsPunchStyle2();
}

int CAImagerConfig::IsPunchStyle2() const
{
    return PunchStyle() == 2;
}

int CAImagerConfig::HasPSets() const
{
    return IsKind2() ? (capabilities_.flagWordB & B_SETUPS) != 0 : Is6294();
}

int CAImagerConfig::HasVariableResolution() const
{
    return IsKind2() ? (capabilities_.flagWordA & A_VARIABLE_RESOLUTION) != 0 : Is6294();
}

uint32_t CAImagerConfig::BufferSizeForEstimate(int64_t estimate, bool largeBuffer)
{
    struct Row {
        int64_t above;
        uint32_t size;
        uint32_t large;
    };
    static constexpr Row rows[] = {
        {1000 * MB, 32, 32}, {512 * MB, 24, 32}, {128 * MB, 16, 24}, {80 * MB, 12, 16}, {40 * MB, 8, 12},
    };
    for (const Row& row : rows)
        if (estimate > row.above)
            return largeBuffer ? row.large : row.size;
    return largeBuffer ? 8 : 4;
}

void CAImagerConfig::SetDefaultBufferSize()
{
    int64_t x0 = 0;
    int64_t y0 = 0;
    const int64_t largestX = largest_resolution(capabilities_.xCount, capabilities_.xResolutions, x0);
    const int64_t largestY = largest_resolution(capabilities_.yCount, capabilities_.yResolutions, y0);
    const int64_t xavg = (x0 + largestX) / 2;
    const int64_t yavg = (y0 + largestY) / 2;
    const float width = SetterWidth();
    // A one-bit line padded to 32-bit words; the setter width serves for both directions.
    const double words = (static_cast<double>(static_cast<float>(xavg) * width) + 31.0) * 0.03125;
    const int64_t bytesPerLine = 4 * truncate_to<int32_t>(words);
    const int64_t estimate =
        truncate_to<int64_t>(static_cast<double>(bytesPerLine) * static_cast<double>(yavg) * static_cast<double>(width));
    bufferSize = BufferSizeForEstimate(estimate, capabilities_.largeBuffer != 0);
}

int CAImagerConfig::LoadResolutionList(ComboList& list, int count, std::span<const int32_t> resolutions, int selected)
{
    list.items.clear();
    list.selected = -1;
    if (count == 0)
        return 1;
    for (size_t i = 0; i < resolutions.size() && (count < 0 || i < static_cast<size_t>(count)); ++i) {
        if (resolutions[i] < 0)
            break;
        list.items.push_back(std::to_string(resolutions[i]));
    }
    if (selected >= 1) {
        auto it = std::find(list.items.begin(), list.items.end(), std::to_string(selected));
        if (it != list.items.end())
            list.selected = static_cast<int>(it - list.items.begin());
    } else if (!list.items.empty()) {
        list.selected = 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------
// Archive

void CAImagerConfig::StoreValues(CAPluginArchive& ar)
{
    ar.Store("expand", expand);
    ar.Store("enable", enable);
    ar.Store("pluginName", pluginName.c_str());
    ar.Store("deviceType", deviceType.c_str());
    ar.Store("deviceAddress", deviceAddress.c_str());
    ar.Store("muxName", muxName.c_str());
    ar.Store("muxType", muxType.c_str());
    ar.Store("muxInput", muxInput.c_str());
    ar.Store("deviceLocation", deviceLocation.c_str());
    ar.Store("category", category.c_str());
    ar.Store("bufferSize", bufferSize);
    ar.Store("bandSize", bandSize);
    ar.Store("disableMM", disableMM);
    ar.Store("disableCM", disableCM);
    ar.Store("takeupOLP", takeupOLP);
    ar.Store("feedWait", feedWait);
    ar.Store("feedBetweenPage", feedBetweenPage);
    ar.Store("feedBetweenJob", feedBetweenJob);
    ar.Store("feedPageAdjust", feedPageAdjust);
    ar.Store("feedCutAdjust", feedCutAdjust);
    ar.Store("feedLengthBetweenPage", feedLengthBetweenPage);
    ar.Store("feedLengthBetweenJob", feedLengthBetweenJob);
    ar.Store("feedLengthSinceCut", feedLengthSinceCut);
    ar.Store("pagesSinceCut", pagesSinceCut);
    ar.Store("cutAfterJob", cutAfterJob);
    ar.Store("cutAfterPage", cutAfterPage);
    ar.Store("cutAfterPageCount", cutAfterPageCount);
    ar.Store("minimumCut", minimumCut);
    ar.Store("minimumCutLength", minimumCutLength);
    ar.Store("maximumCut", maximumCut);
    ar.Store("maximumCutLength", maximumCutLength);
}

void CAImagerConfig::LoadValues(CAPluginArchive& ar)
{
    ar.Load("pluginName", pluginName);
    ar.Load("deviceType", deviceType);
    ar.Load("expand", expand);
    ar.Load("enable", enable);
    ar.Load("deviceAddress", deviceAddress);
    ar.Load("muxName", muxName);
    ar.Load("muxType", muxType);
    ar.Load("muxInput", muxInput);
    ar.Load("deviceLocation", deviceLocation);
    ar.Load("category", category);
    ar.Load("bufferSize", bufferSize);
    ar.Load("bandSize", bandSize);
    ar.Load("disableMM", disableMM);
    ar.Load("disableCM", disableCM);
    ar.Load("takeupOLP", takeupOLP);
    ar.Load("feedWait", feedWait);
    ar.Load("feedBetweenPage", feedBetweenPage);
    ar.Load("feedBetweenJob", feedBetweenJob);
    ar.Load("feedPageAdjust", feedPageAdjust);
    ar.Load("feedCutAdjust", feedCutAdjust);
    ar.Load("feedLengthBetweenPage", feedLengthBetweenPage);
    ar.Load("feedLengthBetweenJob", feedLengthBetweenJob);
    ar.Load("feedLengthSinceCut", feedLengthSinceCut);
    ar.Load("pagesSinceCut", pagesSinceCut);
    ar.Load("cutAfterJob", cutAfterJob);
    ar.Load("cutAfterPage", cutAfterPage);
    ar.Load("cutAfterPageCount", cutAfterPageCount);
    ar.Load("minimumCut", minimumCut);
    ar.Load("minimumCutLength", minimumCutLength);
    ar.Load("maximumCut", maximumCut);
    ar.Load("maximumCutLength", maximumCutLength);
}

int CAImagerConfig::Archive(CAPluginArchive& ar)
{
    if (ar.IsStoring()) {
        StoreValues(ar);
        if (!ar.IsRecursing())
            return 1;
        if (ar.SubGroup("Setups")) {
            for (const auto& [name, setup] : setups_) {
                if (!ar.SubGroup(name.empty() ? DEFAULT_SETUP_GROUP : name.c_str()))
                    continue;
                setup->Archive(ar);
                ar.EndGroup();
            }
            ar.EndGroup();
        }
        if (ar.SubGroup("Cassettes")) {
            for (const auto& [name, cassette] : cassettes_) {
                if (!ar.SubGroup(name.c_str()))
                    continue;
                cassette->Archive(ar);
                ar.EndGroup();
            }
            ar.EndGroup();
        }
        if (ar.SubGroup("SupplyStation")) {
            supply_.Archive(ar);
            ar.EndGroup();
        }
        const CAPlugin* plugin = FindPlugin();
        if (plugin && plugin->HasParams() && ar.SubGroup("Params")) {
            ar.Store(plugin->GetDictionary(), params_);
            ar.EndGroup();
        }
        return 1;
    }

    LoadValues(ar);
    if (const CAPlugin* plugin = FindPlugin()) {
        hasValidConfig_ = 1;
        plugin->LookupDeviceType(deviceType.c_str(), &capabilities_, &config_);
        if (plugin->HasParams()) {
            params_ = plugin->GetParams();
            if (ar.SubGroup("Params")) {
                ar.Load(plugin->GetDictionary(), params_);
                ar.EndGroup();
            }
        }
    }
    std::string name;
    if (ar.SubGroup("Setups")) {
        for (uint32_t index = 0; ar.EnumSubGroup(index, name); ++index) {
            if (!ar.SubGroup(name.c_str()))
                continue;
            auto setup = std::make_unique<CAImagerSetup>(this);
            setup->Archive(ar);
            ar.EndGroup();
            const std::string key = name == DEFAULT_SETUP_GROUP ? std::string() : name;
            auto existing = setups_.find(key);
            if (existing != setups_.end() && currentSetup_ == existing->second.get())
                currentSetup_ = nullptr;
            setups_[key] = std::move(setup);
        }
        ar.EndGroup();
    }
    if (ar.SubGroup("Cassettes")) {
        for (uint32_t index = 0; ar.EnumSubGroup(index, name); ++index) {
            if (!ar.SubGroup(name.c_str()))
                continue;
            auto cassette = std::make_unique<CACassette>(CACassette::LOAD_WIDTH, 0.0f, 0.0f, 0.0f);
            cassette->Archive(ar);
            ar.EndGroup();
            cassettes_[name] = std::move(cassette);
        }
        ar.EndGroup();
    }
    if (ar.SubGroup("SupplyStation")) {
        supply_.Archive(ar);
        ar.EndGroup();
    }
    return 1;
}

}  // namespace vq::harness
