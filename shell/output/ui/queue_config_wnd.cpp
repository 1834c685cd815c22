/*
 * Puts Qt windows over dialog records: a record holds the state and the decisions, and its window
 * only moves values between controls and record. The three configurable windows run a cycle in
 * which an operator's action copies the controls into the record, calls one of its handlers and
 * then redraws the controls from the record. The redraw must not set off that cycle again, so list
 * signals are blocked while lists are refilled. The two file dialogs are Qt's own QFileDialog with
 * an extra panel below, and the print one has no cycle, as its single list is read on acceptance.
 * The records reach these windows through modal runners, which build a window on the stack for
 * each run and answer IDOK or IDCANCEL, with the results left in the record.
 */
#include "shell/output/ui/queue_config_wnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "harness/plugin.h"
#include "harness/setup/dialog_result.h"
#include "harness/ui/plugin_dialog.h"
#include "shell/output/ui/image_stitching_dlg.h"
#include "shell/widgets/directory_browser.h"
#include "shell/widgets/image_strip_static.h"
#include "shell/widgets/label_buddies.h"
#include "shell/widgets/message_box.h"

namespace vq::shell::ui {

namespace {

// The plug-in's settings dialog, the kind the device setup's Driver Config shows too.
constexpr int kPluginSettingsDialog = 1;

// The records keep their text as UTF-8 std::string and Qt works in UTF-16, so text is converted
// here on its way to a control and by s on its way back.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

// Returns the pointer with its own type, so a control can be created, named and stored in one
// expression. The object name is the id in decimal, for example "546".
template <class Widget>
Widget* Named(Widget* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

QPushButton* Button(QWidget* parent, const char* text, int id)
{
    return Named(new QPushButton(QString::fromUtf8(text), parent), id);
}

QCheckBox* Check(QWidget* parent, const char* text, int id)
{
    return Named(new QCheckBox(QString::fromUtf8(text), parent), id);
}

// The blocker is needed because clearing and refilling a box changes its current index, and the
// windows connect currentIndexChanged to Act. Without it a redraw would read half-filled controls
// back into the record. Adding the first item makes it current by itself, so the final
// setCurrentIndex is also what shows "nothing selected" when selected is -1.
void Fill(QComboBox* box, const std::vector<std::string>& items, int selected)
{
    const QSignalBlocker block(box);
    box->clear();
    for (const std::string& item : items)
        box->addItem(q(item));
    box->setCurrentIndex(selected);
}

// The number becomes part of a resource name, so 12 is looked up as ":/bitmaps/12.bmp". A number
// without such a resource gives a null pixmap, not an error.
void ShowPicture(CImageStripStatic* picture, int bitmap)
{
    picture->SetTransparentColor(kOrientationPictureColor);
    picture->SetBitmap(QPixmap(QStringLiteral(":/bitmaps/%1.bmp").arg(bitmap)));
    picture->update();
}

// "description|pattern;pattern|...||" as Qt's name filters.
QStringList NameFilters(const std::string& filter)
{
    // For example "Images|*.tif;*.bmp||" splits into "Images", "*.tif;*.bmp" and two empty parts.
    // The first pair gives "Images (*.tif *.bmp)", and the empty description at index 2 ends the
    // loop.
    QStringList filters;
    const QStringList parts = q(filter).split('|');
    // Parts are taken in pairs, and testing i + 1 drops a last description that has no patterns
    // after it.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString patterns = parts[i + 1];
        // Qt separates the patterns inside the brackets by spaces, not by semicolons.
        patterns.replace(';', ' ');
        filters << parts[i] + " (" + patterns + ")";
    }
    return filters;
}

// A file dialog of ours: Qt's own, so that the extra controls can sit below it.
void PrepareFileDialog(QFileDialog& dialog, const std::string& folder, const std::string& filter, int filterIndex)
{
    // Must be set for AddBelow to work: a native dialog has no Qt grid to which the extra panel
    // could be added.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Several files may be chosen at once, which is why the accept methods store a list, and each
    // must exist.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!folder.empty())
        dialog.setDirectory(q(folder));
    // Qt reads a type's patterns from the end of its text; the descriptions name theirs already
    // ("(*.ps,*.pdf,*.eps)"), so those given Qt are not shown a second time.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // filterIndex counts from 1, so 2 selects filters[1]. An index out of range, such as 0,
        // falls back to the first filter.
        dialog.selectNameFilter(filters.value(filterIndex - 1, filters.front()));
    }
}

// The number (from 1) of the file type chosen, 0 for none. With the patterns hidden, Qt may
// name the type by its shown text rather than by its whole filter.
int ChosenFilter(const QFileDialog& dialog)
{
    // Compares the chosen text with each filter both whole and without its last bracket.
    // "PostScript (*.ps) (*.ps)" is thus also found as "PostScript (*.ps)", since only the part
    // from the last " (" is cut off. If two types show the same text, the first one is returned.
    const QString chosen = dialog.selectedNameFilter();
    const QStringList filters = dialog.nameFilters();
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (chosen == filters[i] || chosen == filters[i].left(filters[i].lastIndexOf(" (")).simplified())
            return static_cast<int>(i) + 1;
    return 0;
}

// rowCount() is the first row past those in use, so the panel goes under all of Qt's controls and
// spans their full width. If the dialog's layout is not a grid, the panel is not placed at all.
void AddBelow(QFileDialog& dialog, QWidget* extra)
{
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(extra, grid->rowCount(), 0, 1, grid->columnCount());
}

// An item's position equals its index in kRotationTexts, and the windows exchange that position
// with their records, so the order of the texts matters. The box must be filled before its signal
// is connected, because the first item added becomes current and emits currentIndexChanged.
QComboBox* RotationList(QWidget* parent)
{
    auto* box = Named(new QComboBox(parent), CInputMonitorFolderDlg::IDC_ROTATION);
    for (const char* text : kRotationTexts)
        box->addItem(QString::fromUtf8(text));
    return box;
}

}  // namespace

