/*
 * Loads an XML recipe as a page and collects the page files it names as components. InitFromFile
 * checks the file and runs Read, which takes over the settings, derives the number of components
 * from the operation and gets them through FindPages when the id is 0, or FindPagesById otherwise.
 * A lookup leaves its texts in thread-local variables that FindPages collects right after the
 * call, so it must report on the calling thread. The allowed folders are shared by the process
 * under their own lock, and AddPage checks them before a described file becomes a component.
 */
#include "shell/output/recipe_page.h"

#include <strings.h>

#include <exception>
#include <filesystem>
#include <mutex>
#include <new>

#include "platform/debug_output.h"
#include "platform/system_error.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_id.h"

namespace vq::shell {

namespace p = vq::platform;
namespace fs = std::filesystem;

namespace {

// The lookup is called on its recipe page's thread, and reports there.
thread_local std::string t_lookupFailure;
thread_local std::vector<std::string> t_componentLines;

// Guards g_componentFolders, which one thread may replace while another checks a path.
std::mutex g_foldersLock;
std::vector<std::string> g_componentFolders;

Page* CreateRecipePage()
{
    return new CRecipePage();
}

// The file must already be canonical, since only the folder is resolved here. Comparing path
// elements instead of text keeps neighbours out: for /q/rot, /q/rot/a.tif gives "a.tif" and
// passes, while /q/rot2/a.tif gives "../rot2/a.tif" and fails. The folder itself gives "." and is
// not inside itself. An empty folder, or one that cannot be resolved, holds nothing.
bool is_inside(const fs::path& file, const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec || root.empty())
        return false;
    const fs::path relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

ComVariant property(CRecipeDocument& document, const char* key)
{
    return document.GetNodeValue(document.GetRoot(), "Image/Property", key);
}

}  // namespace

// Replaces what was reported before on this thread; FindPages clears it ahead of the lookup and
// moves it into the page afterwards.
void ReportRecipeLookupFailure(std::string text)
{
    t_lookupFailure = std::move(text);
}

void ReportRecipeComponentLines(std::vector<std::string> lines)
{
    t_componentLines = std::move(lines);
}

void SetRecipeComponentFolders(std::vector<std::string> folders)
{
    std::lock_guard lock(g_foldersLock);
    g_componentFolders = std::move(folders);
}

// Resolving also takes out ".." and accepts a file that does not exist, so the answer is about the
// place and not about the file being there. A path that cannot be resolved is refused.
bool IsRecipeComponentAllowed(const std::string& path)
{
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec || file.empty())
        return false;
    if (is_inside(file, GetRotationFolder()))
        return true;
    std::lock_guard lock(g_foldersLock);
    for (const std::string& folder : g_componentFolders)
        if (is_inside(file, folder))
            return true;
    return false;
}

const PageRuntimeClass CRecipePage::classCRecipePage = {"CRecipePage", 1, &CreateRecipePage};

CRecipePage::CRecipePage() = default;

CRecipePage::CRecipePage(const std::string& fileName, const std::string& folder, int status, uint32_t id, int flags,
                         int placeInJob, RecipePageLookup lookup, void* context, platform::IUnknown* activityToken)
{
    // The id and flags must be set before InitFromFile: Read treats id 0 as a new recipe, and
    // FindPages and Rewrite use the flags.
    m_nId = id;
    // For example, flags 0x1F become 0x30: the low four bits go, 0x10 for the rotation folder
    // stays and 0x20 marks the recipe.
    m_nFlags = (flags & ~(0x01 | 0x02 | 0x04 | 0x08 | 0x40)) | PAGE_FLAG_RECIPE;
    m_nPlaceInJob = placeInJob;
    InitFromFile(fileName, folder, status, lookup, context);
    // The new token is referenced before the old one is released, so that it survives when both
    // are the same object. A null token just clears the field.
    if (activityToken)
        activityToken->AddRef();
    if (m_pActivityToken)
        m_pActivityToken->Release();
    m_pActivityToken = activityToken;
}

CRecipePage::CRecipePage(const Page& page)
{
    CopyFrom(page);
}

