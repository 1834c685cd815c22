#include "harness/harness_module.h"

#include <fstream>
#include <iterator>

#include "harness/harness_log.h"
#include "platform/system_info.h"

namespace vq::harness {

namespace {

struct StringEntry {
    uint32_t id;
    const char* text;
};

constexpr StringEntry kHarnessStrings[] = {
    {1, "Could not add Imager %1 to configuration."},
    {2, "Could not add Setup %1 to configuration"},
    {3, "Cassette"},
    {5, "No Cassette"},
    {6, "<< Warning: Page resolution different from Setup resolution  >>"},
    {7, "Deleting device \"%1\" will also remove all of its\nPSet definitions.\n\nAre you sure you want to remove \"%1\" ?\n"},
    {8, "Are you sure you want to remove PSet \"%1\" ?"},
    {9, "Failed to remove device."},
    {10, "Failed to remove PSet."},
    {11, "<< Warning: Takeup cassette must be cleared after a cut >>"},
    {12, "<< Warning: Cassette media low >>"},
    {13, "Could not rename Setup \"%1\" to \"%2\""},
    {14, "Warning: Switching between alphanumeric and numeric-only\nPSets can cause some confusion if you have PSets that \nhave \"Use Imager PSet\" .\n\nDo you wish to change the alpha/numeric-only setting ?"},
    {15, "Device"},
    {16, "Settings"},
    {17, "Options"},
    {18, "Punches"},
    {19, "Supply"},
    {20, "Takeup"},
    {21, "Feet"},
    {22, "Inches"},
    {23, "Meters"},
    {24, "Millimeters"},
    {25, "Centimeters"},
    {26, "Picas"},
    {27, "Points"},
    {28, "Roll Length:"},
    {29, "Plate Count:"},
    {30, "Sheet Count:"},
    {31, "Could not rename Device \"%1\" to \"%2\""},
    {4112, "Busy"},
    {4113, "Offline"},
    {4114, "Busy (or Offline)"},
    {4115, "Warming Up"},
    {4116, "Cover Open"},
    {4117, "Not ready"},
    {4128, "Buffer low"},
    {4129, "Paper low"},
    {4130, "Toner low"},
    {4131, "Ink low"},
    {4132, "Takeup low"},
    {4144, "Buffer full"},
    {4145, "Paper out"},
    {4146, "Toner out"},
    {4147, "Ink out"},
    {4148, "Takeup full"},
    {4160, "No Cassette"},
    {4161, "No Takeup"},
    {4176, "Paper jam"},
    {4192, "Data Failure"},
    {4193, "Comms failed"},
    {4194, "Interface failed"},
    {4195, "Data Underrun"},
    {4196, "Stopped"},
    {4208, "No Power"},
    {4209, "Laser Diode failure"},
    {4210, "Low Power"},
    {4224, "Invalid Resolution"},
    {4225, "Invalid clip request"},
    {4240, "Wrong Cassette"},
    {4241, "Missing Cassette"},
    {4242, "Misplaced Cassette"},
    {4256, "Invalid Data"},
};

class HarnessModule final : public ResourceModule {
public:
    std::string_view name() const override { return "harness"; }
    std::optional<std::string> load_string(uint32_t id) const override
    {
        for (const auto& entry : kHarnessStrings)
            if (entry.id == id)
                return std::string(entry.text);
        return std::nullopt;
    }
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char e = text[i + 1];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: out += c; continue;  // kept as it stands
        }
        ++i;
    }
    return out;
}

}  // namespace

const ResourceModule& harness_module()
{
    static const HarnessModule module;
    return module;
}

std::optional<std::string> load_harness_string(uint32_t id)
{
    return harness_module().load_string(id);
}

std::unique_ptr<TextCatalogue> TextCatalogue::parse(std::string_view text, std::string* error)
{
    auto fail = [&](size_t line, const std::string& why) -> std::unique_ptr<TextCatalogue> {
        if (error)
            *error = std::string(HARNESS_TEXTS_FILE) + " line " + std::to_string(line) + ": " + why;
        return nullptr;
    };
    if (text.size() > HARNESS_TEXTS_MAX_BYTES)
        return fail(0, "larger than 1 MiB");

    auto catalogue = std::unique_ptr<TextCatalogue>(new TextCatalogue());
    size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        size_t i = 0;
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i == line.size() || line[0] == '#')
            continue;
        if (i != 0)
            return fail(line_number, "a line must start with a string id");

        uint32_t id = 0;
        size_t digits = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            id = id * 10 + static_cast<uint32_t>(line[i] - '0');
            ++i;
            if (++digits > 5 || id > 0xFFFF)
                return fail(line_number, "string id above 65535");
        }
        if (digits == 0)
            return fail(line_number, "a line must start with a string id");
        if (i < line.size() && !is_blank(line[i]))
            return fail(line_number, "a blank must follow the string id");
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (!catalogue->strings_.emplace(id, unescape(line.substr(i))).second)
            return fail(line_number, "string " + std::to_string(id) + " is given twice");
    }
    return catalogue;
}

std::unique_ptr<TextCatalogue> TextCatalogue::load(const std::filesystem::path& file, std::string* error)
{
    if (error)
        error->clear();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return nullptr;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > HARNESS_TEXTS_MAX_BYTES) {
        if (error)
            *error = file.string() + (ec ? ": cannot be read" : ": larger than 1 MiB");
        return nullptr;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        if (error)
            *error = file.string() + ": cannot be read";
        return nullptr;
    }
    return parse(text, error);
}

std::optional<std::string> TextCatalogue::load_string(uint32_t id) const
{
    auto it = strings_.find(id);
    if (it == strings_.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

ResourceChain ResourceChain::for_program_folder(const std::filesystem::path& program_folder)
{
    ResourceChain chain;
    chain.add(std::shared_ptr<const ResourceModule>(&harness_module(), [](const ResourceModule*) {}));
    std::string error;
    if (auto catalogue = TextCatalogue::load(program_folder / HARNESS_TEXTS_FILE, &error))
        chain.add(std::move(catalogue));
    else if (!error.empty())
        harness_log("Translation catalogue not used: " + error);
    return chain;
}

void ResourceChain::add(std::shared_ptr<const ResourceModule> module)
{
    if (module)
        modules_.insert(modules_.begin(), std::move(module));
}

const ResourceModule* ResourceChain::findResourceModule(uint32_t id, uint32_t type) const
{
    if (modules_.empty())
        return nullptr;
    for (const auto& module : modules_)
        if (module->has_resource(id, type))
            return module.get();
    return &harness_module();
}

std::optional<std::string> ResourceChain::load_string(uint32_t id) const
{
    const ResourceModule* module = findResourceModule(id, RT_STRING);
    return module ? module->load_string(id) : std::nullopt;
}

const ResourceChain& resource_chain()
{
    static const ResourceChain chain = ResourceChain::for_program_folder(platform::program_folder());
    return chain;
}

const ResourceModule* findResourceModule(uint32_t id, uint32_t type)
{
    return resource_chain().findResourceModule(id, type);
}

}  // namespace vq::harness