// ---- Configure Queue ----

CConfigureQueueWnd::CConfigureQueueWnd(CConfigureQueueDlg& record, QWidget* parent)
    : QDialog(parent), m_record(record)
{
    using C = CConfigureQueueDlg;
    // One window serves both modes. Rip mode changes some captions and hides the monitor list with
    // its buttons.
    const bool rip = record.m_bRipMode;
    setObjectName(QString::number(record.GetTemplate()));
    auto* grid = new QGridLayout(this);
    int row = 0;
    m_folder = Named(new QLineEdit(this), C::IDC_QUEUE_FOLDER);
    grid->addWidget(new QLabel(rip ? tr("Directory") : tr("Queue Folder"), this), row, 0);
    grid->addWidget(m_folder, row, 1);
    auto* browse = Button(this, "...", C::IDC_BROWSE);
    grid->addWidget(browse, row++, 2);
    m_maxPages = Named(new QLineEdit(this), C::IDC_MAX_PAGES);
    grid->addWidget(new QLabel(rip ? tr("Ma&ximum Held Pages:") : tr("Ma&ximum Completed Pages:"), this), row, 0);
    grid->addWidget(m_maxPages, row++, 1);
    m_maxActive = Named(new QLineEdit(this), C::IDC_MAX_ACTIVE);
    grid->addWidget(new QLabel(tr("Maximum Active Pages:"), this), row, 0);
    grid->addWidget(m_maxActive, row++, 1);
    m_freeDisk = Named(new QLineEdit(this), C::IDC_FREE_DISK);
    grid->addWidget(new QLabel(tr("Megabytes of &free disk space:"), this), row, 0);
    grid->addWidget(m_freeDisk, row++, 1);
    m_virtualMemory = Check(this, "Allow virtual memory for rotation", C::IDC_VIRTUAL_MEMORY);
    grid->addWidget(m_virtualMemory, row++, 0, 1, 3);

    m_monitors = Named(new QTreeWidget(this), C::IDC_MONITORS);
    m_monitors->setColumnCount(5);
    m_monitors->setHeaderLabels({tr("Folder"), tr("Device"), tr("PSet"), tr("Rot"), tr("WR")});
    m_monitors->setRootIsDecorated(false);
    m_monitors->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Hidden rather than left out, so that ReadRows and Show can use the list in both modes
    // without asking for the mode.
    m_monitors->setVisible(!rip);
    grid->addWidget(m_monitors, row++, 0, 1, 3);
    auto* monitorButtons = new QHBoxLayout;
    auto* add = Button(this, "&Add Monitor", C::IDC_ADD_MONITOR);
    auto* edit = Button(this, "&Edit Monitor", C::IDC_EDIT_MONITOR);
    auto* remove = Button(this, "&Delete Monitor", C::IDC_DELETE_MONITOR);
    for (QPushButton* button : {add, edit, remove}) {
        button->setVisible(!rip);
        monitorButtons->addWidget(button);
    }
    grid->addLayout(monitorButtons, row++, 0, 1, 3);

    m_types = Named(new QListWidget(this), C::IDC_TYPES);
    m_typeEdit = Named(new QLineEdit(this), C::IDC_TYPE_EDIT);
    m_addType = Button(this, "Add", C::IDC_ADD_TYPE);
    m_deleteType = Button(this, "Delete", C::IDC_DELETE_TYPE);
    // The list covers two rows so that Add and Delete stand one above the other beside it; hence
    // the row is moved on by 2 afterwards.
    grid->addWidget(m_types, row, 0, 2, 2);
    grid->addWidget(m_addType, row, 2);
    grid->addWidget(m_deleteType, row + 1, 2);
    row += 2;
    grid->addWidget(m_typeEdit, row++, 0, 1, 2);

    m_plugin = Button(this, rip ? "Ad&vanced..." : "Configure &sheetbank Device", C::IDC_PLUGIN);
    grid->addWidget(m_plugin, row++, 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The box creates its own buttons, so they are given their object names here instead of
    // through Named.
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    grid->addWidget(buttons, row, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigureQueueWnd::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // These callbacks let the record open windows without knowing Qt. They capture this window, so
    // they may be called only while it exists, and they are set before OnInitDialog so that the
    // record has them from the start.
    record.m_message = [this](const std::string& text) { ShellMessageBox(this, q(text)); };
    record.m_browse = [this](const std::string& title, const std::string& start) {
        CDirectoryBrowser browser(this, q(title));
        // An empty string tells the record that the operator chose no folder.
        return browser.Browse(q(start)) ? s(browser.GetDirectory()) : std::string();
    };
    record.m_pluginDialog = [this](harness::CAPlugin& plugin, harness::CAPluginParams& params) {
        harness::CAPluginDialog dialog(&plugin, this, kPluginSettingsDialog, nullptr, nullptr);
        // Built on the plug-in's defaults: the controls show the copy handed in instead.
        dialog.GetParams() = params;
        // Has to follow the assignment above, since it is this call that brings the new parameters
        // into the controls.
        dialog.DoDataExchange(false);
        const int answer = dialog.DoModal();
        // This only adds a message. A dialog that could not be opened then takes the same way out
        // as a cancelled one, through the test for IDOK below.
        if (answer == harness::DIALOG_FAILED)
            ShellMessageBox(this, tr("%1 has no settings dialog.").arg(q(plugin.GetName())), MB_OK | MB_ICONEXCLAMATION);
        if (answer != IDOK)
            return false;
        // The caller's parameters are overwritten only after OK; on any other answer they keep
        // their values.
        params = dialog.GetParams();
        return true;
    };
    connect(browse, &QPushButton::clicked, this, [this] { Act(&C::OnBrowse); });
    connect(add, &QPushButton::clicked, this, [this] { Act(&C::OnAddMonitor); });
    connect(edit, &QPushButton::clicked, this, [this] { Act(&C::OnEditMonitor); });
    // A double click needs no row argument: Act calls ReadRows first, which takes the selected row
    // from the list, just as for the Edit button.
    connect(m_monitors, &QTreeWidget::itemDoubleClicked, this, [this] { Act(&C::OnEditMonitor); });
    connect(remove, &QPushButton::clicked, this, [this] { Act(&C::OnDeleteMonitor); });
    connect(m_plugin, &QPushButton::clicked, this, [this] { Act(&C::OnPluginDialog); });
    connect(m_addType, &QPushButton::clicked, this, [this] { Act(&C::OnAddType); });
    connect(m_deleteType, &QPushButton::clicked, this, [this] { Act(&C::OnDeleteType); });
    // Does not go through Act, because Show would clear and refill this list in the middle of its
    // own signal. Storing the row and updating the Delete button is enough. The item is -1 when no
    // row is current.
    connect(m_types, &QListWidget::currentRowChanged, this, [this](int item) {
        m_record.m_nSelectedType = item;
        m_deleteType->setEnabled(m_record.IsDeleteTypeEnabled());
    });

    BuddyLabels(this);
    // Comes before the title and the fields are filled, so that what the handler puts into the
    // record is what the window shows.
    record.OnInitDialog();
    setWindowTitle(q(record.m_strTitle));
    m_plugin->setVisible(record.IsPluginButtonShown());
    // These three numbers and the check box below are filled once here and read back only in
    // accept. Act and Show leave them alone, so an operator's typing survives the other buttons,
    // but a handler run through Act does not see it yet.
    m_maxPages->setText(QString::number(record.m_nMaxPages));
    m_maxActive->setText(QString::number(record.m_nMaxActivePages));
    m_freeDisk->setText(QString::number(record.m_nFreeDiskMB));
    m_virtualMemory->setChecked(record.m_bAllowVirtualMemory != 0);
    Show();
    resize(560, 480);
}

// Reads just what the handlers may need at this point: the rows, the folder and the type text. The
// selected type is not read, since the currentRowChanged connection keeps m_nSelectedType up to
// date.
void CConfigureQueueWnd::Act(void (CConfigureQueueDlg::*handler)())
{
    ReadRows();
    m_record.m_strQueueFolder = s(m_folder->text());
    m_record.m_strTypeText = s(m_typeEdit->text());
    (m_record.*handler)();
    Show();
}

// Item n of the list belongs to m_rows[n], as Show builds them in that order. The loop stops at
// the shorter of the two, so neither is read past its end.
void CConfigureQueueWnd::ReadRows()
{
    for (int row = 0; row < m_monitors->topLevelItemCount() && row < static_cast<int>(m_record.m_rows.size()); ++row)
        m_record.m_rows[static_cast<size_t>(row)].checked =
            m_monitors->topLevelItem(row)->checkState(0) == Qt::Checked;
    // In Qt the current item need not be selected, for instance after the selection was cleared.
    // Both are asked for, so that the row handed on is one the operator sees marked, and -1 stands
    // for none.
    m_record.m_nSelectedRow = m_monitors->currentItem() && m_monitors->currentItem()->isSelected()
                                  ? m_monitors->indexOfTopLevelItem(m_monitors->currentItem())
                                  : -1;
}

void CConfigureQueueWnd::Show()
{
    m_folder->setText(q(m_record.m_strQueueFolder));
    {
        // Held to the end of this block, so that rebuilding the rows and restoring the current one
        // raises no signals from the list.
        const QSignalBlocker block(m_monitors);
        m_monitors->clear();
        for (const CConfigureQueueDlg::Row& row : m_record.m_rows) {
            QStringList texts;
            for (const std::string& text : CConfigureQueueDlg::RowTexts(row.entry))
                texts << q(text);
            // Passing the list as parent appends the item to it and makes the list its owner, so
            // clear() deletes it.
            auto* item = new QTreeWidgetItem(m_monitors, texts);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        }
        // After a handler removes a row, the stored index may lie outside the new list; then no
        // row is made current.
        if (m_record.m_nSelectedRow >= 0 && m_record.m_nSelectedRow < m_monitors->topLevelItemCount())
            m_monitors->setCurrentItem(m_monitors->topLevelItem(m_record.m_nSelectedRow));
        SetColumnWidths();
    }
    {
        // Without the blocker, clear() would report row -1, the connected lambda would store it in
        // m_nSelectedType, and the selection could not be restored below.
        const QSignalBlocker block(m_types);
        m_types->clear();
        for (const std::string& type : m_record.m_types)
            m_types->addItem(q(type));
        m_types->setCurrentRow(m_record.m_nSelectedType);
    }
    m_typeEdit->setVisible(m_record.m_bTypeEntry);
    // Text, focus and cursor are touched only when the record's text differs from the box, so a
    // redraw does not disturb what the operator is typing.
    if (m_record.m_bTypeEntry && m_typeEdit->text() != q(m_record.m_strTypeText)) {
        m_typeEdit->setText(q(m_record.m_strTypeText));
        m_typeEdit->setFocus();
        m_typeEdit->setCursorPosition(static_cast<int>(m_record.m_strTypeText.size()));
    }
    // Act reads this box even while it is hidden, so it is emptied lest old text get back into
    // m_strTypeText.
    if (!m_record.m_bTypeEntry)
        m_typeEdit->clear();
    m_addType->setText(q(m_record.AddTypeCaption()));
    m_deleteType->setText(q(m_record.DeleteTypeCaption()));
    // Set here explicitly, because the signal that otherwise updates the button was blocked while
    // the list was refilled.
    m_deleteType->setEnabled(m_record.IsDeleteTypeEnabled());
}

// The record does the dividing. It is given the list's inner width, the width of a scroll bar and
// the widths of the two short headings in the list's font, so the result follows font and style.
// It must return a width for each of the five columns set up in the constructor.
void CConfigureQueueWnd::SetColumnWidths()
{
    const QFontMetrics metrics(m_monitors->font());
    const auto widths = CConfigureQueueDlg::ColumnWidths(
        m_monitors->viewport()->width(), m_monitors->style()->pixelMetric(QStyle::PM_ScrollBarExtent),
        metrics.horizontalAdvance(tr("Rot")), metrics.horizontalAdvance(tr("WR")));
    for (int column = 0; column < 5; ++column)
        m_monitors->setColumnWidth(column, widths[static_cast<size_t>(column)]);
}

void CConfigureQueueWnd::showEvent(QShowEvent* event)
{
    // Show has already set widths from the constructor, before the layout was known; they are
    // worked out again here.
    QDialog::showEvent(event);
    // The list has its width only once the window is laid out.
    SetColumnWidths();
}

void CConfigureQueueWnd::accept()
{
    // All three numbers are parsed before anything is stored, so a bad entry leaves the record
    // untouched and the window open. " 250 " is accepted as 250, while "12a" and an empty field
    // are refused. A negative number is refused for the disk space, which is unsigned, but passes
    // this test for the two page counts.
    bool ok[3] = {};
    const int maxPages = m_maxPages->text().trimmed().toInt(&ok[0]);
    const uint freeDisk = m_freeDisk->text().trimmed().toUInt(&ok[1]);
    const int maxActive = m_maxActive->text().trimmed().toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2]) {
        ShellMessageBox(this, tr("Please enter an integer."));
        return;
    }
    ReadRows();
    m_record.m_nMaxPages = maxPages;
    m_record.m_nFreeDiskMB = freeDisk;
    m_record.m_nMaxActivePages = maxActive;
    m_record.m_strQueueFolder = s(m_folder->text());
    m_record.m_bAllowVirtualMemory = m_virtualMemory->isChecked() ? 1 : 0;
    m_record.m_strTypeText = s(m_typeEdit->text());
    // The record has the last word: if it refuses, the window stays open and is redrawn with
    // whatever OnOK changed. The number fields keep the text as typed, since Show does not write
    // them.
    if (!m_record.OnOK()) {
        Show();
        return;
    }
    QDialog::accept();
}

