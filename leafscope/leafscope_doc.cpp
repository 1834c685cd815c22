/*
 * Keeps one open page and serves drawing, printing and stepwise reduction from a sliding window of
 * its decoded lines. OnOpenDocument takes the image and allocates the window; LoadLines then moves
 * and fills it, and Row addresses a line inside it. The window state is windowStart_ and
 * lastLineRead_: lines from the first to the second are valid in the buffer, so LoadLines must
 * succeed before Row is used. Drawing and scaling both go through this one window. Messages raised
 * meanwhile are held and sent later from the event loop.
 */
#include "leafscope/leafscope_doc.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "leafscope/page_images.h"
#include "leafscope/viewer_profile.h"

namespace vq::leafscope {

// Works on 64-bit magnitudes so the product cannot overflow, then puts the sign back. MulDiv(7, 1,
// 2) is (7 + 1) / 2 = 4, and -7 gives -4. A result of -1 can also be a regular value.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const int64_t product = int64_t{a} * b;
    const int64_t half = (c < 0 ? -int64_t{c} : int64_t{c}) / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -int64_t{c} : int64_t{c});
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// The whole quotient picks the step: below 3 gives 2, 3 and 4 give 4, and larger ones round up to
// a multiple of 8, so 5 gives 8 and 9 gives 16. No available space gives the largest factor.
int ChooseFactor(int size, int available)
{
    const int q = available > 0 ? size / available : kLargestFactor;
    if (q < 3)
        return 2;
    if (q < 5)
        return 4;
    return std::min((q + 7) / 8 * 8, kLargestFactor);
}

namespace {

// Entry i of a grey page's palette: the grey of sample value i.
QList<QRgb> grey_table(bool minIsBlack)
{
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
        const int grey = minIsBlack ? i : 255 - i;
        table[i] = qRgb(grey, grey, grey);
    }
    return table;
}

// A set bit is inked on a min-is-white page, white on a min-is-black one.
QList<QRgb> mono_table(bool minIsBlack)
{
    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    // Entry 0 colours the clear bits and entry 1 the set bits.
    return minIsBlack ? QList<QRgb>{black, white} : QList<QRgb>{white, black};
}

}  // namespace

