/*
 * Merges several page images into one output file, working in strips so that whole pages need not
 * be in memory. SetResult, AddComponent and SetMode collect the request, and Run checks it and
 * hands it to Merge. Merge prepares the components, lets PlanGeometry settle places and sizes,
 * picks a strip height and has MergeStrip combine the components strip by strip. The job is itself
 * the output image, so the inherited CImg methods act on the output, while m_abort is shared by
 * the loop and the strip workers. The output grows in a temporary file and is moved to its path as
 * the last step.
 */
#include "quiltmaker/merge_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/debug_output.h"
#include "platform/system_info.h"
#include "quiltmaker/stitch_strings.h"
#include "quiltmaker/stopwatch.h"
#include "rasterkit/dib.h"
#include "rasterkit/image_errors.h"

namespace vq::quiltmaker {

namespace p = vq::platform;

namespace {

// Leading spaces stay. The cast is needed because isspace is undefined for negative char values,
// such as bytes of UTF-8 text.
std::string trim_right(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// Only what shapes the decoded file is compared. Position and raster operation may differ, as they
// matter only when strips are merged.
bool is_same_image(const CImg& a, const CImg& b)
{
    // Paths compare exactly: names differing in case are different files here.
    return a.m_nPolarity == b.m_nPolarity && a.m_bMirror == b.m_bMirror && a.m_nRotation == b.m_nRotation &&
           a.m_strPath == b.m_strPath;
}

}  // namespace

// Computes a * b / c with a 64-bit product, rounding halves away from zero; dividing by 0 gives
// -1. For 5, 100, 8 it is (500 + 4) / 8 = 63, and for -5, 100, 8 it is -63.
int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return -1;
    const int64_t n = static_cast<int64_t>(a) * b;
    const int64_t half = (c < 0 ? -static_cast<int64_t>(c) : c) / 2;
    const bool negative = (n < 0) != (c < 0);
    const int64_t magnitude = ((n < 0 ? -n : n) + half) / (c < 0 ? -static_cast<int64_t>(c) : c);
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// MemAvailable is given in KiB, hence the factor 1024. If the line is absent or holds no number,
// the platform's figure for available physical memory is used.
uint64_t AvailableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) == 0) {
            std::istringstream fields(line.substr(13));
            uint64_t kib = 0;
            if (fields >> kib)
                return kib * 1024;
        }
    }
    return p::available_physical_memory();
}

// Chooses a strip height that fits the memory budget; -1 means that not even one line fits into a
// share. With n 2, width 40000 and plenty of memory, a share is 32 MiB / 6 = 5592405 bytes and a
// line takes 5000, so 1118 lines fit. A height of 60000 uses those 1118; a height of 4000 would
// make fewer than 4 full strips and gets 4000 / 8 = 500 instead.
int32_t PlanLinesPerStrip(int n, int32_t w, int32_t h, uint64_t freeMemory)
{
    const uint64_t budget = std::min<uint64_t>(uint64_t{32} << 20, freeMemory / 2);
    // Two shares for each component and two for the output.
    const uint64_t perImage = budget / (2 * static_cast<uint64_t>(n) + 2);
    const uint64_t bytesPerLine = (static_cast<uint64_t>(std::max(w, 0)) + 31) / 32 * 4;
    // A width of 0 has no bytes per line, and the fixed 32 avoids dividing by it.
    uint64_t lines = bytesPerLine ? perImage / bytesPerLine : 32;
    // A line wider than an image's share would make strips of 32 lines past any bound.
    if (lines == 0)
        return -1;
    // Capped before the casts to int32_t, which a very narrow image with a large share could
    // otherwise exceed.
    lines = std::min<uint64_t>(lines, INT32_MAX);
    if (h / static_cast<int64_t>(lines) >= 4)
        return static_cast<int32_t>(lines);
    return h / 8;
}

CMergeJob::CMergeJob() = default;

// The strip workers were given the address of m_abort, so they are stopped while the job still
// exists.
CMergeJob::~CMergeJob()
{
    for (auto& component : m_components)
        component->StopStrips();
    StopStrips();
}

// Width and height may both be 0, in which case PlanGeometry works them out from the components.
// The rotation turns the finished page, not the components.
int CMergeJob::SetResult(const std::string& path, int32_t width, int32_t height, int32_t compression,
                         int32_t rotation, int32_t operation)
{
    DeleteDIB();
    m_strPath = trim_right(path);
    m_nWidth = width;
    m_nHeight = height;
    m_nCompression = compression;
    m_nRotation = rotation;
    m_nRop = operation;
    return 1;
}

