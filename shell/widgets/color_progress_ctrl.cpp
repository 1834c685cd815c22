/*
 * Paints a progress bar that can run horizontally or vertically, forwards or reversed, as a filled
 * bar or as a moving "snake", with gradient, bevel and text. The setters store state and, where it
 * shows, request a repaint; paintEvent then draws through Render and PaintInto in the order
 * background, bar, bevel, text. Places along the bar are pixel distances from its beginning:
 * BarSpan computes them, and AxisRect and AxisSpan translate them to and from rectangles, so the
 * drawing steps need not handle direction themselves. Position changes go through SystemSetPos,
 * with MoveSnake in front while the snake style is set.
 */
#include "shell/widgets/color_progress_ctrl.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

namespace vq::shell::ui {

namespace {

int Truncate(double value)
{
    return static_cast<int>(value);
}

void Line(QPainter& painter, int x0, int y0, int x1, int y1)
{
    painter.drawLine(x0, y0, x1, y1);
}

}  // namespace

// Only the first %d, %i or %u is replaced and %% becomes a single %; everything else, a lone or
// later % included, is copied as it stands. "%d of 100%%" with 42 gives "42 of 100%".
QString FormatNumber(const QString& format, long long value)
{
    QString out;
    bool replaced = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'%' && i + 1 < format.size()) {
            const QChar d = format[i + 1];
            if (d == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (!replaced && (d == u'd' || d == u'i' || d == u'u')) {
                out += QString::number(value);
                replaced = true;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

void DrawRaisedBevel(QPainter& painter, const QRect& bar, COLORREF dark, COLORREF light)
{
    const int left = bar.left();
    const int top = bar.top();
    // r and bottom lie one past the last pixel, unlike QRect::right() and bottom(), so a bar at 0
    // of width 10 has its frame in columns 0 and 9.
    const int r = bar.left() + bar.width();
    const int bottom = bar.top() + bar.height();
    const int width = bar.width();
    if (width <= 0 || bar.height() <= 0)
        return;
    painter.setPen(ToQColor(dark));
    Line(painter, left, top, left, bottom - 1);
    Line(painter, left, bottom - 1, r - 1, bottom - 1);
    Line(painter, r - 1, bottom - 1, r - 1, top);
    Line(painter, r - 1, top, left, top);
    if (width > 2) {
        painter.setPen(ToQColor(light));
        Line(painter, left + 1, bottom - 2, left + 1, top + 1);
        Line(painter, left + 1, top + 1, r - 2, top + 1);
        if (width > 4) {
            Line(painter, left + 2, bottom - 3, left + 2, top + 2);
            Line(painter, left + 2, top + 2, r - 3, top + 2);
        }
        painter.setPen(ToQColor(dark));
        Line(painter, left + 2, bottom - 2, r - 2, bottom - 2);
        Line(painter, r - 2, bottom - 2, r - 2, top + 1);
        // At width 5 column r - 3 is the same as left + 2 and would cover the second light line;
        // from 6 on they are apart.
        if (width > 5) {
            Line(painter, left + 3, bottom - 3, r - 3, bottom - 3);
            Line(painter, r - 3, bottom - 3, r - 3, top + 2);
        }
    }
}

void DrawEmptyOutline(QPainter& painter, const QRect& empty, bool barEmpty, COLORREF dark)
{
    if (empty.width() <= 0 || empty.height() <= 0)
        return;
    const int left = empty.left();
    const int right = empty.left() + empty.width() - 1;
    const int top = empty.top();
    const int bottom = empty.top() + empty.height() - 1;
    painter.setPen(Qt::white);
    Line(painter, left, bottom, right, bottom);
    Line(painter, right, bottom, right, top);
    painter.setPen(ToQColor(dark));
    Line(painter, right, top, left, top);
    if (barEmpty)
        Line(painter, left, top, left, bottom);
}

CColorProgressCtrl::CColorProgressCtrl(QWidget* parent)
    : QWidget(parent),
      stops_{GetSysColor(COLOR_ACTIVECAPTION), GetSysColor(COLOR_ACTIVECAPTION)},
      bkColor_(GetSysColor(COLOR_BTNFACE)),
      textOnBar_(GetSysColor(COLOR_CAPTIONTEXT)),
      textOffBar_(GetSysColor(COLOR_BTNTEXT)),
      dark_(GetSysColor(COLOR_3DDKSHADOW)),
      light_(GetSysColor(COLOR_3DLIGHT))
{
    // Painting covers every pixel; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CColorProgressCtrl::ModifyStyle(unsigned remove, unsigned add)
{
    style_ = (style_ & ~remove) | add;
    update();
}

void CColorProgressCtrl::SetWindowText(const QString& text)
{
    windowText_ = text;
    update();
}

void CColorProgressCtrl::SetRange(int lower, int upper)
{
    // pos_ is not adjusted here. If it falls outside the new range, BarSpan fails and only the
    // background is painted until the position or range changes.
    lower_ = lower;
    upper_ = upper;
    update();
}

void CColorProgressCtrl::GetRange(int& lower, int& upper) const
{
    lower = lower_;
    upper = upper_;
}

int CColorProgressCtrl::SystemSetPos(int position)
{
    const int previous = pos_;
    // std::clamp needs its bounds in order, so a reversed range is sorted here; it is still stored
    // as given, and BarSpan yields no bar for it.
    pos_ = std::clamp(position, std::min(lower_, upper_), std::max(lower_, upper_));
    update();
    return previous;
}

int CColorProgressCtrl::SetPos(int position)
{
    int result = 0;
    if (MoveSnake(result, position, false))
        return result;
    return SystemSetPos(position);
}

int CColorProgressCtrl::OffsetPos(int delta)
{
    int result = 0;
    if (MoveSnake(result, delta, true))
        return result;
    return SystemSetPos(pos_ + delta);
}

int CColorProgressCtrl::StepIt()
{
    int result = 0;
    if (MoveSnake(result, step_, true))
        return result;
    // A step past the end starts over from the beginning.
    int next = pos_ + step_;
    // The overshoot is dropped: at 95 in 0 to 100 a step of 10 gives 0, not 5, while landing
    // exactly on 100 stays there. A negative step wraps the other way.
    if (next > upper_)
        next = lower_;
    else if (next < lower_)
        next = upper_;
    return SystemSetPos(next);
}

int CColorProgressCtrl::SetStep(int step)
{
    const int previous = step_;
    step_ = step;
    return previous;
}

COLORREF CColorProgressCtrl::OnSetBarColor(COLORREF to, COLORREF from)
{
    // A zero `to`, which is also black, counts as no second colour, and the gradient becomes
    // uniform in `from`.
    SetColors({from, to ? to : from});
    return CLR_DEFAULT;
}

COLORREF CColorProgressCtrl::OnSetBkColor(COLORREF color)
{
    bkColor_ = color;
    update();
    return CLR_DEFAULT;
}

int CColorProgressCtrl::SetColors(const std::vector<COLORREF>& stops)
{
    if (stops.size() < 2)
        return 0;
    stops_ = stops;
    update();
    return static_cast<int>(stops_.size());
}

bool CColorProgressCtrl::SetBarColor(COLORREF color)
{
    barColor_ = color & 0x00FFFFFF;
    update();
    return true;
}

void CColorProgressCtrl::SetTextColors(COLORREF onBar, COLORREF offBar)
{
    textOnBar_ = onBar;
    textOffBar_ = offBar;
    update();
}

void CColorProgressCtrl::SetTextFormat(const QString& format, unsigned mode)
{
    // mode has to be exactly one of the two flags: both together, or an empty format, switch the
    // text off.
    if (!format.isEmpty() && (mode == PBS_SHOW_PERCENT || mode == PBS_SHOW_POSITION)) {
        style_ = (style_ & ~(PBS_SHOW_PERCENT | PBS_SHOW_POSITION)) | mode;
        windowText_ = format;
    } else {
        style_ &= ~(PBS_SHOW_PERCENT | PBS_SHOW_POSITION);
        windowText_.clear();
    }
    update();
}

void CColorProgressCtrl::SetPercent(unsigned value, unsigned total)
{
    // The wider type keeps part * 100 from overflowing, and capping at total limits the result to
    // 100. A zero total gives 0 because part is then 0 as well; 1 of 3 gives 33.
    const unsigned long long part = std::min(value, total);
    const int percent = static_cast<int>(part * 100 / (total ? total : 1));
    // Compared with the last percentage set here, not with pos_, so repeated calls with the same
    // percentage cause no repaint and do not move the snake.
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    SetPos(percent);
}

void CColorProgressCtrl::SetDisplayFormat(int bitsPerPixel, bool palette)
{
    displayBits_ = bitsPerPixel;
    palette_ = palette;
    update();
}

bool CColorProgressCtrl::MoveSnake(int& result, int value, bool relative)
{
    if (!(style_ & PBS_SNAKE))
        return false;
    const int lower = lower_;
    const int upper = upper_;
    // The control holds its position at the upper bound; while the snake's tail is still
    // within one length of it, its head lies beyond.
    int current = pos_;
    if (current == upper && current - snakeStart_ < snakeLength_)
        current = snakeStart_ + snakeLength_;
    int p = relative ? current + std::abs(value) : value;
    const int runEnd = upper + snakeLength_;
    // Past runEnd the snake has left the bar completely, so it starts again from the lower bound
    // with the overshoot kept and the direction flipped. With range 0 to 100, length 20 and step
    // 10, the head goes 100, 110, 120, and then 130 becomes 10 in the other direction.
    if (p > runEnd) {
        p = std::min(p - (runEnd - lower), runEnd);
        style_ ^= PBS_REVERSE;
        update();
    } else if (p >= upper) {
        update();
    }
    // The tail follows one length behind but not below the lower bound, so the snake grows in from
    // the edge; SystemSetPos then cuts the head off at the upper bound. In 0 to 100 with length
    // 20, a head at 110 gives tail 90 and position 100.
    snakeStart_ = std::max(p - snakeLength_, lower);
    result = SystemSetPos(p);
    return true;
}

int CColorProgressCtrl::AxisLength() const
{
    return (style_ & PBS_VERTICAL) ? height() : width();
}

// Turns the stretch from a0 up to but excluding a1 into a rectangle across the full thickness. In
// a width of 200, 0 to 50 starts at x 0 when running forwards and at x 150 when reversed.
QRect CColorProgressCtrl::AxisRect(int a0, int a1) const
{
    const bool reverse = style_ & PBS_REVERSE;
    if (style_ & PBS_VERTICAL) {
        const int h = height();
        // From the bottom, or from the top when reversed.
        return reverse ? QRect(0, a0, width(), a1 - a0) : QRect(0, h - a1, width(), a1 - a0);
    }
    const int w = width();
    return reverse ? QRect(w - a1, 0, a1 - a0, height()) : QRect(a0, 0, a1 - a0, height());
}

// Inverse of AxisRect. The far edges come from left or top plus size, because QRect::right() and
// bottom() lie one pixel short of them. With height 100, a vertical bar's rectangle at top 70 and
// 30 high gives 0 to 30 unless reversed.
void CColorProgressCtrl::AxisSpan(const QRect& rect, int& a0, int& a1) const
{
    const bool reverse = style_ & PBS_REVERSE;
    if (style_ & PBS_VERTICAL) {
        const int h = height();
        const int top = rect.top();
        const int bottom = rect.top() + rect.height();
        a0 = reverse ? top : h - bottom;
        a1 = reverse ? bottom : h - top;
        return;
    }
    const int w = width();
    const int left = rect.left();
    const int right = rect.left() + rect.width();
    a0 = reverse ? w - right : left;
    a1 = reverse ? w - left : right;
}

bool CColorProgressCtrl::BarSpan(int& start, int& end) const
{
    // Refusing an empty or reversed range also protects the divisions below and the one in
    // BarText, which DrawBarText reaches only after this check.
    if (upper_ <= lower_ || pos_ < lower_ || pos_ > upper_)
        return false;
    const int length = AxisLength();
    const double span = double(upper_) - double(lower_);
    // Position 25 in 0 to 100 over 150 pixels gives 37.5, cut to 37.
    end = Truncate((double(pos_) - lower_) * length / span);
    start = 0;
    if (style_ & PBS_SNAKE)
        start = std::clamp(Truncate((double(snakeStart_) - lower_) * length / span), 0, end);
    return true;
}

QString CColorProgressCtrl::BarText() const
{
    if (style_ & PBS_SHOW_PERCENT) {
        const long long percent = (static_cast<long long>(pos_) - lower_) * 100 / (static_cast<long long>(upper_) - lower_);
        return FormatNumber(windowText_.isEmpty() ? QStringLiteral("%d%%") : windowText_, percent);
    }
    return FormatNumber(windowText_.isEmpty() ? QStringLiteral("%d") : windowText_, pos_);
}

QImage CColorProgressCtrl::Render()
{
    QImage image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(font());
    PaintInto(painter);
    return image;
}

void CColorProgressCtrl::paintEvent(QPaintEvent*)
{
    const QImage image = Render();
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

void CColorProgressCtrl::PaintInto(QPainter& painter)
{
    painter.fillRect(rect(), ToQColor(bkBrush_ ? *bkBrush_ : bkColor_));
    int start = 0, end = 0;
    if (!BarSpan(start, end))
        return;
    const QRect bar = AxisRect(start, end);
    if (barColor_) {
        painter.fillRect(bar, ToQColor(*barColor_));
    } else if (!bar.isEmpty()) {
        // Stretched, the full run of colours is squeezed into the bar; otherwise it spans the
        // whole control and the bar reveals only its part, so a half-filled two-colour bar ends
        // near the middle colour.
        const QRect gradient = (style_ & PBS_STRETCH_GRADIENT) ? bar : AxisRect(0, AxisLength());
        painter.save();
        DrawGradient(painter, gradient, bar);
        painter.restore();
    }
    painter.save();
    DrawBevel(painter, bevelAroundBar_ ? bar : rect());
    painter.restore();
    painter.save();
    DrawBarText(painter);
    painter.restore();
}

void CColorProgressCtrl::DrawGradient(QPainter& painter, const QRect& rect, const QRect& clip)
{
    const int segments = static_cast<int>(stops_.size()) - 1;
    if (segments < 1)
        return;
    int r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    AxisSpan(rect, r0, r1);
    AxisSpan(clip, c0, c1);
    const double width = double(r1 - r0) / segments;
    for (int i = 0; i < segments; ++i) {
        // Neighbouring segments compute their shared edge by the same expression and the last one
        // ends at r1 exactly, so rounding leaves no gap: 100 pixels in 3 segments split at 33 and
        // 66.
        const int s0 = r0 + Truncate(i * width);
        const int s1 = (i == segments - 1) ? r1 : r0 + Truncate((i + 1) * width);
        if (s1 <= c0)
            continue;
        const int a0 = std::max(s0, c0);
        const int a1 = std::min(s1, c1);
        if (a1 > a0)
            DrawGradientBand(painter, AxisRect(s0, s1), AxisRect(a0, a1), stops_[i], stops_[i + 1]);
        if (s1 >= c1)
            break;
    }
}

void CColorProgressCtrl::DrawGradientBand(QPainter& painter, const QRect& band, const QRect& clip, COLORREF from,
                                          COLORREF to)
{
    int b0 = 0, b1 = 0, c0 = 0, c1 = 0;
    AxisSpan(band, b0, b1);
    AxisSpan(clip, c0, c1);
    const int length = b1 - b0;
    if (length <= 0)
        return;
    const int dr = int(GetRValue(to)) - int(GetRValue(from));
    const int dg = int(GetGValue(to)) - int(GetGValue(from));
    const int db = int(GetBValue(to)) - int(GetBValue(from));
    // One band per step of the channel that changes most is as fine as the colours allow, and more
    // bands than pixels would leave some empty. Black to white takes 100 bands over 100 pixels and
    // 255 over 400.
    int bands = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
    bands = std::max(1, std::min(bands, length));
    const int bits = displayBits_ ? *displayBits_ : (screen() ? screen()->depth() : 24);
    if (!palette_ && bits < 8)
        bands = 1;
    const double part = double(length) / bands;
    for (int k = 0; k < bands; ++k) {
        const int k0 = b0 + Truncate(k * part);
        const int k1 = (k == bands - 1) ? b1 : b0 + Truncate((k + 1) * part);
        if (k1 <= c0)
            continue;
        const int a0 = std::max(k0, c0);
        const int a1 = std::min(k1, c1);
        // Bands are at least one pixel wide, so an empty overlap here means this band starts past
        // the clip, and so do the rest.
        if (a1 <= a0)
            break;
        const COLORREF color = RGB(unsigned(int(GetRValue(from)) + k * dr / bands),
                                   unsigned(int(GetGValue(from)) + k * dg / bands),
                                   unsigned(int(GetBValue(from)) + k * db / bands));
        painter.fillRect(AxisRect(a0, a1), ToQColor(color));
    }
}

void CColorProgressCtrl::DrawBevel(QPainter& painter, const QRect& bar)
{
    DrawRaisedBevel(painter, bar, dark_, light_);
    int start = 0, end = 0;
    // Around the whole control the bevel is the outline.
    if (!bevelAroundBar_ || !BarSpan(start, end))
        return;
    const int length = AxisLength();
    if (end < length)
        DrawEmptyOutline(painter, AxisRect(end, length), end == 0, dark_);
    if (start > 0)
        DrawEmptyOutline(painter, AxisRect(0, start), false, dark_);
}

int CColorProgressCtrl::TextAngle() const
{
    // The % operator keeps the sign of its left side, so a full turn is added before the second
    // one: -900 becomes 2700.
    return ((escapement_ % 3600) + 3600) % 3600;
}

QSize CColorProgressCtrl::TextExtent(const QPainter& painter, const QString& text) const
{
    const QFontMetrics metrics(painter.font());
    const QSize size(metrics.horizontalAdvance(text), metrics.height());
    const int angle = TextAngle();
    return (angle == 900 || angle == 2700) ? size.transposed() : size;
}

// Leaves the painter moved and turned, so callers must save and restore it around this call.
void CColorProgressCtrl::DrawCentred(QPainter& painter, const QString& text) const
{
    int start = 0, end = 0;
    BarSpan(start, end);
    const QRect area = (style_ & PBS_TEXT_ON_BAR) ? AxisRect(start, end) : rect();
    const QFontMetrics metrics(painter.font());
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    // The text turns about the centre of the area it is centred on.
    painter.translate(QRectF(area).center());
    // The angle is in tenths of a degree counted anticlockwise, while QPainter::rotate takes whole
    // degrees clockwise; hence the division and the sign.
    painter.rotate(-TextAngle() / 10.0);
    painter.drawText(QRectF(-size.width() / 2.0, -size.height() / 2.0, size.width(), size.height()),
                     Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CColorProgressCtrl::DrawBarText(QPainter& painter)
{
    if (!(style_ & (PBS_SHOW_PERCENT | PBS_SHOW_POSITION)))
        return;
    int start = 0, end = 0;
    if (!BarSpan(start, end))
        return;
    const QString text = BarText();
    const QRect bar = AxisRect(start, end);
    if ((style_ & PBS_TEXT_ON_BAR)) {
        const QSize extent = TextExtent(painter, text);
        if (extent.width() > bar.width() || extent.height() > bar.height())
            return;
    }
    painter.setBackgroundMode(Qt::TransparentMode);
    if (textOnBar_ == textOffBar_) {
        painter.setPen(ToQColor(textOnBar_));
        DrawCentred(painter, text);
        return;
    }
    // The same text is drawn at the same place for the bar and for each empty part, clipped to
    // that part, so a letter crossing the bar's edge changes colour there.
    DrawClippedText(painter, bar, text, textOnBar_);
    const int length = AxisLength();
    if (start > 0)
        DrawClippedText(painter, AxisRect(0, start), text, textOffBar_);
    if (end < length)
        DrawClippedText(painter, AxisRect(end, length), text, textOffBar_);
}

void CColorProgressCtrl::DrawClippedText(QPainter& painter, const QRect& clip, const QString& text, COLORREF color)
{
    if (clip.isEmpty())
        return;
    painter.save();
    // The clip is set before DrawCentred moves and turns the painter, so it stays in the control's
    // own coordinates.
    painter.setClipRect(clip);
    painter.setPen(ToQColor(color));
    DrawCentred(painter, text);
    painter.restore();
}

}  // namespace vq::shell::ui
