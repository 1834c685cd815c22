/*
 * Serves rows and pixels of one separation file out of a fixed set of band slots that a reader
 * thread fills. Open checks the file's format, Start sizes the slots and queues the first bands,
 * and after that a lookup of a pixel or row goes through PixelAddress to FetchBand, which queues a
 * missing band and waits for it. The reader thread takes queued slots in GetFreeBuffer, hands them
 * back in PutDataBuffer and signs off in DetachSource. Both sides share the slots, the queue, the
 * recency list and the failed set under the sink's lock, and signal changes through one condition
 * variable. Open must come before Start, and Start before a pixel can be read.
 */
#include "tintscope/layer_reader.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vq::tintscope {

namespace {

// Beyond this the cache is refused rather than committed: a file whose strips are the
// whole page must not take the machine's memory.
constexpr uint64_t kMaxCacheBytes = uint64_t{1} << 30;
constexpr int kDefaultWorkHeight = 600;

// Falls back to the default height when the process has no GUI application object, no primary
// screen or an empty work area, so the cache can also be sized without a display.
int WorkAreaHeight()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = QGuiApplication::primaryScreen())
            if (const int h = screen->availableGeometry().height(); h > 0)
                return h;
    return kDefaultWorkHeight;
}

// Whether the first n entries of a ColorValues table name channels 1..n once each.
bool IsPermutation(const int32_t values[4], int n)
{
    // Bit n of seen marks channel n as used. With {1, 2, 2} the mask is 0b110 after two entries
    // and the third finds bit 2 taken. The range test comes first, which also keeps the shift
    // within the word.
    unsigned seen = 0;
    for (int i = 0; i < n; ++i) {
        if (values[i] < 1 || values[i] > n || (seen & (1u << values[i])))
            return false;
        seen |= 1u << values[i];
    }
    return true;
}

// Reads as many entries of values as order lists, so a three-channel table ignores the fourth.
bool Matches(const int32_t values[4], std::initializer_list<int> order)
{
    int i = 0;
    for (int v : order)
        if (values[i++] != v)
            return false;
    return true;
}

}  // namespace

// Three-channel tables give codes 1 to 6 and four-channel ones 7 to 18: {3, 2, 1} is at index 4
// and gives 5, {4, 1, 2, 3} is at index 6 and gives 13. Only 12 of the 24 four-channel orders are
// listed, while PixelDepth accepts all of them, so a layer can be open with code 0. Type 6 gives 7
// whatever its table holds.
int ChannelOrder(int colorType, const int32_t v[4])
{
    switch (colorType) {
    case 3: {
        static constexpr int kOrders[6][3] = {{1, 2, 3}, {3, 1, 2}, {2, 3, 1}, {1, 3, 2}, {3, 2, 1}, {2, 1, 3}};
        for (int i = 0; i < 6; ++i)
            if (Matches(v, {kOrders[i][0], kOrders[i][1], kOrders[i][2]}))
                return i + 1;
        return 0;
    }
    case 4: {
        static constexpr int kOrders[12][4] = {{1, 2, 3, 4}, {1, 2, 4, 3}, {2, 1, 3, 4}, {2, 1, 4, 3},
                                               {3, 1, 2, 4}, {3, 1, 4, 2}, {4, 1, 2, 3}, {4, 1, 3, 2},
                                               {2, 3, 1, 4}, {2, 3, 4, 1}, {3, 2, 1, 4}, {3, 2, 4, 1}};
        for (int i = 0; i < 12; ++i)
            if (Matches(v, {kOrders[i][0], kOrders[i][1], kOrders[i][2], kOrders[i][3]}))
                return i + 7;
        return 0;
    }
    case 6:
        return 7;
    default:
        return 0;
    }
}

