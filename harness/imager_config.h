// CAImagerConfig: the configuration of one output device (an imagesetter or platesetter
// driven by an output plug-in): its plug-in and device type, address, copies of the
// plug-in's capability and default configuration records for that type, memory budget,
// feed and cut settings, settings record for the plug-in, and its setups, media
// cassettes and supply station. It belongs to one CAPluginConfigDB, which it asks for
// plug-ins, and saves and restores itself as one archive group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "harness/plugin_dictionary.h"
#include "harness/supply_station.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::harness {

class CAPlugin;
class CAPluginArchive;
class CAPluginConfigDB;

// A position in a map of setups, cassettes or devices; 0 is the end.
using ConfigPosition = size_t;

// The entries and selection of a drop-down list, filled here and shown by a dialog.
struct ComboList {
    std::vector<std::string> items;
    int selected = -1;  // -1: nothing selected
};

// Punch and plate styles of a product-line device.
using QZXPunchType = int;
using QZXPlateType = int;

class CAImagerConfig {
public:
    // The name under which the default setup (the one with the empty name) is stored.
    static constexpr const char* DEFAULT_SETUP_GROUP = "<default>";
    static constexpr int CASSETTE_COUNT = 16;
    // A setup whose cassette has this name keeps its own media size.
    static constexpr const char* CUSTOM_CASSETTE = "Custom";

    explicit CAImagerConfig(CAPluginConfigDB* owner);
    CAImagerConfig(CAPluginConfigDB* owner, const char* pluginName, const char* deviceType,
                   const char* deviceAddress, const char* category, unsigned int bufferSize);
    // A deep copy into another database: station, cassettes, texts, settings, records,
    // flags and numbers, then every setup copied and added (with replace), so the
    // current setup is the last one copied.
    CAImagerConfig(CAPluginConfigDB* owner, const CAImagerConfig& other);
    CAImagerConfig(const CAImagerConfig&) = delete;
    CAImagerConfig& operator=(const CAImagerConfig&) = delete;
    virtual ~CAImagerConfig();

    // Setups.

    // With a setup of that name and replace 0: 0 (and `setup` is dropped). Otherwise
    // the existing one is deleted; `setup` is taken over, or a new one is made (a copy
    // of the default setup for a named one, built from the device for the empty name
    // or when there is no default setup). The setup becomes the current one; 1.
    int AddImagerSetup(const char* name, std::unique_ptr<CAImagerSetup> setup, int replace);
    // Removing the current setup leaves no current setup.
    int RemoveImagerSetup(const char* name);
    // Fails for an empty new name, a new name in use, or an empty (the default setup's)
    // or absent old name.
    int RenameImagerSetup(const char* oldName, const char* newName);
    // The setup of that name; when absent (or name is null) the default setup if
    // useDefault is set; else null.
    CAImagerSetup* LookupSetup(const char* name, int useDefault) const;
    CAImagerSetup* SelectSetup(const char* name);
    CAImagerSetup* CurrentSetup() const { return currentSetup_; }
    ConfigPosition GetStartSetupPosition() const;
    void GetNextSetupAssoc(ConfigPosition& position, std::string& name, CAImagerSetup*& setup) const;
    size_t GetSetupCount() const { return setups_.size(); }

    // Cassettes and supply slots.

    // Rebuilds the 16 cassettes from the device's size (the paper table for an
    // unlimited device) and adds the missing supply slots.
    void AddCassettes();
    CACassette* LookupCassette(const char* name) const;
    // Recomputes the media size of every setup using that cassette (not "Custom").
    void UpdateCassette(const char* name);
    int SupplyIndex(const char* cassette) const;
    // The capability record's cassette count; a count above 4 gives 1.
    short NumSupplyCassettes() const;
    CASupplyStation& SupplyStation() { return supply_; }
    const CASupplyStation& SupplyStation() const { return supply_; }
    ConfigPosition GetStartCassettePosition() const;
    void GetNextCassetteAssoc(ConfigPosition& position, std::string& name, CACassette*& cassette) const;
    size_t GetCassetteCount() const { return cassettes_.size(); }
    // The cassette names, `select` selected (the first entry when null); 1.
    int LoadCassetteList(ComboList& list, const char* select) const;

    // Plug-in and device.