// Returns 0 and adds nothing if the path is blank, missing or a folder. A raster operation of -1
// is filled in by PlanGeometry, as is an x or y of -1 for the second image of a pair.
int CMergeJob::AddComponent(const std::string& path, int32_t x, int32_t y, int32_t rotation, int32_t rop,
                            int32_t polarity, bool mirror)
{
    const std::string file = trim_right(path);
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    auto component = std::make_unique<CImg>();
    component->m_strPath = file;
    component->m_nX = x;
    component->m_nY = y;
    component->m_nRotation = rotation;
    component->m_nRop = rop;
    component->m_nPolarity = polarity;
    component->m_bMirror = mirror;
    // Replaces the default of 3; it matters when SaveDIB writes a turned component to its
    // temporary file.
    component->m_nCompression = 0;
    m_components.push_back(std::move(component));
    return 1;
}

// Another value is refused and the old mode stays. The mode decides the raster operation of
// components that have none of their own, and goes to the writer as the background mode.
int CMergeJob::SetMode(int32_t mode)
{
    if (mode != 0 && mode != 1)
        return 0;
    m_nMode = mode;
    return 1;
}

// Brings a component's error text up to the job, where the caller looks for it. When the job
// itself failed, the text is already there.
int CMergeJob::Fail(CImg& from, int code)
{
    if (&from != this)
        m_strError = from.GetError();
    return code;
}

// The old text is cleared first, because later steps take an empty m_strError to mean that no
// reason has been noted yet.
int CMergeJob::Run(ProgressCallback progress, void* context)
{
    m_strError.clear();
    if (m_components.empty())
        return SetError(STITCH_NO_SOURCE);
    if (m_strPath.empty())
        return SetError(STITCH_NO_RESULT);
    p::debug_output("\n  *******************\n  * Starting merge. *\n  *******************\n");
    CStopwatch watch(1);
    const int code = Merge(progress, context);
    p::debug_printf("\n  *****************************************************\n  * Merge operation completed in %lf "
                    "seconds, err=%d. *\n  *****************************************************\n",
                    watch.Elapsed(), code);
    return code;
}

// The first image compared sets the job's resolution; those after it must match it exactly in both
// directions.
int CMergeJob::CompareResolution(const CImg& image)
{
    if (m_nXRes == 0 && m_nYRes == 0) {
        TakeResolution(image);
        return 0;
    }
    if (image.m_nXRes != m_nXRes || image.m_nYRes != m_nYRes)
        return SetError(STITCH_BAD_IMAGE, StitchString(IDS_RESOLUTIONS_DIFFER));
    return 0;
}

// Reads each component's size and goes through them in pairs, the second placed relative to the
// first. For a template operation the first component only gives the output its size, and for
// OPERATION_DOUBLE_BURN the others are then taken singly. A last one without a partner is just
// checked for resolution.
int CMergeJob::PlanGeometry()
{
    for (auto& c : m_components)
        if (c->m_nRop == -1)
            c->m_nRop = m_nMode == 0 ? 0 : 2;
    m_nXRes = 0;
    m_nYRes = 0;
    const bool withTemplate = m_nRop == OPERATION_TEMPLATE_DOUBLE_UP || m_nRop == OPERATION_DOUBLE_BURN;
    for (size_t i = 0; i < m_components.size(); ++i) {
        CImg& q = *m_components[i];
        if (q.ReadInfo() != 0)
            return FailUnreadable(i);
        if (withTemplate && i == 0) {
            TakeOver(q);
        } else if (m_nRop != OPERATION_DOUBLE_BURN && i + 1 < m_components.size()) {
            // Advancing `i` here uses up the partner, so the loop goes on with the next pair, and
            // FailUnreadable below names the partner and not `q`.
            CImg& r = *m_components[++i];
            if (r.ReadInfo() != 0)
                return FailUnreadable(i);
            // An unset place means directly below the first image: with `q` at 0,0 and 2400 by
            // 3300, `r` goes to 0,3300. If `r` is of the same size and no output size was given,
            // the output becomes 2400 by 6600.
            if (r.m_nX == -1)
                r.m_nX = q.m_nX;
            if (r.m_nY == -1)
                r.m_nY = q.m_nY + q.m_nHeight;
            // Only a size that is still 0 by 0 is worked out, so the first pair fixes it and later
            // pairs do not enlarge it.
            if (m_nWidth == 0 && m_nHeight == 0) {
                m_nWidth = std::max(q.m_nX + q.m_nWidth, r.m_nX + r.m_nWidth);
                m_nHeight = std::max(q.m_nY + q.m_nHeight, r.m_nY + r.m_nHeight);
            }
            if (const int error = CompareResolution(q))
                return error;
            // A second image of another resolution would be stretched: it is compared too.
            if (const int error = CompareResolution(r))
                return error;
            continue;
        }
        if (const int error = CompareResolution(q))
            return error;
    }
    return 0;
}

