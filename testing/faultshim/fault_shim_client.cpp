/*
 * Changes this process's environment so that programs it starts load the fault shim, and puts the
 * environment back when the guard ends. The guard has to live until the program is started, and
 * nested guards have to end in reverse order.
 */
#include "testing/faultshim/fault_shim.h"

#include <cstdlib>

namespace vq::test {

namespace {

std::optional<std::string> Value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::string fault_shim_path()
{
    return VQ_FAULT_SHIM_PATH;
}

FaultShimArmed::FaultShimArmed(const std::string& faults)
{
    // All three are copied before the first setenv, which may overwrite the text getenv points to.
    for (const char* name : {"LD_PRELOAD", "VQ_FAULT_SHIM", "ASAN_OPTIONS"})
        saved_.push_back({name, Value(name)});
    const std::optional<std::string> preload = Value("LD_PRELOAD");
    const std::optional<std::string> asan = Value("ASAN_OPTIONS");
    // After whatever is preloaded already: the sanitizer's runtime, when it is, stays first.
    ::setenv("LD_PRELOAD", (preload && !preload->empty() ? *preload + ":" : "").append(fault_shim_path()).c_str(), 1);
    ::setenv("VQ_FAULT_SHIM", faults.c_str(), 1);
    ::setenv("ASAN_OPTIONS", (asan && !asan->empty() ? *asan + ":" : "").append("verify_asan_link_order=0").c_str(),
             1);
}

FaultShimArmed::~FaultShimArmed()
{
    for (const Saved& saved : saved_)
        if (saved.value)
            ::setenv(saved.name, saved.value->c_str(), 1);
        else
            ::unsetenv(saved.name);
}

}  // namespace vq::test