// ---- Input Monitor Folder ----

CInputMonitorFolderWnd::CInputMonitorFolderWnd(CInputMonitorFolderDlg& record, QWidget* parent)
    : QDialog(parent), m_record(record)
{
    using D = CInputMonitorFolderDlg;
    setObjectName(QString::number(D::IDD));
    setWindowTitle(tr("Input Monitor Folder"));
    auto* layout = new QVBoxLayout(this);
    auto* folderRow = new QHBoxLayout;
    m_folder = Named(new QLineEdit(this), D::IDC_FOLDER);
    auto* browse = Button(this, "&...", 540);
    folderRow->addWidget(m_folder);
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);

    auto* deviceGroup = Named(new QGroupBox(tr("Default Output Device"), this), 425);
    auto* deviceGrid = new QGridLayout(deviceGroup);
    m_device = Named(new QComboBox(deviceGroup), D::IDC_DEVICE);
    m_setup = Named(new QComboBox(deviceGroup), D::IDC_SETUP);
    m_setupLabel = Named(new QLabel(tr("PSet:"), deviceGroup), 575);
    deviceGrid->addWidget(new QLabel(tr("&Device:"), deviceGroup), 0, 0);
    deviceGrid->addWidget(m_device, 0, 1);
    deviceGrid->addWidget(m_setupLabel, 1, 0);
    deviceGrid->addWidget(m_setup, 1, 1);
    m_queueDevice = Check(deviceGroup, "Always use Device and PSet associated with Queue", D::IDC_USE_QUEUE_DEVICE);
    deviceGrid->addWidget(m_queueDevice, 2, 0, 1, 2);
    layout->addWidget(deviceGroup);

    m_jobName = Check(this, "Always use input File Name as Job Name", D::IDC_FILE_NAME_AS_JOB_NAME);
    m_hold = Check(this, "Hold Page", D::IDC_HOLD_PAGE);
    m_copyCount = Check(this, "Use copy count from input file", D::IDC_USE_COPY_COUNT);
    // These three boxes have no connection of their own. Their state reaches the record with the
    // next Read, at the latest in accept.
    for (QWidget* widget : {static_cast<QWidget*>(m_jobName), static_cast<QWidget*>(m_hold),
                            static_cast<QWidget*>(m_copyCount)})
        layout->addWidget(widget);

    auto* stitch = Named(new QGroupBox(tr("Double Burn/Double Up"), this), 574);
    // Kept as a plain QWidget because Show only hides or shows the group as a whole.
    m_stitchGroup = stitch;
    auto* stitchRow = new QHBoxLayout(stitch);
    m_enable = Check(stitch, "Enable", D::IDC_DOUBLE_BURN);
    m_configure = Button(stitch, "Configure", 1000);
    stitchRow->addWidget(m_enable);
    stitchRow->addWidget(m_configure);
    layout->addWidget(stitch);

    auto* orientation = Named(new QGroupBox(tr("Orientation"), this), 573);
    m_orientationGroup = orientation;
    auto* orientationGrid = new QGridLayout(orientation);
    m_override = Check(orientation, "Override Device", D::IDC_OVERRIDE_DEVICE);
    m_rotationLabel = Named(new QLabel(tr("Rotation:"), orientation), 556);
    m_rotation = RotationList(orientation);
    m_wrongRead = Check(orientation, "&Wrong Read", D::IDC_WRONG_READ);
    m_picture = Named(new CImageStripStatic(orientation), 546);
    m_picture->setMinimumSize(48, 48);
    orientationGrid->addWidget(m_override, 0, 0, 1, 2);
    orientationGrid->addWidget(m_rotationLabel, 1, 0);
    orientationGrid->addWidget(m_rotation, 1, 1);
    orientationGrid->addWidget(m_wrongRead, 2, 0, 1, 2);
    orientationGrid->addWidget(m_picture, 0, 2, 3, 1);
    layout->addWidget(orientation);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CInputMonitorFolderWnd::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    record.m_browse = [this](const std::string& title, const std::string& start) {
        CDirectoryBrowser browser(this, q(title));
        return browser.Browse(q(start)) ? s(browser.GetDirectory()) : std::string();
    };
    // Both strings are replaced together, and only when the dialog is accepted; a cancelled one
    // leaves the record's settings and command as they were.
    record.m_stitching = [this](std::string& settings, std::string& command) {
        CImageStitchingDlg dialog(this, settings);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        settings = dialog.GetDialogState();
        command = dialog.GetCommand();
        return true;
    };
    connect(browse, &QPushButton::clicked, this, [this] { Act(&D::OnBrowse); });
    // currentIndexChanged is also emitted when code changes the index, which is why Fill and Show
    // block the boxes connected here.
    connect(m_device, &QComboBox::currentIndexChanged, this, [this] { Act(&D::OnDeviceChange); });
    connect(m_setup, &QComboBox::currentIndexChanged, this, [this] { Act(&D::OnSetupChange); });
    // clicked comes only from the operator, not from setChecked, so Show can set the check boxes
    // without blocking them.
    connect(m_override, &QCheckBox::clicked, this, [this] { Act(&D::OnOverrideDevice); });
    connect(m_wrongRead, &QCheckBox::clicked, this, [this] { Act(&D::UpdatePreview); });
    connect(m_rotation, &QComboBox::currentIndexChanged, this, [this] { Act(&D::UpdatePreview); });
    connect(m_queueDevice, &QCheckBox::clicked, this, [this] { Act(&D::OnDeviceChange); });
    connect(m_configure, &QPushButton::clicked, this, [this] { Act(&D::OnConfigure); });
    connect(m_enable, &QCheckBox::clicked, this, [this] { Act(&D::OnEnable); });
    // textEdited, unlike textChanged, is not emitted by setText, so Show may write the folder
    // without starting another Act. The handler runs at each keystroke.
    connect(m_folder, &QLineEdit::textEdited, this, [this] { Act(&D::OnEnable); });

    BuddyLabels(this);
    // Initialises the record before the first Show. Until then the device and setup boxes are
    // empty, and a Read would store -1 for both.
    record.OnInitDialog();
    Show();
}

