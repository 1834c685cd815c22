// Pieces every preloaded library of ours that stands in for libc calls needs.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>

namespace vq::platform::interpose {

// The definition the stand-in hides: libc's, or the next preloaded library's.
template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// An open's mode argument, there only when the call may create a file.
inline mode_t ModeArgument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, unsigned int)) : 0;
}

}  // namespace vq::platform::interpose
