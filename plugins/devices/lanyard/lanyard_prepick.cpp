/*
 * Decides from the shell's queue list whether the next plate can be loaded early. The overload
 * with a base folder locates the list, reads the two device names and passes them on; the other
 * one turns the read result and the names into a decision and touches no file itself. Whatever
 * keeps the names from being read ends as NoList.
 */
#include "plugins/devices/lanyard/lanyard_prepick.h"

#include "plugins/framework/debug_log.h"

namespace vq::lanyard {

namespace {

using plugin::DebugPrint;
using plugin::ShellFileRead;

constexpr uint32_t LOG_PREPICK = 2;

}  // namespace

PrePick DecidePrePick(ShellFileRead read, const plugin::QueueListDevices& devices,
                      const std::filesystem::path& listFile)
{
    // The read result is judged before the names: two names left empty by a failed read would
    // compare equal and give Pick.
    switch (read) {
    case ShellFileRead::Ok:
        break;
    case ShellFileRead::Missing:
        DebugPrint(LOG_PREPICK, "%s could not be opened\n", listFile.c_str());
        return PrePick::NoList;
    case ShellFileRead::Empty:
        DebugPrint(LOG_PREPICK, "Queue.lst is empty\n");
        return PrePick::NoList;
    // Takes each remaining read result, so a value added to ShellFileRead later leads to NoList
    // and not to a pick.
    default:
        DebugPrint(LOG_PREPICK, "Queue.lst has data, couldn't be parsed\n");
        return PrePick::NoList;
    }
    DebugPrint(LOG_PREPICK, "Current Device used is [%s]\n", devices.current.empty() ? "?" : devices.current.c_str());
    DebugPrint(LOG_PREPICK, "Device used in next tiff is %s\n", devices.next.c_str());
    if (devices.current == devices.next) {
        DebugPrint(LOG_PREPICK, "%s matches %s, setting for pre-pick.\n", devices.current.c_str(),
                   devices.next.c_str());
        return PrePick::Pick;
    }
    DebugPrint(LOG_PREPICK, "Next device is different than current, can't pre-pick\n");
    return PrePick::DifferentDevice;
}

PrePick DecidePrePick(const std::filesystem::path& baseFolder)
{
    const std::filesystem::path buffer = plugin::ShellPageBufferFolder(plugin::ShellProgramFolder(baseFolder));
    if (buffer.empty()) {
        DebugPrint(LOG_PREPICK, "Couldn't find Queue list file, Can't Pre-Pick\n");
        return PrePick::NoList;
    }
    const std::filesystem::path list = plugin::ActiveQueueListFile(buffer);
    DebugPrint(LOG_PREPICK, "Found Queue list Name [%s]\n", list.c_str());
    plugin::QueueListDevices devices;
    const ShellFileRead read = plugin::ReadNextPageDevice(list, &devices);
    return DecidePrePick(read, devices, list);
}

}  // namespace vq::lanyard
