#include "adapters/pdf40/pdf_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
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
    QPDF pdf;
    std::string path;  // empty for a document in memory
};

namespace {

// The engine may read only its own folders: working copies live here, below the
// working directory.
constexpr const char* kWorkFolder = "rip/tmp";

unsigned NextCopyNumber()
{
    static std::atomic<unsigned> counter{0};
    return counter.fetch_add(1);
}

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
    long long value = rotate.getIntValue() % 360;
    if (value < 0)
        value += 360;
    // Only quarter turns exist; anything else is read as none.
    return value % 90 == 0 ? static_cast<int32_t>(value) : 0;
}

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
    if (value.isName())
        return value.getName().substr(1);
    return std::nullopt;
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
    std::string narrow;
    for (size_t i = 2; i + 1 < text.size(); i += 2)
        narrow.push_back(text[i + pick]);
    return narrow;
}

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PdfDocument::~PdfDocument()
{
    if (!workingCopy_.empty())
        unlink(WorkingCopyFile().c_str());
}

std::unique_ptr<PdfDocument> PdfDocument::Open(const std::string& path, const char* password, int* result)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    return Load(std::move(impl), password, result, nullptr, 0);
}

std::unique_ptr<PdfDocument> PdfDocument::OpenMemory(const char* data, size_t size, const char* password,
                                                     int* result)
{
    return Load(std::make_unique<Impl>(), password, result, data, size);
}

std::unique_ptr<PdfDocument> PdfDocument::Load(std::unique_ptr<Impl> impl, const char* password, int* result,
                                               const char* data, size_t size)
{
    *result = kOpenFailed;
    QPDF& pdf = impl->pdf;
    pdf.setSuppressWarnings(true);
    try {
        if (data)
            pdf.processMemoryFile("memory", data, size, password);
        else
            pdf.processFile(impl->path.c_str(), password);
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            *result = kPasswordFailed;
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    std::unique_ptr<PdfDocument> doc(new PdfDocument(std::move(impl)));
    try {
        int r = 0, p = 0;
        if (pdf.isEncrypted(r, p))
            doc->permissions_ = p;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            doc->pages_.push_back(Describe(page));
            doc->plates_.push_back(TextOf(page.getObjectHandle().getKey("/PlateColor")));
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    *result = kOpened;
    return doc;
}

std::optional<PageAttributes> PdfDocument::Attributes(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= PageCount())
        return std::nullopt;
    return pages_[pageIndex];
}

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
    std::lock_guard guard(lock_);
    try {
        QPDFObjectHandle info = impl_->pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary())
            return std::nullopt;
        QPDFObjectHandle value = info.getKey("/" + key);
        if (!value.isString())
            return std::nullopt;
        return NarrowMarkedText(value.getStringValue());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string PdfDocument::WorkingCopyFile() const
{
    return workingCopy_.empty() ? std::string() : (fs::path(workingFolder_) / workingCopy_).string();
}

std::string PdfDocument::ReaderLink()
{
    if (WorkingCopy().empty())
        return {};
    std::lock_guard guard(lock_);
    const std::string relative = std::string(kWorkFolder) + "/pdf40-" + std::to_string(getpid()) + "-" +
                                 std::to_string(NextCopyNumber()) + ".pdf";
    const std::string name = (fs::path(workingFolder_) / relative).string();
    unlink(name.c_str());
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

std::string PdfDocument::WorkingCopy()
{
    std::lock_guard guard(lock_);
    if (!workingCopy_.empty() || impl_->path.empty())
        return workingCopy_;
    std::error_code ec;
    // The interpreter runs in the data folder, not in ours.
    const fs::path folder = fs::absolute(vq::platform::data_root(), ec);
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
            close(fd);
            QPDFWriter writer(impl_->pdf, name.c_str());
            writer.setPreserveEncryption(false);
            writer.write();
        } else if (linkat(AT_FDCWD, impl_->path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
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
    workingFolder_ = folder.string();
    workingCopy_ = relative;
    return workingCopy_;
}

}  // namespace vq::pdf40