// Open refuses a file for which this gives 0. Types 1 and 2 are judged by their first entry alone.
// The channel table matters only where the bytes of a pixel are interleaved, so type 6, whose
// channels lie in separate planes, is accepted without looking at it.
int PixelDepth(int colorType, const int32_t b[4], const int32_t v[4])
{
    switch (colorType) {
    case 1:
    case 2:
        return b[0] == 1 || b[0] == 8 ? b[0] : 0;
    case 3:
        if (b[0] == -6)
            return 8;  // indexed: the table is the palette's, not the channels'
        return b[0] == 8 && b[1] == 8 && b[2] == 8 && IsPermutation(v, 3) ? 24 : 0;
    case 4:
        return b[0] == 8 && b[1] == 8 && b[2] == 8 && b[3] == 8 && IsPermutation(v, 4) ? 32 : 0;
    case 6:
        if (b[0] == 1 && b[1] == 1 && b[2] == 1 && b[3] == 1)
            return 4;
        return b[0] == 8 && b[1] == 8 && b[2] == 8 && b[3] == 8 ? 32 : 0;
    default:
        return 0;
    }
}

// Byte i goes to the position of the channel it holds. With the table {3, 2, 1}, bytes 10, 20, 30
// are shifted by 16, 8 and 0, so channel 1 (30) ends up lowest. A table that is not a permutation
// falls back to plain order, since an entry of 0 would give a negative shift.
uint32_t PackChannels24(const uint8_t* bytes, const int32_t v[4])
{
    static constexpr int32_t kPlain[4] = {1, 2, 3, 0};
    const int32_t* order = IsPermutation(v, 3) ? v : kPlain;
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i)
        value |= uint32_t{bytes[i]} << (8 * (order[i] - 1));
    return value;
}

// Channels run the other way round from the 24-bit form: channel 1 is shifted by 24 and channel 4
// by 0.
uint32_t PackChannels32(const uint8_t* bytes, const int32_t v[4])
{
    static constexpr int32_t kPlain[4] = {1, 2, 3, 4};
    const int32_t* order = IsPermutation(v, 4) ? v : kPlain;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t{bytes[i]} << (8 * (4 - order[i]));
    return value;
}

// A reader ends with a call of OnEndOfFile, which must still find this class.
CSeparationFile::~CSeparationFile()
{
    WaitForReaders();
}

void CSeparationFile::OnEndOfFile(unsigned) {}

CLayerReader::CLayerReader() = default;

CLayerReader::~CLayerReader()
{
    Close();
}

// Closes the previous file first, so a failed Open leaves no file open. The new file is held
// locally until its checks have passed and only then moved into file_, which the other methods
// test.
bool CLayerReader::Open(const std::string& path, int image)
{
    Close();
    auto file = std::make_unique<CSeparationFile>();
    if (!file->Create(path.c_str(), image))
        return false;
    const int colorType = file->GetColorType();
    const int depth = PixelDepth(colorType, file->GetColorBits(), file->GetColorValues());
    const int width = file->GetImageWidth();
    const int height = file->GetImageHeight();
    const int dataWidth = file->GetDataWidth();
    if (depth == 0 || width <= 0 || height <= 0 || dataWidth <= 0)
        return false;
    planes_ = colorType == 6 ? 4 : 1;
    // Bytes one plane's row must hold for the image width. A planar 1-bit image 1001 pixels wide
    // has depth 4 over 4 planes, one bit per pixel, so (1001 + 7) / 8 = 126 bytes.
    const uint64_t need = (uint64_t(width) * uint64_t(depth / planes_) + 7) / 8;
    // The data width counts bits and may include row padding, so rows are stepped by this length
    // and not by the one the image width needs.
    lineBytes_ = (static_cast<size_t>(dataWidth) + 7) / 8;
    if (lineBytes_ < need)
        return false;
    hasView_ = file->HasView() != 0;
    width_ = width;
    height_ = height;
    colorType_ = colorType;
    depth_ = depth;
    order_ = ChannelOrder(colorType, file->GetColorValues());
    jobName_ = std::string(file->GetJobName());
    path_ = path;
    file_ = std::move(file);
    ResetRow();
    enabled_ = true;
    return true;
}

// The flag is set under the lock and then signalled, because GetFreeBuffer waits without a time
// limit and would otherwise keep the reader thread asleep. The loop returns only when the sources
// are reported gone.
void CLayerReader::StopReader()
{
    {
        std::lock_guard lock(StateLock());
        stopping_ = true;
    }
    changed_.notify_all();
    while (!WaitForSources(1000)) {
    }
}

