// CLayerReader: one separation file, read on demand through a small band cache. The
// harness's TIFF page-file reader thread fills the bands this sink asks for (random
// access); the composers and the information bar read rows and pixels out of them. Only
// as many bands as cover the screen (plus one) stay in memory, recycled least recently
// used first.
//
// A band the reader cannot deliver (a damaged strip, a reader that stopped) is marked
// failed: its pixels read as absent and the caller never waits for it again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness/page_file_tif.h"
#include "harness/page_image_sink.h"

namespace vq::tintscope {

// A message box's text and title, shown by the control's owner.
using WarningFn = std::function<void(const std::string& text, const std::string& title)>;

// The channel-order code of a colour type and its ColorValues table (channel number, 1 to
// 4, at each byte position); 0 when the table names no known order.
int ChannelOrder(int colorType, const int32_t colorValues[4]);
// The pixel depth of a colour type and its ColorBits table; 0 for anything the preview
// cannot show, a colour table (ColorValues) that does not name each channel once among it.
int PixelDepth(int colorType, const int32_t colorBits[4], const int32_t colorValues[4]);
// A pixel's value from its bytes: 24 bits with channel 1 in bits 0..7 up to channel 3 in
// bits 16..23; 32 bits with channel 1 in bits 24..31 down to channel 4 in bits 0..7.
uint32_t PackChannels24(const uint8_t* bytes, const int32_t colorValues[4]);
uint32_t PackChannels32(const uint8_t* bytes, const int32_t colorValues[4]);

// The page file of a layer: it stays open when its reader thread ends, since the preview
// asks for bands again in any order.
class CSeparationFile : public harness::CAPageFileTif {
public:
    ~CSeparationFile() override;
    void OnEndOfFile(unsigned result) override;
};

struct RowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class CLayerReader : public harness::CAPageImageSink {
public:
    CLayerReader();
    ~CLayerReader() override;

    // Image 0 is the main image, 1 the reduced view.
    bool Open(const std::string& path, int image = 0);
    void Close();
    // Sizes the band cache and starts the reader thread; false (after the warning for a
    // failed allocation) when no band can be held. Once started, later calls do nothing.
    bool Start(const WarningFn& warn);
    bool SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }
    // Cache size in bytes; 0 sizes it from the screen's work area.
    void SetMemoryBudget(size_t bytes) { budget_ = bytes; }

    // Row cursor.
    void SetRowRect(const RowRect& rect);
    bool NextRow();
    void ResetRow();
    // The cursor's byte in plane n (null when the row could not be fetched).
    const uint8_t* RowPlane(int plane) const { return rowPlanes_[plane]; }
    // Planar 1-bit CMYK: the pixel at the cursor as c*8 + m*4 + y*2 + k, then the next.
    unsigned NextPixel();

    // The value of one pixel; false when it is outside the image or its band is absent.
    bool PixelValue(int x, int y, uint32_t& value);
    // The address of (x, y) in plane 0 with the bit index for 1-bit formats, and the
    // stride between planes; null when absent.
    const uint8_t* PixelAddress(int x, int y, int* bit = nullptr, size_t* planeStride = nullptr);

    int ColorType() const { return colorType_; }
    std::string ColorName() const;
    const int32_t* ColorValues() const;
    bool PaletteEntry(int n, harness::PaletteEntry& entry);
    double XResolution() const;
    double YResolution() const;
    const std::string& FilePath() const { return path_; }
    const std::string& JobName() const { return jobName_; }
    bool HasPageFile() const { return file_ != nullptr; }
    bool HasViewImage() const { return hasView_; }
    int Depth() const { return depth_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    size_t LineBytes() const { return lineBytes_; }
    int OrderCode() const { return order_; }
    int Planes() const { return planes_; }
    // Whether a band of the file could not be read (its lines show no ink).
    bool Damaged() const;
    // The slots of the band cache, and how many times bands were requested from the file.
    int CacheSlots() const;
    int BandReads() const;

    // Sink operations.
    void* GetFreeBuffer(int* band, int* linesPerBand) override;
    void PutDataBuffer(void* band, int lines) override;
    int SetBufferParams(int count, int size, int linesPerBand) override;
    void* GetDataBuffer(uint32_t* waitResult, int* lines, uint32_t timeoutMs) override;
    void PutFreeBuffer(void* band) override;
    void EndOfData() override;
    int IsBigEndian() override;
    int IsRandomAccess() override;
    void DetachSource() override;

private:
    enum class SlotState { Empty, Queued, Filling, Filled };
    struct Slot {
        int band = -1;
        int lines = 0;
        SlotState state = SlotState::Empty;
    };

    // The band's address with the lines delivered, or null once the band failed. Under
    // the lock, which it may release while it waits.
    const uint8_t* FetchBand(std::unique_lock<platform::CriticalSection>& lock, int band, int* lines);
    bool RestartReaderLocked(std::unique_lock<platform::CriticalSection>& lock);
    void FetchRow();
    void StopReader();

    std::unique_ptr<CSeparationFile> file_;
    std::string path_;
    std::string jobName_;
    int width_ = 0;
    int height_ = 0;
    size_t lineBytes_ = 0;
    int depth_ = 0;
    int colorType_ = 0;
    int order_ = 0;
    int planes_ = 1;
    bool hasView_ = false;
    bool enabled_ = false;
    size_t budget_ = 0;
    bool started_ = false;

    // Under the sink's lock.
    int linesPerBand_ = 0;
    std::vector<Slot> slots_;
    std::deque<int> queue_;
    std::deque<int> recent_;  // filled slots, least recently used first
    std::set<int> failed_;     // bands the file could not deliver
    bool stopping_ = false;
    bool readerRunning_ = false;
    int bandReads_ = 0;
    std::condition_variable_any changed_;

    RowRect rect_;
    int row_ = -1;
    const uint8_t* rowPlanes_[4] = {nullptr, nullptr, nullptr, nullptr};
    int bit_ = 7;
};

}  // namespace vq::tintscope
