/*
 * Turns a configured directory into the page buffer's folder tree and fills the page queues from
 * it at start-up. Open drives the work: it derives and makes the folders, repairs moves that were
 * cut short, remembers list lines whose files have gone from their folder, and then loads the
 * queues one after another. The order matters, because loading takes every file it finds for a
 * page and rewrites the lists that the repair steps still need. The remembered lines in m_strays
 * live only for the length of Open and give moved files their settings back. Free functions handle
 * names, captions and files for Misc.
 */
#include "shell/output/buffer_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "platform/format_message.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "shell/base/atomic_file.h"
#include "shell/base/config_settings.h"
#include "shell/output/fax_header.h"
#include "shell/output/file_ops.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_id.h"
#include "shell/output/page_marks.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

// Written with backslashes like a configured value, so it is no usable path here until
// ResolveBufferFolder has mapped it to the data root.
constexpr const char* kDefaultDirectory = ".\\PageBuff\\";

// Folder strings are joined to file names by plain concatenation and compared as text, so both
// uses rely on the closing slash. An empty path becomes "/".
std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Message ids of the folders' creation failures, in creation order.
struct FolderStep {
    // A member pointer, so one table can be applied to m_folders both for making the folders and
    // for finishing the moves inside them.
    std::string BufferFolders::*folder;
    const char* failure;
};

const std::array<FolderStep, 7> kFolderSteps = {{
    {&BufferFolders::active, "Unable to create Active page directory."},
    {&BufferFolders::held, "Unable to create Hold page directory."},
    {&BufferFolders::completed, "Unable to create Held page directory."},
    {&BufferFolders::archive, "Unable to create Archive page directory."},
    {&BufferFolders::misc, "Unable to create Misc page directory."},
    {&BufferFolders::rotate, "Unable to create Rotate page directory."},
    {&BufferFolders::error, "Unable to create Error page directory."},
}};

bool MakeFolder(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories returns false for a folder that is already there, so success is judged by
    // what stands at the path afterwards. A plain file of that name gives false.
    return fs::is_directory(path, ec);
}

}  // namespace

const char* buffer_string(unsigned id)
{
    switch (id) {
    case IDS_FOLDER_MISC:
        return "Misc";
    case IDS_FOLDER_ROTATE:
        return "Rotate";
    case IDS_FOLDER_ERROR:
        return "Error";
    case IDS_DEFAULT_BUFFER_DIRECTORY:
        return kDefaultDirectory;
    default:
        return "";
    }
}

std::string QueueFolderName(const std::string& caption)
{
    std::string name;
    for (char c : caption) {
        if (c == '\t' || c == '\r' || c == '\n')
            break;
        if (c != '&' && c != ' ')
            name += c;
    }
    // For example "&On Hold\tF5" gives "OnHold/": the tab ends the text, and '&' and the blank are
    // dropped. A caption with nothing left gives just "/".
    return name + '/';
}

std::string ResolveBufferFolder(const std::string& design)
{
    const std::string text = design.empty() ? kDefaultDirectory : design;
    std::string slashed = platform::to_slashes(text);
    // Trailing slashes go, so that "PageBuff" and "PageBuff/" meet the same comparison below. The
    // size check keeps a lone "/" from becoming empty.
    while (slashed.size() > 1 && slashed.back() == '/')
        slashed.pop_back();
    if (slashed == "./PageBuff" || slashed == "PageBuff")
        return WithSlash((platform::data_root() / "PageBuff").lexically_normal().string());
    std::error_code ec;
    // With `ec` given, a current directory that cannot be read yields an empty path instead of an
    // exception. The normalising below works on the text alone, so the folder need not exist yet.
    const fs::path folder = platform::resolve_design_path(text, fs::current_path(ec));
    return WithSlash(folder.lexically_normal().string());
}

std::string ReadBufferQueueDirectory(const char* configPath)
{
    std::string design;
    const std::array<ConfigSetting, 1> setting = {{{CFG_BUFFER_QUEUE_DIRECTORY, &design}}};
    read_config_settings(setting, configPath);
    return design.empty() ? kDefaultDirectory : design;
}

