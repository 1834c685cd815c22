// The stitcher's identities: its type library QUILTMAKERLib with the descriptions of
// DIStitcher and IStitcherProgress, and the registration rows of the class.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/registration.h"
#include "shell/output/stitcher.h"

namespace vq::quiltmaker {

// {5031407B-6F0D-11D4-A7CC-00C04FA31192}
inline constexpr platform::GUID LIBID_QUILTMAKERLib = {
    0x5031407B, 0x6F0D, 0x11D4, {0xA7, 0xCC, 0x00, 0xC0, 0x4F, 0xA3, 0x11, 0x92}};

extern const platform::TypeLibrary QUILTMAKERLib;

// The rows DllRegisterServer writes ("%MODULE%" is the module's path) and
// DllUnregisterServer takes away.
const platform::RegistrationScript& StitcherRegistration();

}  // namespace vq::quiltmaker
