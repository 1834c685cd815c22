// Publication of the remote-control objects: each singleton (the configuration object, and
// the controller with its objects) is registered as its own class object and bound by name
// in the object broker's naming service, and withdrawn again in reverse order. Nothing is
// logged; failures only leave the later steps out. Main thread only.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace vq::shell {
class CRipConfig;
class CRipControllerShell;
}  // namespace vq::shell

namespace vq::shell::publication {

// The four texts are optional (null for none): the broker's host and the account to reach
// it with. TRUE in every case.
bool RegisterRipConfig(const char* host, const char* domain, const char* user, const char* password);
void RevokeRipConfig();
bool RegisterRipControllerShell(const char* host, const char* domain, const char* user, const char* password);
void RevokeRipControllerShell();

bool IsRipConfigRegistered();
bool IsRipControllerRegistered();
// The published singletons, without a reference; null while none is.
CRipConfig* PublishedRipConfig();
CRipControllerShell* PublishedController();

// The bound names, %s the computer name and %d the position in the controller's lists.
inline constexpr const char* kRipConfigName = "clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@%s!RipConfig";
inline constexpr const char* kControllerName = "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@%s!RipControllerShell";
inline constexpr const char* kInterpreterName =
    "clsid:D4078B14-2470-11D1-8AD7-00C04FD7C077:!@%s!RipInterpreterShell!%d";
inline constexpr const char* kMarkerName = "clsid:D4078B19-2470-11D1-8AD7-00C04FD7C077:!@%s!RipMarkerShell!%d";
inline constexpr const char* kQueueName = "clsid:D4078B1E-2470-11D1-8AD7-00C04FD7C077:!@%s!RipQueue!%d";

// One name of the table above.
std::string FormatBoundName(const char* format, const std::string& computer, int position = 0);

}  // namespace vq::shell::publication
