#include "shell/output/buffer_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "shell/base/config_settings.h"
#include "shell/output/fax_header.h"
#include "shell/output/file_ops.h"
#include "shell/output/output_strings.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultDirectory = ".\\PageBuff\\";

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Message ids of the folders' creation failures, in creation order.
struct FolderStep {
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
    return name + '/';
}

std::string ResolveBufferFolder(const std::string& design)
{
    const std::string text = design.empty() ? kDefaultDirectory : design;
    std::string slashed = platform::to_slashes(text);
    while (slashed.size() > 1 && slashed.back() == '/')
        slashed.pop_back();
    if (slashed == "./PageBuff" || slashed == "PageBuff")
        return WithSlash((platform::data_root() / "PageBuff").lexically_normal().string());
    std::error_code ec;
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
    return header.ReadFromFile(path.c_str()) == 0 && !IsAcceptedFaxCompression(header.Header().Compression);
}

bool MoveFileToMisc(const std::string& path, const std::string& misc)
{
    const fs::path source(path);
    const std::string name = source.filename().string();
    for (int n = 0; n < 1000; ++n) {
        const std::string target = misc + (n == 0 ? name : name + "~" + std::to_string(n));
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
    finish_interrupted_moves(m_folders.root);
    for (const FolderStep& step : kFolderSteps)
        finish_interrupted_moves(m_folders.*step.folder);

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

    int activeCount = 0;
    int heldCount = 0;
    if (m_host.HasWindow()) {
        activeCount = m_queues[QUEUE_ACTIVE]->GetCount();
        heldCount = m_queues[QUEUE_HELD]->GetCount();
        m_host.ConfirmActivePages(activeCount);
    }
    TidyQueue(QUEUE_ACTIVE, activeCount);
    TidyQueue(QUEUE_HELD, heldCount);
    return m_folders;
}

void CBufferDirectory::LoadNewRecords(int queueIndex, const std::string& skipName)
{
    CPageQueueList& queue = *m_queues[static_cast<size_t>(queueIndex)];
    CPageRecordArray records;
    queue.TakeNewRecords(records);
    if (!skipName.empty())
        records.DeleteByName(skipName.c_str());
    if (records.GetCount() > 0) {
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
        const PageRecord& record = *records.GetAt(i);
        std::string folder;
        std::string name = record.FileName;
        const size_t slash = name.find_last_of('/');
        if (slash == std::string::npos) {
            folder = queueFolder;
        } else {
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
            delete page;
            continue;
        }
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
