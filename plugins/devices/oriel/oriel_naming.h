// Output file names: the job name split into base and colour, the separation index and
// the running spot counter, and the job's base name, kept across runs in the registry
// store ("SpotColorNumber", "Previous File Name", "Job Root").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vq::oriel {

inline constexpr const char* REGISTRY_KEY = "SOFTWARE\\Dorvane\\oriel Plugin";
inline constexpr int SEPARATION_COUNT = 12;
inline constexpr int INK_SEPARATIONS = 8;

struct JobName {
    std::string base;    // unsafe characters replaced, ending with "_" when not empty
    std::string colour;  // empty when the name is not split
};
// Splits a separation file's name at its last "_": one ending in ".tif", as a press's
// separations come, or one without an extension, as the shell names a job after its file,
// where the text after that "_" is a process colour or a "PANTONE" colour.
JobName SplitJobName(std::string_view name);

// The job's own name in a page record's JobName, which the shell shows as
// "<page>. <job>(<colour>)" or "<page>. <job> (<colour>)": the page number in front and the
// parenthesised colour at the end removed.
std::string JobOwnName(std::string_view recordName, int pageNumber);

// The separation a colour names (0 black, 1 to 3 cyan, magenta, yellow); -1 a spot.
int ProcessSeparation(std::string_view colour);
const char* Extension(int separation, uint32_t type);
// "" for a separation without ink keys.
const char* InkKeyName(int separation, uint32_t type);

struct OutputName {
    std::filesystem::path file;     // folder / base name . extension
    std::filesystem::path jobRoot;  // folder / base name
    int separation = 0;
    // The job the page closes (its root), empty when the page goes on the same job.
    std::filesystem::path closesJob;
};

// Names a page's file in `folder`: the base name is the job's base and a number, the
// smallest that no file of the folder carries yet unless the page goes on with the
// previous page's job. `exists` tells whether a path is taken.
OutputName BuildOutputFilename(const std::filesystem::path& folder, std::string_view jobName, int pageNumber,
                               bool shortNames, uint32_t type,
                               const std::function<bool(const std::filesystem::path&)>& exists);

// "Job Root" from the registry store; empty when it cannot be read.
std::string StoredJobRoot();

}  // namespace vq::oriel
