// The six property pages of the device configuration dialog by page index.
#pragma once

#include <cstdint>

class QWidget;

namespace vq::harness {

class CADevPropertyPage;
class CAImagerConfig;
class CAPluginConfigDB;

// The page of that index for the device (the setup pages for its current setup), or
// null for an index without a page or a setup page without a current setup.
CADevPropertyPage* CreateBuiltInPage(int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                     QWidget* parent);

}  // namespace vq::harness
