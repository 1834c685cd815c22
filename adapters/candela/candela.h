// The colour module's shared pieces: its exports (C linkage, the types of
// shell/interp/cpsi_abi.h) and the pixel formats of its transforms.
#pragma once

#include <lcms2.h>

#include "shell/interp/cpsi_abi.h"

#define CANDELA_EXPORT __attribute__((visibility("default")))

namespace candela {

// The LittleCMS format of `bytes`-byte samples of the space, chunky; 0 for a space the
// module does not convert.
cmsUInt32Number FormatOf(cmsColorSpaceSignature space, int bytes);
// The intent and black-point compensation of a variant (rendering intent + tone
// compression).
cmsUInt32Number IntentOf(int32_t variant);
bool BlackPointCompensated(int32_t variant);

}  // namespace candela
