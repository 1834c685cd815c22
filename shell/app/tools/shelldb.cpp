// shelldb: development tool. Stores the configuration database the shell loads at start-up
// in the registry store ($VQ_REGISTRY): one imager, "Imager 1", on the null recorder of the
// program's plug-in folder. scripts/run prepares the shell's run with it.
#include <cstdio>

#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "platform/registry.h"

int main(int argc, char**)
{
    using namespace vq::harness;
    if (argc != 1) {
        std::fputs("usage: shelldb\n", stderr);
        return 2;
    }
    CAPluginHarness harness;
    if (!harness.Create()) {
        std::fputs("shelldb: no plug-in loaded from plugin/device/ below the program\n", stderr);
        return 1;
    }
    CAPluginConfigDB database(&harness);
    if (!database.AddImageDevice("Imager 1", "Null Recorder", "Null Recorder", "a", "Film")) {
        std::fputs("shelldb: the null recorder is not in the plug-in folder\n", stderr);
        return 1;
    }
    CAPluginArchive archive;
    if (!archive.Create(vq::platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane Quenbry\\Shell", 1, 1) ||
        !archive.SubGroup("Plugin") || !archive.DeleteGroup() || !archive.SubGroup("Config") ||
        !database.Archive(archive)) {
        std::fputs("shelldb: the configuration could not be stored in the registry store\n", stderr);
        return 1;
    }
    std::puts("Stored: configuration database with \"Imager 1\" on the null recorder");
    return 0;
}