CRecipePage::CRecipePage(const CRecipePage& other) : Page()
{
    CopyFrom(other);
}

CRecipePage::~CRecipePage() = default;

const PageRuntimeClass* CRecipePage::GetRuntimeClass() const
{
    return &classCRecipePage;
}

void CRecipePage::DeleteComponents()
{
    m_components.clear();
}

void CRecipePage::Reset()
{
    DeleteComponents();
    Page::Reset();
}

Page* CRecipePage::Clone() const
{
    return new CRecipePage(*this);
}

// Components are cloned, so each recipe page owns its own. The source must be another object,
// because this one's components are dropped before the source's are read.
void CRecipePage::CopyFrom(const Page& page)
{
    Page::operator=(page);
    DeleteComponents();
    const int count = page.SubPageCount();
    for (int i = 0; i < count; ++i) {
        Page sub;
        page.GetSubPage(&sub, i);
        m_components.emplace_back(sub.Clone());
    }
}

// Copies the component into out, which stays the caller's. An index out of range gives a blank
// page, not null; only a null out returns null.
Page* CRecipePage::GetSubPage(Page* out, int index) const
{
    if (!out)
        return nullptr;
    if (index >= 0 && static_cast<size_t>(index) < m_components.size())
        *out = *m_components[static_cast<size_t>(index)];
    else
        *out = Page();
    return out;
}

int CRecipePage::SubPageCount() const
{
    return static_cast<int>(m_components.size());
}

// Deletes the component files first, while the list still names them; the result is that of the
// recipe's own file alone.
int CRecipePage::DeleteFile()
{
    for (auto& component : m_components)
        component->DeleteFile();
    DeleteComponents();
    return Page::DeleteFile();
}

void CRecipePage::Fail(uint32_t code, const std::string& text, int status)
{
    SetLastError(code, text);
    SetStatus(status);
}

bool CRecipePage::InitFromFile(const std::string& fileName, const std::string& folder, int status,
                               RecipePageLookup lookup, void* context)
{
    m_strLookupFailure.clear();
    m_strFolder = folder;
    m_strFileName = fileName;
    m_strPath = JoinPath(folder, fileName);
    p::debug_printf("CRecipePage::InitfromFile: %s\n", m_strPath.c_str());
    if (const uint32_t error = GetFileInfo(m_strPath, m_nFileSize, m_ftLastWrite)) {
        Fail(error, SystemText(error), PAGE_STATUS_FILE_BUSY);
        p::debug_printf("InitFromFile: Error openning recipe %s: %s\n", m_strFileName.c_str(),
                        m_strLastError.c_str());
        return false;
    }
    try {
        CRecipeDocument document;
        return Read(document, status, lookup, context);
    } catch (const p::ComError& e) {
        std::string text = p::hresult_text(e.Error());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        Fail(static_cast<uint32_t>(e.Error()), text, PAGE_STATUS_FILE_BUSY);
    } catch (const std::bad_alloc&) {
        Fail(p::ERROR_OUTOFMEMORY, SystemText(p::ERROR_OUTOFMEMORY), PAGE_STATUS_FILE_BUSY);
    } catch (const std::exception& e) {
        Fail(p::ERROR_OUTOFMEMORY, std::string(e.what()).substr(0, 255), PAGE_STATUS_FILE_BUSY);
    } catch (...) {
        Fail(static_cast<uint32_t>(-1), output_string(IDS_RECIPE_UNSPECIFIED_ERROR), PAGE_STATUS_FILE_BUSY);
    }
    m_nFileType = PAGE_TYPE_NONE;
    return false;
}

