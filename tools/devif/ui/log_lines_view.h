// The scrolling log the service tools' windows show: every line drawn in a fixed font at
// x 10, one line height apart, over a scroll area (count + 3) lines high and at least 600
// pixels wide; printed page after page. A tool's view gives the lines and their colours.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>

#include <memory>

class QPagedPaintDevice;
class QPrinter;

namespace vq::devif::ui {

inline constexpr int LOG_WIDTH_START = 600;

class LogLinesView : public QAbstractScrollArea {
public:
    explicit LogLinesView(QWidget* parent = nullptr);
    ~LogLinesView() override;

    int line_height() const;
    int log_width() const { return log_width_; }
    // Prints every line, page after page; answers the pages printed.
    int print(QPagedPaintDevice* device);
    // 1.2 x the device's pixels per inch over the screen's while printing, else 0.
    double print_factor() const { return print_factor_; }
    // The File menu's Print, Print Preview and Print Setup, on one printer kept from print to
    // print.
    void print_with_dialog();
    void print_preview();
    void print_setup();

protected:
    virtual int line_count() const = 0;
    virtual QString line_text(int index) const = 0;
    virtual QColor line_colour(int) const { return Qt::black; }

    // The lines changed: the width follows the widest line (600 when there are none);
    // `to_end` scrolls so that the last line shows.
    void lines_changed(bool to_end);
    void set_log_width(int width) { log_width_ = width; }
    void update_scroll_ranges();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPrinter& printer();

    std::unique_ptr<QPrinter> printer_;
    int log_width_ = LOG_WIDTH_START;
    double print_factor_ = 0;
};

}  // namespace vq::devif::ui
