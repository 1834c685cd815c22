// The recorder status tools' window: the watch's fields in rows, refreshed on a 500 ms
// timer; the Units menu; placement and units kept per device; the further copies started.
// A field "label.<name>" renames the row of <name>, "disabled.<name>" greys it.
#pragma once

#include "tools/scsiprobe/command_line.h"
#include "tools/scsiprobe/recorder_watch.h"

#include <QDialog>
#include <QTimer>

#include <map>
#include <memory>

class QAction;
class QLabel;

namespace vq::scsiprobe::ui {

struct FieldRow {
    const char* label;
    const char* name;
};

class RecorderStatusDialog : public QDialog {
    Q_OBJECT
public:
    RecorderStatusDialog(std::string tool, const StartOptions& options, const std::string& argv0,
                         std::unique_ptr<RecorderWatch> watch, const std::vector<FieldRow>& rows,
                         QWidget* parent = nullptr);
    ~RecorderStatusDialog() override;

    // Shows the start-up boxes and starts the further copies; the timer then runs.
    void start();
    RecorderWatch& watch() { return *watch_; }

public Q_SLOTS:
    void on_tick();

private:
    void set_units(int units);
    void show_fields();
    void box(const std::string& text, const std::string& caption);

    std::string tool_;
    StartOptions options_;
    std::string argv0_;
    std::unique_ptr<RecorderWatch> watch_;
    QTimer timer_;
    std::map<std::string, std::pair<QLabel*, QLabel*>> rows_;  // name: label, value
    QAction *metric_, *english_;
};

// scsiprobe's window.
std::unique_ptr<RecorderStatusDialog> make_scsiprobe(const StartOptions& options, const std::string& argv0);

}  // namespace vq::scsiprobe::ui