// The order matters: the row pointers into the band block are dropped first, then the reader is
// stopped and the page file destroyed, and only then is the buffer resized and the bookkeeping
// cleared. The memory budget is kept for the next file.
void CLayerReader::Close()
{
    ResetRow();
    enabled_ = false;
    StopReader();
    // The page file's destructor waits until its reader threads have left it.
    file_.reset();
    // The qualified call reaches the base class directly and bypasses the override, which would
    // also lay out slots and queue bands.
    CAPageImageSink::SetBufferParams(0, 0, 0);
    std::lock_guard lock(StateLock());
    slots_.clear();
    queue_.clear();
    recent_.clear();
    failed_.clear();
    // Cleared last among the reader's states so that the object can open and start another file.
    stopping_ = false;
    readerRunning_ = false;
    started_ = false;
    linesPerBand_ = 0;
    width_ = height_ = depth_ = colorType_ = order_ = 0;
    lineBytes_ = 0;
    planes_ = 1;
    hasView_ = false;
    path_.clear();
    jobName_.clear();
}

bool CLayerReader::Start(const WarningFn& warn)
{
    if (started_)
        return true;
    if (!file_)
        return false;
    // A missing or oversized band height makes the whole image one band, and the cache then has a
    // single slot.
    int lines = file_->GetLinesPerBand();
    if (lines <= 0 || lines > height_)
        lines = height_;
    const uint64_t bandBytes = uint64_t(planes_) * lineBytes_ * uint64_t(lines);
    if (bandBytes < 1)
        return false;
    // Rounds up so that a short last band counts: 1000 lines in bands of 300 make 4.
    const int bands = (height_ + lines - 1) / lines;
    uint64_t count = 1;
    if (lines != height_) {
        // A budget buys whole bands. Without one, a 1080-line work area and 256-line bands give 5
        // bands to cover it plus 1, since a view rarely starts on a band edge. The clamp keeps at
        // least one slot and never more than the image has bands, which also keeps the bands
        // queued at the start within the image.
        if (budget_ > 0)
            count = budget_ / bandBytes;
        else
            count = (uint64_t(WorkAreaHeight()) + lines - 1) / lines + 1;
        count = std::clamp<uint64_t>(count, 1, uint64_t(bands));
    }
    const auto refuse = [&] {
        if (warn) {
            char text[96];
            std::snprintf(text, sizeof text, "Memory allocation error: %llu bytes",
                          static_cast<unsigned long long>(bandBytes));
            warn(text, "Warning");
        }
        return false;
    };
    // The first test bounds the product too: both factors stay below 2^31, so the 64-bit
    // multiplication cannot wrap.
    if (bandBytes > uint64_t(INT32_MAX) || bandBytes * count > kMaxCacheBytes)
        return refuse();
    if (!SetBufferParams(static_cast<int>(count), static_cast<int>(bandBytes), lines))
        return refuse();
    // The flag goes up before the source starts, because the new thread may run to DetachSource at
    // once and its false must not be overwritten.
    StartImageSink(height_, 0);
    {
        std::lock_guard lock(StateLock());
        readerRunning_ = true;
    }
    started_ = true;
    // A source that does not start is not an error here: the bands stay queued, and the first
    // FetchBand that finds no reader running tries a restart.
    if (!file_->StartImageSource(this, 1)) {
        std::lock_guard lock(StateLock());
        readerRunning_ = false;
    }
    return true;
}

bool CLayerReader::SetEnabled(bool enabled)
{
    if (!file_ || enabled_ == enabled)
        return false;
    enabled_ = enabled;
    return true;
}

// Failures are not reported while the reader is being stopped, since a band in hand at that moment
// is marked failed without the file being at fault.
bool CLayerReader::Damaged() const
{
    std::lock_guard lock(StateLock());
    return !failed_.empty() && !stopping_;
}

int CLayerReader::CacheSlots() const
{
    std::lock_guard lock(StateLock());
    return static_cast<int>(slots_.size());
}

int CLayerReader::BandReads() const
{
    std::lock_guard lock(StateLock());
    return bandReads_;
}

// ---------------------------------------------------------------------------------
// The reader thread's side