uint64_t GetFreeDiskSpace(const std::string& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return 0;
    // statvfs counts its blocks in units of f_frsize, not f_bsize. The cast comes first so that
    // the product is formed in 64 bits.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool IsAcceptedFaxCompression(int compression)
{
    switch (compression) {
    case 1000:
    case -1:
    case 2000:
    case 2001:
    case 2002:
    case 2003:
    case 3000:
        return true;
    default:
        return false;
    }
}

bool BelongsInMisc(const Page& page)
{
    return page.GetFileType() == PAGE_TYPE_FAX && !IsAcceptedFaxCompression(page.GetImage().GetPluginDecompression());
}

bool FaxFileBelongsInMisc(const std::string& path)
{
    IFax2Header header;
    // A file whose header cannot be read gives false, so it is not taken for a fax page and stays
    // where it is.
    return header.ReadFromFile(path.c_str()) == 0 && !IsAcceptedFaxCompression(header.Header().Compression);
}

bool MoveFileToMisc(const std::string& path, const std::string& misc)
{
    const fs::path source(path);
    const std::string name = source.filename().string();
    for (int n = 0; n < 1000; ++n) {
        const std::string target = misc + (n == 0 ? name : name + "~" + std::to_string(n));
        // RENAME_NOREPLACE makes the test for a taken name and the move one step, so a file
        // already in Misc is not overwritten. The names tried are "a", "a~1" and so on to "a~999";
        // an error other than a taken name ends the search at once. `misc` must end in a slash.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    return false;
}

BufferCaptions BufferCaptions::Default()
{
    BufferCaptions captions;
    captions.queues[QUEUE_ACTIVE] = output_string(IDS_QUEUE_ACTIVE);
    captions.queues[QUEUE_COMPLETED] = output_string(IDS_QUEUE_COMPLETED);
    captions.queues[QUEUE_IMAGING] = output_string(IDS_QUEUE_IMAGING);
    captions.queues[QUEUE_HELD] = output_string(IDS_QUEUE_HELD);
    captions.queues[QUEUE_ARCHIVE] = output_string(IDS_QUEUE_SAVE);
    captions.misc = buffer_string(IDS_FOLDER_MISC);
    captions.rotate = buffer_string(IDS_FOLDER_ROTATE);
    captions.error = buffer_string(IDS_FOLDER_ERROR);
    return captions;
}

// The names on disk come from the captions, so a changed caption leads to another folder, and
// pages under the former name are no longer loaded.
BufferFolders DeriveBufferFolders(const std::string& root, const BufferCaptions& captions)
{
    BufferFolders folders;
    folders.root = WithSlash(root);
    folders.active = folders.root + QueueFolderName(captions.queues[QUEUE_ACTIVE]);
    folders.held = folders.root + QueueFolderName(captions.queues[QUEUE_HELD]);
    folders.completed = folders.root + QueueFolderName(captions.queues[QUEUE_COMPLETED]);
    folders.archive = folders.root + QueueFolderName(captions.queues[QUEUE_ARCHIVE]);
    folders.misc = folders.root + QueueFolderName(captions.misc);
    folders.rotate = folders.root + QueueFolderName(captions.rotate);
    folders.error = folders.root + QueueFolderName(captions.error);
    return folders;
}

// The queues, the host and the owner are kept by pointer or reference and are not deleted here, so
// they must stay alive while this object uses them.
CBufferDirectory::CBufferDirectory(const std::array<CPageQueueList*, 5>& queues, BufferDirectoryHost& host,
                                   platform::MessageTarget* owner, BufferCaptions captions)
    : m_queues(queues), m_host(host), m_owner(owner), m_captions(std::move(captions))
{
}

BufferFolders CBufferDirectory::Open(const std::string& configured)
{
    const std::string root = ResolveBufferFolder(configured);
    MakeFolder(root);
    m_folders = DeriveBufferFolders(root, m_captions);
    SetRotationFolder(m_folders.rotate);

    for (const FolderStep& step : kFolderSteps)
        if (!MakeFolder(m_folders.*step.folder))
            m_host.ShowMessage(step.failure);
    // Before any folder is read: a move across file systems a kill cut short leaves its
    // file in one of them only once it is finished or undone.
    std::vector<LonelyCopy> lonely;
    std::vector<UndoneMove> undone;
    finish_interrupted_moves(m_folders.root, &lonely, &undone);
    for (const FolderStep& step : kFolderSteps)
        finish_interrupted_moves(m_folders.*step.folder, &lonely, &undone);
    for (const UndoneMove& move : undone)
        TellUndoneMove(move.from, move.to);
    // Settled only after the moves of all folders are finished or undone, because the search for a
    // page's own file goes through the whole tree.
    SettleLonelyCopies(lonely);

    // Must come before the first queue is loaded: QueueLoaded has the list files rewritten, and
    // the lines sought here name files that are no longer in the folder.
    ReadStrayListings({m_folders.active, m_folders.held, m_folders.completed, m_folders.archive, m_folders.rotate});
    m_queues[QUEUE_ACTIVE]->SetFolder(m_folders.active, m_owner);
    m_queues[QUEUE_IMAGING]->SetFolder(m_folders.active, m_owner);
    // The page being imaged is listed by the Imaging queue; loading it into Active as well
    // would image it twice.
    LoadNewRecords(QUEUE_ACTIVE, m_queues[QUEUE_IMAGING]->GetFileNameAt(0));

    const std::array<std::pair<int, std::string*>, 3> others = {{
        {QUEUE_HELD, &m_folders.held},
        {QUEUE_COMPLETED, &m_folders.completed},
        {QUEUE_ARCHIVE, &m_folders.archive},
    }};
    for (const auto& [index, folder] : others) {
        m_queues[index]->SetFolder(*folder, m_owner);
        LoadNewRecords(index, {});
    }

    // Without a window both starts stay 0 and the whole queues are sorted. With one, sorting
    // starts behind the pages just loaded: with 5 active pages it starts at index 5, and those at
    // 0 to 4 keep their loaded order.
    int activeCount = 0;
    int heldCount = 0;
    if (m_host.HasWindow()) {
        activeCount = m_queues[QUEUE_ACTIVE]->GetCount();
        heldCount = m_queues[QUEUE_HELD]->GetCount();
        m_host.ConfirmActivePages(activeCount);
    }
    TidyQueue(QUEUE_ACTIVE, activeCount);
    TidyQueue(QUEUE_HELD, heldCount);
    // Later calls of LoadQueuePages then find no stray lines, so a file arriving afterwards cannot
    // pick up settings from start-up.
    m_strays.clear();
    return m_folders;
}

namespace {

// A move onto a taken name makes it "NAME!N".
std::string Unnumbered(const std::string& name)
{
    const size_t bang = name.rfind('!');
    // "a!12" becomes "a", while "a!" and "a!b" stay whole. The size test is needed for "a!", where
    // the search for a non-digit has nothing to look at and would report success. Only the last
    // number goes: "a!1!2" becomes "a!1".
    const bool numbered = bang != std::string::npos && bang + 1 < name.size() &&
                          name.find_first_not_of("0123456789", bang + 1) == std::string::npos;
    return numbered ? name.substr(0, bang) : name;
}

}  // namespace

void CBufferDirectory::ReadStrayListings(const std::vector<std::string>& folders)
{
    m_strays.clear();
    for (const std::string& folder : folders) {
        std::string text;
        if (read_whole_file(folder + QUEUE_LIST_FILE_NAME, size_t{256} << 20, text) != ReadResult::kRead)
            continue;
        CPageRecordArray listed;
        ParseQueueList(text, listed, std::time(nullptr));
        for (int i = 0; i < listed.GetCount(); ++i) {
            const PageRecord& line = *listed.GetAt(i);
            // A line naming a path (a page left in Rotate) is its own list's to settle.
            if (line.PageId == 0 || line.FileName.find('/') != std::string::npos)
                continue;
            struct stat st {};
            // Only ENOENT shows that the file is gone. Any other failure, such as a refused
            // access, proves nothing, so the line is left to its own list.
            if (::stat((folder + line.FileName).c_str(), &st) == 0 || errno != ENOENT)
                continue;
            // Several lists can name the same file, so a key holds a vector and TakeStrayListing
            // chooses among its lines by page id.
            m_strays[LowerCase(line.FileName)].push_back(line);
        }
    }
}

void CBufferDirectory::TakeStrayListing(PageRecord& record)
{
    // A list's line has an id; a file found unlisted has none yet.
    if (m_strays.empty() || record.PageId != 0 || record.FileName.find('/') != std::string::npos)
        return;
    const std::string name = Unnumbered(record.FileName);
    const uint32_t id = IdInFileName(name);
    if (id == 0)
        return;
    const auto found = m_strays.find(LowerCase(name));
    if (found == m_strays.end())
        return;
    std::vector<PageRecord>& lines = found->second;
    const auto line = std::ranges::find_if(lines, [id](const PageRecord& listed) { return listed.PageId == id; });
    if (line == lines.end())
        return;
    // The line brings the old name, but the file now bears the record's. If "X" was listed in
    // Active and "X!1" is found in Held, the record takes the settings of "X" and stays "X!1", or
    // the page could not be opened.
    const std::string fileName = record.FileName;
    record = *line;
    record.FileName = fileName;
    lines.erase(line);
}

namespace {

// The file in a folder of the page buffer of the page whose move was to name its copy
// `target` (the copy at `copy` aside): a name carrying the page's id, or the name the page
// had before its move gave it one; empty when there is none.
std::string PageFileElsewhere(const BufferFolders& folders, const std::string& copy, const std::string& target)
{
    const std::string named = Unnumbered(target);
    const uint32_t id = IdInFileName(named);
    const int tilde = id != 0 ? FindIdSuffix(named, id) : -1;
    // Cuts the id suffix off to get the earlier name. A suffix at position 0 would leave an empty
    // name, so the full name is used then, as it is when there is no id.
    const std::string before = tilde > 0 ? named.substr(0, static_cast<size_t>(tilde)) : named;
    for (const std::string* folder : {&folders.root, &folders.active, &folders.held, &folders.completed,
                                      &folders.archive, &folders.misc, &folders.rotate, &folders.error}) {
        std::error_code ec;
        for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code status;
            // The copy itself lies in one of these folders and must not count as the page's other
            // file, or SettleLonelyCopies would delete the only one. equivalent compares the
            // files, not the spelling of their paths.
            if (name.starts_with('.') || IsPageMarksFile(name.c_str()) || !it->is_regular_file(status) ||
                fs::equivalent(it->path(), copy, status))
                continue;
            if (name == before || Unnumbered(name) == named || (id != 0 && IdInFileName(Unnumbered(name)) == id))
                return it->path().string();
        }
    }
    return {};
}

// Moves the file at `from` into `folder` under `name`, or that name with "!N" when it is
// taken: the path it took, or empty.
std::string MoveUnderFreeName(const std::string& from, const std::string& folder, const std::string& name)
{
    const std::string base = WithSlash(folder) + name;
    std::string to = base;
    // Makes 999 attempts: the plain name, then "!1" to "!998". An error other than a taken name
    // gives up at once, with the file still at `from`.
    for (int counter = 1; counter < 1000; ++counter) {
        const uint32_t result = move_file_no_replace(from, to);
        if (result == 0)
            return to;
        if (result != platform::ERROR_ALREADY_EXISTS)
            return {};
        to = base + "!" + std::to_string(counter);
    }
    return {};
}

}  // namespace

std::string CBufferDirectory::CaptionOfFolderOf(const std::string& path) const
{
    // Both sides get a closing slash before they are compared. A file lying directly in the root
    // matches no entry and is reported by its folder path.
    const std::string folder = WithSlash(fs::path(path).parent_path().string());
    const std::pair<const std::string*, const std::string*> named[] = {
        {&m_folders.active, &m_captions.queues[QUEUE_ACTIVE]},
        {&m_folders.held, &m_captions.queues[QUEUE_HELD]},
        {&m_folders.completed, &m_captions.queues[QUEUE_COMPLETED]},
        {&m_folders.archive, &m_captions.queues[QUEUE_ARCHIVE]},
        {&m_folders.misc, &m_captions.misc},
        {&m_folders.rotate, &m_captions.rotate},
        {&m_folders.error, &m_captions.error},
    };
    for (const auto& [queueFolder, caption] : named)
        if (WithSlash(*queueFolder) == folder) {
            std::string plain = *caption;
            std::erase(plain, '&');
            return plain;
        }
    return folder;
}

void CBufferDirectory::TellUndoneMove(const std::string& from, const std::string& to)
{
    // Named as its queue shows it; a file that cannot be read as a page by its file's name.
    const fs::path file(from);
    // A temporary page, built only to ask for the name.
    const Page page(file.filename().string(), WithSlash(file.parent_path().string()), PAGE_STATUS_NEW, 0, {}, {}, 0,
                    0, nullptr, {});
    const std::string name = page.GetName().empty() ? file.filename().string() : page.GetName();
    m_host.Log(platform::format_message(output_string(IDS_MOVE_UNDONE_LOG),
                                        {name, CaptionOfFolderOf(to), CaptionOfFolderOf(from)}));
}

void CBufferDirectory::SettleLonelyCopies(const std::vector<LonelyCopy>& copies)
{
    for (const LonelyCopy& copy : copies) {
        // A page with a file of its own left its copy unfinished: the copy goes, and its move
        // is undone.
        if (const std::string file = PageFileElsewhere(m_folders, copy.path, copy.target); !file.empty()) {
            // Deleted only now that another file of the page has been found; without that the copy
            // may be all that is left of it.
            delete_file(copy.path);
            TellUndoneMove(file, copy.path);
            continue;
        }
        // Else the copy is the page's only file, its note lost to a power cut after the
        // source went: it takes its name where a queue will load it, or waits in Error.
        const std::string folder = fs::path(copy.path).parent_path().string();
        // Root, Misc and Rotate are not loaded by a queue here, so a copy found there goes to
        // Error, as does one that cannot be renamed in its queue's folder. If that fails too, it
        // stays put and the log names its present path.
        const bool queued = std::ranges::any_of(
            std::array{&m_folders.active, &m_folders.held, &m_folders.completed, &m_folders.archive},
            [&](const std::string* queueFolder) { return WithSlash(*queueFolder) == WithSlash(folder); });
        std::string kept = queued ? MoveUnderFreeName(copy.path, folder, copy.target) : std::string();
        if (kept.empty())
            kept = MoveUnderFreeName(copy.path, m_folders.error, copy.target);
        m_host.Log(platform::format_message(
            output_string(kept.empty() ? IDS_LONELY_COPY_LEFT_LOG : IDS_LONELY_COPY_KEPT_LOG),
            {copy.target, kept.empty() ? copy.path : kept}));
    }
}

void CBufferDirectory::LoadNewRecords(int queueIndex, const std::string& skipName)
{
    CPageQueueList& queue = *m_queues[static_cast<size_t>(queueIndex)];
    CPageRecordArray records;
    queue.TakeNewRecords(records);
    if (!skipName.empty())
        records.DeleteByName(skipName.c_str());
    if (records.GetCount() > 0) {
        // Notifications are off while the pages are appended one by one; QueueLoaded then
        // publishes the queue once, even when there was nothing new.
        m_host.SetQueueNotify(queueIndex, false);
        LoadQueuePages(records, queueIndex);
        m_host.SetQueueNotify(queueIndex, true);
    }
    m_host.QueueLoaded(queueIndex);
}

bool CBufferDirectory::LoadQueuePages(CPageRecordArray& records, int queueIndex)
{
    CPageQueueList& queue = *m_queues[static_cast<size_t>(queueIndex)];
    const std::string queueFolder = queue.GetFolder();
    bool added = false;
    for (int i = 0; i < records.GetCount(); ++i) {
        PageRecord& record = *records.GetAt(i);
        // Must precede CreatePage, which takes the page's settings from the record.
        TakeStrayListing(record);
        std::string folder;
        std::string name = record.FileName;
        const size_t slash = name.find_last_of('/');
        if (slash == std::string::npos) {
            folder = queueFolder;
        } else {
            // A name such as "r/x" splits into the folder "r/" and the name "x", so a listed page
            // may lie outside the queue's own folder.
            folder = name.substr(0, slash + 1);
            name = name.substr(slash + 1);
        }
        Page* page = m_host.CreatePage(name, folder, record);
        if (!page) {
            if (FaxFileBelongsInMisc(folder + name))
                MoveFileToMisc(folder + name, m_folders.misc);
            continue;
        }
        if (BelongsInMisc(*page)) {
            page->MoveTo(m_folders.misc);
            // The page was not handed to the host, so it is still owned here.
            delete page;
            continue;
        }
        // A refused page has already been destroyed by the host, so it must not be touched or
        // deleted here.
        if (!m_host.AppendPage(queueIndex, page))
            continue;
        page->GetStatusTime() = record.Time;
        added = true;
    }
    return added;
}

void CBufferDirectory::TidyQueue(int queueIndex, int start)
{
    if (m_queues[static_cast<size_t>(queueIndex)]->SortByFileTime(start))
        m_host.SaveQueueList(queueIndex);
}

}  // namespace vq::shell
