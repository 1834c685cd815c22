#include "harness/plugin_config_db.h"

#include <algorithm>

#include "harness/plugin.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_harness.h"
#include "harness/unit_table.h"

namespace vq::harness {

namespace {

// A new configuration's memory budget, in megabytes, before SetDefaultBufferSize.
constexpr unsigned kNewDeviceBufferSize = 4;

}  // namespace

CAPluginConfigDB::CAPluginConfigDB()
{
    LocaliseUnitTable();
    units_ = UnitName(UNIT_INCHES);
    mediaWidthUnits_ = UnitName(UNIT_INCHES);
    mediaLengthUnits_ = UnitName(UNIT_FEET);
}

CAPluginConfigDB::CAPluginConfigDB(CAPluginHarness* harness)
    : units_(UnitName(UNIT_INCHES)),
      mediaWidthUnits_(UnitName(UNIT_INCHES)),
      mediaLengthUnits_(UnitName(UNIT_FEET)),
      harness_(harness)
{
}

CAPluginConfigDB::CAPluginConfigDB(const CAPluginConfigDB& other)
{
    CopyFrom(other);
}

CAPluginConfigDB& CAPluginConfigDB::operator=(const CAPluginConfigDB& other)
{
    if (this != &other) {
        Release();
        CopyFrom(other);
    }
    return *this;
}

CAPluginConfigDB::~CAPluginConfigDB()
{
    Release();
}

void CAPluginConfigDB::CopyFrom(const CAPluginConfigDB& other)
{
    std::map<std::string, std::unique_ptr<CAImagerConfig>> devices;
    for (const auto& [name, config] : other.devices_)
        devices[name] = std::make_unique<CAImagerConfig>(this, *config);
    devices_ = std::move(devices);
    harness_ = other.harness_;
    units_ = other.units_;
    mediaWidthUnits_ = other.mediaWidthUnits_;
    mediaLengthUnits_ = other.mediaLengthUnits_;
    forcesNumericSetups_ = other.forcesNumericSetups_;
    isNumeric_ = other.isNumeric_;
}

CAImagerConfig* CAPluginConfigDB::FindDevice(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second.get();
}

CAPlugin* CAPluginConfigDB::FindDriver(const char* pluginName) const
{
    return harness_ && pluginName ? harness_->GetPlugin(pluginName) : nullptr;
}

ConfigPosition CAPluginConfigDB::GetStartImagerPosition() const
{
    return devices_.empty() ? 0 : 1;
}

void CAPluginConfigDB::GetNextImagerAssoc(ConfigPosition& position, std::string& name, CAImagerConfig*& config) const
{
    if (position == 0 || position > devices_.size()) {
        position = 0;
        name.clear();
        config = nullptr;
        return;
    }
    auto it = std::next(devices_.begin(), static_cast<std::ptrdiff_t>(position - 1));
    name = it->first;
    config = it->second.get();
    position = position < devices_.size() ? position + 1 : 0;
}

uint64_t CAPluginConfigDB::MaxBufferSize(uint32_t* bandSize) const
{
    uint32_t largestBuffer = 0;
    uint32_t largestBand = 0;
    for (const auto& entry : devices_) {
        largestBuffer = std::max(largestBuffer, entry.second->bufferSize);
        largestBand = std::max(largestBand, entry.second->bandSize);
    }
    if (bandSize)
        *bandSize = largestBand;
    return uint64_t{largestBuffer} << 20;
}

float CAPluginConfigDB::GetUnitsMultiplier() const
{
    return UnitsMultiplier(units_.c_str());
}

int CAPluginConfigDB::IsMetric() const
{
    const int unit = FindUnit(units_.c_str());
    return unit == UNIT_MILLIMETERS || unit == UNIT_CENTIMETERS;
}

CAImagerConfig* CAPluginConfigDB::AddImageDevice(const char* name, const char* pluginName, const char* deviceType,
                                                 const char* address, const char* category)
{
    CAPlugin* plugin = FindDriver(pluginName);
    if (!plugin || !name || devices_.count(name))
        return nullptr;
    auto config = std::make_unique<CAImagerConfig>(this, pluginName, deviceType, address, category,
                                                   kNewDeviceBufferSize);
    if (!plugin->LookupDeviceType(deviceType, &config->Capabilities(), &config->Config()))
        return nullptr;
    config->SetValidConfig(1);
    config->AddImagerSetup("", nullptr, 1);
    config->AddCassettes();
    config->SetDefaultBufferSize();
    if (plugin->HasParams())
        config->SetParams(plugin->GetParams());
    CAImagerConfig* added = config.get();
    devices_[name] = std::move(config);
    return added;
}

CAImagerConfig* CAPluginConfigDB::AddImageDevice(const char* name, const CAImagerConfig& config)
{
    if (!name)
        return nullptr;
    auto copy = std::make_unique<CAImagerConfig>(this, config);
    CAImagerConfig* added = copy.get();
    devices_[name] = std::move(copy);
    return added;
}

int CAPluginConfigDB::RemoveImageDevice(const char* name)
{
    return name && devices_.erase(name) ? 1 : 0;
}

int CAPluginConfigDB::RenameImageDevice(const char* oldName, const char* newName)
{
    if (!newName || !*newName || !oldName)
        return 0;
    auto it = devices_.find(oldName);
    if (it == devices_.end())
        return 0;
    if (it->first == newName)
        return 1;
    std::unique_ptr<CAImagerConfig> config = std::move(it->second);
    devices_.erase(it);
    devices_[newName] = std::move(config);
    return 1;
}

int CAPluginConfigDB::AddImagerSetup(const char* device, const char* setupName, std::unique_ptr<CAImagerSetup> setup,
                                     int replace)
{
    CAImagerConfig* config = FindDevice(device);
    return config ? config->AddImagerSetup(setupName, std::move(setup), replace) : 0;
}

int CAPluginConfigDB::RemoveImagerSetup(const char* device, const char* setupName)
{
    CAImagerConfig* config = FindDevice(device);
    return config ? config->RemoveImagerSetup(setupName) : 0;
}

int CAPluginConfigDB::RenameImagerSetup(const char* device, const char* oldName, const char* newName)
{
    CAImagerConfig* config = FindDevice(device);
    if (!config || !newName || !*newName)
        return 0;
    return config->RenameImagerSetup(oldName, newName);
}

int CAPluginConfigDB::LoadMediaCassette(const char* device, const char* cassette, const char* slot, float length)
{
    CAImagerConfig* config = FindDevice(device);
    CACassette* media = config ? config->LookupCassette(cassette) : nullptr;
    if (!media)
        return 0;
    media->length = length;
    if (slot && *slot)
        config->SupplyStation().LoadSlot(slot, cassette);
    return 1;
}

int CAPluginConfigDB::UpdateMediaCassette(const char* device, const char* cassette, float used)
{
    CAImagerConfig* config = FindDevice(device);
    CACassette* media = config ? config->LookupCassette(cassette) : nullptr;
    if (!media)
        return 0;
    media->length -= used;
    if (media->length < 0)
        media->length = 0;
    return 1;
}

int CAPluginConfigDB::Archive(CAPluginArchive& ar)
{
    if (ar.IsStoring()) {
        ar.Store("Units", units_.c_str());
        ar.Store("MediaWidthUnits", mediaWidthUnits_.c_str());
        ar.Store("MediaLengthUnits", mediaLengthUnits_.c_str());
        if (!ar.IsRecursing())
            return 1;
        if (!ar.SubGroup("Devices"))
            return 0;
        for (const auto& [name, config] : devices_) {
            if (!ar.SubGroup(name.c_str()))
                continue;
            const int stored = config->Archive(ar);
            ar.EndGroup();
            if (!stored) {
                ar.EndGroup();
                return 0;
            }
        }
        ar.EndGroup();
        return 1;
    }

    ar.Load("Units", units_);
    ar.Load("MediaWidthUnits", mediaWidthUnits_);
    ar.Load("MediaLengthUnits", mediaLengthUnits_);
    if (!ar.SubGroup("Devices"))
        return 0;
    std::string name;
    for (uint32_t index = 0; ar.EnumSubGroup(index, name); ++index) {
        auto config = std::make_unique<CAImagerConfig>(this);
        if (!ar.SubGroup(name.c_str()))
            continue;
        const int loaded = config->Archive(ar);
        ar.EndGroup();
        if (loaded)
            devices_[name] = std::move(config);
    }
    ar.EndGroup();
    return 1;
}

}  // namespace vq::harness
