// The colour-profile object: the job's colour adjustment settings, the conversion table
// built from them through the colour library ("candela.so", loaded from the program's
// folder on first use) and cached as a file, and the conversion of the interpreter's
// colour requests through it.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/format_message.h"
#include "shell/base/shell_strings.h"
#include "shell/interp/interp_host.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/psi_host.h"

namespace vq::shell {

namespace {

// BindLibrary appends this name to the interpreter's module folder, so dlopen gets a full path and
// does not use its library search path.
constexpr const char* kLibraryFile = "candela.so";

std::string Text(unsigned id, std::initializer_list<platform::MessageArg> args = {})
{
    return platform::format_message(LoadShellText(id), args);
}

// The object whose import or export runs: the library's progress reaches it.
std::atomic<CPSIColorProfile*> g_progressTarget{nullptr};

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops the folder and then everything from the first dot, so "inks/Press.v2.icc" becomes "Press".
// A null path gives an empty string. BuildTableName makes the cache file's name from these parts.
std::string FilePart(const char* path)
{
    std::string text(path ? path : "");
    const size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos)
        text = text.substr(slash + 1);
    return text.substr(0, text.find('.'));
}

const char* SpaceName(uint32_t table)
{
    switch (table) {
    case CCT_SPACE_RGB: return "RGB";
    case CCT_SPACE_CMYK: return "CMYK";
    case CCT_SPACE_GRAY: return "Gray";
    case CCT_SPACE_LAB: return "LAB";
    case 8: return "PhotoYCC8";
    default: return "Undefined";
    }
}

// Requests number their colour spaces differently from the tables that SpaceName handles, so a
// value must go to the function of its own numbering. ConvertColors uses both in its mismatch
// message.
const char* RequestSpaceName(uint32_t space)
{
    switch (space) {
    case 0: return "Monochrome";
    case 1: return "RGBColorMap";
    case 2: return "RGB";
    case 3: return "CMYK";
    case 4: return "CMY";
    default: return "Undefined";
    }
}

}  // namespace

// The colour library's entries.
struct CPSIColorProfile::Library {
    // Null inside an existing Library means that an earlier load failed. The entries below point
    // into this module and must not be called once it is closed.
    void* module = nullptr;
    PiOpenFn open = nullptr;
    PiCloseFn close = nullptr;
    PiProfReadFn read = nullptr;
    PiProfImportFn import = nullptr;
    PiProfExportFn exportTable = nullptr;
    PiAttributeFn attribute = nullptr;
    CCTReadFn cctRead = nullptr;
    CCTColorFn cctColor = nullptr;
    CCTFreeFn cctFree = nullptr;
    ~Library()
    {
        if (module)
            dlclose(module);
    }
};

CColorProgressFace::~CColorProgressFace() = default;

CPSIColorProfile::CPSIColorProfile(intptr_t word0, intptr_t word1) : m_callback{&ConvertProc, {word0, word1}} {}

// The interpreter's way in. The object is looked up through the host on each call, and the result
// is 1 only when ConvertColors changed the colours; a missing host, a missing profile or an
// exception gives 0.
int CPSIColorProfile::ConvertProc(void* request, void*)
{
    CPSIHost* host = CPSIHost::GetInstance();
    if (!host)
        return 0;
    int result = 0;
    // The interpreter that calls here is C: nothing may unwind into it.
    try {
        if (CPSIColorProfile* profile = host->GetColorProfile())
            result = profile->ConvertColors(request);
    } catch (...) {
        result = 0;
    }
    // Balances the GetInstance above. Since the catch swallows every exception, this line is
    // reached whenever an instance was obtained.
    CPSIHost::ReleaseInstance();
    return result;
}