// Component numbers start at 1 and stop at 20 in the code: index 0 gives base + 1, index 24 gives
// base + 20. The text joins the component's message and the reason the file could not be read.
int CMergeJob::FailUnreadable(size_t component)
{
    // Its own reason, not a resolution compared with one never read.
    const CImg& c = *m_components[component];
    const int n = static_cast<int>(std::min<size_t>(component + 1, 20));
    SetError(STITCH_BAD_COMPONENT_BASE + n);
    m_strError += ": " + StitchErrorText(UnreadableImageError(c.EffectiveFile()));
    return STITCH_BAD_COMPONENT_BASE + n;
}

// Runs before any decoding, so that a wrong path costs no work. A bare file name has no parent and
// is checked against the current folder; the error_code overloads return false where the others
// would throw.
int CMergeJob::CheckResultPath()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path(m_strPath);
    if (fs::is_directory(path, error))
        return SetError(QZERR_CREATE, StitchErrorText(QZERR_CREATE) + ": " + m_strPath + " is a folder");
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error))
        return SetError(QZERR_CREATE,
                        StitchErrorText(QZERR_CREATE) + ": the folder " + folder.string() + " does not exist");
    return 0;
}

int CMergeJob::FailStrip(size_t component)
{
    // An abort raised by a component's reader is that component's failure, whichever wait saw it.
    bool readFailed = false;
    for (size_t k = 0; k < m_components.size() && !readFailed; ++k) {
        if (m_components[k]->m_pReader && m_components[k]->m_pReader->GetStatus() != 0) {
            component = k;
            readFailed = true;
        }
    }
    // Asked only after all readers, since a failing reader also raises the shared abort and can
    // stop the writer.
    if (!readFailed && m_pWriter && m_pWriter->GetStatus() != 0) {
        SetError(m_pWriter->GetStatus());
        return STITCH_BAD_COMPONENT;
    }
    const int n = static_cast<int>(std::min<size_t>(component + 1, 20));
    SetError(STITCH_BAD_COMPONENT_BASE + n);
    m_strError += ": " + StitchErrorText(STITCH_BAD_READ);
    return STITCH_BAD_COMPONENT_BASE + n;
}

// Draws each component that reaches into this output strip, in list order, since each operation
// works on what the earlier ones left. Every strip taken is given back, on failure too.
int CMergeJob::MergeStrip(int32_t index)
{
    CStripBuffer* out = NextOutputStrip();
    if (!out)
        return FailStrip(0);
    out->m_nIndex = index;
    for (size_t i = 0; i < m_components.size(); ++i) {
        CImg& c = *m_components[i];
        // A component outside its range is not asked for a strip. Its reader delivers in sequence,
        // so taking one here would shift all its later lines.
        if (index < c.m_place.firstStrip || index > c.m_place.lastStrip)
            continue;
        CStripBuffer* strip = c.m_pReader ? c.m_pReader->Take() : nullptr;
        if (!strip || strip->m_nStatus != 0) {
            if (strip)
                c.m_pReader->Give(strip);
            PutOutputStrip(out);
            return FailStrip(i);
        }
        // In its first strip a component starts at its line offset, in later ones at the top.
        const int32_t y = index == c.m_place.firstStrip ? c.m_place.lineOffset : 0;
        qzMergeIt(&strip->m_bm, &out->m_bm, c.m_nRop, c.m_nX, y, 0);
        c.m_pReader->Give(strip);
    }
    PutOutputStrip(out);
    return 0;
}

