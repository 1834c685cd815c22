// The shell as a COM local server on the command line: "RegServer" writes its class, type
// library, application and category rows under HKEY_CLASSES_ROOT, "UnregServer" takes them
// away again. The rows of the two classes and of their application identity are remote
// control's own, kept with the classes; the type library rows are kept here. The in-process
// servers of the program's folder (the stitcher the shell makes, the preview control outside
// containers make) are registered and unregistered with it, each by its own entry point.
#pragma once

#include <filesystem>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/registration.h"

namespace vq::shell {

// The registry scripts by resource number.
inline constexpr int REGISTRY_SCRIPT_JOB_INPUT = 99;     // ERipInputObj
inline constexpr int REGISTRY_SCRIPT_WORKSTATION = 383;  // qzx.ROPWorkstation
inline constexpr int REGISTRY_SCRIPT_APPID = 205;        // the application identity

// The rows of a script; an empty script for any other number.
const platform::RegistrationScript& ShellRegistryScript(int resource);

// The type libraries the program carries, by resource number (1 the shell's, 3 the input
// interfaces'): their rows under "TypeLib".
inline constexpr int TYPE_LIBRARY_SHELL = 1;
inline constexpr int TYPE_LIBRARY_INPUT = 3;
const platform::RegistrationScript& ShellTypeLibraryScript(int resource);

// The in-process servers registered with the shell, by file name in the program's folder.
inline constexpr const char* kInProcessServers[] = {"quiltmaker.so", "tintscope.so"};

// Registers every piece in order and stops at the first failure, whose status it returns.
platform::HRESULT RegisterShellServer(const std::filesystem::path& program);
// Unregisters every piece in order, stopping at the first failure.
platform::HRESULT UnregisterShellServer(const std::filesystem::path& program);

// "Register/unregister error: (0xxxxxxxx) text" for a failed status.
std::string RegistrationErrorText(platform::HRESULT status);

}  // namespace vq::shell
