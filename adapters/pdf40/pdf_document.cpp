/*
 * Opens a PDF through qpdf, from a file or from memory, and records page boxes, rotations, plate
 * colours, permissions and the cause of any damage while loading, so that later page queries need
 * no parsing. When qpdf cannot open the bytes, Load searches them for a catalog object, appends a
 * trailer naming it and tries once more. For the interpreter, WorkingCopy puts the document under
 * the data folder on first demand, and ReaderLink gives out further names for that copy. InfoText,
 * TakeDamage, WorkingCopy and ReaderLink work under lock_.
 */
#include "adapters/pdf40/pdf_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/paths.h"

namespace vq::pdf40 {

namespace fs = std::filesystem;

struct PdfDocument::Impl {
    // Members are destroyed in reverse order, so this has to stay declared before pdf, which reads
    // from these bytes without copying them.
    std::string repaired;  // the bytes qpdf reads when they had to be completed; outlives pdf
    QPDF pdf;
    std::string path;  // empty for a document in memory
};

namespace {

// The engine may read only its own folders: working copies live here, below the
// working directory.
constexpr const char* kWorkFolder = "rip/tmp";

// Shared by all documents of the process, hence atomic; together with the process id it keeps the
// file names of copies and links apart.
unsigned NextCopyNumber()
{
    static std::atomic<unsigned> counter{0};
    return counter.fetch_add(1);
}

// A rectangle may name any two opposite corners, so the sides are sorted: [612 792 0 0] gives left
// 0, right 612, bottom 0, top 792. Anything that is not a rectangle gives a default box.
PageBox ToBox(QPDFObjectHandle box)
{
    if (!box.isRectangle())
        return {};
    const auto r = box.getArrayAsRectangle();
    PageBox out;
    out.left = static_cast<float>(std::min(r.llx, r.urx));
    out.right = static_cast<float>(std::max(r.llx, r.urx));
    out.bottom = static_cast<float>(std::min(r.lly, r.ury));
    out.top = static_cast<float>(std::max(r.lly, r.ury));
    return out;
}

int32_t Rotation(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger())
        return 0;
    // The remainder keeps the sign of the value: -90 stays -90 and becomes 270 below, while 450
    // becomes 90.
    long long value = rotate.getIntValue() % 360;
    if (value < 0)
        value += 360;
    // Only quarter turns exist; anything else is read as none.
    return value % 90 == 0 ? static_cast<int32_t>(value) : 0;
}

// Missing boxes fall back in a chain, trim to crop and crop to media. Width and height are those
// of the crop box as the page is seen: 612 by 792 turned by 90 degrees is reported as 792 by 612.
PageAttributes Describe(QPDFPageObjectHelper& page)
{
    PageAttributes a;
    a.rotation = Rotation(page);
    a.media = ToBox(page.getMediaBox(false));
    QPDFObjectHandle crop = page.getAttribute("/CropBox", false);
    a.crop = crop.isRectangle() ? ToBox(crop) : a.media;
    QPDFObjectHandle trim = page.getObjectHandle().getKey("/TrimBox");
    a.bounding = trim.isRectangle() ? ToBox(trim) : a.crop;
    a.width = a.crop.Width();
    a.height = a.crop.Height();
    if (a.rotation == 90 || a.rotation == 270)
        std::swap(a.width, a.height);
    return a;
}

std::optional<std::string> TextOf(QPDFObjectHandle value)
{
    if (value.isString())
        return value.getStringValue();
    // qpdf returns a name with its slash, so "/Cyan" becomes "Cyan".
    if (value.isName())
        return value.getName().substr(1);
    return std::nullopt;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsDelimiter(char c)
{
    return IsSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

// "N G" when the "obj" at `at` ends an object header.
std::optional<std::string> HeaderBefore(std::string_view data, size_t at)
{
    // Reads backwards from "obj": for "12 0 obj" it passes the space, takes "0", passes the next
    // space, takes "12" and returns "12 0".
    size_t i = at;
    const auto space = [&] {
        const size_t end = i;
        while (i > 0 && IsSpace(data[i - 1]))
            --i;
        return i < end;
    };
    // A run longer than the limit leaves a digit in front of i, so the test that follows, for a
    // space or a delimiter, fails and the header is refused.
    const auto digits = [&](size_t most) {
        const size_t end = i;
        while (i > 0 && end - i < most && std::isdigit(static_cast<unsigned char>(data[i - 1])))
            --i;
        return std::string(data.substr(i, end - i));
    };
    if (!space())
        return std::nullopt;
    const std::string generation = digits(5);
    if (generation.empty() || !space())
        return std::nullopt;
    const std::string number = digits(10);
    if (number.empty() || (i > 0 && !IsDelimiter(data[i - 1])))
        return std::nullopt;
    return number + " " + generation;
}

bool NamesCatalog(std::string_view body)
{
    for (size_t t = body.find("/Type"); t != std::string_view::npos; t = body.find("/Type", t + 1)) {
        size_t k = t + 5;
        while (k < body.size() && IsSpace(body[k]))
            ++k;
        // Space between key and value is optional, and the character after the name is checked so
        // that a longer name such as "/Catalogs" does not match.
        if (body.substr(k, 8) == "/Catalog" && (k + 8 == body.size() || IsDelimiter(body[k + 8])))
            return true;
    }
    return false;
}

// The last catalog dictionary among the objects ("N G"), found by their headers as a reader
// rebuilding the cross-reference table finds them; empty when there is none.
std::string FindCatalog(std::string_view data)
{
    // A catalog is a small dictionary; a longer body is not searched further.
    constexpr size_t kBodyWindow = 64 * 1024;
    std::string found;
    size_t pos = 0;
    while ((pos = data.find("obj", pos)) != std::string_view::npos) {
        const size_t after = pos + 3;
        // A longer word that merely starts with "obj" is not a header. The "obj" inside "endobj"
        // gets past this test but fails in HeaderBefore, having no space in front.
        if (after < data.size() && !IsDelimiter(data[after])) {
            pos = after;
            continue;
        }
        const std::optional<std::string> header = HeaderBefore(data, pos);
        pos = after;
        if (!header)
            continue;
        std::string_view body = data.substr(after, kBodyWindow);
        // npos is the largest size_t, so the minimum is whichever word comes first, and npos only
        // when the window holds neither; the whole window is then searched.
        const size_t end = std::min(body.find("endobj"), body.find("stream"));
        body = body.substr(0, end);
        // Overwritten by each later match, because updates to a PDF are appended and the newest
        // catalog therefore stands last.
        if (NamesCatalog(body))
            found = *header;
        // Continues behind the body just examined; without an end in the window the search goes on
        // right after the header, so no later object is skipped.
        if (end != std::string_view::npos)
            pos = after + end;
    }
    return found;
}

// The cause among qpdf's warnings of the open: the first beyond its general notes.
std::string Cause(QPDF& pdf)
{
    std::string cause;
    for (const QPDFExc& w : pdf.getWarnings()) {
        const std::string detail = w.getMessageDetail();
        if (detail.empty())
            continue;
        // The rfind from position 0 tests for a prefix. The first general note is kept as a
        // fallback and returned only when no warning is more specific; without warnings the cause
        // is empty.
        if (detail != "file is damaged" && detail.rfind("Attempting to reconstruct", 0) != 0)
            return detail;
        if (cause.empty())
            cause = detail;
    }
    return cause;
}

}  // namespace

std::string NarrowMarkedText(std::string text)
{
    if (text.size() < 2 || text.size() % 2 != 0)
        return text;
    const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
    size_t pick;
    if (b0 == 0xFE && b1 == 0xFF)
        pick = 1;  // big-endian: the low byte comes second
    else if (b0 == 0xFF && b1 == 0xFE)
        pick = 0;
    else
        return text;
    // Keeps the low byte of each 16-bit unit after the mark, which turns characters up to U+00FF
    // into single bytes: FE FF 00 41 00 42 becomes "AB". A mark alone gives an empty text.
    std::string narrow;
    for (size_t i = 2; i + 1 < text.size(); i += 2)
        narrow.push_back(text[i + pick]);
    return narrow;
}

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfDocument::~PdfDocument()
{
    // Only the document's own copy is removed. Names from ReaderLink are separate directory
    // entries and stay usable after the document is closed.
    if (!workingCopy_.empty())
        unlink(WorkingCopyFile().c_str());
}

std::unique_ptr<PdfDocument> PdfDocument::Open(const std::string& path, const char* password, int* result)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    return Load(std::move(impl), password, result, nullptr, 0);
}

// The caller's buffer must outlive the document, since qpdf reads objects from it on demand. The
// path stays empty, which is how WorkingCopy knows that there is no file to link.
std::unique_ptr<PdfDocument> PdfDocument::OpenMemory(const char* data, size_t size, const char* password,
                                                     int* result)
{
    return Load(std::make_unique<Impl>(), password, result, data, size);
}

// Repaired bytes take precedence over data, and data over the file. Success leaves kOpenFailed in
// *result; Load sets kOpened only once the pages are read too, so a failure in between is still
// reported as one.
bool PdfDocument::Process(Impl& impl, const char* password, const char* data, size_t size, int* result)
{
    *result = kOpenFailed;
    // Keeps the warnings off the error output; they are still collected for Cause.
    impl.pdf.setSuppressWarnings(true);
    try {
        if (!impl.repaired.empty())
            impl.pdf.processMemoryFile(impl.path.empty() ? "memory" : impl.path.c_str(), impl.repaired.data(),
                                       impl.repaired.size(), password);
        else if (data)
            impl.pdf.processMemoryFile("memory", data, size, password);
        else
            impl.pdf.processFile(impl.path.c_str(), password);
        return true;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            *result = kPasswordFailed;
    } catch (const std::exception&) {
    }
    return false;
}

std::unique_ptr<PdfDocument> PdfDocument::Load(std::unique_ptr<Impl> impl, const char* password, int* result,
                                               const char* data, size_t size)
{
    std::string repair;
    if (!Process(*impl, password, data, size, result)) {
        // A wrong password is final: a new trailer would not help, and the caller has to see this
        // result.
        if (*result == kPasswordFailed)
            return nullptr;
        // qpdf rebuilds a lost cross-reference table only from a trailer that is still there;
        // a file cut before it keeps its objects, and its catalog stands in for the trailer.
        auto retry = std::make_unique<Impl>();
        retry->path = impl->path;
        if (data) {
            retry->repaired.assign(data, size);
        } else {
            std::ifstream in(impl->path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (!in)
                return nullptr;
            retry->repaired = bytes.str();
        }
        const std::string catalog = FindCatalog(retry->repaired);
        if (catalog.empty())
            return nullptr;
        // A catalog found as "1 0" gives "/Root 1 0 R", the one entry qpdf needs to reach the
        // pages.
        retry->repaired += "\ntrailer\n<< /Root " + catalog + " R >>\n";
        // No data is passed because the repaired bytes are used first.
        if (!Process(*retry, password, nullptr, 0, result))
            return nullptr;
        impl = std::move(retry);
        repair = "no cross-reference table or trailer";
    }
    // Moving the unique_ptr below does not move the Impl itself, so this reference stays good
    // while doc lives.
    QPDF& pdf = impl->pdf;
    std::unique_ptr<PdfDocument> doc(new PdfDocument(std::move(impl)));
    try {
        int r = 0, p = 0;
        if (pdf.isEncrypted(r, p))
            doc->permissions_ = p;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            // Both lists grow together, so one page index serves both.
            doc->pages_.push_back(Describe(page));
            doc->plates_.push_back(TextOf(page.getObjectHandle().getKey("/PlateColor")));
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    // Asked for after the page walk, so warnings raised while reading the pages count as well.
    doc->damage_ = repair.empty() ? Cause(pdf) : repair;
    *result = kOpened;
    return doc;
}

std::optional<PageAttributes> PdfDocument::Attributes(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= PageCount())
        return std::nullopt;
    return pages_[pageIndex];
}

// The two maxima are independent: pages of 612 by 792 and 792 by 612 give 792 by 792, which is the
// size of neither.
void PdfDocument::MaxPageSize(float* width, float* height) const
{
    float w = 0, h = 0;
    for (const PageAttributes& a : pages_) {
        w = std::max(w, a.width);
        h = std::max(h, a.height);
    }
    *width = w;
    *height = h;
}

std::optional<std::string> PdfDocument::PlateColor(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= PageCount())
        return std::nullopt;
    return plates_[pageIndex];
}

std::optional<std::string> PdfDocument::InfoText(const std::string& key) const
{
    // qpdf loads objects when they are first asked for, so even this lookup changes the shared
    // QPDF and needs the lock.
    std::lock_guard guard(lock_);
    try {
        QPDFObjectHandle info = impl_->pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary())
            return std::nullopt;
        // The key comes without its slash: "Title" looks up "/Title".
        QPDFObjectHandle value = info.getKey("/" + key);
        if (!value.isString())
            return std::nullopt;
        return NarrowMarkedText(value.getStringValue());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Gives the damage text to the first caller only; later calls get an empty string, as does the
// first when nothing was damaged.
std::string PdfDocument::TakeDamage()
{
    std::lock_guard guard(lock_);
    if (damageTold_)
        return {};
    damageTold_ = true;
    return damage_;
}

std::string PdfDocument::FileName() const
{
    return impl_->path.empty() ? "memory" : impl_->path;
}

// Empty until WorkingCopy has succeeded. It takes no lock itself, because ReaderLink calls it with
// lock_ held.
std::string PdfDocument::WorkingCopyFile() const
{
    return workingCopy_.empty() ? std::string() : (fs::path(workingFolder_) / workingCopy_).string();
}

std::string PdfDocument::ReaderLink()
{
    // Called before the lock below is taken, since WorkingCopy takes the same one.
    if (WorkingCopy().empty())
        return {};
    std::lock_guard guard(lock_);
    const std::string relative = std::string(kWorkFolder) + "/pdf40-" + std::to_string(getpid()) + "-" +
                                 std::to_string(NextCopyNumber()) + ".pdf";
    const std::string name = (fs::path(workingFolder_) / relative).string();
    // A leftover file of that name, from an earlier process with the same id, would make the link
    // fail.
    unlink(name.c_str());
    // A hard link costs no data; where the file system refuses one, a full copy takes its place.
    // Each call returns a new name, relative to the data folder.
    if (link(WorkingCopyFile().c_str(), name.c_str()) != 0) {
        std::error_code ec;
        fs::copy_file(WorkingCopyFile(), name, ec);
        if (ec) {
            unlink(name.c_str());
            return {};
        }
    }
    return relative;
}

// Made once and then returned from workingCopy_; a document in memory has none and gets an empty
// string.
std::string PdfDocument::WorkingCopy()
{
    std::lock_guard guard(lock_);
    if (!workingCopy_.empty() || impl_->path.empty())
        return workingCopy_;
    std::error_code ec;
    // The interpreter runs in the data folder, not in ours.
    const fs::path folder = fs::absolute(vq::platform::data_root(), ec);
    // An error here is not examined, as creating the file below would then fail too.
    fs::create_directories(folder / kWorkFolder, ec);
    const std::string relative = std::string(kWorkFolder) + "/pdf40-" + std::to_string(getpid()) + "-" +
                                 std::to_string(NextCopyNumber()) + ".pdf";
    const std::string name = (folder / relative).string();
    unlink(name.c_str());
    try {
        if (impl_->pdf.isEncrypted()) {
            // The engine has no password: it gets a decrypted copy only its owner can read.
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return {};
            // The empty file is there only to fix the mode: QPDFWriter opens it again by name,
            // which truncates it but leaves the permissions as they are.
            close(fd);
            QPDFWriter writer(impl_->pdf, name.c_str());
            writer.setPreserveEncryption(false);
            writer.write();
        } else if (linkat(AT_FDCWD, impl_->path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // Reached when the hard link fails, for instance because the document lies on another
            // file system.
            fs::copy_file(impl_->path, name, ec);
            if (ec) {
                unlink(name.c_str());
                return {};
            }
        }
    } catch (const std::exception&) {
        unlink(name.c_str());
        return {};
    }
    // Set only after the file is complete, so a failed attempt leaves workingCopy_ empty and the
    // next call tries again under a new number.
    workingFolder_ = folder.string();
    workingCopy_ = relative;
    return workingCopy_;
}

}  // namespace vq::pdf40
