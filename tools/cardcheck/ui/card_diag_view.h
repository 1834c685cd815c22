// CCardDiagView: the only view, the log drawn line by line in its channels' colours with a
// fixed font, and a terminal on the open console session: keys typed go to the session,
// a 10 ms timer polls the console.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/console_session.h"

#include "tools/devif/ui/log_lines_view.h"

#include <QTimer>
#include <functional>
#include <memory>

namespace vq::cardcheck::ui {

using devif::ui::LOG_WIDTH_START;

class CCardDiagView : public devif::ui::LogLinesView {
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
    bool timer_running() const { return timer_.isActive(); }

protected:
    int line_count() const override;
    QString line_text(int index) const override;
    QColor line_colour(int index) const override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CCardDiagDoc& doc_;
    std::unique_ptr<ConsoleSession> session_;
    QTimer timer_;
    bool reset_scroll_ = false;
    bool first_paint_ = true;
};

}  // namespace vq::cardcheck::ui