void* CLayerReader::GetFreeBuffer(int* band, int* linesPerBand)
{
    std::unique_lock lock(StateLock());
    // Sleeps until a band is wanted or the layer closes; null is returned only in the second case.
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_)
        return nullptr;
    const int index = queue_.front();
    queue_.pop_front();
    Slot& slot = slots_[static_cast<size_t>(index)];
    // Marks the band as in hand, which is how DetachSource recognises one that was never
    // delivered. The slot is now in neither the queue nor the recency list, so it cannot be
    // recycled while it is written.
    slot.state = SlotState::Filling;
    if (band)
        *band = slot.band;
    if (linesPerBand)
        *linesPerBand = linesPerBand_;
    return BandBlock() + static_cast<size_t>(index) * GetBandSize();
}

void CLayerReader::PutDataBuffer(void* band, int lines)
{
    {
        std::lock_guard lock(StateLock());
        const auto* p = static_cast<const uint8_t*>(band);
        if (!BandBlock() || p < BandBlock() || GetBandSize() == 0)
            return;
        // The slot is found from the address alone: any pointer within a slot's stretch of the
        // block divides down to its index. A buffer whose slot is not being filled is ignored.
        const size_t index = static_cast<size_t>(p - BandBlock()) / GetBandSize();
        if (index >= slots_.size() || slots_[index].state != SlotState::Filling)
            return;
        // The delivered count may be below the nominal band height, and PixelAddress relies on it
        // for both the row limit and the plane stride.
        slots_[index].lines = lines;
        slots_[index].state = SlotState::Filled;
        recent_.push_back(static_cast<int>(index));
    }
    changed_.notify_all();
}

int CLayerReader::SetBufferParams(int count, int size, int linesPerBand)
{
    if (!CAPageImageSink::SetBufferParams(count, size, linesPerBand))
        return 0;
    std::lock_guard lock(StateLock());
    linesPerBand_ = linesPerBand;
    slots_.assign(static_cast<size_t>(count), Slot{});
    queue_.clear();
    recent_.clear();
    // Slot i starts out queued for band i, so the reader fetches the top of the image before
    // anyone asks.
    for (int i = 0; i < count; ++i) {
        slots_[static_cast<size_t>(i)] = Slot{i, 0, SlotState::Queued};
        queue_.push_back(i);
    }
    bandReads_ = count;
    return 1;
}

// Filled bands are not handed out through this call; readers of pixels go through FetchBand
// instead.
void* CLayerReader::GetDataBuffer(uint32_t* waitResult, int* lines, uint32_t)
{
    if (waitResult)
        *waitResult = 0;
    if (lines)
        *lines = -1;
    return nullptr;
}

void CLayerReader::PutFreeBuffer(void*) {}

void CLayerReader::EndOfData() {}

int CLayerReader::IsBigEndian()
{
    return 1;
}

int CLayerReader::IsRandomAccess()
{
    return 1;
}

void CLayerReader::DetachSource()
{
    {
        std::lock_guard lock(StateLock());
        readerRunning_ = false;
        // The band in hand when the reader left was not delivered. A reader that failed
        // before it took a band would fail the same way again: the bands it had yet to
        // read are given up, so no one waits for them.
        bool filling = false;
        for (Slot& slot : slots_)
            if (slot.state == SlotState::Filling) {
                failed_.insert(slot.band);
                slot = Slot{};
                filling = true;
            }
        // Queued bands are given up only if the reader failed with none in hand. If one was in
        // hand, that band alone is marked failed and the rest stay queued for a restarted reader.
        if (!filling && GetSourceError() != 0) {
            for (int index : queue_) {
                failed_.insert(slots_[static_cast<size_t>(index)].band);
                slots_[static_cast<size_t>(index)] = Slot{};
            }
            queue_.clear();
        }
    }
    changed_.notify_all();
    CAPageImageSink::DetachSource();
}

// ---------------------------------------------------------------------------------
// The control's side

