// The fax page header as the output control names it: the harness's header object, which
// reads a page file's header by path as the page viewer does.
#pragma once

#include "harness/page_file_fax.h"

namespace vq::shell {

using IFax2Header = harness::IFax2Header;

}  // namespace vq::shell
