// The queue list reader fed arbitrary bytes: through the mapped list file of a queue and
// through the text scan. Both must give the same records, and the lines written back
// from the records must read back to the very same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "shell/output/page_queue_list.h"
#include "shell/output/queue_list_file.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

const fs::path& folder()
{
    static const fs::path path = [] {
        // Memory-backed when there is such a folder: a list file is written per input.
        char shm[] = "/dev/shm/vq-fuzz-queue-XXXXXX";
        if (::mkdtemp(shm))
            return fs::path(shm);
        char tmp[] = "/tmp/vq-fuzz-queue-XXXXXX";
        if (!::mkdtemp(tmp))
            std::abort();
        return fs::path(tmp);
    }();
    return path;
}

std::string written(const CPageRecordArray& records)
{
    std::string text;
    for (int i = 0; i < records.GetCount(); ++i) {
        const PageRecord& r = *records.GetAt(i);
        AppendQueueListLine(text, {r.FileName, r.Time, r.PageId, r.Device, r.Setup, r.CopiesDone, r.Copies, r.Flags,
                                   r.Name});
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CPageRecordArray scanned;
    ParseQueueList(text, scanned, 1700000000);

    static CPageQueueList* queue = [] {
        auto* q = new CPageQueueList;
        q->Init(0, 1, 0, 5, 0, true);
        q->SetFolder(folder().string(), nullptr);
        return q;
    }();
    std::ofstream(folder() / QUEUE_LIST_FILE_NAME, std::ios::binary | std::ios::trunc).write(text.data(),
                                                                                           static_cast<long>(size));
    CPageRecordArray mapped;
    if (queue->ReadList(mapped) != 1 || mapped.GetCount() != scanned.GetCount())
        std::abort();
    for (int i = 0; i < scanned.GetCount(); ++i)
        if (mapped.GetAt(i)->FileName != scanned.GetAt(i)->FileName || scanned.GetAt(i)->FileName.empty())
            std::abort();

    const std::string once = written(scanned);
    CPageRecordArray again;
    ParseQueueList(once, again, 0);
    if (written(again) != once)
        std::abort();
    return 0;
}
