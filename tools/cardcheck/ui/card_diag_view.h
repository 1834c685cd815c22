// CCardDiagView: the only view, the log drawn line by line in its channels' colours with a
// fixed font, and a terminal on the open console session: keys typed go to the session,
// a 10 ms timer polls the console.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/console_session.h"

#include <QAbstractScrollArea>
#include <QTimer>

class QPagedPaintDevice;
#include <functional>
#include <memory>

namespace vq::cardcheck::ui {

inline constexpr int LOG_WIDTH_START = 600;

class CCardDiagView : public QAbstractScrollArea {
public:
    explicit CCardDiagView(CCardDiagDoc& doc, QWidget* parent = nullptr);
    ~CCardDiagView() override;

    ConsoleSession& session() { return *session_; }
    // Told on the very first paint (the USB menu is labelled then).
    std::function<void()> on_first_paint;
    // The log changed: sizes and scrolls as the log says.
    void log_changed(int hint);
    // "Clear Debug Window".
    void clear_log();
    int line_height() const;
    int log_width() const { return log_width_; }
    bool timer_running() const { return timer_.isActive(); }
    // Prints the whole log, page after page; answers the pages printed.
    int print(QPagedPaintDevice* device);
    // 1.2 x the device's pixels per inch over the screen's while printing, else 0.
    double print_factor() const { return print_factor_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_scroll_ranges();

    CCardDiagDoc& doc_;
    std::unique_ptr<ConsoleSession> session_;
    QTimer timer_;
    int log_width_ = LOG_WIDTH_START;
    bool reset_scroll_ = false;
    bool first_paint_ = true;
    double print_factor_ = 0;
};

}  // namespace vq::cardcheck::ui
