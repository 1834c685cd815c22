// CColorProgressCtrl: the shell's progress bar. It keeps a progress bar's state (range,
// position, step) and paints a colour gradient over any number of stops, or a solid bar,
// with a bevel and a text that changes colour where it crosses the bar's end; in snake
// mode a block bounces to and fro for work of unknown length. Painting goes into an
// off-screen image of the control's size that is shown in one transfer.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "shell/widgets/sys_colors.h"

namespace vq::shell::ui {

// Style bits.
inline constexpr unsigned PBS_VERTICAL = 0x0004;
inline constexpr unsigned PBS_SHOW_PERCENT = 0x0100;  // text: the percentage
inline constexpr unsigned PBS_SHOW_POSITION = 0x0200;  // text: the position
inline constexpr unsigned PBS_TEXT_ON_BAR = 0x1000;  // text centred on the filled part
inline constexpr unsigned PBS_STRETCH_GRADIENT = 0x2000;  // gradient over the filled part only
inline constexpr unsigned PBS_REVERSE = 0x4000;  // grows from the right or top; snake direction
inline constexpr unsigned PBS_SNAKE = 0x8000;

// What the colour messages answer.
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

class CColorProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CColorProgressCtrl(QWidget* parent = nullptr);

    unsigned GetStyle() const { return style_; }
    void ModifyStyle(unsigned remove, unsigned add);
    // The text format ("%d" is replaced by the number, "%%" by "%").
    void SetWindowText(const QString& text);
    const QString& GetWindowText() const { return windowText_; }

    // The progress bar's own state. Positions are held within the range.
    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    int GetPos() const { return pos_; }
    int GetStep() const { return step_; }
    // The progress-bar messages; each answers the previous position (SetStep the previous
    // step). In snake mode the moves go through MoveSnake.
    int SetPos(int position);
    int OffsetPos(int delta);
    int StepIt();
    int SetStep(int step);
    // The bar colour message: two stops, from `from` to `to` (0: `from`).
    COLORREF OnSetBarColor(COLORREF to, COLORREF from);
    // The background colour message.
    COLORREF OnSetBkColor(COLORREF color);

    // Replaces the colour stops (at least two); the number of stops.
    int SetColors(const std::vector<COLORREF>& stops);
    const std::vector<COLORREF>& GetColors() const { return stops_; }
    // A solid bar instead of the gradient; false when no colour could be made of it.
    bool SetBarColor(COLORREF color);
    void RemoveBarColor() { barColor_.reset(); update(); }
    const std::optional<COLORREF>& GetBarColor() const { return barColor_; }
    COLORREF GetBkColor() const { return bkColor_; }
    void SetBkBrush(std::optional<COLORREF> brush) { bkBrush_ = brush; update(); }
    void SetTextColors(COLORREF onBar, COLORREF offBar);
    COLORREF GetTextColorOnBar() const { return textOnBar_; }
    COLORREF GetTextColorOffBar() const { return textOffBar_; }
    // 1: the bevel follows the filled part; 0: it surrounds the whole control.
    void SetBevelAroundBar(int around) { bevelAroundBar_ = around; update(); }
    int GetBevelAroundBar() const { return bevelAroundBar_; }
    void SetSnakeLength(int length) { snakeLength_ = length; update(); }
    int GetSnakeLength() const { return snakeLength_; }
    int GetSnakeStart() const { return snakeStart_; }
    void SetSnakeStart(int start) { snakeStart_ = start; update(); }
    // The text's angle in tenths of a degree (0, 900, 1800 or 2700).
    void SetTextEscapement(int tenths) { escapement_ = tenths; update(); }

    // With a format and a mode (PBS_SHOW_PERCENT or PBS_SHOW_POSITION) the text shows that
    // value; otherwise the control shows no text.
    void SetTextFormat(const QString& format, unsigned mode);
    // The position becomes the truncated percentage of min(value, total) in total, when it
    // changed since the last call.
    void SetPercent(unsigned value, unsigned total);

    // The display the gradient is drawn for: below 8 bits without a palette each segment is
    // one solid band. By default, the screen's.
    void SetDisplayFormat(int bitsPerPixel, bool palette);

    // The control painted as it would show now.
    QImage Render();

protected:
    virtual void DrawGradient(QPainter& painter, const QRect& rect, const QRect& clip);
    virtual void DrawGradientBand(QPainter& painter, const QRect& band, const QRect& clip, COLORREF from,
                                  COLORREF to);
    virtual void DrawBarText(QPainter& painter);
    virtual void DrawBevel(QPainter& painter, const QRect& rect);
    virtual void DrawClippedText(QPainter& painter, const QRect& clip, const QString& text, COLORREF color);
    // In snake mode: the snake moves to `value` (or by its magnitude when relative); the
    // previous position goes to `result`. False outside snake mode.
    virtual bool MoveSnake(int& result, int value, bool relative);

    void paintEvent(QPaintEvent* event) override;

    // Along the bar's axis: its length, the rectangle of [a0, a1) from the bar's origin,
    // and a rectangle's interval on the axis.
    int AxisLength() const;
    QRect AxisRect(int a0, int a1) const;
    void AxisSpan(const QRect& rect, int& a0, int& a1) const;
    // The filled part along the axis; false when the position lies outside the range.
    bool BarSpan(int& start, int& end) const;
    QString BarText() const;

private:
    int SystemSetPos(int position);
    int TextAngle() const;
    QSize TextExtent(const QPainter& painter, const QString& text) const;
    // The text centred on the whole control, or on the filled part with PBS_TEXT_ON_BAR.
    void DrawCentred(QPainter& painter, const QString& text) const;
    void PaintInto(QPainter& painter);

    unsigned style_ = 0;
    QString windowText_;
    int lower_ = 0;
    int upper_ = 100;
    int pos_ = 0;
    int step_ = 10;
    std::vector<COLORREF> stops_;
    std::optional<COLORREF> barColor_;
    COLORREF bkColor_;
    std::optional<COLORREF> bkBrush_;
    COLORREF textOnBar_;
    COLORREF textOffBar_;
    COLORREF dark_;
    COLORREF light_;
    int snakeStart_ = 0;
    int snakeLength_ = 40;
    int lastPercent_ = -1;
    int bevelAroundBar_ = 1;
    int escapement_ = 0;
    std::optional<int> displayBits_;
    bool palette_ = false;
};

// The raised bevel of a bar [left, right) and the outline of the empty part after it, as
// the meter and the colour control draw them.
void DrawRaisedBevel(QPainter& painter, const QRect& bar, COLORREF dark, COLORREF light);
void DrawEmptyOutline(QPainter& painter, const QRect& empty, bool barEmpty, COLORREF dark);

// The text of a format with its first "%d" (or "%i", "%u") replaced by the number and
// each "%%" by "%"; other directives stay as they are.
QString FormatNumber(const QString& format, long long value);

}  // namespace vq::shell::ui