// Accepts only names that stay below the profile folder once ProfilePath appends them: no leading
// slash, no drive letter and no ".." component. "a/../b" is refused at its second component, while
// "a..b" passes. The length must be below kPathBytes to leave room for the terminating zero. An
// empty name is accepted.
bool CPSIColorProfile::IsAcceptedProfileName(const char* name)
{
    if (!name)
        return false;
    const std::string_view text(name);
    if (text.size() >= kPathBytes || text.starts_with('/') || text.starts_with('\\') ||
        (text.size() >= 2 && text[1] == ':'))
        return false;
    size_t start = 0;
    while (start <= text.size()) {
        // Without a further separator the search gives npos, which min turns into the text's
        // length. The next start then lies beyond the end and the loop stops.
        const size_t end = std::min(text.find_first_of("/\\", start), text.size());
        if (text.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool CPSIColorProfile::SetProfile(ProfileSlot slot, const char* name)
{
    if (!IsAcceptedProfileName(name))
        return false;
    // Clearing the whole slot supplies the terminator, because the copy below leaves it out. A
    // refused name never gets here, so the slot keeps its former value.
    std::memset(m_profiles[slot], 0, kPathBytes);
    std::memcpy(m_profiles[slot], name, std::strlen(name));
    return true;
}

void CPSIColorProfile::CreateProgressDialog(platform::MessageTarget* owner)
{
    if (!m_pDialog && m_makeDialog)
        m_pDialog = m_makeDialog(owner);
}

// Answers -1 when the dialog is not the one this object shows, so that the caller can tell that
// the cancel was meant for something else.
int CPSIColorProfile::OnProgressCancel(void* dialog)
{
    if (!m_pDialog || !m_pDialog->IsDialog(dialog))
        return -1;
    Cancel();
    return 0;
}

// The table and the profile handle go back to the library here in the body, because the m_pLibrary
// member is destroyed only afterwards and its destructor unloads the code that frees them.
CPSIColorProfile::~CPSIColorProfile()
{
    if (m_pTable && m_pLibrary)
        m_pLibrary->cctFree(m_pTable.get());
    if (m_hProfiles && m_pLibrary)
        m_pLibrary->close(&m_hProfiles);
    // The dialog keeps its place for the next run as it goes.
    m_pDialog.reset();
}

void CPSIColorProfile::Log(const std::string& line)
{
    // An installed sink takes precedence over the host's log, and with neither the line is
    // dropped. The host gets the line as an argument to "%s", so a percent sign in a path is not
    // read as a format.
    if (m_log)
        m_log(line);
    else if (CPSILibraryHost* host = CPSILibraryHost::Current())
        host->LogMessage("%s", line.c_str());
}

const char* CPSIColorProfile::ToneCompressionName(int32_t value)
{
    static const char* const names[] = {"Clmp", "Lin1", "HKey", "MKey", "LKey", "NoTC", "Lin2"};
    // The setting counts in steps of 256, so 768 gives index 3, "MKey". This leaves the low byte
    // free for the rendering intent when LoadTableFrom adds the two into one variant.
    const int32_t index = value / 256;
    return index >= 0 && index < 7 ? names[index] : "Clmp";
}

const char* CPSIColorProfile::RenderingIntentName(int32_t value)
{
    static const char* const names[] = {"Clrm", "Pho1", "Sat1", "Sat2", "Pho2", "NoRI", "Monochrome", "RGBColorMap"};
    // 255 stands for index 5, "NoRI". LoadTableFrom makes the same substitution for the variant;
    // the two must agree or the cached file's name would not match its contents.
    if (value == 255)
        value = 5;
    return value >= 0 && value < 8 ? names[value] : "Clrm";
}

std::string CPSIColorProfile::StatusName(int status)
{
    if (status > PI_ARGUMENT_ERROR || status < PI_TIMEOUT_ERROR)
        return {};
    // Status codes run downwards from -1 and their texts upwards from the first id, so -3 takes
    // the third text. The texts must therefore stay consecutive and in the order of the codes.
    return LoadShellText(IDS_OCA_STATUS_FIRST + static_cast<unsigned>(-status - 1));
}

// Hands the status back unchanged, so a library call can be wrapped in it and tested in one
// expression. Zero logs nothing; a code outside the known range is logged by its number instead of
// a text.
int CPSIColorProfile::ReportError(int status, const char* operation, const std::string& detail)
{
    if (status == 0)
        return 0;
    if (status > PI_ARGUMENT_ERROR || status < PI_TIMEOUT_ERROR)
        Log(Text(IDS_OCA_UNKNOWN_STATUS, {operation, int64_t{status}, detail}));
    else
        Log(Text(IDS_OCA_STATUS, {operation, StatusName(status), detail}));
    return status;
}

std::vector<std::string> CPSIColorProfile::ImportWarningLines(int32_t warnings)
{
    // 16 and 32 are the two ends of one warning.
    static const struct {
        int32_t bits;
        unsigned id;
    } texts[] = {
        {PI_WARN_NO_ATOB1, IDS_OCA_NO_ATOB1},
        {PI_WARN_NO_BTOA1, IDS_OCA_NO_BTOA1},
        {PI_WARN_NO_ATOB2, IDS_OCA_NO_ATOB2},
        {PI_WARN_NO_BTOA2, IDS_OCA_NO_BTOA2},
        {PI_WARN_VERSION_OLD | PI_WARN_VERSION_NEW, IDS_OCA_VERSION},
        {PI_WARN_NO_WHITE_POINT, IDS_OCA_NO_WHITE_POINT},
        {PI_WARN_NO_PERCEPTUAL, IDS_OCA_NO_PERCEPTUAL},
        {PI_WARN_SIZE_MISMATCH, IDS_OCA_SIZE_MISMATCH},
    };
    std::vector<std::string> lines;
    int32_t known = 0;
    for (const auto& t : texts) {
        // Collects the bits that have a row here, so that whatever remains in the mask afterwards
        // can be recognised as unknown. A row with two bits still gives one line if both are set.
        known |= t.bits;
        if (warnings & t.bits)
            lines.push_back(LoadShellText(t.id));
    }
    if (warnings & ~known)
        lines.push_back("\r\n");
    return lines;
}

bool CPSIColorProfile::BindLibrary()
{
    if (m_pLibrary)
        return m_pLibrary->module != nullptr;
    // Stored before the load is tried, so that a failure is remembered: later calls find the
    // object with a null module and return false without loading or logging again.
    m_pLibrary = std::make_unique<Library>();
    Library& lib = *m_pLibrary;
    const std::string path = (InterpreterModuleFolder() / kLibraryFile).string();
    // RTLD_NOW makes unresolved symbols fail here, where it can be reported, and not in the middle
    // of a conversion. RTLD_LOCAL keeps the library's symbols from being used to resolve those of
    // libraries loaded later.
    lib.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.module) {
        Log(Text(IDS_OCA_NO_LIBRARY));
        return false;
    }
    auto bind = [&](auto& entry, const char* name) {
        // The cast takes its type from the field passed in, so each entry gets its own declared
        // signature. The compiler cannot check that signature against the library.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(lib.module, name));
        return entry != nullptr;
    };
    const bool all = bind(lib.open, "PiOpen") && bind(lib.close, "PiClose") && bind(lib.read, "PiProfRead") &&
                     bind(lib.import, "PiProfImport") && bind(lib.exportTable, "PiProfExport") &&
                     bind(lib.attribute, "PiAttribute") && bind(lib.cctRead, "CCTRead") &&
                     bind(lib.cctColor, "CCTColor") && bind(lib.cctFree, "CCTFree");
    if (!all) {
        Log(Text(IDS_OCA_NO_ENTRY));
        dlclose(lib.module);
        // Besides marking the failure for later calls, the null keeps ~Library from closing the
        // module a second time.
        lib.module = nullptr;
        return false;
    }
    return true;
}

std::string CPSIColorProfile::ProfilePath(ProfileSlot slot) const
{
    return m_strProfileFolder + "/" + m_profiles[slot];
}

// The name carries the settings the table depends on, so a change of them leads to another file.
// With "Coated.icc", "Proof.icc", tone compression 512 and intent 1 it ends in
// "Coated_Proof_HKey_Pho1.cc"; a device link "Link.icc" gives just "Link.cc".
std::string CPSIColorProfile::BuildTableName() const
{
    if (m_nMode == kDeviceLink)
        return m_strProfileFolder + "/" + FilePart(m_profiles[kDeviceLinkProfile]) + ".cc";
    std::string joined = FilePart(m_profiles[kPressProfile]) + "_" + FilePart(m_profiles[kProofProfile]);
    joined = joined.substr(0, joined.find('.'));
    return m_strProfileFolder + "/" + joined + "_" + ToneCompressionName(m_nToneCompression) + "_" +
           RenderingIntentName(m_nRenderingIntent) + ".cc";
}

// The library's callback carries no object, so the running one is found through g_progressTarget.
// With no target it returns 0, which lets the library go on.
int CPSIColorProfile::ProgressProc(double fraction)
{
    CPSIColorProfile* target = g_progressTarget.load();
    return target ? target->OnProgress(fraction) : 0;
}

int CPSIColorProfile::OnProgress(double fraction)
{
    if (m_pDialog)
        m_pDialog->SetPercent(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100));
    return m_bCancel.load() ? PI_ABORT : 0;
}

// Needs an open m_hProfiles. If the callback cannot be installed the operation is not run and that
// error is returned; callers tell this case apart with a flag set inside their operation.
int CPSIColorProfile::RunWithProgress(const std::string& text, const std::function<int()>& operation)
{
    if (m_pDialog)
        m_pDialog->Show(text);
    // Cleared for each run, so a cancel from an earlier import does not abort this one.
    m_bCancel = false;
    int status = ReportError(m_pLibrary->attribute(m_hProfiles, PI_ATTRIBUTE_PROGRESS,
                                                   reinterpret_cast<void*>(&ProgressProc), 0),
                             "PiAttribute", "");
    if (status == 0) {
        g_progressTarget = this;
        try {
            status = operation();
        } catch (...) {
            // Both ways out clear the target, so a late callback finds null and not an object that
            // may be gone.
            g_progressTarget = nullptr;
            if (m_pDialog)
                m_pDialog->Hide();
            throw;
        }
        g_progressTarget = nullptr;
    }
    if (m_pDialog)
        m_pDialog->Hide();
    return status;
}

int CPSIColorProfile::ImportProfile(const char* profile, const std::string& tableName, int32_t variant)
{
    ProfileImportRecord record{};
    std::snprintf(record.profilePath, sizeof record.profilePath, "%s", profile);
    // A device link's table is written by the import itself, which is why the name goes into the
    // record and LoadTableFrom calls no export in this mode.
    if (m_nMode == kDeviceLink) {
        record.deviceLink = 1;
        std::snprintf(record.tableName, sizeof record.tableName, "%s", tableName.c_str());
    }
    bool ran = false;
    const int status = RunWithProgress(Text(IDS_OCA_IMPORTING, {BaseName(profile)}), [&] {
        ran = true;
        return ReportError(m_pLibrary->import(m_hProfiles, 1, &record, variant), "ProfImport", profile);
    });
    if (!ran)
        return status;  // the callback was not installed
    // Warnings are logged even if the import failed, since they may explain it.
    for (const std::string& line : ImportWarningLines(record.status))
        Log(line);
    // The callback is removed after success and failure alike. A failed removal is reported only
    // if the import succeeded, and it does not change the result.
    const int removed = m_pLibrary->attribute(m_hProfiles, PI_ATTRIBUTE_PROGRESS, nullptr, 0);
    if (status == 0)
        ReportError(removed, "PiAttribute", "");
    return status;
}

int CPSIColorProfile::ExportProfile(const std::string& tableName)
{
    ProfileExportRecord record{};
    std::snprintf(record.tableName, sizeof record.tableName, "%s", tableName.c_str());
    bool ran = false;
    const int status = RunWithProgress(Text(IDS_OCA_EXPORTING, {BaseName(tableName)}), [&] {
        ran = true;
        return ReportError(m_pLibrary->exportTable(m_hProfiles, 2, &record, 7), "ProfExport", tableName);
    });
    if (!ran)
        return status;
    const int removed = m_pLibrary->attribute(m_hProfiles, PI_ATTRIBUTE_PROGRESS, nullptr, 0);
    if (status == 0)
        ReportError(removed, "PiAttribute", "");
    return status;
}

bool CPSIColorProfile::LoadColorTable()
{
    if (!BindLibrary())
        return false;
    m_pTable = std::make_unique<ColorTable>();
    std::memset(m_pTable.get(), 0, sizeof(ColorTable));
    try {
        return LoadTableFrom(BuildTableName());
    } catch (...) {
        // Reached when the library throws during the build or the read. The exception is passed on
        // after the clean-up, and ConvertColors, which set m_bFailed beforehand, stays off for the
        // rest of the page.
        Log(Text(IDS_OCA_LIBRARY_EXCEPTION));
        // The next page opens the profile library afresh.
        if (m_hProfiles) {
            try {
                m_pLibrary->close(&m_hProfiles);
            } catch (...) {
            }
            m_hProfiles = nullptr;
        }
        throw;
    }
}

bool CPSIColorProfile::LoadTableFrom(const std::string& tableName)
{
    std::error_code ec;
    // An existing file is used as it is, without opening the profile library. The error_code form
    // makes a path that cannot be examined count as absent instead of throwing.
    if (!std::filesystem::is_regular_file(tableName, ec)) {
        const std::string library = m_strProfileFolder + "/ProfLibRF";
        if (ReportError(m_pLibrary->open(&m_hProfiles, library.c_str()), "PiOpen", library))
            return false;
        int status;
        if (m_nMode == kDeviceLink) {
            status = ImportProfile(ProfilePath(kDeviceLinkProfile).c_str(), tableName, 0);
        } else {
            const std::string press = ProfilePath(kPressProfile);
            const std::string proof = ProfilePath(kProofProfile);
            // Intent in the low byte, tone compression above it: intent 1 with 512 gives 513, and
            // intent 255 with 512 gives 517.
            const int32_t variant = (m_nRenderingIntent == 255 ? 5 : m_nRenderingIntent) + m_nToneCompression;
            // A read that returns 0 means the profile library already holds the profile, so the
            // slow import is skipped. A failed read is not logged, as it just leads to the import.
            // The press profile uses variant 0, the proof profile the combined one.
            status = m_pLibrary->read(m_hProfiles, press.c_str(), 0) == 0 ? 0 : ImportProfile(press.c_str(), tableName, 0);
            if (status == 0 && m_pLibrary->read(m_hProfiles, proof.c_str(), variant) != 0)
                status = ImportProfile(proof.c_str(), tableName, variant);
            if (status == 0)
                status = ExportProfile(tableName);
        }
        // Closed before the status is looked at, so a failed import does not leave the handle
        // open. A close error is reported only when nothing failed earlier, but it fails the load
        // too.
        const int closed = m_pLibrary->close(&m_hProfiles);
        if (status || ReportError(closed, "PiClose", ""))
            return false;
    }
    if (ReportError(m_pLibrary->cctRead(m_pTable.get(), tableName.c_str()), "CCTRead", tableName)) {
        // Freed and dropped at once, so that neither EndPage nor the destructor frees the table
        // again.
        m_pLibrary->cctFree(m_pTable.get());
        m_pTable.reset();
        return false;
    }
    return true;
}

// Converts the request's samples in place and returns 1, or returns 0 when they were not
// converted. The first usable request of a page loads the table; m_bFailed then blocks the rest of
// the page after a failed load or a mismatch.
int CPSIColorProfile::ConvertColors(void* data)
{
    auto* request = static_cast<ColorRequest*>(data);
    if (!request || m_nMode == kOff || m_bFailed)
        return 0;
    const uint32_t space = request->colorSpace;
    if ((space != 0 && space != 2 && space != 3 && space != 4) || (request->kind >= 4 && request->kind <= 7))
        return 0;
    const uint32_t bits = request->bitsPerChannel;
    if (bits != 8 && bits != 16) {
        // An unsupported depth is logged once per page, since requests may come in great numbers.
        // It does not set m_bFailed, so later requests of 8 or 16 bits are still converted.
        if (!m_bBitsLogged)
            Log(Text(IDS_OCA_BITS_NOT_CONVERTED, {int64_t{bits}}));
        m_bBitsLogged = true;
        return 0;
    }
    if (m_bLoadPending) {
        // Failed until the table is there: a load that fails or throws is not retried in
        // this page.
        m_bFailed = true;
        if (!LoadColorTable())
            return 0;
        m_bFailed = false;
        m_bLoadPending = false;
    }
    // CMY, space 4, has no table space of its own and gives 0, which skips the comparison below.
    const uint32_t wanted = space == 0 ? CCT_SPACE_GRAY : space == 2 ? CCT_SPACE_RGB : space == 3 ? CCT_SPACE_CMYK : 0;
    if (wanted && m_pTable->colorSpace != wanted) {
        Log(Text(IDS_OCA_UNMATCHED_SPACE, {SpaceName(m_pTable->colorSpace), RequestSpaceName(space)}));
        m_bFailed = true;
        return 0;
    }
    const int channels = space == 0 ? 1 : space == 3 ? 4 : 3;
    void* addresses[4] = {};
    int stride = 1;
    if (request->interleaved) {
        // Interleaved channels start one sample apart. For 16-bit CMYK the addresses are base, +2,
        // +4 and +6 bytes, and the stride is 4, counted in samples and not in bytes.
        const size_t step = bits / 8;
        for (int c = 0; c < channels; ++c)
            addresses[c] = static_cast<uint8_t*>(request->channels[0]) + c * step;
        stride = channels;
    } else {
        std::copy_n(request->channels, channels, addresses);
    }
    // Set for each request, because 8-bit and 16-bit requests can share the table within one page.
    m_pTable->bitsPerChannel = bits;
    return ReportError(m_pLibrary->cctColor(m_pTable.get(), static_cast<int32_t>(request->pixels), addresses, stride,
                                            addresses, stride),
                       "CCTColor", "") == 0
               ? 1
               : 0;
}

void CPSIColorProfile::EndPage()
{
    if (m_pTable) {
        if (m_pLibrary && m_pLibrary->module)
            m_pLibrary->cctFree(m_pTable.get());
        m_pTable.reset();
        // Must be tested before the flags are reset below: only a table that loaded and met no
        // mismatch is logged as applied.
        if (!m_bLoadPending && !m_bFailed)
            Log(Text(IDS_OCA_APPLIED));
    }
    // Conversion is off until the job sets a mode again. The profile names, tone compression and
    // intent are left as they are here, and the pending flag makes the next page read its table
    // anew.
    m_nMode = kOff;
    m_bFailed = false;
    m_bLoadPending = true;
    m_bBitsLogged = false;
}

}  // namespace vq::shell
