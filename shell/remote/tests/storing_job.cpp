#include "shell/remote/tests/storing_job.h"

#include <ostream>
#include <string>

#include "platform/staged_file.h"

namespace vq::shell::test {

using namespace std::chrono_literals;

ShellImager StoreImager()
{
    ShellImager imager;
    imager.dpi = kStoreDpi;
    return imager;
}

void WriteLongJob(const fs::path& root)
{
    std::string job = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 200 scalefont setfont\n";
    for (int page = 1; page <= kStorePages; ++page)
        job += "72 72 468 648 rectstroke 150 300 moveto (" + std::to_string(page) + ") show showpage\n";
    WriteAll(root / "jobs" / "long.ps", job);
}

void PrintTo(const StoreStep& step, std::ostream* out) { *out << step.what; }

const StoreStep kStoreSteps[7] = {
    {"JobBegun", "input job begun"},
    {"BandStored", "page band stored"},
    // Said as the next page opens on the store, once this one has its name.
    {"PageStored", "page stored"},
    {"PageTold", "page told"},
    {"IntakeFound", "intake found"},
    {"IntakeRotate", "intake rotate"},
    {"PageQueued", "page queued"},
};

void ExpectCutJobLeftWhole(const fs::path& root, const fs::path& sent, pid_t sender)
{
    // The close ends the session; an abort it made reach the job first fails the job,
    // naming the pages stored of it.
    const int code = Finish(sender, 60s);
    const std::string said = ReadText(sent);
    // The job's end, which the close's abort brings, can close the session before the close
    // reaches the input object: the client then hears only that its write was refused.
    const bool ended = said.find("eripsend: the session ended: shell closing\n") != std::string::npos ||
                       said.find("Unspecified error") != std::string::npos;
    const bool failed = said.find("eripsend: job " + (root / "jobs" / "long.ps").string() + " failed") !=
                        std::string::npos;
    EXPECT_TRUE((code == 1 && ended) || (code == 3 && failed)) << code << "\n" << said;
    size_t pages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "PageBuff")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(vq::platform::is_staging_name(name)) << entry.path();
        if (entry.is_regular_file() && name.find(".tif") != std::string::npos) {
            EXPECT_GT(entry.file_size(), 0u) << entry.path();
            ++pages;
        }
    }
    // Besides the pages its client heard stored, at most the one whose line the close cut
    // off (the note that it was not told is the next start's to read).
    const size_t told = Occurrences(said, "%%[ Stored: ");
    EXPECT_GE(pages, told) << said;
    EXPECT_LE(pages, told + 1) << said;
}

}  // namespace vq::shell::test