bool CRecipePage::Read(CRecipeDocument& document, int status, RecipePageLookup lookup, void* context)
{
    if (!document.LoadFile(m_strPath.c_str())) {
        std::string text = document.GetLastError().GetAnsi();
        if (text.empty())
            text = output_string(IDS_INVALID_FILE_FORMAT);
        Fail(PAGE_ERROR_INVALID_DATA, text, PAGE_STATUS_FILE_BUSY);
        p::debug_printf("InitFromFile: Error loading recipe %s: %s\n", m_strFileName.c_str(), text.c_str());
        return false;
    }
    p::debug_printf("CRecipePage::InitFromFile: Recipe = \n%s\n", document.GetXml().GetAnsi());

    // An ID in the recipe overrides the one given to the constructor; without it that id stands
    // and, if 0, makes the recipe new.
    ComVariant value = property(document, "ID");
    if (value.vt() == p::VT_I4)
        m_nId = static_cast<uint32_t>(value.get().lVal);
    value = property(document, "Name");
    if (value.vt() == p::VT_BSTR)
        m_strName = CBStr(value.get()).GetAnsi();
    if (m_strName.empty()) {
        std::string ignored;
        SplitPath(m_strPath, ignored, m_strName);
    }
    m_strJobId = m_strName;
    m_image.SetJobName(m_strName.c_str());
    value = property(document, "JobId");
    m_image.SetJobNumber(value.vt() == p::VT_I4 ? value.get().lVal : 0);
    value = property(document, "Color");
    // The page image's field holds 31 characters; a longer name is cut.
    m_image.SetColorName(value.vt() == p::VT_BSTR ? CBStr(value.get()).GetAnsi() : "Black");
    value = property(document, "Copies");
    m_image.SetNoCopies(value.vt() == p::VT_I4 ? value.get().lVal : 1);
    value = property(document, "Device");
    if (value.vt() == p::VT_BSTR)
        m_strDevice = CBStr(value.get()).GetAnsi();
    value = property(document, "Setup");
    if (value.vt() == p::VT_BSTR)
        m_strSetup = CBStr(value.get()).GetAnsi();
    value = property(document, "ForceEject");
    m_bForceEject = value.vt() == p::VT_BOOL && value.get().boolVal != 0 ? 1 : 0;

    // Geometry is the components' business: unknown here.
    m_image.SetCtCopies(0);
    m_image.SetPageNumber(0);
    m_nSetupNumber = -1;
    m_nImageWidth = m_nDataWidth = m_nImageHeight = -1;
    m_image.SetImageWidth(-1);
    m_image.SetImageHeight(-1);
    m_image.SetDataWidth(0);
    m_nLeftMargin = m_nTopMargin = m_nRightMargin = m_nBottomMargin = 0;
    m_image.SetLeftMargin(0);
    m_image.SetTopMargin(0);
    m_image.SetRightMargin(0);
    m_image.SetBottomMargin(0);
    m_dXResolution = m_dYResolution = -1.0;
    m_image.SetXResolution(-1);
    m_image.SetYResolution(-1);
    m_nNumberOfPages = 1;
    m_strCreator = output_string(IDS_CREATOR_UNKNOWN);
    const std::time_t written = static_cast<std::time_t>(m_ftLastWrite.seconds);
    gmtime_r(&written, &m_tmCreated);

    // Stays -1 for an unknown operation. Fail has then set the error, and the finder called below
    // skips its loop and returns false because the count is not above 0, so that error is kept.
    int count = -1;
    value = property(document, "Operation");
    const std::string operation = value.vt() == p::VT_BSTR ? CBStr(value.get()).GetAnsi() : "";
    if (strcasecmp(operation.c_str(), "Pair") == 0) {
        count = 2;
    } else if (strcasecmp(operation.c_str(), "Image") == 0) {
        count = 1;
    } else {
        Fail(PAGE_ERROR_INVALID_DATA, output_string(IDS_RECIPE_UNSUPPORTED_OPERATION), PAGE_STATUS_HEADER_ERROR);
        p::debug_printf("InitFromFile: Error unknown operation in recipe %s: %s\n", m_strFileName.c_str(),
                        m_strLastError.c_str());
    }

    const bool isNew = m_nId == 0;
    if (!(isNew ? FindPages(document, count, lookup, context) : FindPagesById(document, count, m_nId)))
        return false;

    bool changed = false;
    for (auto& component : m_components) {
        if (isNew) {
            component->MoveTo(GetRotationFolder());
            changed = true;
        }
        // A setting the recipe leaves out comes from the first component that has one: with
        // devices "" and "A" the recipe gets "A", and a later component cannot change it.
        if (m_strDevice.empty()) {
            m_strDevice = component->GetDevice();
            changed = changed || !m_strDevice.empty();
        }
        if (m_strSetup.empty()) {
            m_strSetup = component->GetSetup();
            changed = changed || !m_strSetup.empty();
        }
    }
    // The id is drawn only once the components are found, and before Rewrite, which writes it out;
    // on the next read it sends the recipe through FindPagesById.
    if (isNew)
        m_nId = NextFileId();
    if (isNew || changed)
        Rewrite(document);

    // The type and the caller's status come last, after the steps that can fail;
    // RecoverRotateFolder claims a page's components early only when it has this type.
    m_nFileType = PAGE_TYPE_RECIPE;
    SetStatus(status);
    return true;
}

