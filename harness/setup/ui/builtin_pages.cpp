/*
 * Turns a page id into a newly created property page for a device. CreateBuiltInPage first checks
 * its inputs, then whether the page needs a current setup, and only then picks the class, so a
 * caller must select a setup beforehand and expect null otherwise.
 */
#include "harness/setup/ui/builtin_pages.h"

#include "harness/imager_config.h"
#include "harness/setup/device_setup_model.h"
#include "harness/setup/ui/device_page.h"
#include "harness/setup/ui/options_page.h"
#include "harness/setup/ui/punch_page.h"
#include "harness/setup/ui/settings_page.h"
#include "harness/setup/ui/supply_page.h"
#include "harness/setup/ui/takeup_page.h"

namespace vq::harness {

CADevPropertyPage* CreateBuiltInPage(int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                     QWidget* parent)
{
    if (!device || !configDB)
        return nullptr;
    // These three pages need a current setup; the device, supply and takeup pages are created
    // without one.
    const bool setupPage = page == PAGE_SETTINGS || page == PAGE_OPTIONS || page == PAGE_PUNCHES;
    if (setupPage && !device->CurrentSetup())
        return nullptr;
    switch (page) {
    case PAGE_DEVICE: return new CADevPropertyDevice(device, configDB, flags, parent);
    case PAGE_SETTINGS: return new CADevPropertySetup(device, configDB, flags, parent);
    case PAGE_OPTIONS: return new CADevPropertyPageSetup(device, configDB, flags, parent);
    case PAGE_SUPPLY: return new CADevPropertyCassette(device, configDB, flags, parent);
    case PAGE_TAKEUP: return new CADevPropertyMedia(device, configDB, flags, parent);
    case PAGE_PUNCHES: return new CADevPropertyPunch(device, configDB, flags, parent);
    // An id outside the cases above yields null, like a missing device or database.
    default: return nullptr;
    }
}

}  // namespace vq::harness