bool CLayerReader::RestartReaderLocked(std::unique_lock<platform::CriticalSection>& lock)
{
    // Emptying the queue is what ends the retry: FetchBand restarts a reader only while something
    // is queued, and it finds the given-up bands in failed_.
    const auto giveUp = [this] {
        for (int index : queue_) {
            failed_.insert(slots_[static_cast<size_t>(index)].band);
            slots_[static_cast<size_t>(index)] = Slot{};
        }
        queue_.clear();
        return false;
    };
    if (stopping_ || !file_)
        return giveUp();
    // The reader that left may still be on its way out of the page file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (file_->IsLocked()) {
        if (stopping_ || std::chrono::steady_clock::now() > deadline)
            return giveUp();
        // The timed wait releases the lock while the old reader leaves, and stopping_ is tested
        // again after it.
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
    StartImageSink(height_, 0);  // forgets the previous reader's error
    readerRunning_ = true;
    if (!file_->StartImageSource(this, 1)) {
        readerRunning_ = false;
        return giveUp();
    }
    return true;
}

// Each pass starts from the top, since the lock may have been released and the slots changed. It
// ends with the band found, the band failed, or the cache stopped or emptied.
const uint8_t* CLayerReader::FetchBand(std::unique_lock<platform::CriticalSection>& lock, int band, int* lines)
{
    for (;;) {
        if (failed_.count(band) || slots_.empty())
            return nullptr;
        for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
            const Slot& slot = slots_[static_cast<size_t>(*it)];
            if (slot.band == band) {
                const int index = *it;
                // A reverse iterator's base is one element past it, so std::next(it).base() is the
                // forward iterator to the same entry. Moving the entry to the back makes it the
                // most recently used.
                recent_.erase(std::next(it).base());
                recent_.push_back(index);
                *lines = slot.lines;
                return BandBlock() + static_cast<size_t>(index) * GetBandSize();
            }
        }
        // A band already queued or being filled must not be given a second slot; this call just
        // waits for it.
        const bool pending = std::any_of(slots_.begin(), slots_.end(), [band](const Slot& s) {
            return s.band == band && (s.state == SlotState::Queued || s.state == SlotState::Filling);
        });
        if (!pending) {
            if (stopping_)
                return nullptr;
            // An empty slot is taken first, then the least recently used filled one. If every slot
            // is queued or filling there is no victim yet, and the wait below lasts until one
            // changes.
            int victim = -1;
            for (size_t i = 0; i < slots_.size() && victim < 0; ++i)
                if (slots_[i].state == SlotState::Empty)
                    victim = static_cast<int>(i);
            if (victim < 0 && !recent_.empty()) {
                victim = recent_.front();
                recent_.pop_front();
            }
            if (victim >= 0) {
                slots_[static_cast<size_t>(victim)] = Slot{band, 0, SlotState::Queued};
                // The wanted band goes ahead of those still queued, so the caller does not wait
                // for the bands read in advance.
                queue_.push_front(victim);
                ++bandReads_;
                changed_.notify_all();
            }
        }
        if (!readerRunning_ && !queue_.empty()) {
            RestartReaderLocked(lock);
            continue;
        }
        changed_.wait(lock);
    }
}

// The address points into a cache slot and outlives the lock, but a later fetch of another band
// may recycle that slot, so use it before asking for more. Row 700 with 256-line bands is row 188
// of band 2.
const uint8_t* CLayerReader::PixelAddress(int x, int y, int* bit, size_t* planeStride)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || !started_)
        return nullptr;
    std::unique_lock lock(StateLock());
    if (linesPerBand_ <= 0)
        return nullptr;
    const int band = y / linesPerBand_;
    const int row = y % linesPerBand_;
    int lines = 0;
    const uint8_t* p = FetchBand(lock, band, &lines);
    if (!p || row >= lines)
        return nullptr;
    // The planes of a band follow one another at the height delivered: a last band of 100 lines
    // with 126-byte rows has its planes 12600 bytes apart.
    if (planeStride)
        *planeStride = static_cast<size_t>(lines) * lineBytes_;
    p += static_cast<size_t>(row) * lineBytes_;
    switch (depth_) {
    case 1:
    case 4:
        // The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1.
        if (bit)
            *bit = 7 - x % 8;
        return p + x / 8;
    case 8:
        return p + x;
    case 24:
        return p + 3 * static_cast<size_t>(x);
    case 32:
        // Planar data has one byte per pixel in each plane, interleaved data four bytes together.
        return p + (planes_ == 4 ? static_cast<size_t>(x) : 4 * static_cast<size_t>(x));
    default:
        return nullptr;
    }
}

