/*
 * Shows a watch's fields in labelled rows and drives the watch from a timer. The constructor
 * builds menu and rows and applies the saved placement; start() then opens the watch, shows its
 * boxes, launches the copies and only after that starts the timer. Each tick goes to the watch,
 * and when a poll ran, the fields are copied into the labels and any messages are shown. All of
 * this runs on the GUI thread; the watch's worker never touches a widget.
 */
#include "tools/scsiprobe/ui/recorder_status_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

namespace vq::scsiprobe::ui {

RecorderStatusDialog::RecorderStatusDialog(std::string tool, const StartOptions& options, const std::string& argv0,
                                           std::unique_ptr<RecorderWatch> watch, const std::vector<FieldRow>& rows,
                                           QWidget* parent)
    : QDialog(parent), tool_(std::move(tool)), options_(options), argv0_(argv0), watch_(std::move(watch))
{
    const QString name = QString::fromStdString(tool_);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QMenuBar(this);
    QMenu* units = bar->addMenu("&Units");
    metric_ = units->addAction("&Metric");
    english_ = units->addAction("&English");
    metric_->setCheckable(true);
    english_->setCheckable(true);
    connect(metric_, &QAction::triggered, this, [this] { set_units(UNITS_METRIC); });
    connect(english_, &QAction::triggered, this, [this] { set_units(UNITS_ENGLISH); });
    // The marks are set each time the menu opens, because a click toggles a checkable action by
    // itself and could leave both or neither checked.
    connect(units, &QMenu::aboutToShow, this, [this] {
        metric_->setChecked(watch_->units() == UNITS_METRIC);
        english_->setChecked(watch_->units() == UNITS_ENGLISH);
    });
    bar->addAction("&About " + name + "...", this, [this, name] { QMessageBox::about(this, "About " + name, name); });
    layout->setMenuBar(bar);

    auto* form = new QFormLayout;
    for (const auto& row : rows) {
        auto* label = new QLabel(QString::fromUtf8(row.label), this);
        auto* value = new QLabel(this);
        value->setObjectName(row.name);
        label->setObjectName(QString("label.") + row.name);
        form->addRow(label, value);
        rows_[row.name] = {label, value};
    }
    layout->addLayout(form);

    const Placement placement = read_placement(tool_, options_.device);
    if (placement.have_position)
        move(placement.left, placement.top);
    // Saved units win over those the watch was built with, which for scsiprobe come from the
    // program's file name.
    if (placement.have_units)
        watch_->set_units(placement.units);
    setWindowTitle(name + " for " + QString::fromStdString(options_.device));
    connect(&timer_, &QTimer::timeout, this, &RecorderStatusDialog::on_tick);
}

RecorderStatusDialog::~RecorderStatusDialog()
{
    // Written here, while watch_ is still alive; the members, and with them the watch and its
    // worker, go after this body.
    write_placement(tool_, options_.device, pos().x(), pos().y(), watch_->units());
}

void RecorderStatusDialog::box(const std::string& text, const std::string& caption)
{
    QMessageBox b(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok, this);
    b.exec();
}

void RecorderStatusDialog::start()
{
    // A local copy, which the watch clears when the default recorder does not open; there is then
    // no search for further ones.
    bool copies = options_.start_copies;
    for (const auto& b : watch_->start(&copies))
        box(b.text, b.caption);
    if (copies)
        for (const auto& failure : start_further_copies(tool_, argv0_, options_.ticks))
            box(failure, tool_);
    timer_.start(500);
}

// The shown lengths are finished texts, so new units appear only when a poll rebuilds them. Asking
// for one on the next tick cuts the delay from a full interval to about half a second.
void RecorderStatusDialog::set_units(int units)
{
    watch_->set_units(units);
    watch_->poll_next_tick();
}

void RecorderStatusDialog::on_tick()
{
    if (!watch_->tick())
        return;
    show_fields();
    for (const auto& m : watch_->take_messages())
        box(m, tool_);
}

// A plain key such as "width" sets the row's value. "label.width" replaces its caption, and
// "disabled.width" greys caption and value if its text is not empty and enables them again if it
// is. Fields without a row are passed over.
void RecorderStatusDialog::show_fields()
{
    for (const auto& [key, text] : watch_->fields()) {
        const auto dot = key.find('.');
        const std::string name = dot == std::string::npos ? key : key.substr(dot + 1);
        const auto row = rows_.find(name);
        if (row == rows_.end())
            continue;
        const QString value = QString::fromStdString(text);
        if (dot == std::string::npos) {
            row->second.second->setText(value);
        } else if (key.starts_with("label.")) {
            row->second.first->setText(value);
        } else if (key.starts_with("disabled.")) {
            row->second.first->setEnabled(text.empty());
            row->second.second->setEnabled(text.empty());
        }
    }
}

// The second string of each row must match a key that ProbeWatch writes into its fields, or the
// row stays blank. Started under the name scsiprobeJ, the tool begins in metric units.
std::unique_ptr<RecorderStatusDialog> make_scsiprobe(const StartOptions& options, const std::string& argv0)
{
    auto watch = std::make_unique<ProbeWatch>(options.device, options.ticks, units_for_program(argv0, "scsiprobeJ"));
    return std::make_unique<RecorderStatusDialog>(
        "scsiprobe", options, argv0, std::move(watch),
        std::vector<FieldRow>{{"Status", "status"},
                              {"SCSI", "channel"},
                              {"Material Width", "width"},
                              {"Material Length", "length"},
                              {"Punch", "punch"},
                              {"Mode", "mode"}});
}

}  // namespace vq::scsiprobe::ui