// Read takes over the whole window, not only the control that changed, so a handler may rely on
// all the fields it finds in the record.
void CInputMonitorFolderWnd::Act(void (CInputMonitorFolderDlg::*handler)())
{
    Read();
    (m_record.*handler)();
    Show();
}

void CInputMonitorFolderWnd::Read()
{
    m_record.m_strFolder = s(m_folder->text());
    m_record.m_nDeviceItem = m_device->currentIndex();
    m_record.m_nSetupItem = m_setup->currentIndex();
    m_record.m_bUseQueueDeviceAndSetup = m_queueDevice->isChecked();
    m_record.m_bFileNameAsJobName = m_jobName->isChecked();
    m_record.m_bHoldPage = m_hold->isChecked();
    m_record.m_bUseCopyCount = m_copyCount->isChecked();
    m_record.m_bDoubleBurn = m_enable->isChecked();
    m_record.m_bOverrideDevice = m_override->isChecked();
    m_record.m_bWrongRead = m_wrongRead->isChecked();
    // The record does not take the list position as its rotation directly; this call converts it,
    // and GetRotationItem gives the position back in Show.
    m_record.SetFromRotationItem(m_rotation->currentIndex());
}

void CInputMonitorFolderWnd::Show()
{
    const bool multi = m_record.m_bMultiPSet;
    // Act runs at each keystroke in this field, and setText would move the cursor to the end.
    // Writing only a different text lets the operator edit in the middle.
    if (m_folder->text() != q(m_record.m_strFolder))
        m_folder->setText(q(m_record.m_strFolder));
    // Both lists are rebuilt on each redraw, because a handler may have changed the choices as
    // well as the selection.
    Fill(m_device, m_record.m_devices, m_record.m_nDeviceItem);
    Fill(m_setup, m_record.m_setups, m_record.m_nSetupItem);
    // With m_bMultiPSet only the folder, the device and the copy count are left to the operator.
    // The hidden controls are still filled and read, so their values pass through unchanged.
    for (QWidget* widget : {static_cast<QWidget*>(m_setupLabel), static_cast<QWidget*>(m_setup),
                            static_cast<QWidget*>(m_queueDevice), m_stitchGroup, m_orientationGroup,
                            static_cast<QWidget*>(m_jobName), static_cast<QWidget*>(m_hold)})
        widget->setVisible(!multi);
    // Lasts until the method returns. Otherwise setting the rotation below would start Act and so
    // a nested Read and Show before this redraw is finished.
    const QSignalBlocker blockRotation(m_rotation);
    m_queueDevice->setChecked(m_record.m_bUseQueueDeviceAndSetup);
    m_jobName->setChecked(m_record.m_bFileNameAsJobName);
    m_hold->setChecked(m_record.m_bHoldPage);
    m_copyCount->setChecked(m_record.m_bUseCopyCount);
    m_enable->setChecked(m_record.m_bDoubleBurn);
    m_configure->setEnabled(m_record.m_bConfigureEnabled);
    m_override->setChecked(m_record.m_bOverrideDevice);
    m_wrongRead->setChecked(m_record.m_bWrongRead);
    m_rotation->setCurrentIndex(m_record.GetRotationItem());
    for (QWidget* widget : {static_cast<QWidget*>(m_rotationLabel), static_cast<QWidget*>(m_rotation),
                            static_cast<QWidget*>(m_wrongRead)})
        widget->setEnabled(m_record.m_bRotationEnabled);
    ShowPicture(m_picture, m_record.m_nBitmap);
}

