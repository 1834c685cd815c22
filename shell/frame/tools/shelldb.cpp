// shelldb: development tool. Stores the configuration database the shell loads at start-up
// in the registry store ($VQ_REGISTRY): one imager, "Imager 1", by default on the null
// recorder of the program's plug-in folder. "--plugin MODULE [--type TYPE]" puts it on a
// device type of another plug-in module (file name without ".so"); "--resolution DPI" gives
// it a setup "Default" at that resolution, 1 bit, without margins, of one copy a page or of
// "--copies N"; "--setup NAME:N" (as often as needed) a further setup of that name, alike but
// of N copies a page; "--set KEY=VALUE" (as often as needed) sets one of the device's settings.
// scripts/run prepares the shell's runs with it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/imager_setup.h"
#include "harness/plugin.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "platform/registry.h"

namespace {

using namespace vq::harness;

int Fail(const std::string& why)
{
    std::fprintf(stderr, "shelldb: %s\n", why.c_str());
    return 1;
}

// The plug-in of that module file (or of that name), and the name the harness keeps it by.
CAPlugin* FindModule(const CAPluginHarness& harness, const std::string& module, std::string& name)
{
    name = module;
    if (CAPlugin* plugin = harness.GetPlugin(module))
        return plugin;
    PluginPosition position = harness.GetStartPluginPosition();
    while (position) {
        CAPlugin* plugin = nullptr;
        harness.GetNextPluginAssoc(position, name, plugin);
        if (plugin && std::filesystem::path(plugin->GetName()).stem() == module)
            return plugin;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string module, type;
    std::vector<std::string> settings;
    struct Setup {
        std::string name;
        int copies = 1;
    };
    std::vector<Setup> setups = {{"Default", 1}};
    int dpi = 0;
    int copies = 1;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--plugin") == 0 && value)
            module = argv[++i];
        else if (std::strcmp(argv[i], "--type") == 0 && value)
            type = argv[++i];
        else if (std::strcmp(argv[i], "--resolution") == 0 && value)
            dpi = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--copies") == 0 && value)
            copies = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--setup") == 0 && value && std::strchr(argv[i + 1], ':') &&
                 std::strchr(argv[i + 1], ':') != argv[i + 1]) {
            const std::string text = argv[++i];
            const size_t colon = text.rfind(':');
            setups.push_back({text.substr(0, colon), std::atoi(text.c_str() + colon + 1)});
        } else if (std::strcmp(argv[i], "--set") == 0 && value && std::strchr(argv[i + 1], '='))
            settings.emplace_back(argv[++i]);
        else
            usage = true;
    }
    setups.front().copies = copies;
    const bool badSetup = std::ranges::any_of(setups, [](const Setup& setup) { return setup.copies < 1; });
    if (usage || dpi < 0 || badSetup || ((copies > 1 || setups.size() > 1) && dpi == 0) ||
        (!type.empty() && module.empty()) || (!settings.empty() && module.empty())) {
        std::fputs("usage: shelldb [--plugin MODULE [--type \"DEVICE TYPE\"] [--set KEY=VALUE]...] "
                   "[--resolution DPI [--copies N] [--setup NAME:N]...]\n",
                   stderr);
        return 2;
    }
    CAPluginHarness harness;
    if (!harness.Create())
        return Fail("no plug-in loaded from plugin/device/ below the program");
    std::string plugin = "Null Recorder";
    CAPlugin* found = nullptr;
    if (!module.empty()) {
        found = FindModule(harness, module, plugin);
        if (!found)
            return Fail("no plug-in module " + module + " in the plug-in folder");
        if (type.empty() && !found->Capabilities().empty())
            type.assign(found->Capabilities().front().typeName,
                        strnlen(found->Capabilities().front().typeName, sizeof found->Capabilities().front().typeName));
    }
    if (type.empty())
        type = plugin;
    CAPluginConfigDB database(&harness);
    // In the category the shell's Configure Devices shows, so that the operator sees and
    // edits the imager every page goes to.
    CAImagerConfig* imager =
        database.AddImageDevice("Imager 1", plugin.c_str(), type.c_str(), "a", "Imager Setups");
    if (!imager)
        return Fail("no device type \"" + type + "\" of " + plugin + " in the plug-in folder");
    for (const std::string& setting : settings) {
        const size_t eq = setting.find('=');
        const std::string key = setting.substr(0, eq);
        if (!imager->GetParams().SetValueText(found->GetDictionary(), key.c_str(), setting.substr(eq + 1)))
            return Fail("no setting " + key + " of " + plugin + " takes \"" + setting.substr(eq + 1) + "\"");
    }
    for (const Setup& made : dpi > 0 ? setups : std::vector<Setup>{}) {
        auto setup = std::make_unique<CAImagerSetup>(imager);
        setup->page.SetXResolution(dpi);
        setup->page.SetYResolution(dpi);
        setup->page.SetColorType(1);
        setup->page.SetColorBits(1, 0, 0, 0);
        setup->page.SetLeftMargin(0);
        setup->page.SetRightMargin(0);
        setup->page.SetTopMargin(0);
        setup->page.SetBottomMargin(0);
        setup->page.SetNoCopies(made.copies);
        if (!database.AddImagerSetup("Imager 1", made.name.c_str(), std::move(setup), 1))
            return Fail("the setup \"" + made.name + "\" could not be added");
    }
    CAPluginArchive archive;
    if (!archive.Create(vq::platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane Quenbry\\Shell", 1, 1) ||
        !archive.SubGroup("Plugin") || !archive.DeleteGroup() || !archive.SubGroup("Config") ||
        !database.Archive(archive))
        return Fail("the configuration could not be stored in the registry store");
    std::printf("Stored: configuration database with \"Imager 1\" on %s, device type \"%s\"", plugin.c_str(),
                type.c_str());
    if (dpi > 0)
        for (const Setup& made : setups)
            std::printf(", setup \"%s\" at %d dpi", made.name.c_str(), dpi);
    std::printf("\n");
    return 0;
}
