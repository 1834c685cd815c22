/*
 * Holds the decisions behind the device setup dialog. The flag, tree placement, page and caption
 * functions compute their answers from their arguments alone and keep no state. UpdateColorModels
 * is the one that writes: it walks the database's devices, asks each loaded plug-in for a raster
 * format and copies that into the device's setups.
 */
#include "harness/setup/device_setup_model.h"

#include <algorithm>

#include "harness/harness_log.h"
#include "harness/imager_config.h"
#include "harness/plugin.h"
#include "harness/plugin_config_db.h"

namespace vq::harness {

namespace {

void copy_format(const plugin::rasterFormat& format, plugin::PageRecord& page)
{
    page.ColorType = format.colorType;
    for (int i = 0; i < 4; ++i) {
        page.ColorBits[i] = format.colorBits[i];
        page.ColorValues[i] = format.colorValues[i];
    }
}

}  // namespace

uint32_t EffectiveFlags(uint32_t flags, size_t categoryCount)
{
    // With two categories, 0x10400 becomes 0x00400; with one category or none it comes back
    // unchanged.
    if (categoryCount > 1 && (flags & SETUP_NEW_DEVICE))
        flags &= ~uint32_t{SETUP_CATEGORY_ROOTS};
    return flags;
}

TreePlace PlaceDevice(const std::string& category, const std::vector<std::string>& categories)
{
    // An empty category goes to the root even when categories exist, so only a named category
    // missing from the list ends up hidden.
    if (categories.empty() || category.empty())
        return TreePlace::Root;
    if (std::find(categories.begin(), categories.end(), category) != categories.end())
        return TreePlace::Category;
    return TreePlace::Hidden;
}

std::vector<int> PagesFor(int kind, const CAImagerConfig* device)
{
    // A null device makes both conditions false, so the optional pages below are skipped without
    // touching the pointer.
    const bool valid = device && device->HasValidConfig();
    const bool punches = device && device->PunchStyle() != 0;
    std::vector<int> pages;
    if (kind == KIND_DEVICE) {
        pages = {PAGE_DEVICE, PAGE_SETTINGS, PAGE_OPTIONS};
        if (valid && punches)
            pages.push_back(PAGE_PUNCHES);
        // A valid, limited device with punches yields 0, 1, 2, 5, 4, 3: tab order, not index
        // order.
        if (valid && !device->IsUnlimited()) {
            pages.push_back(PAGE_SUPPLY);
            pages.push_back(PAGE_TAKEUP);
        }
    } else if (kind == KIND_SETUP) {
        pages = {PAGE_SETTINGS, PAGE_OPTIONS};
        // Unlike the device tabs, this one does not require a valid configuration.
        if (punches)
            pages.push_back(PAGE_PUNCHES);
    }
    return pages;
}

uint32_t PageCaptionId(int page)
{
    // Captions 15 to 20 are Device, Settings, Options, Punches, Supply, Takeup.
    static constexpr uint32_t ids[PAGE_COUNT] = {15, 16, 17, 20, 19, 18};
    // The table is indexed by page index rather than tab position: page 3 gives 20 and page 5
    // gives 18.
    return page >= 0 && page < PAGE_COUNT ? ids[page] : 0;
}

int UpdateColorModels(CAPluginConfigDB& configDB)
{
    int updated = 0;
    std::string name;
    CAImagerConfig* config = nullptr;
    // The loop has no step of its own: GetNextImagerAssoc must move the position before any
    // continue.
    for (ConfigPosition position = configDB.GetStartImagerPosition(); position != 0;) {
        configDB.GetNextImagerAssoc(position, name, config);
        CAPlugin* plugin = config ? configDB.FindDriver(config->GetPluginName().c_str()) : nullptr;
        if (!plugin || !plugin->IsLoaded()) {
            harness_log("device setup: " + name + ": plug-in \"" + (config ? config->GetPluginName() : "") +
                        "\" is not loaded; its setups keep their raster format");
            continue;
        }
        // Cleared for each device, so that nothing carries over from the previous plug-in's
        // answer.
        plugin::rasterFormat format{};
        plugin->WhichRasterFormat(format, config->GetParams().GetData());
        std::string setupName;
        CAImagerSetup* setup = nullptr;
        for (ConfigPosition at = config->GetStartSetupPosition(); at != 0;) {
            config->GetNextSetupAssoc(at, setupName, setup);
            if (setup)
                copy_format(format, setup->page.GetRecord());
        }
        ++updated;
    }
    return updated;
}

}  // namespace vq::harness
