/*
 * Keeps a window of six labels in step with a RecorderWatch, which holds the field values and the
 * current units. The constructor picks units from the program name, then lets the placement stored
 * for the device override position and units. start() shows the start-up boxes and then starts the
 * timer, whose ticks run on_tick() to refresh the labels and show pending messages. The destructor
 * writes position and units back for the next window on that device.
 */
#include "tools/scsiprobe/ui/scsiprobe_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

namespace vq::scsiprobe::ui {

namespace {
constexpr const char* TOOL = "scsiprobe";
}

ScsiprobeDialog::ScsiprobeDialog(const StartOptions& options, const std::string& argv0, QWidget* parent)
    : QDialog(parent), options_(options), argv0_(argv0),
      watch_(options.device, options.ticks, units_for_program(argv0, "scsiprobeJ"))
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QMenuBar(this);
    QMenu* units = bar->addMenu("&Units");
    metric_ = units->addAction("&Metric");
    english_ = units->addAction("&English");
    metric_->setCheckable(true);
    english_->setCheckable(true);
    connect(metric_, &QAction::triggered, this, [this] { set_units(UNITS_METRIC); });
    connect(english_, &QAction::triggered, this, [this] { set_units(UNITS_ENGLISH); });
    // Triggering a checkable action flips its own mark, so choosing Metric twice would clear it.
    // Both marks are set again from the watch each time the menu opens.
    connect(units, &QMenu::aboutToShow, this, [this] {
        metric_->setChecked(watch_.units() == UNITS_METRIC);
        english_->setChecked(watch_.units() == UNITS_ENGLISH);
    });
    bar->addAction("&About scsiprobe...", this, [this] { QMessageBox::about(this, "About scsiprobe", "scsiprobe"); });
    layout->setMenuBar(bar);

    auto* form = new QFormLayout;
    auto field = [&](const char* label, const char* name) {
        auto* value = new QLabel(this);
        value->setObjectName(name);
        form->addRow(label, value);
        return value;
    };
    status_ = field("Status", "status");
    channel_ = field("SCSI", "channel");
    width_ = field("Material Width", "width");
    length_ = field("Material Length", "length");
    punch_ = field("Punch", "punch");
    mode_ = field("Mode", "mode");
    layout->addLayout(form);

    const Placement placement = read_placement(TOOL, options_.device);
    if (placement.have_position)
        move(placement.left, placement.top);
    if (placement.have_units)
        watch_.set_units(placement.units);
    setWindowTitle(QString("scsiprobe for ") + QString::fromStdString(options_.device));
    connect(&timer_, &QTimer::timeout, this, &ScsiprobeDialog::on_tick);
}

ScsiprobeDialog::~ScsiprobeDialog()
{
    write_placement(TOOL, options_.device, pos().x(), pos().y(), watch_.units());
}

void ScsiprobeDialog::box(const std::string& text, const std::string& caption)
{
    // start() can raise boxes before the caller has shown the window, and the box is modal to it.
    if (!isVisible())
        show();
    QMessageBox b(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok, this);
    b.exec();
}

void ScsiprobeDialog::start()
{
    // The watch gets a pointer to this flag and may change it, so it is tested after the boxes.
    bool copies = options_.start_copies;
    for (const auto& b : watch_.start(&copies))
        box(b.text, b.caption);
    if (copies)
        for (const auto& failure : start_further_copies(TOOL, argv0_, options_.ticks))
            box(failure, TOOL);
    timer_.start(500);
}

void ScsiprobeDialog::set_units(int units)
{
    watch_.set_units(units);
    // The labels change with the next tick's poll; with 5 ticks of 500 ms between polls, the new
    // units could otherwise take 2.5 s to show.
    watch_.poll_next_tick();
}

void ScsiprobeDialog::on_tick()
{
    if (!watch_.tick())
        return;
    // The labels come first because each box blocks until it is dismissed.
    show_fields();
    for (const auto& m : watch_.take_messages())
        box(m, TOOL);
}

void ScsiprobeDialog::show_fields()
{
    const ProbeFields& f = watch_.fields();
    status_->setText(QString::fromStdString(f.status));
    channel_->setText(QString::fromStdString(f.channel));
    width_->setText(QString::fromStdString(f.width));
    length_->setText(QString::fromStdString(f.length));
    punch_->setText(QString::fromStdString(f.punch));
    mode_->setText(QString::fromStdString(f.mode));
}

}  // namespace vq::scsiprobe::ui
