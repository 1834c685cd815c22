// scsiprobe's window: the recorder's status, channel, material, punch and mode, refreshed
// on a 500 ms timer; Units menu; placement and units kept per device.
#pragma once

#include "tools/scsiprobe/command_line.h"
#include "tools/scsiprobe/recorder_watch.h"

#include <QDialog>
#include <QTimer>

class QAction;
class QLabel;

namespace vq::scsiprobe::ui {

class ScsiprobeDialog : public QDialog {
    Q_OBJECT
public:
    // `argv0` gives the units by program name and the further copies' name.
    ScsiprobeDialog(const StartOptions& options, const std::string& argv0, QWidget* parent = nullptr);
    ~ScsiprobeDialog() override;

    // Shows the start-up boxes and starts the further copies; the timer then runs.
    void start();
    RecorderWatch& watch() { return watch_; }

public slots:
    void on_tick();

private:
    void set_units(int units);
    void show_fields();
    void box(const std::string& text, const std::string& caption);

    StartOptions options_;
    std::string argv0_;
    RecorderWatch watch_;
    QTimer timer_;
    QLabel *status_, *channel_, *width_, *length_, *punch_, *mode_;
    QAction *metric_, *english_;
};

}  // namespace vq::scsiprobe::ui
