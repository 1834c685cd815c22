// CLeafscopeDoc: the one page the viewer shows. It keeps the page's full-resolution lines in
// a line buffer, draws them (or prints them), and builds the reduced bitmap step by step.
// What the framework's window messages carried reaches the frame and the views as signals.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "leafscope/image.h"
#include "leafscope/line_buffer.h"
#include "leafscope/scaled_dibitmap.h"

class QPainter;

namespace vq::leafscope {

// The engine's largest factor; no chosen factor goes beyond it.
inline constexpr int kLargestFactor = 248;

// MulDiv: a x b / c rounded half away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

// The printing factor for `size` pixels on `available`: 2, 4 or a multiple of 8 up to 248.
int ChooseFactor(int size, int available);

// Update hints the views receive.
inline constexpr int kHintNone = 0;
inline constexpr int kHintRowRange = 1;

class CLeafscopeDoc : public QObject {
    Q_OBJECT
public:
    explicit CLeafscopeDoc(QObject* parent = nullptr);
    ~CLeafscopeDoc() override;

    // Opens the page of `path` (cut at its first tab or ";"); false with a message when none.
    bool OnOpenDocument(const QString& path);
    void DeleteContents();

    // The page lines first .. first + count - 1 in the line buffer; false with a message
    // without a page or buffer. A line that cannot be read is reported once and left blank.
    bool LoadLines(int first, int count);

    // Draws the page part in `clip` (page pixels) at its page position; when printing, `clip`
    // is the printable rectangle and large pages are fitted to it.
    bool Draw(QPainter& painter, const QRect& clip, bool printing = false);
    // Draws the reduced bitmap over `rect` at (0, 0); nothing when there is none.
    void DrawScaled(QPainter& painter, const QRect& rect);

    bool MakeScaled(int factor);
    // One progressive step of lines-per-update reduced rows.
    bool ScaleMore();
    // Fills `bitmap` until `targetRows` reduced rows are done (or all are).
    bool ScaleUpTo(CScaledDIBitmap& bitmap, int targetRows);
    bool ScaledDone() const;
    const CScaledDIBitmap* Scaled() const { return scaled_.get(); }

    bool IsOpen() const { return image_ != nullptr; }
    bool IsBilevel() const { return image_ && image_->BitsPerPixel() == 1; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BytesPerLine() const { return bytesPerLine_; }
    int XResolution() const { return image_ ? image_->XResolution() : 0; }
    int YResolution() const { return image_ ? image_->YResolution() : 0; }
    const QString& Title() const { return title_; }
    const QString& PathName() const { return pathName_; }
    int RowsHeld() const { return buffer_.Rows(); }
    int WindowStart() const { return windowStart_; }
    int LastLineRead() const { return lastLineRead_; }
    bool BufferIsMapped() const { return buffer_.IsMapped(); }

    int LinesPerUpdate() const { return linesPerUpdate_; }
    // Stores the value (at least 1) and writes it to the profile.
    void SetLinesPerUpdate(int lines);

    void SetLineBufferPolicy(const LineBufferPolicy& policy) { policy_ = policy; }

Q_SIGNALS:
    // A message box text.
    void message(const QString& text);
    // WM_USER+6 and WM_USER+7 to the main frame.
    void resolutionChanged(int x, int y);
    void sizeChanged(int width, int height);
    // The views' update: hint 1 carries the reduced rows first .. last of a step.
    void viewsUpdated(int hint, int first, int last);
    // WM_USER+10: the contents go, and with them any reduced view.
    void closingScaledViews();
    // A page was opened from this path (the recent-file list takes it).
    void pathOpened(const QString& path);
    void titleChanged(const QString& title);
    // The page was opened: the views start again at its top left.
    void documentOpened();

private:
    // A message raised while the document draws or scales waits until that is over: a
    // modal box inside a paint would run other paints over the same line buffer.
    class Busy;
    void Report(const std::string& text);
    void ShowHeldMessages();
    void SetTitle(const QString& title);
    bool ReadInto(uint8_t* row, int line);
    bool DrawLines(QPainter& painter, const QRect& clip);
    bool PrintFitted(QPainter& painter, const QRect& page);
    uint8_t* Row(int line) const;

    bool readErrorReported_ = false;
    QString title_;
    QString pathName_;
    int width_ = 0;
    int height_ = 0;
    int bytesPerLine_ = 0;
    int windowStart_ = 0;
    int lastLineRead_ = -1;
    LineBuffer buffer_;
    LineBufferPolicy policy_;
    std::unique_ptr<Image> image_;
    std::unique_ptr<CScaledDIBitmap> scaled_;
    int linesPerUpdate_ = 1;
    int busy_ = 0;
    std::vector<QString> held_;
    std::vector<QString> reportedWhileBusy_;
    bool showPosted_ = false;
};

}  // namespace vq::leafscope
