/*
 * Lays out a fixed set of labels, spin boxes, lists and buttons, then fills them from the dialog
 * object it was given. The constructor does the whole set-up: it places the widgets, initialises
 * the dialog, fills the lists, copies the dialog's state into the widgets and makes room for a
 * long status. After that, a pick in a list runs the dialog's handler and copies the state again.
 * Both ways out pass through Close, which stores the copy counts before the modal loop ends.
 */
#include "shell/output/ui/page_info_wnd.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include "shell/output/page_info.h"
#include "shell/widgets/dialog_units.h"

namespace vq::shell::ui {

namespace {

// Upper end of both copy counts. QSpinBox clamps to its range, so a count of 40000 would show as
// 32767.
constexpr int kCopiesMax = 32767;

// Labels whose text is their own, shown or hidden with the row they name.
bool IsCaption(int id)
{
    // Apply leaves the text of these labels alone and sets only their visibility. A new label
    // added under an id with fixed wording belongs here, or Apply replaces its wording with the
    // state's text.
    switch (id) {
    case IDC_INFO_PAGE_LABEL:
    case IDC_INFO_PSET_LABEL:
    case IDC_INFO_UNITS_LABEL:
    case IDC_INFO_WIDTH_LABEL:
    case IDC_INFO_DEPTH_LABEL:
    case IDC_INFO_RES_LABEL:
    case IDC_INFO_HORIZONTAL_LABEL:
    case IDC_INFO_VERTICAL_LABEL:
    case IDC_INFO_RATIO_LABEL: return true;
    default: return false;
    }
}

// A path longer than its line keeps its start and its end, an ellipsis between.
QString Elided(const QLabel* label, const QString& path)
{
    // Uses the label's present width, so the label must be placed before its text is set.
    return label->fontMetrics().elidedText(path, Qt::ElideMiddle, label->contentsRect().width());
}

}  // namespace

// Keeps only a reference, so the dialog must outlive the window.
CPageInfoWnd::CPageInfoWnd(CPageInfoDlg& dialog, QWidget* parent) : QDialog(parent), m_dialog(dialog)
{
    setWindowTitle("Page Info");
    setModal(true);
    // The font comes before any placing: children inherit it, and dialog units are by definition
    // scaled to the dialog's font.
    setFont(QFont("MS Sans Serif", 8));
    resize(DialogUnits(this, 0, 0, 302, 217).size());

    Label("Job:", 7, 7, 40);
    Add(IDC_INFO_NAME, new QLabel(this), 50, 7, 150, 8);
    Add(IDC_INFO_CREATED, new QLabel(this), 205, 7, 90, 8);
    Add(IDC_INFO_PAGE_LABEL, new QLabel("Page:", this), 7, 20, 40, 8);
    Add(IDC_INFO_COMPONENTS, new QComboBox(this), 50, 18, 150, 60);
    Add(IDC_INFO_COMPONENT_TIME, new QLabel(this), 205, 20, 90, 8);
    Label("Layer:", 7, 34, 40);
    Add(IDC_INFO_LAYER, new QLabel(this), 50, 34, 80, 8);
    Label("Page:", 150, 34, 40);
    Add(IDC_INFO_PAGE, new QLabel(this), 195, 34, 90, 8);
    Label("Copy:", 7, 48, 40);
    auto* done = new QSpinBox(this);
    auto* wanted = new QSpinBox(this);
    for (QSpinBox* spin : {done, wanted})
        spin->setRange(0, kCopiesMax);
    Add(IDC_INFO_COPIES_DONE, done, 50, 46, 40, 12);
    Label("of", 95, 48, 12);
    Add(IDC_INFO_COPIES_WANTED, wanted, 110, 46, 40, 12);
    Label("Device:", 7, 62, 40);
    Add(IDC_INFO_DEVICE, new QLabel(this), 50, 62, 100, 8);
    Add(IDC_INFO_PSET_LABEL, new QLabel("PSet:", this), 150, 62, 40, 8);
    Add(IDC_INFO_PSET, new QLabel(this), 195, 62, 100, 8);
    Label("Status:", 7, 76, 40);
    Add(IDC_INFO_STATUS, new QLabel(this), 50, 76, 245, 16);
    Add(IDC_INFO_WIDTH_LABEL, new QLabel("Width:", this), 7, 96, 40, 8);
    Add(IDC_INFO_WIDTH, new QLabel(this), 50, 96, 60, 8);
    Add(IDC_INFO_DEPTH_LABEL, new QLabel("Depth:", this), 7, 108, 40, 8);
    Add(IDC_INFO_DEPTH, new QLabel(this), 50, 108, 60, 8);
    Add(IDC_INFO_UNITS_LABEL, new QLabel("&Units:", this), 7, 122, 40, 8);
    Add(IDC_INFO_UNITS, new QComboBox(this), 50, 120, 70, 60);
    // The buddy makes Alt+U move the focus to the units list. Both controls must already be added.
    static_cast<QLabel*>(Control(IDC_INFO_UNITS_LABEL))->setBuddy(Control(IDC_INFO_UNITS));
    Add(IDC_INFO_RES_LABEL, new QLabel("Resolution:", this), 150, 96, 45, 8);
    Add(IDC_INFO_RES_UNITS, new QComboBox(this), 195, 94, 50, 60);
    Add(IDC_INFO_XRES, new QLabel(this), 150, 108, 45, 8);
    Add(IDC_INFO_HORIZONTAL_LABEL, new QLabel("Horizontal", this), 200, 108, 50, 8);
    Add(IDC_INFO_YRES, new QLabel(this), 150, 120, 45, 8);
    Add(IDC_INFO_VERTICAL_LABEL, new QLabel("Vertical", this), 200, 120, 50, 8);
    Label("Type:", 7, 138, 40);
    Add(IDC_INFO_TYPE, new QLabel(this), 50, 138, 100, 8);
    Label("FileSize:", 150, 138, 40);
    Add(IDC_INFO_FILE_SIZE, new QLabel(this), 195, 138, 100, 8);
    Add(IDC_INFO_RATIO_LABEL, new QLabel("Compression:", this), 7, 152, 52, 8);
    Add(IDC_INFO_RATIO, new QLabel(this), 60, 152, 60, 8);
    Label("JobID:", 150, 152, 40);
    Add(IDC_INFO_JOB_ID, new QLabel(this), 195, 152, 100, 8);
    Label("FileName:", 7, 166, 40);
    Add(IDC_INFO_FILE_NAME, new QLabel(this), 50, 166, 245, 16);
    auto* next = new QPushButton("&Next", this);
    auto* close = new QPushButton("&Close", this);
    Add(IDC_INFO_NEXT, next, 190, 196, 50, 14);
    Add(IDC_INFO_CLOSE, close, 245, 196, 50, 14);
    next->setDefault(true);

    // Initialised before its lists and states are read. The lists are filled before Apply, since
    // an empty combo box cannot take an index.
    m_dialog.OnInitDialog();
    for (int list : {IDC_INFO_UNITS, IDC_INFO_RES_UNITS, IDC_INFO_COMPONENTS})
        for (const std::string& item : m_dialog.Items(list))
            static_cast<QComboBox*>(Control(list))->addItem(QString::fromStdString(item));
    // The last page offers "&Close" where "&Next" was.
    if (!m_dialog.Control(IDC_INFO_NEXT).visible)
        close->setGeometry(next->geometry());
    // Apply goes first because FitStatus measures the status text it sets.
    Apply();
    FitStatus();

    // The activated signal fires on the operator's choice only, so the setCurrentIndex in Apply
    // does not call the handler again.
    auto onList = [this](int id, void (CPageInfoDlg::*handler)(int)) {
        connect(static_cast<QComboBox*>(Control(id)), &QComboBox::activated, this, [this, handler](int index) {
            (m_dialog.*handler)(index);
            Apply();
        });
    };
    onList(IDC_INFO_UNITS, &CPageInfoDlg::OnUnitsChange);
    onList(IDC_INFO_RES_UNITS, &CPageInfoDlg::OnResUnitsChange);
    onList(IDC_INFO_COMPONENTS, &CPageInfoDlg::OnComponentChange);
    connect(next, &QPushButton::clicked, this, [this] { Close(1); });
    connect(close, &QPushButton::clicked, this, [this] { Close(2); });
    // Comes after FitStatus, so the final height is what gets centred.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

// The map does not own the widgets; their Qt parent deletes them. An id used twice would keep only
// the later widget.
QWidget* CPageInfoWnd::Add(int id, QWidget* widget, int x, int y, int width, int height)
{
    PlaceControl(this, widget, x, y, width, height);
    widget->setObjectName(QString::number(id));
    m_controls[id] = widget;
    return widget;
}

// These labels have no id, so Apply never touches them, but as direct children they still move in
// FitStatus.
void CPageInfoWnd::Label(const char* text, int x, int y, int width)
{
    (new QLabel(text, this))->setGeometry(DialogUnits(this, x, y, width, 8));
}

QWidget* CPageInfoWnd::Control(int id) const
{
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

void CPageInfoWnd::Apply()
{
    m_bApplying = true;
    for (const auto& [id, widget] : m_controls) {
        const ControlState& state = m_dialog.Control(id);
        const QString text = QString::fromStdString(state.text);
        // A caption fails this test and both casts below, so only its visibility changes. Text
        // that is no number sets a spin box to 0.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !IsCaption(id))
            label->setText(id == IDC_INFO_FILE_NAME ? Elided(label, text) : text);
        else if (auto* spin = qobject_cast<QSpinBox*>(widget))
            spin->setValue(text.toInt());
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setCurrentIndex(state.value);
        widget->setVisible(state.visible);
    }
    m_bApplying = false;
}

void CPageInfoWnd::FitStatus()
{
    // A page with two marks says more than the status's two lines hold, and its last words
    // decide whether the copy is deleted: the rows below make way for the whole of it.
    auto* status = static_cast<QLabel*>(Control(IDC_INFO_STATUS));
    // Without word wrap heightForWidth gives no usable height.
    status->setWordWrap(true);
    const int extra = status->heightForWidth(status->width()) - status->height();
    if (extra <= 0)
        return;
    // Taken before the status grows. With the status at y 100 and 26 high, this is 125; if the
    // text needs 39, children from y 126 down move by 13 and the window grows by 13.
    const int below = status->geometry().bottom();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->y() > below)
            child->move(child->x(), child->y() + extra);
    status->resize(status->width(), status->height() + extra);
    resize(width(), height() + extra);
}

void CPageInfoWnd::Close(int result)
{
    const auto text = [this](int id) { return static_cast<QSpinBox*>(Control(id))->text().toStdString(); };
    // The wanted count goes first, though the window shows the done count first. Storing comes
    // before done, which ends exec.
    m_dialog.StoreCopies(text(IDC_INFO_COPIES_WANTED), text(IDC_INFO_COPIES_DONE));
    done(result);
}

void CPageInfoWnd::reject()
{
    // Escape and the window's close are "&Close": the counts still go back.
    Close(2);
}

int CPageInfoWnd::Run()
{
    // Anything but 1 counts as closing, including the 0 QDialog gives when hidden without a
    // result.
    return exec() == 1 ? 1 : 2;
}

}  // namespace vq::shell::ui
