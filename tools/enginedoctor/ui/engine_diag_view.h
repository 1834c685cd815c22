// CEngineDiagView: enginedoctor's only view, its log line by line in the fixed font, and a
// terminal on the console session of interface card 0: keys typed go to the session, a
// 50 ms timer polls the console.
#pragma once

#include "tools/devif/ui/log_lines_view.h"
#include "tools/enginedoctor/engine_console.h"
#include "tools/enginedoctor/engine_diag_doc.h"

#include <QTimer>

namespace vq::enginedoctor::ui {

class CEngineDiagView : public devif::ui::LogLinesView {
public:
    explicit CEngineDiagView(CEngineDiagDoc& doc, QWidget* parent = nullptr);

    EngineConsole& console() { return console_; }
    bool timer_running() const { return timer_.isActive(); }
    // A line was added or taken away: the last line is scrolled into view.
    void log_changed() { lines_changed(true); }

protected:
    int line_count() const override { return doc_.count(); }
    QString line_text(int index) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CEngineDiagDoc& doc_;
    QTimer timer_;
    EngineConsole console_;
};

}  // namespace vq::enginedoctor::ui