void CInputMonitorFolderWnd::accept()
{
    // Takes in last changes that ran no handler, such as those to the job name, hold and copy
    // count boxes. Unlike Configure Queue, OnOK is not asked for a verdict here: the window closes
    // with Accepted in any case.
    Read();
    m_record.OnOK();
    Show();
    QDialog::accept();
}

// ---- Image file ----

CImageFileWnd::CImageFileWnd(CImageFile& record, QWidget* parent) : QFileDialog(parent), m_record(record)
{
    // Has to come before AddBelow, which needs the grid of Qt's own dialog that this call selects.
    PrepareFileDialog(*this, record.m_strFolder, record.m_strFilter, record.m_nFilterIndex);
    if (!record.m_strDefaultExtension.empty())
        setDefaultSuffix(q(record.m_strDefaultExtension));
    setWindowTitle(tr("Image File"));

    // The panel bears the record's template id, since the window around it is Qt's file dialog.
    auto* extra = Named(new QWidget(this), CImageFile::IDD);
    auto* grid = new QGridLayout(extra);
    auto* deviceGroup = new QGroupBox(tr("Device and PSet"), extra);
    auto* deviceGrid = new QGridLayout(deviceGroup);
    m_device = Named(new QComboBox(deviceGroup), CInputMonitorFolderDlg::IDC_DEVICE);
    m_setup = Named(new QComboBox(deviceGroup), CInputMonitorFolderDlg::IDC_SETUP);
    m_overrideJob = Check(deviceGroup, "Override &Job setting, if present", 476);
    deviceGrid->addWidget(new QLabel(tr("&Device:"), deviceGroup), 0, 0);
    deviceGrid->addWidget(m_device, 0, 1);
    deviceGrid->addWidget(new QLabel(tr("&PSet:"), deviceGroup), 1, 0);
    deviceGrid->addWidget(m_setup, 1, 1);
    deviceGrid->addWidget(m_overrideJob, 2, 0, 1, 2);
    auto* orientation = new QGroupBox(tr("Orientation"), extra);
    auto* orientationGrid = new QGridLayout(orientation);
    m_override = Check(orientation, "&Override Device", 557);
    m_rotationLabel = Named(new QLabel(tr("&Rotation:"), orientation), 556);
    m_rotation = RotationList(orientation);
    m_wrongRead = Check(orientation, "&Wrong Read", 538);
    m_picture = Named(new CImageStripStatic(orientation), 546);
    m_picture->setMinimumSize(48, 48);
    orientationGrid->addWidget(m_override, 0, 0, 1, 2);
    orientationGrid->addWidget(m_rotationLabel, 1, 0);
    orientationGrid->addWidget(m_rotation, 1, 1);
    orientationGrid->addWidget(m_wrongRead, 2, 0, 1, 2);
    orientationGrid->addWidget(m_picture, 0, 2, 3, 1);
    m_jobName = Check(extra, "Always use input File Name as Job Name", 477);
    m_copyCount = Check(extra, "Use copy count from input file", 593);
    grid->addWidget(deviceGroup, 0, 0);
    grid->addWidget(orientation, 0, 1);
    grid->addWidget(m_jobName, 1, 0);
    grid->addWidget(m_copyCount, 1, 1);
    AddBelow(*this, extra);
    // Given the panel only, so that the labels of Qt's own file controls are not involved.
    BuddyLabels(extra);

    connect(m_device, &QComboBox::currentIndexChanged, this, [this] { Act(&CImageFile::OnDeviceChange); });
    connect(m_setup, &QComboBox::currentIndexChanged, this, [this] { Act(&CImageFile::OnSetupChange); });
    connect(m_overrideJob, &QCheckBox::clicked, this, [this] { Act(&CImageFile::OnDeviceChange); });
    connect(m_override, &QCheckBox::clicked, this, [this] { Act(&CImageFile::OnOverrideDevice); });
    connect(m_rotation, &QComboBox::currentIndexChanged, this, [this] { Act(&CImageFile::UpdatePicture); });
    // The job name and copy count do not affect the picture. They share its handler because Act
    // reads the controls first, and that is what stores their new state.
    for (QCheckBox* box : {m_wrongRead, m_jobName, m_copyCount})
        connect(box, &QCheckBox::clicked, this, [this] { Act(&CImageFile::UpdatePicture); });

    record.OnInitDialog();
    Show();
}

