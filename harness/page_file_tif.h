// The TIFF page-file reader: strips decoded through libtiff into the sink's bands, the
// page image or a reduced view stored as a sub-image, and the descriptive tags of the
// page store mapped into the page record.
//
// Every reader thread decodes through a libtiff handle of its own over the page file's
// mapping, so several strips are decoded at once; the process-wide TIFF lock is held
// only while handles are opened, positioned and closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness/page_file.h"
#include "platform/sync.h"

typedef struct tiff TIFF;

namespace vq::harness {

// The lock around opening, positioning and closing libtiff handles in the harness.
platform::CriticalSection& TiffLock();

// The harness's access object around one libtiff handle.
class ITif2Header {
public:
    // Installs the harness's libtiff error and warning handlers, which discard libtiff's
    // messages.
    ITif2Header();
    ~ITif2Header();
    ITif2Header(const ITif2Header&) = delete;
    ITif2Header& operator=(const ITif2Header&) = delete;

    // Opens libtiff on a duplicate of `fd` (its own position, from the start of the
    // file); 1 when a handle results.
    int Open(int fd, const char* name, const char* mode);
    // A private handle over the same file, in memory at `data` (`size` bytes, the whole
    // file), on the directory at `directoryOffset`. libtiff takes the strips' raw bytes
    // straight from that memory.
    int OpenFrom(const ITif2Header& other, uint64_t directoryOffset, const uint8_t* data, uint64_t size);
    void Close();

    TIFF* Handle() const { return tif_; }
    const std::string& FileName() const { return name_; }
    // The system error of a failed Open (0 when libtiff refused the file).
    uint32_t OpenError() const { return openError_; }
    // The errors libtiff reported for this handle so far: a decoder reports a damaged
    // strip only this way and still returns the strip.
    unsigned ErrorCount() const { return errors_.load(); }
    void NoteError() { ++errors_; }

    struct Source;

private:
    TIFF* open_client(const char* mode, Source* source);

    TIFF* tif_ = nullptr;
    Source* source_ = nullptr;
    std::string name_;
    uint32_t openError_ = 0;
    std::atomic<unsigned> errors_{0};
};

class CAPageFileTif : public CAPageFile {
public:
    static constexpr size_t NAME_FIELD = 34;

    CAPageFileTif();
    ~CAPageFileTif() override;

    // The page image (view 0) or the first reduced view (view not 0). 0 with the reason
    // in GetLastError; tiled images, colour layouts the reader does not know, lines the
    // band line cannot hold and strips missing from the file are refused.
    int Create(const char* path, int view) override;
    int Create(const char* path) override;
    int SelectRootImage() override;
    int SelectNextImage() override;
    int SelectSubImage(int index) override;
    int HasView() override;
    int GetLinesPerBand() override;
    void SetImageNegate(int negate) override;
    int GetPaletteEntry(short index, PaletteEntry& entry) override;
    unsigned PSetNumber() override;
    const char* PSetName() override;
    const char* Destination() override;
    int IsLastPage() override;
    unsigned ReaderThread() override;

    // Fills the page record from the current directory; 0 for a Photometric it does not
    // map. The TIFF lock is held by the caller.
    int MapPageHeader();

    const char* DeviceName() const { return deviceName_; }
    const char* SetupName() const { return setupName_; }
    ITif2Header& Header() { return header_; }

private:
    enum class Target { Root, Next, Sub };
    int Select(Target target, int index);
    // Checks that the reader can deliver the current directory and notes its layout;
    // 0 with the last error set. The TIFF lock is held by the caller.
    int CheckLayout();
    void MapNames(const char* software);
    // Decodes `rows` rows from `row` of one plane into `out`, `stride` bytes apart.
    bool DecodeRows(const ITif2Header& header, int plane, uint32_t row, uint32_t rows, uint8_t* out, size_t stride);

    ITif2Header header_;
    char deviceName_[NAME_FIELD] = {};
    char setupName_[NAME_FIELD] = {};
    uint64_t rootOffset_ = 0;
    uint64_t directoryOffset_ = 0;

    // The layout of the selected image, noted for the reader threads.
    std::atomic<int> photometric_{0};  // the owner may change the negation while readers run
    int bitsPerSample_ = 1;
    int planes_ = 1;
    bool tiled_ = false;
    uint32_t imageLength_ = 0;
    uint32_t rowsPerStrip_ = 0;
    uint32_t stripsPerPlane_ = 0;
    size_t scanlineBytes_ = 0;
    bool ownG4_ = false;  // 1-bit G4 strips the library's own decoder reads
    int imageWidth_ = 0;
};

}  // namespace vq::harness
