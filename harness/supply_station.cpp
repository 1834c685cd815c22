#include "harness/supply_station.h"

#include "harness/plugin_archive.h"

namespace vq::harness {

namespace {

const std::string& empty_text()
{
    static const std::string empty;
    return empty;
}

}  // namespace

int CASupplyStation::FindSlot(const char* name) const
{
    if (!name)
        return -1;
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name)
            return static_cast<int>(i);
    return -1;
}

int CASupplyStation::FindCassette(const char* cassette) const
{
    // An empty slot holds no cassette, not one of the empty name.
    if (!cassette || !*cassette)
        return 0;
    for (size_t i = 0; i < names_.size() && i < loads_.size(); ++i)
        if (loads_[i] == cassette)
            return static_cast<int>(i) + 1;
    return 0;
}

int CASupplyStation::AddSlot(const char* name, const char* cassette)
{
    if (!name || FindSlot(name) >= 0)
        return 0;
    loads_.resize(names_.size());
    names_.emplace_back(name);
    loads_.emplace_back(cassette ? cassette : "");
    return 1;
}

int CASupplyStation::IsLoaded(const char* cassette) const
{
    return FindCassette(cassette) != 0;
}

int CASupplyStation::IsSlotEmpty(int index) const
{
    return GetSlotCassette(index).empty();
}

const std::string& CASupplyStation::GetSlotName(int index) const
{
    return InRange(index) ? names_[static_cast<size_t>(index)] : empty_text();
}

const std::string& CASupplyStation::GetSlotCassette(int index) const
{
    if (!InRange(index) || static_cast<size_t>(index) >= loads_.size())
        return empty_text();
    return loads_[static_cast<size_t>(index)];
}

void CASupplyStation::LoadSlot(const char* slotName, const char* cassette)
{
    SetSlotCassette(FindSlot(slotName), cassette);
}

void CASupplyStation::SetSlotCassette(int index, const char* cassette)
{
    if (!InRange(index))
        return;
    if (loads_.size() < names_.size())
        loads_.resize(names_.size());
    loads_[static_cast<size_t>(index)] = cassette ? cassette : "";
}

void CASupplyStation::ClearSlot(const char* slotName)
{
    SetSlotCassette(FindSlot(slotName), "");
}

void CASupplyStation::ClearSlotAt(int index)
{
    SetSlotCassette(index, "");
}

void CASupplyStation::RemoveAll()
{
    names_.clear();
    loads_.clear();
}

int CASupplyStation::Archive(CAPluginArchive& archive)
{
    if (archive.IsStoring()) {
        archive.Store("Name", names_);
        archive.Store("Load", loads_);
    } else {
        archive.Load("Name", names_);
        archive.Load("Load", loads_);
    }
    return 1;
}

}  // namespace vq::harness