void CImageFileWnd::Act(void (CImageFile::*handler)())
{
    Read();
    (m_record.*handler)();
    Show();
}

void CImageFileWnd::Read()
{
    m_record.m_nDeviceItem = m_device->currentIndex();
    m_record.m_nSetupItem = m_setup->currentIndex();
    m_record.m_bOverrideJob = m_overrideJob->isChecked();
    m_record.m_bOverrideDevice = m_override->isChecked();
    // Here the list position itself is the record's value, without the conversion the Input
    // Monitor Folder dialog uses, so Show can set it back directly.
    m_record.m_nRotation = m_rotation->currentIndex();
    m_record.m_bWrongRead = m_wrongRead->isChecked();
    m_record.m_bFileNameAsJobName = m_jobName->isChecked();
    m_record.m_bUseCopyCount = m_copyCount->isChecked();
}

void CImageFileWnd::Show()
{
    Fill(m_device, m_record.m_devices, m_record.m_nDeviceItem);
    Fill(m_setup, m_record.m_setups, m_record.m_nSetupItem);
    // Fill protects the device and setup boxes itself, but the rotation is set directly, so it
    // needs its own blocker until the end of this method.
    const QSignalBlocker blockRotation(m_rotation);
    m_overrideJob->setChecked(m_record.m_bOverrideJob);
    m_override->setChecked(m_record.m_bOverrideDevice);
    m_rotation->setCurrentIndex(m_record.m_nRotation);
    m_wrongRead->setChecked(m_record.m_bWrongRead);
    m_jobName->setChecked(m_record.m_bFileNameAsJobName);
    m_copyCount->setChecked(m_record.m_bUseCopyCount);
    for (QWidget* widget : {static_cast<QWidget*>(m_rotationLabel), static_cast<QWidget*>(m_rotation),
                            static_cast<QWidget*>(m_wrongRead)})
        widget->setEnabled(m_record.m_bRotationEnabled);
    ShowPicture(m_picture, m_record.m_nBitmap);
}

