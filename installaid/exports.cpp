/*
 * Exposes the installer's operations as C functions, each passing its arguments, null pointers
 * included, to one C++ function through a shared guard. The guard turns an exception into the
 * failure result 0, because a C caller has no means of catching it.
 */
#include "installaid/installaid.h"

#include <cstdio>
#include <exception>

#include "installaid/sections.h"

namespace {

// Nothing may leave the library but its result.
template <typename F>
int guarded(F&& f)
{
    try {
        return f();
    } catch (const std::exception& e) {
        // Standard error is the only place the cause appears: the caller sees a plain 0.
        // Exceptions not derived from std::exception give 0 without a message.
        std::fprintf(stderr, "installaid: %s\n", e.what());
    } catch (...) {
    }
    return 0;
}

}  // namespace

using namespace vq::installaid;

extern "C" int AddRemoveServices(const char* script, int mode, const char* program_folder)
{
    return guarded([&] { return add_remove_services(script, mode, program_folder); });
}

extern "C" int AddRemoveUserGroupSection(const char* script, int mode)
{
    return guarded([&] { return add_remove_user_groups(script, mode); });
}

extern "C" int AddRemovePrintProcessors(const char* script, int mode)
{
    return guarded([&] { return add_remove_print_processors(script, mode); });
}

extern "C" int CheckVersionOfFiles(const char* script)
{
    return guarded([&] { return check_version_of_files(script); });
}

extern "C" int CopyPrintDrivers(const char* script, const char* disc_folder)
{
    return guarded([&] { return copy_print_drivers(script, disc_folder); });
}

extern "C" int SetAccountPermission(const char* script)
{
    return guarded([&] { return set_account_permission(script); });
}
