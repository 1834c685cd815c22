// One open PDF document of the PDF library: what the input filter asks of it (pages, boxes,
// rotation, permissions, plate colours, document texts) read through qpdf, and the working
// copy below "rip/tmp/" that the interpreter and the converter read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vq::pdf40 {

// A box as the filter stores it: left, top, right, bottom.
struct PageBox {
    float left = 0, top = 0, right = 0, bottom = 0;
    float Width() const { return right - left; }
    float Height() const { return top - bottom; }
};

struct PageAttributes {
    int32_t rotation = 0;  // 0, 90, 180 or 270
    float width = 0, height = 0;
    PageBox media, crop, bounding;
};

enum OpenResult : int { kOpened = 0, kOpenFailed = 1, kPasswordFailed = 101 };

// Results of the text reads, as the filter reads them.
enum TextResult : int { kTextOk = 0, kTextEmpty = 1, kTextTooLong = 11, kTextNoDocument = 14 };

class PdfDocument {
public:
    ~PdfDocument();

    // Opens the file; `password` may be null. *result: kOpened, kPasswordFailed or kOpenFailed.
    static std::unique_ptr<PdfDocument> Open(const std::string& path, const char* password, int* result);
    // The same over bytes in memory (no working copy can be made of it).
    static std::unique_ptr<PdfDocument> OpenMemory(const char* data, size_t size, const char* password,
                                                   int* result);

    int PageCount() const { return static_cast<int>(pages_.size()); }
    // Permission bits of the encryption (4 = printing); all bits when not encrypted.
    int32_t Permissions() const { return permissions_; }
    std::optional<PageAttributes> Attributes(int pageIndex) const;
    // Largest width and height over all pages.
    void MaxPageSize(float* width, float* height) const;
    // The page's "PlateColor" (a string or a name), when it has one.
    std::optional<std::string> PlateColor(int pageIndex) const;
    // The document information text of `key`; UTF-16 with a byte-order mark narrowed.
    std::optional<std::string> InfoText(const std::string& key) const;

    // What qpdf had to repair to open the file, named for the log; empty for a sound file.
    const std::string& Damage() const { return damage_; }
    // Damage() for the first caller only, so a document's damage is told once.
    std::string TakeDamage();
    // The file as opened ("memory" for bytes in memory).
    std::string FileName() const;

    // The copy below "rip/tmp/" of the data folder (the interpreter's working folder) the
    // interpreter and the converter read, made on the first call (decrypted when the document
    // is encrypted); removed with the document. Its name relative to that folder, as the
    // interpreter reads it; empty when it cannot be made.
    std::string WorkingCopy();
    // The copy's full path, for readers in other folders.
    std::string WorkingCopyFile() const;
    // A further name of the working copy for one reader that runs after the document may be
    // closed (the interpreter reads its pages later, from its queue) and removes the name once
    // it has the file open; relative to the data folder as WorkingCopy(). Empty on failure.
    std::string ReaderLink();

private:
    struct Impl;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    // Opens the file, the bytes or the repaired bytes into `impl`; false with *result
    // kPasswordFailed or kOpenFailed.
    static bool Process(Impl& impl, const char* password, const char* data, size_t size, int* result);
    static std::unique_ptr<PdfDocument> Load(std::unique_ptr<Impl> impl, const char* password, int* result,
                                             const char* data, size_t size);

    std::unique_ptr<Impl> impl_;
    std::vector<PageAttributes> pages_;
    std::vector<std::optional<std::string>> plates_;
    int32_t permissions_ = -1;
    std::string damage_;
    bool damageTold_ = false;
    std::string workingCopy_;
    std::string workingFolder_;
    mutable std::mutex lock_;
};

// Narrows a text that starts with a UTF-16 byte-order mark to one byte a unit.
std::string NarrowMarkedText(std::string text);

}  // namespace vq::pdf40