void CRecipePage::Rewrite(CRecipeDocument& document)
{
    CAXMLNode root = document.GetRoot();
    document.SetNodeValue(root, "Image/Property", "Device", ComVariant::from_text(m_strDevice));
    document.SetNodeValue(root, "Image/Property", "Setup", ComVariant::from_text(m_strSetup));
    document.SetNodeValue(root, "Image/Property", "ID", ComVariant::from_i4(static_cast<int32_t>(m_nId)));
    for (size_t i = 0; i < m_components.size(); ++i) {
        const Page& component = *m_components[i];
        RecipePageDesc desc;
        desc.Filename = component.GetFileName();
        desc.Filepath = component.GetFolder();
        desc.Device = component.GetDevice();
        desc.Setup = component.GetSetup();
        // GetActivityToken hands out a reference that has to be released here. With a token the
        // job number is written as 0, which AddPage takes as none and does not set.
        platform::IUnknown* token = component.GetActivityToken();
        desc.JobId = token ? 0 : component.GetImage().GetJobNumber();
        if (token)
            token->Release();
        desc.ID = static_cast<int32_t>(component.GetId());
        CAXMLNode written;
        document.WritePageDesc(written, static_cast<int>(i), desc);
    }
    // The path changes before the save, so the recipe is written into the rotation folder;
    // clearing the flag keeps a later Rewrite from redirecting it again.
    if (m_strFolder.empty() || (m_nFlags & PAGE_FLAG_TO_ROTATION_FOLDER)) {
        m_strFolder = GetRotationFolder();
        m_strPath = JoinPath(m_strFolder, m_strFileName);
        m_nFlags &= ~PAGE_FLAG_TO_ROTATION_FOLDER;
    }
    document.SaveFile(m_strPath.c_str());
}

// All entries are read before the lookup is called, so a Pair whose second page is missing fails
// without the lookup having taken anything.
bool CRecipePage::FindPages(CRecipeDocument& document, int count, RecipePageLookup lookup, void* context)
{
    std::vector<RecipeEntry> entries;
    for (int i = 0; i < count; ++i) {
        RecipePageDesc desc;
        if (!document.ReadPageDesc(i, desc)) {
            Fail(PAGE_ERROR_INVALID_DATA, output_string(IDS_RECIPE_PAGE_NOT_FOUND), PAGE_STATUS_HEADER_ERROR);
            p::debug_printf("InitFromFile: Error page %d missing from recipe %s: %s\n", i + 1, m_strFileName.c_str(),
                            m_strLastError.c_str());
            return false;
        }
        if (desc.Filename.empty()) {
            Fail(PAGE_ERROR_INVALID_DATA, output_string(IDS_RECIPE_MISSING_FILENAME), PAGE_STATUS_HEADER_ERROR);
            p::debug_printf("FindPages: Error %s\n", m_strLastError.c_str());
            return false;
        }
        RecipeEntry entry;
        // The folder comes from the Filename text itself, not from Filepath, which is used only
        // for a described component.
        SplitPath(desc.Filename, entry.folder, entry.fileName);
        entry.device = desc.Device;
        entry.setup = desc.Setup;
        entry.jobNumber = desc.JobId;
        entries.push_back(std::move(entry));
    }
    if (count > 0 && static_cast<int>(entries.size()) == count) {
        // Cleared so that text left by an earlier lookup on this thread is not taken for this
        // one's.
        t_lookupFailure.clear();
        t_componentLines.clear();
        const uint32_t error = lookup ? lookup(entries, m_nFlags, context, m_components, GetRotationFolder()) : 0;
        m_strLookupFailure = std::move(t_lookupFailure);
        t_lookupFailure.clear();
        m_componentLines = std::move(t_componentLines);
        t_componentLines.clear();
        if (error != 0)
            Fail(error, SystemText(error),
                 error == PAGE_ERROR_INVALID_DATA ? PAGE_STATUS_HEADER_ERROR : PAGE_STATUS_NOT_FOUND);
    }
    // The count covers all of m_components, so the vector has to be empty on entry. One page found
    // for a Pair gives 1 against 2 and fails.
    return count > 0 && static_cast<int>(m_components.size()) == count;
}

