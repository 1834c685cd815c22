/*
 * Shows one pane's size, resolution, cursor position and colour values as a row or column of
 * labels. SetJobInfo and SetPixelInfo store into one record per pane, shown_ picks the record on
 * display, and Refresh rebuilds the figures from that record and unit_. The unit changes through
 * the spin control or the menu, both of which end in SetUnit, which brings the unit label and the
 * spin value into step before refreshing. Labels are found by object name, the decimal control id,
 * so Field must create each one before Refresh can fill it.
 */
#include "tintscope/ui/info_bar.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSpinBox>

#include <cstdio>

namespace vq::tintscope {

namespace {

// Indexed by slot in the order of kInkLabels. The first four ids run backwards, so slot 0 is 249
// and slot 3 is 246; the label ids, by contrast, are IDC_FIRST_VALUE_LABEL plus the slot.
constexpr int kValueIds[kLayerSlots] = {249, 248, 247, 246, 250, 251, 252, 253};
constexpr const char* kInkLabels[kLayerSlots] = {"K:", "C:", "M:", "Y:", "1:", "2:", "3:", "4:"};

std::string Printf(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string FormatLength(int n, double r, int unit)
{
    if (r <= 0 || unit < UnitInch || unit > UnitPica)
        return std::to_string(n);
    switch (unit) {
    case UnitInch:
        return Printf("%0.3f", n / r);
    case UnitMillimetre:
        return Printf("%0.2f", n / r * 25.4);
    case UnitCentimetre:
        return Printf("%0.2f", n / r * 2.54);
    default: {
        // Points are 1/72 inch and 12 make a pica; fractions of a point are cut off. 325 pixels at
        // 300 per inch are 78 points, shown as 6.6. The part after the dot counts points up to 11
        // and is not a decimal fraction.
        const int points = static_cast<int>(n * 72 / r);
        return std::to_string(points / 12) + "." + std::to_string(points % 12);
    }
    }
}

const char* UnitName(int unit)
{
    switch (unit) {
    case UnitInch: return "Inch";
    case UnitMillimetre: return "MM";
    case UnitCentimetre: return "CM";
    case UnitPica: return "Pica";
    default: return "Pixel";
    }
}

CInfoBar::CInfoBar(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Info");
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(4, 2, 4, 2);
    Field(IDC_SIZE_LABEL, "Size:");
    Field(IDC_WIDTH, "");
    Field(IDC_HEIGHT, "");
    Field(IDC_RESO_LABEL, "Reso:");
    Field(IDC_XRES, "");
    Field(IDC_YRES, "");
    Field(IDC_XY_LABEL, "X, Y:");
    Field(IDC_X, "");
    Field(IDC_Y, "");
    for (int n = 0; n < kLayerSlots; ++n) {
        labels_[size_t(n)] = Field(IDC_FIRST_VALUE_LABEL + n, kInkLabels[n]);
        values_[size_t(n)] = Field(kValueIds[n], "");
    }
    Field(IDC_TOTAL, "8000");
    unitLabel_ = Field(IDC_UNIT, "Pixel");
    spin_ = new QSpinBox(this);
    spin_->setObjectName(QString::number(IDC_SPIN));
    // Only the arrows count: the value wraps through Step.
    spin_->setRange(-1, 5);
    spin_->setValue(0);
    spin_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    spin_->setFixedWidth(18);
    // The range reaches one past both ends so that the arrows still move at 0 and 4: up from 4
    // reports 5, and Step wraps to 0. Only the sign of the change is used, so a jump of several
    // units moves one.
    connect(spin_, &QSpinBox::valueChanged, this, [this](int v) {
        if (v == unit_)
            return;
        const int step = v - unit_;
        QSignalBlocker block(spin_);
        Step(step > 0 ? 1 : -1);
    });
    layout_->addWidget(spin_);
    layout_->addStretch(1);
    Refresh();
}

QLabel* CInfoBar::Field(int id, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::number(id));
    // The dialog's controls have fixed places: a field is as wide as its longest text and keeps
    // its room while hidden, so nothing moves as values come and go.
    const bool value = !text.endsWith(':') && id != IDC_UNIT;
    // Ink labels are measured as "M:" because Refresh swaps their text between letters.
    const QString longest = id == IDC_UNIT       ? "Pixel"
                            : id == IDC_TOTAL    ? "8000"
                            : value              ? "00000.000"
                            : text.size() <= 2   ? "M:"
                                                 : text;
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(longest) + 4);
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    layout_->addWidget(label);
    return label;
}

QString CInfoBar::Text(int id) const
{
    auto* label = findChild<QLabel*>(QString::number(id));
    return label ? label->text() : QString();
}

void CInfoBar::SetHorizontal(bool horizontal)
{
    horizontal_ = horizontal;
    layout_->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// The first pane to get a job becomes the one on display; after that only SetPixelInfo switches
// panes.
void CInfoBar::SetJobInfo(int pane, const std::string& name, int width, int height, double xRes, double yRes)
{
    if (pane != 0 && pane != 1)
        return;
    PaneRecord& p = panes_[size_t(pane)];
    p.name = name;
    p.width = width;
    p.height = height;
    p.xRes = xRes;
    p.yRes = yRes;
    if (shown_ < 0)
        shown_ = pane;
    Refresh();
}

void CInfoBar::SetPixelInfo(const PixelInfo& info, int pane)
{
    if (pane != 0 && pane != 1)
        return;
    PaneRecord& p = panes_[size_t(pane)];
    // A repeated position in the displayed pane ends here; the same position in the other pane
    // goes on, as it must switch shown_.
    if (pane == shown_ && info.x == p.pixel.x && info.y == p.pixel.y)
        return;
    p.pixel = info;
    shown_ = pane;
    Refresh();
}

void CInfoBar::SetUnit(int unit)
{
    unit_ = unit >= UnitInch && unit <= UnitPica ? unit : UnitPixel;
    unitLabel_->setText(UnitName(unit_));
    QSignalBlocker block(spin_);
    spin_->setValue(unit_);
    Refresh();
}

void CInfoBar::Step(int step)
{
    int unit = unit_ + step;
    if (unit < 0)
        unit = UnitPica;
    else if (unit > UnitPica)
        unit = UnitPixel;
    SetUnit(unit);
}

void CInfoBar::Refresh()
{
    const PaneRecord* p = shown_ >= 0 ? &panes_[size_t(shown_)] : nullptr;
    auto set = [this](int id, const std::string& text) {
        if (auto* label = findChild<QLabel*>(QString::number(id)))
            label->setText(QString::fromStdString(text));
    };
    if (!p || p->width <= 0) {
        for (int id : {int(IDC_WIDTH), int(IDC_HEIGHT), int(IDC_XRES), int(IDC_YRES), int(IDC_X), int(IDC_Y)})
            set(id, "");
    } else {
        set(IDC_WIDTH, FormatLength(p->width, p->xRes, unit_));
        set(IDC_HEIGHT, FormatLength(p->height, p->yRes, unit_));
        set(IDC_XRES, Printf("%0.1f", p->xRes));
        set(IDC_YRES, Printf("%0.1f", p->yRes));
        const PixelInfo& px = p->pixel;
        // Positions count from 0, so x equal to the width is already outside. Either coordinate
        // outside blanks both.
        const bool inside = px.x >= 0 && px.y >= 0 && px.x < p->width && px.y < p->height;
        set(IDC_X, inside ? FormatLength(px.x, p->xRes, unit_) : "");
        set(IDC_Y, inside ? FormatLength(px.y, p->yRes, unit_) : "");
    }

    // Labels and values of the pixel's kind.
    std::array<const char*, kLayerSlots> names = std::to_array(kInkLabels);
    std::array<int, kLayerSlots> shown;
    // -1 marks a slot with no reading: within count its label stays visible beside an empty value,
    // and it adds nothing to the total.
    shown.fill(-1);
    int count = 0;
    const PixelInfo px = p ? p->pixel : PixelInfo{-1, -1, 0, 0, {}};
    const auto v0 = static_cast<uint32_t>(px.values[0]);
    switch (px.kind) {
    case 1:
        names[0] = "B:";
        shown[0] = px.values[0];
        count = 1;
        break;
    case 2:
        names[0] = "G:";
        shown[0] = px.values[0];
        count = 1;
        break;
    case 3:
        names[0] = "R:";
        names[1] = "G:";
        names[2] = "B:";
        // Red is in the lowest byte: 0x00FF8040 gives R 64, G 128 and B 255.
        for (int n = 0; n < 3; ++n)
            shown[size_t(n)] = px.values[0] < 0 ? -1 : int((v0 >> (8 * n)) & 0xFF);
        count = 3;
        break;
    case 4:
        if (px.values[0] >= 0) {
            // One bit per ink, in an order unlike that of the slots: 9 is 8 plus 1, which gives C
            // and K 100, M and Y 0, total 200.
            shown[0] = v0 & 1 ? 100 : 0;
            shown[1] = v0 & 8 ? 100 : 0;
            shown[2] = v0 & 4 ? 100 : 0;
            shown[3] = v0 & 2 ? 100 : 0;
        }
        count = 4;
        break;
    case 5:
        if (px.values[0] >= 0) {
            shown[0] = int((v0 & 0xFF) * 100 / 255);
            shown[1] = int(((v0 >> 24) & 0xFF) * 100 / 255);
            shown[2] = int(((v0 >> 16) & 0xFF) * 100 / 255);
            shown[3] = int(((v0 >> 8) & 0xFF) * 100 / 255);
        }
        count = 4;
        break;
    case 6:
    case 7:
        count = std::min(px.count, kLayerSlots);
        for (int n = 0; n < count; ++n) {
            const int32_t v = px.values[size_t(n)];
            // Kind 6 is all or nothing; kind 7 scales 0 to 255 into percent, rounding down, so 128
            // becomes 50.
            shown[size_t(n)] = v < 0 ? -1 : px.kind == 6 ? (v ? 100 : 0) : v * 100 / 255;
        }
        break;
    default:
        break;
    }
    int total = 0;
    for (int n = 0; n < kLayerSlots; ++n) {
        const bool visible = n < count;
        labels_[size_t(n)]->setText(names[size_t(n)]);
        labels_[size_t(n)]->setVisible(visible);
        values_[size_t(n)]->setVisible(visible);
        const int v = shown[size_t(n)];
        values_[size_t(n)]->setText(visible && v >= 0 ? QString::number(v) : QString());
        if (visible && v >= 0)
            total += v;
    }
    set(IDC_TOTAL, count > 0 && px.x >= 0 ? std::to_string(total) : "");
}

void CInfoBar::ShowUnitMenu(const QPoint& global)
{
    QMenu menu(this);
    const std::pair<int, const char*> items[] = {
        {UnitPixel, "Pixel"}, {UnitInch, "Inch"}, {UnitMillimetre, "Millimeter"}, {UnitPica, "Pica"}};
    for (const auto& [unit, text] : items) {
        QAction* a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(unit_ == unit);
        connect(a, &QAction::triggered, this, [this, u = unit] { SetUnit(u); });
    }
    // exec blocks until the menu closes, so the menu can live on the stack.
    menu.exec(global);
}

void CInfoBar::contextMenuEvent(QContextMenuEvent* event)
{
    // childAt gives the innermost widget, which over the spin control can be its embedded editor,
    // hence the test of the parent. A point between the fields gives null and goes to
    // menuRequested.
    QWidget* at = childAt(event->pos());
    if (at == unitLabel_ || at == spin_ || (at && at->parentWidget() == spin_))
        ShowUnitMenu(event->globalPos());
    else
        Q_EMIT menuRequested(event->globalPos());
}

}  // namespace vq::tintscope
