// CInfoBar: the information bar of the preview's frame: the page size and resolution of
// the pane under the mouse in a chosen unit, the cursor position, and the ink values
// there with their total.
#pragma once

#include <QLabel>
#include <QWidget>

#include <array>
#include <string>

#include "tintscope/layer_composer.h"

class QBoxLayout;
class QSpinBox;

namespace vq::tintscope {

enum InfoUnit { UnitPixel = 0, UnitInch = 1, UnitMillimetre = 2, UnitCentimetre = 3, UnitPica = 4 };

// A pixel count n at r dots per inch in the unit (a negative r shows pixels).
std::string FormatLength(int n, double r, int unit);
// The label text of a unit; any other value is "Pixel".
const char* UnitName(int unit);

class CInfoBar : public QWidget {
    Q_OBJECT
public:
    // Control ids of the bar's dialog.
    enum {
        IDC_WIDTH = 241, IDC_HEIGHT = 240, IDC_XRES = 242, IDC_YRES = 243, IDC_X = 244, IDC_Y = 245,
        IDC_UNIT = 238, IDC_TOTAL = 265, IDC_SPIN = 266, IDC_SIZE_LABEL = 262, IDC_RESO_LABEL = 263,
        IDC_XY_LABEL = 264, IDC_FIRST_VALUE_LABEL = 254,
    };
    // Menu commands of the unit menu.
    enum { ID_PIXEL = 233, ID_INCH = 230, ID_MM = 231, ID_CM = 234, ID_PICA = 232 };

    explicit CInfoBar(QWidget* parent = nullptr);

    void SetJobInfo(int pane, const std::string& name, int width, int height, double xRes, double yRes);
    void SetPixelInfo(const PixelInfo& info, int pane);
    void SetUnit(int unit);
    int Unit() const { return unit_; }
    // Horizontal (docked at top or bottom) or vertical layout.
    void SetHorizontal(bool horizontal);
    bool Horizontal() const { return horizontal_; }

    // The texts shown, by control id ("" for none).
    QString Text(int id) const;
    // The value field of slot n (0 black .. 7 spot 4) and its label.
    QLabel* ValueField(int n) const { return values_[size_t(n)]; }
    QLabel* ValueLabel(int n) const { return labels_[size_t(n)]; }
    // The spin control's step (+1 up, -1 down), wrapping.
    void Step(int step);
    // Menu 222 or 223 items for a point of the bar; the caller adds Dock/Float/Hide.
    void ShowUnitMenu(const QPoint& global);

Q_SIGNALS:
    void menuRequested(const QPoint& global);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct PaneRecord {
        std::string name;
        int width = 0;
        int height = 0;
        double xRes = -1;
        double yRes = -1;
        PixelInfo pixel{-1, -1, 0, 0, {-1, -1, -1, -1, -1, -1, -1, -1}};
    };
    void Refresh();
    QLabel* Field(int id, const QString& text);

    int unit_ = UnitPixel;
    int shown_ = -1;
    bool horizontal_ = true;
    std::array<PaneRecord, 2> panes_;
    std::array<QLabel*, kLayerSlots> labels_{};
    std::array<QLabel*, kLayerSlots> values_{};
    QLabel* unitLabel_ = nullptr;
    QSpinBox* spin_ = nullptr;
    QBoxLayout* layout_ = nullptr;
};

}  // namespace vq::tintscope
