/*
 * Reads the parameter file whole, parses it as a PostScript value tree and copies usable entries
 * over the built-in defaults, so the caller gets a complete record even when the file cannot be
 * opened.
 */
#include "adapters/cpsi/engine_params.h"

#include <fstream>
#include <sstream>

#include "shell/psvalue/ps_value_tree.h"

namespace vq::cpsi {
namespace {

void ReadSeconds(shell::CPSValueTree& tree, const char* key, std::chrono::milliseconds& out)
{
    float seconds = 0;
    // Zero, negative and NaN values keep the default, and the upper bound keeps the cast in range;
    // 2.5 becomes 2500 ms.
    if (tree.GetReal(key, seconds) && seconds > 0 && seconds < 1e6f)
        out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0f));
}

}  // namespace

EngineParams ReadEngineParams(const std::filesystem::path& file)
{
    EngineParams params;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return params;
    std::ostringstream text;
    text << in.rdbuf();
    shell::CPSValueTree tree(text.str().c_str());
    ReadSeconds(tree, "InterruptTimeout", params.interruptTimeout);
    ReadSeconds(tree, "JobTimeout", params.jobTimeout);
    ReadSeconds(tree, "BootTimeout", params.bootTimeout);
    // Entries that are not strings are skipped; the others keep their order.
    if (shell::PSValue* options = tree.Find("GSOptions"); options && options->kind == shell::kPSArray)
        for (const shell::PSValue* option = options->value.children; option; option = option->next)
            if (option->kind == shell::kPSString && option->value.string)
                params.options.emplace_back(option->value.string);
    return params;
}

}  // namespace vq::cpsi
