#include "harness/setup/ui/property_page.h"

#include <utility>

namespace vq::harness {

namespace {

// GUI thread only, as the dialog.
PropertyPageFactory installed;

}  // namespace

PropertyPageFactory SetPropertyPageFactory(PropertyPageFactory factory)
{
    return std::exchange(installed, std::move(factory));
}

CADevPropertyPage* CreatePropertyPage(int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                      QWidget* parent)
{
    return installed ? installed(page, device, configDB, flags, parent) : nullptr;
}

}  // namespace vq::harness
