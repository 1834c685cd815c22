// "[Print Processors]", "[File Version]" and "[Print Drivers]". There is no print spooler and
// no Windows here: a print processor for this machine cannot be set up, and the Windows
// PostScript driver is never missing (its version is none of those that need it).
#include <cstdio>
#include <cstdlib>

#include "installaid/script_reader.h"
#include "installaid/sections.h"
#include "platform/version_note.h"

namespace vq::installaid {

namespace {

class PrintProcessorProcessor final : public SectionProcessor {
public:
    PrintProcessorProcessor(const char* script, int mode)
        : SectionProcessor(script ? script : "", {"[Print Processors]"}), mode_(mode)
    {
        const char* architecture = std::getenv("PROCESSOR_ARCHITECTURE");
        architecture_ = architecture ? std::string(architecture).substr(0, 255) : "";
    }

    bool ProcessLine() override
    {
        std::string architecture, server, environment, file, name;
        ReadFields("%s%s%s%s%s", {&architecture, &server, &environment, &file, &name});
        if (file.empty() || name.empty())
            return false;
        SkipLine();
        if (!architecture.empty() && architecture != architecture_)
            return true;
        std::fprintf(stderr, "installaid: cannot %s print processor %s: %s\n", mode_ == 1 ? "add" : "remove",
                     name.c_str(), "print processors are not supported on this platform");
        return false;
    }

private:
    int mode_;
    std::string architecture_;
};

class FileVersionProcessor final : public SectionProcessor {
public:
    explicit FileVersionProcessor(const char* script) : SectionProcessor(script ? script : "", {"[File Version]"}) {}

    bool ProcessLine() override
    {
        std::string path, minimum, unused;
        if (ReadFields("%s%s%s", {&path, &minimum, &unused}) < 3)
            return false;
        platform::FileVersion version;
        if (!platform::read_version_note(path.c_str(), &version)) {
            std::fprintf(stderr, "installaid: %s carries no version\n", path.c_str());
            return false;
        }
        unsigned long a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(minimum.c_str(), "%lu.%lu.%lu.%lu", &a, &b, &c, &d) < 1)
            return false;
        const uint32_t most = static_cast<uint32_t>(a * 65536 + (b & 0xFFFF));
        const uint32_t least = static_cast<uint32_t>(c * 65536 + (d & 0xFFFF));
        if (version.most > most || (version.most == most && version.least >= least))
            return true;
        std::fprintf(stderr, "installaid: %s is older than %s\n", path.c_str(), minimum.c_str());
        return false;
    }
};

class PrintDriverProcessor final : public SectionProcessor {
public:
    explicit PrintDriverProcessor(const char* script) : SectionProcessor(script ? script : "", {"[Print Drivers]"}) {}

    bool ProcessLine() override
    {
        std::string source, environment;
        ReadFields("%s%s", {&source, &environment});
        if (!source.empty())
            SkipLine();
        // Only Windows 3, 4 and 5 need the driver's files: this system is none of them, so the
        // environment counts as installed and nothing is asked for.
        return true;
    }
};

}  // namespace

int add_remove_print_processors(const char* script, int mode)
{
    PrintProcessorProcessor processor(script, mode);
    return processor.RunSecondForm();
}

int check_version_of_files(const char* script)
{
    FileVersionProcessor processor(script);
    return processor.RunSecondForm();
}

int copy_print_drivers(const char* script, const char* /*disc_folder*/)
{
    PrintDriverProcessor processor(script);
    return processor.RunSecondForm();
}

}  // namespace vq::installaid
