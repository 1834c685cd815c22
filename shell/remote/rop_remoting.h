// The remote job interfaces across processes: their method tables (served by slot) and
// the typed proxies through which the shell calls a job server's token, application object
// and property maps, and a job server calls the workstation.
#pragma once

#include "platform/com/dispatch.h"
#include "shell/remote/rop_interfaces.h"

namespace vq::shell {

// Registers the tables and proxies in this process; once is enough, more is harmless.
// Every program on either side of a remote job calls it at start.
void RegisterRopInterfaces();

}  // namespace vq::shell

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<vq::shell::IActivityToken>();
template <>
const InterfaceInfo& interface_info<vq::shell::IROPAppObject>();
template <>
const InterfaceInfo& interface_info<vq::shell::IActivityWorkstation>();
template <>
const InterfaceInfo& interface_info<vq::shell::IROPWorkstationControl>();
}  // namespace vq::platform
