// CAPluginConfigDB: the configuration of every output device of one workstation: the
// device configurations by name, the units in which lengths are shown, two setup-naming
// flags, and the plug-in harness through which the configurations find their
// plug-ins. It saves and restores itself through a CAPluginArchive:
//
//   <the caller's group>    "Units", "MediaWidthUnits", "MediaLengthUnits" (strings)
//     "Devices"             one group per device, named by the device
//       <device>            the device's values (CAImagerConfig::Archive)
//         "Setups"          one group per setup ("<default>" for the default setup)
//         "Cassettes"       one group per cassette
//         "SupplyStation"   the string lists "Name" and "Load"
//         "Params"          the device's settings record, by the plug-in's dictionary
//
// Storing never removes old groups: a caller that replaces a stored database deletes
// the groups below its own first (CAPluginArchive::DeleteGroup), and can do so inside
// one registry transaction (CAPluginArchive::Create with a RegTransaction) so that
// readers see either the old tree or the new one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "harness/imager_config.h"

namespace vq::harness {

class CAPlugin;
class CAPluginArchive;
class CAPluginHarness;

class CAPluginConfigDB {
public:
    // Localises the unit table (once for the process); no devices, no harness; Units
    // and MediaWidthUnits "Inches", MediaLengthUnits "Feet" (the table's texts); both
    // naming flags set.
    CAPluginConfigDB();
    // The same with a harness, without touching the unit table.
    explicit CAPluginConfigDB(CAPluginHarness* harness);
    // Deep copies: every device configuration is copied and owned by the copy.
    CAPluginConfigDB(const CAPluginConfigDB& other);
    CAPluginConfigDB& operator=(const CAPluginConfigDB& other);
    virtual ~CAPluginConfigDB();

    bool IsEmpty() const { return devices_.empty(); }
    size_t GetCount() const { return devices_.size(); }
    CAImagerConfig* FindDevice(const char* name) const;
    // The harness's loaded plug-in of that name; null without a harness.
    CAPlugin* FindDriver(const char* pluginName) const;
    CAPluginHarness* GetHarness() const { return harness_; }
    ConfigPosition GetStartImagerPosition() const;
    void GetNextImagerAssoc(ConfigPosition& position, std::string& name, CAImagerConfig*& config) const;

    // The largest bufferSize of all devices, in bytes; `bandSize` (when not null) gets
    // the largest bandSize. 0 and 0 for an empty database.
    uint64_t MaxBufferSize(uint32_t* bandSize) const;
    float GetUnitsMultiplier() const;
    // Units is Millimeters or Centimeters.
    int IsMetric() const;

    const std::string& GetUnitsString() const { return units_; }
    const std::string& GetMediaWidthUnits() const { return mediaWidthUnits_; }
    const std::string& GetMediaLengthUnits() const { return mediaLengthUnits_; }
    void SetUnitsString(const std::string& units) { units_ = units; }
    void SetMediaWidthUnits(const std::string& units) { mediaWidthUnits_ = units; }
    void SetMediaLengthUnits(const std::string& units) { mediaLengthUnits_ = units; }
    int& ForcesNumericSetups() { return forcesNumericSetups_; }
    int& IsNumeric() { return isNumeric_; }

    // A new device driven by a loaded plug-in, with its default setup, cassettes and
    // supply slots, buffer size and the plug-in's default settings. Null without a
    // harness, for a plug-in that is not loaded or lacks the device type, or a name in
    // use.
    CAImagerConfig* AddImageDevice(const char* name, const char* pluginName, const char* deviceType,
                                   const char* address, const char* category);
    // Enters a copy of `config` under `name`, replacing any device of that name.
    CAImagerConfig* AddImageDevice(const char* name, const CAImagerConfig& config);
    int RemoveImageDevice(const char* name);
    // Fails for a null or empty new name or an absent old name; a device already under
    // the new name is replaced.
    int RenameImageDevice(const char* oldName, const char* newName);
    int AddImagerSetup(const char* device, const char* setupName, std::unique_ptr<CAImagerSetup> setup, int replace);
    int RemoveImagerSetup(const char* device, const char* setupName);
    int RenameImagerSetup(const char* device, const char* oldName, const char* newName);
    // Sets the cassette's remaining length and, for a non-empty slot, records the
    // cassette as loaded there.
    int LoadMediaCassette(const char* device, const char* cassette, const char* slot, float length);
    // Subtracts used media from the cassette's remaining length, not below 0.
    int UpdateMediaCassette(const char* device, const char* cassette, float used);

    // Loads (into the database as it is; a loaded device replaces one of its name) or
    // stores the whole database in the archive's current group. Loading fails without
    // a "Devices" group; storing with a non-recursing archive writes the units only.
    int Archive(CAPluginArchive& archive);

protected:
    // Forgets the harness.
    void Release() { harness_ = nullptr; }

private:
    void CopyFrom(const CAPluginConfigDB& other);

    std::map<std::string, std::unique_ptr<CAImagerConfig>> devices_;
    std::string units_;
    std::string mediaWidthUnits_;
    std::string mediaLengthUnits_;
    int forcesNumericSetups_ = 1;
    int isNumeric_ = 1;
    CAPluginHarness* harness_ = nullptr;
};

}  // namespace vq::harness