// Serves a recipe that already has an id: its components come from the written description,
// without a lookup. The first one that cannot be added ends the loop.
bool CRecipePage::FindPagesById(CRecipeDocument& document, int count, uint32_t id)
{
    for (int i = 0; i < count; ++i) {
        RecipePageDesc desc;
        if (!document.ReadPageDesc(i, desc)) {
            Fail(PAGE_ERROR_INVALID_DATA, output_string(IDS_RECIPE_PAGE_NOT_FOUND), PAGE_STATUS_HEADER_ERROR);
            p::debug_printf("InitFromFile: Error page %d missing from recipe %s: %s\n", i + 1, m_strFileName.c_str(),
                            m_strLastError.c_str());
            return false;
        }
        if (!AddPage(desc, id))
            return false;
    }
    return count > 0 && static_cast<int>(m_components.size()) == count;
}

bool CRecipePage::AddPage(const RecipePageDesc& desc, uint32_t id)
{
    if (desc.Filename.empty()) {
        Fail(PAGE_ERROR_INVALID_DATA, output_string(IDS_RECIPE_MISSING_FILENAME), PAGE_STATUS_HEADER_ERROR);
        p::debug_printf("AddPage: Error %s\n", m_strLastError.c_str());
        return false;
    }
    if (id == 0)
        return false;
    const std::string path = JoinPath(desc.Filepath, desc.Filename);
    // Checked on the joined path and before a Page is made of it, so a Filename containing ".." is
    // judged by where it leads, and a refused file never becomes a component.
    if (!IsRecipeComponentAllowed(path)) {
        Fail(p::ERROR_ACCESS_DENIED, SystemText(p::ERROR_ACCESS_DENIED), PAGE_STATUS_NOT_FOUND);
        p::debug_printf("AddPage: Error page %s not valid in %s: %s\n", desc.Filename.c_str(), desc.Filepath.c_str(),
                        m_strLastError.c_str());
        return false;
    }
    std::unique_ptr<Page> page;
    try {
        page = std::make_unique<Page>(desc.Filename, desc.Filepath, PAGE_STATUS_NEW, static_cast<uint32_t>(desc.ID),
                                      desc.Device, desc.Setup, 0, -1, nullptr, std::string());
    } catch (const std::bad_alloc&) {
        Fail(p::ERROR_OUTOFMEMORY, SystemText(p::ERROR_OUTOFMEMORY), PAGE_STATUS_FILE_BUSY);
        p::debug_printf("AddPage: Error out of memory for %s: %s\n", path.c_str(), m_strLastError.c_str());
        return false;
    }
    // The component's own error and status become the recipe's, so the cause is not lost with the
    // page.
    if (!page->IsReady()) {
        Fail(page->GetLastErrorCode(), page->GetErrorText(), page->GetStatus());
        p::debug_printf("AddPage: Error page %s not valid in %s: %s\n", desc.Filename.c_str(), desc.Filepath.c_str(),
                        m_strLastError.c_str());
        return false;
    }
    if (desc.JobId != 0)
        page->SetImageJobNumber(desc.JobId);
    m_components.push_back(std::move(page));
    return true;
}

}  // namespace vq::shell