int CMergeJob::Merge(ProgressCallback progress, void* context)
{
    try {
        m_abort = 0;
        if (const int error = CheckResultPath())
            return error;
        // 1. Components; one that is the same image as the one before shares its decoded file.
        int number = 0;
        const CImg* previous = nullptr;
        for (auto& c : m_components) {
            // `previous` stays at the last component that was really prepared, so in a run of
            // equal ones all borrow from the one that owns the file.
            if (previous && is_same_image(*c, *previous)) {
                if (c->m_strTmpFile.empty() && !previous->m_strTmpFile.empty()) {
                    c->m_strTmpFile = previous->m_strTmpFile;
                    c->m_bSharedTmp = true;
                }
                // Still set when the image was not decoded and the reader has to invert it;
                // already cleared when the shared file was saved inverted.
                c->m_bInvert = previous->m_bInvert;
                continue;
            }
            if (const int error = c->Prepare(++number, progress, context))
                return Fail(*c, error);
            previous = c.get();
        }
        // 2-4. Geometry, first report, strips.
        if (const int error = PlanGeometry()) {
            // PlanGeometry normally leaves its own text; a component's is used only if the job has
            // none.
            for (auto& c : m_components)
                if (!c->GetError().empty() && m_strError.empty())
                    m_strError = c->GetError();
            return error;
        }
        if (progress)
            progress(0, kProgressMerge, context);
        const uint64_t memory = m_nMemoryOverride ? m_nMemoryOverride : AvailableMemory();
        // Every image's strips are as wide as the image: the widest one sizes them.
        int32_t widest = m_nWidth;
        for (const auto& c : m_components)
            widest = std::max(widest, c->m_nWidth);
        m_nLinesPerStrip = PlanLinesPerStrip(static_cast<int>(m_components.size()), widest, m_nHeight, memory);
        if (m_nLinesPerStrip < 0)
            return SetError(STITCH_NO_MEMORY);
        // PlanLinesPerStrip gives 0 when it falls back on an eighth of a page that has fewer than
        // 8 lines.
        if (m_nLinesPerStrip == 0)
            return SetError(STITCH_INVALID_LINES_PER_STRIP);
        // 5-7. The page's information, the output and the readers.
        const size_t page = m_nRop == OPERATION_DOUBLE_UP ? 0 : 1;
        // With too few components for the chosen index, the output gets default information.
        const CqzImageExtraInfo extra =
            page < m_components.size() ? m_components[page]->GetExtraInfo() : CqzImageExtraInfo();
        const int32_t keepRop = m_nRop;
        if (const int error = Create(m_nLinesPerStrip, true, m_nMode, &extra, &m_abort)) {
            StopStrips();
            DeleteTempFile();
            return error;
        }
        int code = 0;
        for (auto& c : m_components) {
            // A failure here does not return at once: `strips` becomes 0 and control passes to the
            // common shutdown, which stops the writer and the readers already started.
            if (const int error = c->StartStrips(m_nLinesPerStrip, &m_abort)) {
                code = Fail(*c, error);
                break;
            }
        }
        // 8. The strips.
        int32_t done = 0;
        const int32_t strips = code ? 0 : StripCount(m_nLinesPerStrip);
        for (int32_t i = 0; i < strips; ++i) {
            if (MergeStrip(i) != 0) {
                code = STITCH_BAD_COMPONENT;
                break;
            }
            // The last strip may be short, so the count is held to the height: 250 lines in strips
            // of 100 report 40, 80 and 100 percent.
            done = std::min(done + m_nLinesPerStrip, m_nHeight);
            if (progress)
                progress(MulDiv(done, 100, m_nHeight), kProgressMerge, context);
            // A worker can raise the abort although this strip went through. The general text set
            // here is what the check after shutdown recognises and replaces by the component at
            // fault.
            if (m_abort.load()) {
                if (m_strError.empty())
                    SetError(STITCH_BAD_COMPONENT);
                code = STITCH_BAD_COMPONENT;
                break;
            }
        }
        // 9. Writer, then readers.
        if (code)
            m_abort = 1;
        const int32_t written = StopStrips();
        int32_t readError = 0;
        for (size_t i = 0; i < m_components.size(); ++i) {
            // Read before StopStrips, which destroys the reader together with its status.
            const int32_t status = m_components[i]->m_pReader ? m_components[i]->m_pReader->GetStatus() : 0;
            if (status && !readError)
                readError = static_cast<int32_t>(i + 1);
            m_components[i]->StopStrips();
        }
        if (code == STITCH_BAD_COMPONENT && readError && m_strError == StitchErrorText(STITCH_BAD_COMPONENT)) {
            SetError(STITCH_BAD_COMPONENT_BASE + std::min(readError, 20));
            m_strError += ": " + StitchErrorText(STITCH_BAD_READ);
        }
        // The writer's status counts only if nothing failed earlier; otherwise it would hide the
        // first cause.
        if (!code && written) {
            SetError(written);
            code = written;
        }
        m_nRop = keepRop;
        // A failed job leaves the output path as it was: a part of a page is no page.
        if (code) {
            DeleteTempFile();
            return code;
        }
        // 10. The output turned as a whole.
        if (m_nRotation) {
            // Acts on the output itself: it decodes the temporary file just written, turns it and
            // saves it back. The writer must have been stopped by now, or the file would be
            // incomplete.
            if (const int error = Prepare(0, progress, context)) {
                DeleteTempFile();
                return error;
            }
        }
        // 11. Into place.
        if (const int error = VerifyFileName(progress, context)) {
            DeleteTempFile();
            return error;
        }
        return 0;
    } catch (...) {
        DeleteTempFile();
        return SetError(QZERR_MERGE_EXCEPTION);
    }
}

}  // namespace vq::quiltmaker