void CImageFileWnd::accept()
{
    Read();
    // Qt may keep the dialog open, for example when the name entered is a folder, which it opens
    // instead. The lines below run all the same, and the clear() makes the next accept replace the
    // files gathered now.
    QFileDialog::accept();
    m_record.m_files.clear();
    for (const QString& file : selectedFiles())
        m_record.m_files.push_back(s(file));
    // Stored as a number from 1, the form PrepareFileDialog takes, so the same type can be
    // selected when the record is shown again.
    m_record.m_nFilterIndex = ChosenFilter(*this);
}

// ---- Print file ----

CPrintFileWnd::CPrintFileWnd(CPrintFile& record, QWidget* parent) : QFileDialog(parent), m_record(record)
{
    PrepareFileDialog(*this, record.m_strFolder, record.m_strFilter, record.m_nFilterIndex);
    auto* extra = Named(new QWidget(this), CPrintFile::IDD);
    auto* row = new QHBoxLayout(extra);
    m_setup = Named(new QComboBox(extra), 468);
    row->addWidget(new QLabel(tr("&Page Setup:"), extra));
    row->addWidget(m_setup);
    AddBelow(*this, extra);
    BuddyLabels(extra);
    // No handler has to run when the choice changes, so the list is filled once and not connected.
    Fill(m_setup, record.m_setups, record.InitialSetupItem());
}

