// CASupplyStation: the supply slots of a device ("Slot A", "Slot B", ...) and the name of
// the media cassette loaded in each (empty when none). Stored as two string lists,
// "Name" and "Load".
#pragma once

#include <string>
#include <vector>

namespace vq::harness {

class CAPluginArchive;

class CASupplyStation {
public:
    CASupplyStation() = default;
    CASupplyStation(const CASupplyStation&) = default;
    CASupplyStation& operator=(const CASupplyStation&) = default;
    virtual ~CASupplyStation() = default;

    int GetSize() const { return static_cast<int>(names_.size()); }
    // The index of the slot of that name; -1 when none.
    int FindSlot(const char* name) const;
    // The 1-based index of the first slot holding the cassette; 0 when none (and for the
    // empty name, which an empty slot does not hold).
    int FindCassette(const char* cassette) const;
    // Appends a slot; 0 when a slot of that name exists.
    int AddSlot(const char* name, const char* cassette);
    int IsLoaded(const char* cassette) const;
    int IsSlotEmpty(int index) const;
    // The slot's name or cassette; an index out of range gives an empty string.
    const std::string& GetSlotName(int index) const;
    const std::string& GetSlotCassette(int index) const;
    // Records the cassette in the slot; nothing when the slot is absent.
    void LoadSlot(const char* slotName, const char* cassette);
    void SetSlotCassette(int index, const char* cassette);
    void ClearSlot(const char* slotName);
    void ClearSlotAt(int index);
    void RemoveAll();

    // Loads or stores "Name" then "Load" in the archive's current group. Loading
    // replaces each list as stored, so the two may differ in length; a cassette
    // entry without a slot is never reported.
    int Archive(CAPluginArchive& archive);

private:
    bool InRange(int index) const { return index >= 0 && static_cast<size_t>(index) < names_.size(); }

    std::vector<std::string> names_;
    std::vector<std::string> loads_;
};

}  // namespace vq::harness