// A disabled layer reads as 0 and succeeds, so callers can tell it from a pixel that is absent.
bool CLayerReader::PixelValue(int x, int y, uint32_t& value)
{
    value = 0;
    if (!enabled_)
        return true;
    int bit = 7;
    size_t stride = 0;
    const uint8_t* p = PixelAddress(x, y, &bit, &stride);
    if (!p)
        return false;
    switch (depth_) {
    case 1:
        value = (*p >> bit) & 1;
        return true;
    case 4:
        for (int plane = 0; plane < 4; ++plane)
            value = (value << 1) | ((p[plane * stride] >> bit) & 1);
        return true;
    case 8:
        value = *p;
        return true;
    case 24:
        value = PackChannels24(p, ColorValues());
        return true;
    case 32:
        if (planes_ == 4) {
            for (int plane = 0; plane < 4; ++plane)
                value = (value << 8) | p[plane * stride];
        } else {
            value = PackChannels32(p, ColorValues());
        }
        return true;
    default:
        return false;
    }
}

void CLayerReader::SetRowRect(const RowRect& rect)
{
    rect_ = rect;
    row_ = rect.top;
    if (enabled_ && file_)
        FetchRow();
}

// Without a row at the cursor nothing moves and the result is true; false comes from the step that
// loses the row.
bool CLayerReader::NextRow()
{
    if (depth_ == 0 || !enabled_ || !file_ || !rowPlanes_[0])
        return true;
    ++row_;
    FetchRow();
    return rowPlanes_[0] != nullptr;
}

void CLayerReader::ResetRow()
{
    row_ = -1;
    rect_ = RowRect{};
    for (auto& p : rowPlanes_)
        p = nullptr;
    bit_ = 7;
}

void CLayerReader::FetchRow()
{
    int bit = 7;
    size_t stride = 0;
    const uint8_t* p = row_ >= 0 ? PixelAddress(rect_.left, row_, &bit, &stride) : nullptr;
    // Planes the format does not have stay null, as do all four when the row could not be fetched.
    for (int plane = 0; plane < 4; ++plane)
        rowPlanes_[plane] = p && plane < planes_ ? p + plane * stride : nullptr;
    bit_ = bit;
    if (!p)
        row_ = -1;
}

unsigned CLayerReader::NextPixel()
{
    if (!rowPlanes_[0] || planes_ != 4)
        return 0;
    unsigned value = 0;
    // The first plane ends up in the highest bit: ink in the first and last planes only gives
    // binary 1001, which is 9.
    for (int plane = 0; plane < 4; ++plane)
        value = (value << 1) | ((*rowPlanes_[plane] >> bit_) & 1);
    // The planes share one bit index, so after bit 0 all four pointers step to their next byte
    // together. There is no check against the row's end; the caller counts the pixels.
    if (--bit_ < 0) {
        bit_ = 7;
        for (int plane = 0; plane < 4; ++plane)
            ++rowPlanes_[plane];
    }
    return value;
}

std::string CLayerReader::ColorName() const
{
    if (!file_ || file_->GetColorName().empty())
        return "Unknown";
    return std::string(file_->GetColorName());
}

// With no file the table is all zeros rather than null, and the packing functions then use plain
// order.
const int32_t* CLayerReader::ColorValues() const
{
    static constexpr int32_t kNone[4] = {0, 0, 0, 0};
    return file_ ? file_->GetColorValues() : kNone;
}

// The range test keeps the index within a short, so the cast cannot change it.
bool CLayerReader::PaletteEntry(int n, harness::PaletteEntry& entry)
{
    return file_ && n >= 0 && n <= 0x7FFF && file_->GetPaletteEntry(static_cast<short>(n), entry);
}

double CLayerReader::XResolution() const
{
    return file_ ? double(file_->GetXResReal()) : 0.0;
}

double CLayerReader::YResolution() const
{
    return file_ ? double(file_->GetYResReal()) : 0.0;
}

}  // namespace vq::tintscope