    // The plug-in's records for that device type into this configuration; 0 without
    // owner or plug-in, or when the plug-in has no such type.
    int LookupDeviceType(const char* deviceType);
    void SetParams(const CAPluginParams& params) { params_ = params; }
    CAPluginParams& GetParams() { return params_; }
    const CAPluginParams& GetParams() const { return params_; }
    int HasValidConfig() const { return hasValidConfig_; }
    void SetValidConfig(int valid) { hasValidConfig_ = valid; }
    plugin::deviceCapabilities& Capabilities() { return capabilities_; }
    const plugin::deviceCapabilities& Capabilities() const { return capabilities_; }
    plugin::deviceConfig& Config() { return config_; }
    const plugin::deviceConfig& Config() const { return config_; }
    const std::string& GetDeviceType() const { return deviceType; }
    const std::string& GetDeviceAddress() const { return deviceAddress; }
    const std::string& GetPluginName() const { return pluginName; }
    const std::string& GetCategory() const { return category; }
    float SetterWidth() const { return capabilities_.maxWidth; }
    float SetterLength() const { return capabilities_.maxLength; }
    CAPluginConfigDB* GetOwner() const { return owner_; }

    // Device kinds, from the capability record's kind word.
    int IsXFeed() const;
    int IsRollFed() const;
    int IsSheetFed() const;
    int IsPartDrum() const;
    int IsFullDrum() const;
    int IsCapstan() const;
    int IsUnlimited() const;
    int IsPlateSetter() const;
    int HasCassettes() const;

    // The product-line flag of the device's plug-in; 0 when it is not loaded.
    int IsKRTDEV() const;
    // Whether its plug-in's devices have an interface address (CAPlugin::HasInterfaceAddress).
    int HasInterfaceAddress() const;
    QZXPunchType PunchStyle() const;
    QZXPlateType PlateStyle() const;
    int Is6294() const;
    // The device model that punches in style 2 (the one offering "Imager Settings only").
    int IsPunchStyle2() const;
    int HasPSets() const;
    int HasVariableResolution() const;

    // Chooses bufferSize (megabytes) from the size of a page at the device's
    // resolutions and setter width.
    void SetDefaultBufferSize();
    // The megabytes for an estimated page size in bytes.
    static uint32_t BufferSizeForEstimate(int64_t estimate, bool largeBuffer);
    // Each resolution as "%d", up to `count` entries or the first negative one, with
    // `selected` selected when at least 1, else the first entry; 1.
    static int LoadResolutionList(ComboList& list, int count, std::span<const int32_t> resolutions, int selected);

    // Loads or stores the configuration in the archive's current group; 1.
    int Archive(CAPluginArchive& archive);

    // Plain settings, as the dialogs and the plug-in device read and change them.
    std::string deviceType;
    std::string deviceAddress;
    std::string deviceLocation;
    std::string muxName;
    std::string muxType;
    std::string muxInput;
    int expand = 1;
    int enable = 1;
    int disableMM = 1;
    int disableCM = 1;
    uint32_t bufferSize = 4;  // megabytes
    uint32_t bandSize = 512;
    int takeupOLP = 0;
    uint32_t feedWait = 0;
    int feedBetweenPage = 0;
    int feedBetweenJob = 0;
    float feedLengthBetweenPage = 0;
    float feedLengthBetweenJob = 0;
    float feedPageAdjust = 0;
    float feedCutAdjust = 0;
    int cutAfterJob = 0;
    int cutAfterPage = 0;
    uint32_t cutAfterPageCount = 0;
    int minimumCut = 0;
    float minimumCutLength = 0;
    int maximumCut = 0;
    float maximumCutLength = 0;
    std::string pluginName;
    std::string category;
    float feedLengthSinceCut = 0;
    uint32_t pagesSinceCut = 0;

private:
    CAPlugin* FindPlugin() const;
    uint32_t KindWord() const { return capabilities_.kindWord; }
    bool IsKind2() const { return plugin::capabilities_record_kind(capabilities_) == 2; }
    // A new setup built from the device (the default setup's making).
    std::unique_ptr<CAImagerSetup> SetupFromDevice();
    void StoreValues(CAPluginArchive& archive);
    void LoadValues(CAPluginArchive& archive);

    std::map<std::string, std::unique_ptr<CAImagerSetup>> setups_;
    std::map<std::string, std::unique_ptr<CACassette>> cassettes_;
    CASupplyStation supply_;
    CAPluginConfigDB* owner_ = nullptr;
    CAImagerSetup* currentSetup_ = nullptr;
    CAPluginParams params_;
    int hasValidConfig_ = 0;
    plugin::deviceCapabilities capabilities_{};
    plugin::deviceConfig config_{};
};

}  // namespace vq::harness