void CPrintFileWnd::accept()
{
    QFileDialog::accept();
    // Stores the name shown rather than its position; the text is empty if no item is selected.
    m_record.m_strSetup = s(m_setup->currentText());
    m_record.m_files.clear();
    for (const QString& file : selectedFiles())
        m_record.m_files.push_back(s(file));
    m_record.m_nFilterIndex = ChosenFilter(*this);
}

void InstallOutputDialogWindows(QWidget* parent)
{
    // The runners may be called long after this function returns. QPointer turns null when the
    // parent is destroyed, so a later dialog opens without a parent instead of using a dangling
    // pointer.
    QPointer<QWidget> owner(parent);
    // The explicit ModalRunner type says which record the runner serves. The window lives only for
    // this call, and the record it refers to must outlive it, which holds as the caller passes it
    // in.
    SetModalRunner(ModalRunner<CConfigureQueueDlg>([owner](CConfigureQueueDlg& record) {
        CConfigureQueueWnd window(record, owner);
        return window.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    }));
    SetModalRunner(ModalRunner<CInputMonitorFolderDlg>([owner](CInputMonitorFolderDlg& record) {
        CInputMonitorFolderWnd window(record, owner);
        return window.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    }));
    SetModalRunner(ModalRunner<CImageFile>([owner](CImageFile& record) {
        CImageFileWnd window(record, owner);
        return window.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    }));
    SetModalRunner(ModalRunner<CPrintFile>([owner](CPrintFile& record) {
        CPrintFileWnd window(record, owner);
        return window.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    }));
}

// Covers the same four record types as InstallOutputDialogWindows; a type added there must be
// added here too, or its runner would stay in place.
void RemoveOutputDialogWindows()
{
    SetModalRunner(ModalRunner<CConfigureQueueDlg>{});
    SetModalRunner(ModalRunner<CInputMonitorFolderDlg>{});
    SetModalRunner(ModalRunner<CImageFile>{});
    SetModalRunner(ModalRunner<CPrintFile>{});
}

}  // namespace vq::shell::ui