// Marks the document as drawing or scaling while it lives; the messages held meanwhile are
// shown once the outermost such call is over.
class CLeafscopeDoc::Busy {
public:
    // A count, not a flag, because calls nest: MakeScaled holds one Busy while ScaleMore holds
    // another.
    explicit Busy(CLeafscopeDoc& doc) : doc_(doc) { ++doc_.busy_; }
    ~Busy()
    {
        // The queued call runs from the event loop, after the current paint has returned.
        // showPosted_ keeps a second call from being queued before the first has run.
        if (--doc_.busy_ == 0 && !doc_.held_.empty() && !doc_.showPosted_) {
            doc_.showPosted_ = true;
            QMetaObject::invokeMethod(&doc_, &CLeafscopeDoc::ShowHeldMessages, Qt::QueuedConnection);
        }
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    CLeafscopeDoc& doc_;
};

void CLeafscopeDoc::Report(const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    if (busy_ == 0) {
        Q_EMIT message(shown);
        return;
    }
    // Once a page: every paint would otherwise raise the same message again.
    if (std::find(reportedWhileBusy_.begin(), reportedWhileBusy_.end(), shown) != reportedWhileBusy_.end())
        return;
    reportedWhileBusy_.push_back(shown);
    held_.push_back(shown);
}

void CLeafscopeDoc::ShowHeldMessages()
{
    showPosted_ = false;
    // The list is taken out before anything is shown: a slot that opens a modal box can let paints
    // run that add to held_ meanwhile.
    const std::vector<QString> texts = std::move(held_);
    held_.clear();
    for (const QString& text : texts)
        Q_EMIT message(text);
}

CLeafscopeDoc::CLeafscopeDoc(QObject* parent) : QObject(parent)
{
    linesPerUpdate_ = GetProfileInt("App", "Lines Per Update", 0);
    if (linesPerUpdate_ < 1) {
        linesPerUpdate_ = 1;
        WriteProfileInt("App", "Lines Per Update", linesPerUpdate_);
    }
}

CLeafscopeDoc::~CLeafscopeDoc() = default;

void CLeafscopeDoc::SetLinesPerUpdate(int lines)
{
    linesPerUpdate_ = std::max(lines, 1);
    WriteProfileInt("App", "Lines Per Update", linesPerUpdate_);
}

void CLeafscopeDoc::SetTitle(const QString& title)
{
    title_ = title;
    Q_EMIT titleChanged(title_);
}

// Width and height are zero before the first signal goes out, so a slot that asks for the size at
// once sees an empty page. Clearing reportedWhileBusy_ lets the next page raise the same texts
// again.
void CLeafscopeDoc::DeleteContents()
{
    scaled_.reset();
    width_ = 0;
    height_ = 0;
    Q_EMIT sizeChanged(0, 0);
    Q_EMIT resolutionChanged(0, 0);
    buffer_.Release();
    image_.reset();
    title_.clear();
    reportedWhileBusy_.clear();
    Q_EMIT closingScaledViews();
}

bool CLeafscopeDoc::OnOpenDocument(const QString& path)
{
    DeleteContents();
    const std::string whole = path.toStdString();
    const std::string name = whole.substr(0, whole.find_first_of("\t;"));
    bool opened = false;
    std::string error;
    if (auto image = open_page_image(name.c_str(), &error); !image) {
        Report(name + ": " + error);
    } else {
        image_ = std::move(image);
        width_ = image_->Width();
        height_ = image_->Height();
        bytesPerLine_ = image_->BytesPerLine();
        windowStart_ = 0;
        lastLineRead_ = -1;
        readErrorReported_ = false;
        if (!buffer_.Allocate(bytesPerLine_, height_, policy_)) {
            Report("Unable to allocate bitmap");
            DeleteContents();
            // DeleteContents clears the title without a signal; this call tells the listeners.
            SetTitle(QString());
        } else {
            pathName_ = QString::fromStdString(name);
            Q_EMIT pathOpened(pathName_);
            SetTitle(QString::fromStdString(image_->PageName()));
            Q_EMIT resolutionChanged(image_->XResolution(), image_->YResolution());
            Q_EMIT sizeChanged(width_, height_);
            Q_EMIT documentOpened();
            opened = true;
        }
    }
    Q_EMIT viewsUpdated(kHintNone, 0, 0);
    return opened;
}

uint8_t* CLeafscopeDoc::Row(int line) const
{
    return buffer_.Data() + static_cast<ptrdiff_t>(line - windowStart_) * bytesPerLine_;
}

// After the first failure the decoder is not asked again: further lines are blanked until another
// page is opened. The row is filled either way, so callers may count it as loaded.
bool CLeafscopeDoc::ReadInto(uint8_t* row, int line)
{
    if (!readErrorReported_ && image_->ReadLine(row, bytesPerLine_))
        return true;
    if (!readErrorReported_) {
        char text[512];
        std::snprintf(text, sizeof text, "error at line %d: %s", line, image_->ErrorText().c_str());
        readErrorReported_ = true;
        Report(text);
    }
    // Blank is paper, which a min-is-black page keeps as set bits.
    std::memset(row, image_->MinIsBlack() ? 0xFF : 0x00, static_cast<size_t>(bytesPerLine_));
    return false;
}

// Only lines not yet in the window are decoded. The count must not exceed the buffer's rows, or
// the tail is cut off without a failure; the callers here check or limit it first.
bool CLeafscopeDoc::LoadLines(int first, int count)
{
    if (!image_ || !image_->IsOpen()) {
        Report("Image file is not open");
        return false;
    }
    if (!buffer_.Data()) {
        Report("No memory buffer for bitmap");
        return false;
    }
    const int rows = buffer_.Rows();
    const int end = first + count;
    int target = std::max(lastLineRead_, end);
    int next = lastLineRead_ + 1;

    if (first < windowStart_) {
        image_->Rewind();
        windowStart_ = std::max(0, first + count - rows);
        lastLineRead_ = -1;
        next = 0;
        target = end;
    } else if (end > windowStart_ + rows) {
        int start = first - (rows - count) / 2;
        if (start + rows > height_)
            start = height_ - rows;
        const int shift = start - windowStart_;
        const int kept = lastLineRead_ - start + 1;
        if (shift >= 1 && shift <= rows - 1 && kept > 0)
            std::memmove(buffer_.Data(), buffer_.Data() + static_cast<ptrdiff_t>(shift) * bytesPerLine_,
                         static_cast<size_t>(kept) * bytesPerLine_);
        windowStart_ = start;
    }

    // Lines before the window are decoded and dropped into the row the window starts with.
    for (; next < windowStart_ && next < height_; ++next) {
        // This cannot overwrite kept rows: when some were kept, next already lies beyond
        // windowStart_.
        ReadInto(buffer_.Data(), next);
        lastLineRead_ = next;
    }
    target = std::min({target, height_, windowStart_ + rows});
    for (int line = std::max(next, windowStart_); line < target; ++line) {
        ReadInto(Row(line), line);
        lastLineRead_ = line;
    }
    return true;
}

bool CLeafscopeDoc::Draw(QPainter& painter, const QRect& clip, bool printing)
{
    if (!image_ || !buffer_.Data())
        return false;
    Busy busy(*this);
    const bool fits = clip.width() >= width_ && clip.height() >= height_;
    // Only a bilevel page that fits the printable area prints pixel for pixel; grey pages and
    // larger ones are fitted.
    if (printing && !(IsBilevel() && fits))
        return PrintFitted(painter, clip);
    return DrawLines(painter, clip);
}

bool CLeafscopeDoc::DrawLines(QPainter& painter, const QRect& clip)
{
    const int x0 = std::max(clip.left(), 0);
    const int y0 = std::max(clip.top(), 0);
    const int w = std::min(width_ - x0, clip.width());
    const int h = std::min(height_ - y0, clip.height());
    if (w <= 0 || h <= 0)
        return true;
    // The whole strip must be in the window at once, because the rows are copied or borrowed after
    // a single LoadLines.
    if (h > buffer_.Rows()) {
        Report("Insufficient memory to display page");
        return false;
    }
    if (!IsBilevel()) {
        const int r = (w + 3) & ~3;
        if (!LoadLines(y0, h))
            return false;
        QImage block(r, h, QImage::Format_Indexed8);
        block.setColorTable(grey_table(image_->MinIsBlack()));
        block.fill(0);
        const int bytes = std::min(r, bytesPerLine_ - x0);
        for (int y = 0; y < h; ++y)
            std::memcpy(block.scanLine(y), Row(y0 + y) + x0, static_cast<size_t>(bytes));
        painter.drawImage(QPoint(x0, y0), block);
        return true;
    }
    const int column = x0 / 8;
    // Starts at a byte boundary and rounds up to 32 bits. For x0 = 21 and w = 50, column 2 begins
    // at pixel 16, so 55 bits are needed and b is 64.
    const int b = (w + x0 % 8 + 31) & ~31;
    if (!LoadLines(y0, h))
        return false;
    QImage block;
    // The image then borrows the buffer's rows, so it must be drawn before another LoadLines can
    // change them.
    if (x0 < 8 && b == width_) {
        // The buffer rows are the bitmap: nothing copied.
        block = QImage(Row(y0), b, h, bytesPerLine_, QImage::Format_Mono);
    } else {
        block = QImage(b, h, QImage::Format_Mono);
        block.fill(0);
        // Stops at the row's end near the right edge; the rest of the block keeps its zero fill.
        const int bytes = std::min(b / 8, bytesPerLine_ - column);
        for (int y = 0; y < h; ++y)
            std::memcpy(block.scanLine(y), Row(y0 + y) + column, static_cast<size_t>(bytes));
    }
    block.setColorTable(mono_table(image_->MinIsBlack()));
    painter.drawImage(QPoint(column * 8, y0), block);
    return true;
}

bool CLeafscopeDoc::PrintFitted(QPainter& painter, const QRect& page)
{
    QImage source;
    int sourceWidth = 0;
    int sourceHeight = 0;
    std::unique_ptr<CScaledDIBitmap> reduced;
    if (IsBilevel()) {
        // Measured against half the page size, and the stronger reduction wins. A width of 5000 on
        // a page 2400 wide gives 5000 / 1200 = 4, so factor 4.
        const int factor = std::max(ChooseFactor(width_, page.width() / 2), ChooseFactor(height_, page.height() / 2));
        // A bitmap of its own leaves scaled_, which the reduced view shows, as it was.
        reduced = std::make_unique<CScaledDIBitmap>(width_, height_, factor, image_->MinIsBlack());
        if (!reduced->HasBits() || !ScaleUpTo(*reduced, reduced->OutHeight())) {
            Report(reduced->ErrorText().empty() ? "Scaling failed" : reduced->ErrorText());
            return false;
        }
        source = reduced->Image();
        sourceWidth = reduced->OutWidth();
        sourceHeight = reduced->OutHeight();
    } else {
        const int r = (width_ + 3) & ~3;
        if (height_ > buffer_.Rows()) {
            Report("Insufficient memory to display page");
            return false;
        }
        if (!LoadLines(0, height_))
            return false;
        source = QImage(r, height_, QImage::Format_Indexed8);
        source.setColorTable(grey_table(image_->MinIsBlack()));
        source.fill(0);
        for (int y = 0; y < height_; ++y)
            std::memcpy(source.scanLine(y), Row(y), static_cast<size_t>(std::min(r, bytesPerLine_)));
        sourceWidth = r;
        sourceHeight = height_;
    }
    int dw = page.width();
    // Fits the width first and falls back to the height. A 1250 x 1650 source on 2400 x 3000 would
    // be 3168 high, so it becomes 2273 x 3000.
    int dh = MulDiv(sourceHeight, page.width(), sourceWidth);
    if (dh > page.height()) {
        dw = MulDiv(sourceWidth, page.height(), sourceHeight);
        dh = page.height();
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(0, 0, dw, dh), source);
    painter.restore();
    return true;
}

void CLeafscopeDoc::DrawScaled(QPainter& painter, const QRect& rect)
{
    if (!scaled_ || !scaled_->HasBits())
        return;
    Busy busy(*this);
    painter.drawImage(QRect(0, 0, rect.width(), rect.height()), scaled_->Image(),
                      QRect(0, 0, rect.width(), rect.height()));
}

// The same factor keeps the bitmap and adds a step; another factor starts over. True means only
// that a bitmap exists, since a failed step is reported by ScaleMore.
bool CLeafscopeDoc::MakeScaled(int factor)
{
    Busy busy(*this);
    if (scaled_ && scaled_->Factor() != factor)
        scaled_.reset();
    if (!scaled_ && image_)
        scaled_ = std::make_unique<CScaledDIBitmap>(width_, height_, factor, image_->MinIsBlack());
    if (scaled_ && scaled_->HasBits()) {
        ScaleMore();
        return true;
    }
    scaled_.reset();
    Report("Unable to create scaled bitmap");
    return false;
}

bool CLeafscopeDoc::ScaledDone() const
{
    // A bitmap whose engine failed takes no further step.
    return !scaled_ || !scaled_->ErrorText().empty() || scaled_->LastRowDone() + 1 >= scaled_->OutHeight();
}

// Feeds page lines in chunks that fit the buffer. With factor 4, 10 target rows and 16 buffer
// rows, the chunks are 16, 16 and 8 lines.
bool CLeafscopeDoc::ScaleUpTo(CScaledDIBitmap& bitmap, int targetRows)
{
    const int factor = bitmap.Factor();
    while (bitmap.LastRowDone() + 1 != bitmap.OutHeight() && bitmap.LastRowDone() + 1 < targetRows) {
        const int next = bitmap.LastLineFed() + 1;
        const int n = static_cast<int>(
            std::min<int64_t>({int64_t{factor} * targetRows - next, buffer_.Rows(), int64_t{height_} - next}));
        // With no lines left to feed but rows still missing, failing here prevents an endless
        // loop.
        if (n <= 0 || !LoadLines(next, n))
            return false;
        if (bitmap.ScaleRows(Row(next), next, n, bytesPerLine_) < 0 || !bitmap.ErrorText().empty())
            return false;
    }
    return true;
}

bool CLeafscopeDoc::ScaleMore()
{
    if (!scaled_)
        return false;
    Busy busy(*this);
    const int first = scaled_->LastRowDone() + 1;
    // One past the step's final row: with row 9 done and 5 lines per update, first is 10 and last
    // is 15, covering rows 10 to 14.
    const int last = static_cast<int>(std::min<int64_t>(int64_t{first} + linesPerUpdate_, scaled_->OutHeight()));
    const bool scaled = ScaleUpTo(*scaled_, last);
    if (!scaled)
        Report("Scaling failed");
    // Sent after a failure too, so rows finished before it still reach the views.
    Q_EMIT viewsUpdated(kHintRowRange, first, last);
    return scaled;
}

}  // namespace vq::leafscope
