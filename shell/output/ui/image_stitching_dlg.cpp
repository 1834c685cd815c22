/*
 * Shows a dialog for setting up the stitching of two pages and, on OK, yields a command string and
 * a state string. m_fields is the state behind all the controls: ReadControls copies the widgets
 * into it and WriteControls copies it back. The constructor builds the widgets, restores an
 * earlier state into m_fields, connects the signals and then calls InitDialog, which fills the
 * lists and draws everything. After that, a change of operation runs UpdateControls, while
 * rotation or input polarity only redraws the orientation picture. Accepting hands m_fields to
 * AcceptStitchDialog, which decides whether the dialog may close.
 */
#include "shell/output/ui/image_stitching_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "platform/debug_output.h"
#include "shell/widgets/image_strip_static.h"
#include "shell/widgets/message_box.h"
#include "shell/output/output_strings.h"
#include "shell/output/page.h"
#include "shell/output/stitch_messages.h"
#include "shell/remote/xml_parser.h"

namespace vq::shell::ui {

namespace {

constexpr int64_t kTransparent = 0x808000;

// Text passes between std::string and Qt as UTF-8 both ways, here and in s(), so a template path
// with accented letters comes back unchanged.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

// The parent owns the box and deletes it, so no caller frees it. The object name lets findChild
// reach the widget from outside the class.
QComboBox* list(QWidget* parent, const char* name)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QLineEdit* edit(QWidget* parent, const char* name)
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(QLatin1String(name));
    return line;
}

// Selects the entry whose text is `text` (none when there is none).
void select_text(QComboBox* box, const std::string& text)
{
    // MatchFixedString alone would ignore case, so the second flag makes "positive" miss
    // "Positive". A miss gives index -1, which clears the selection, and the next ReadControls
    // then reads an empty string.
    box->setCurrentIndex(box->findText(q(text), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

}  // namespace

CImageStitchingDlg::CImageStitchingDlg(QWidget* parent, const std::string& dialogState) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Image Stitching"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/2-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/2-16.png"), QSize(16, 16));
    setWindowIcon(icon);
    m_operation = list(this, "operation");
    m_inPolarity = list(this, "inPolarity");
    m_inPolarity->addItems({QStringLiteral("Positive"), QStringLiteral("Negative")});
    m_rotation = list(this, "rotation");
    m_orientationPicture = new CImageStripStatic(this);
    m_orientationPicture->setObjectName(QStringLiteral("orientationPicture"));
    m_templateGroup = new QGroupBox(QStringLiteral("Template"), this);
    m_templateNameLabel = new QLabel(QStringLiteral("Name:"), m_templateGroup);
    m_templatePath = edit(m_templateGroup, "templatePath");
    m_browse = new QPushButton(QStringLiteral("..."), m_templateGroup);
    m_browse->setObjectName(QStringLiteral("browse"));
    m_templatePolarityLabel = new QLabel(QStringLiteral("Polarity:"), m_templateGroup);
    m_templatePolarity = list(m_templateGroup, "templatePolarity");
    m_templatePolarity->addItems({QStringLiteral("Positive"), QStringLiteral("Negative")});
    m_width = edit(this, "width");
    m_height = edit(this, "height");
    m_resolution = edit(this, "resolution");
    m_firstDown = edit(this, "firstDown");
    m_firstOver = edit(this, "firstOver");
    m_secondDownLabel = new QLabel(QStringLiteral("Second Page(Y2):"), this);
    m_secondDown = edit(this, "secondDown");
    m_layoutPicture = new CImageStripStatic(this);
    m_layoutPicture->setObjectName(QStringLiteral("layoutPicture"));
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("ok"));
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CImageStitchingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* group = new QGridLayout(m_templateGroup);
    group->addWidget(m_templateNameLabel, 0, 0);
    group->addWidget(m_templatePath, 0, 1);
    group->addWidget(m_browse, 0, 2);
    group->addWidget(m_templatePolarityLabel, 1, 0);
    group->addWidget(m_templatePolarity, 1, 1);
    auto* grid = new QGridLayout(this);
    // Rows are numbered as they are added: operation 0, polarity 1, rotation 2, template group 3,
    // the five edits 4 to 8, second page 9, note 10, buttons 11.
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Operation:"), this), row, 0);
    grid->addWidget(m_operation, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Polarity:"), this), row, 0);
    grid->addWidget(m_inPolarity, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Rotation:"), this), row, 0);
    // The row is not advanced here, because the orientation picture shares it.
    grid->addWidget(m_rotation, row, 1);
    grid->addWidget(m_orientationPicture, row++, 2);
    grid->addWidget(m_templateGroup, row++, 0, 1, 3);
    const std::pair<const char*, QLineEdit*> edits[] = {{"Width (W):", m_width},
                                                        {"Height (H):", m_height},
                                                        {"Resolution:", m_resolution},
                                                        {"First Page (Y1):", m_firstDown},
                                                        {"Over (X):", m_firstOver}};
    for (const auto& [label, line] : edits) {
        grid->addWidget(new QLabel(QLatin1String(label), this), row, 0);
        grid->addWidget(line, row++, 1);
    }
    grid->addWidget(m_secondDownLabel, row, 0);
    grid->addWidget(m_secondDown, row++, 1);
    // This position is fixed, not counted: rows 5 to 8, beside Height down to Over. A row inserted
    // above shifts the edits but not the picture, so the 5 must then change too.
    grid->addWidget(m_layoutPicture, 5, 2, 4, 1);
    grid->addWidget(m_note, row++, 0, 1, 3);
    grid->addWidget(buttons, row, 0, 1, 3);

    // Held in a member so that another chooser can take the place of the file dialog. Cancelling
    // gives an empty string, which OnBrowseTemplate takes as nothing chosen.
    chooseTemplateFile = [this] {
        return s(QFileDialog::getOpenFileName(this, QString(), QString(),
                                              QStringLiteral("TIFF Files (*.tif);;All Files (*)")));
    };

    platform::debug_printf("RestoreState /n");
    platform::debug_output(dialogState);
    // An empty state is no error; the dialog then starts from the defaults in m_fields. A failed
    // restore only warns, and the dialog still opens. RestoreState may already have shown its own
    // parse or COM message, so two boxes can follow each other.
    if (!dialogState.empty() && !RestoreState(dialogState))
        ShellMessageBox(this, QLatin1String(StitchDialogString(IDS_STITCH_STATE_RESTORE_FAILED)));

    // The edits and the template polarity have no handler: what is entered there reaches m_fields
    // only at the next ReadControls. Input polarity shares the rotation's handler because the
    // orientation picture depends on both.
    connect(m_operation, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
    connect(m_rotation, &QComboBox::currentIndexChanged, this, [this] { OnOrientationChange(); });
    connect(m_inPolarity, &QComboBox::currentIndexChanged, this, [this] { OnOrientationChange(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowseTemplate(); });
    InitDialog();
}

void CImageStitchingDlg::InitDialog()
{
    // The handlers are already connected, and adding the first item to an empty list changes its
    // index from -1 to 0. Unblocked, that would run ReadControls on widgets not yet filled and
    // wipe the restored m_fields.
    QSignalBlocker blockRotation(m_rotation);
    QSignalBlocker blockOperation(m_operation);
    QSignalBlocker blockPolarity(m_inPolarity);
    m_rotation->clear();
    for (int i = 0; i < 4; ++i)
        m_rotation->addItem(QLatin1String(StitchRotationText(i)));
    if (m_fields.m_strInRotation.empty())
        m_fields.m_strInRotation = StitchRotationText(0);
    m_operation->clear();
    for (int i = 0; i < 3; ++i)
        m_operation->addItem(QLatin1String(StitchOperationText(i)));
    // A restored operation text takes precedence over the stored number. The match ignores case:
    // the text of the third entry gives 2, while an unknown text gives -1, which the range check
    // below turns into 0.
    if (!m_fields.m_OperText.empty())
        m_fields.m_OperType = m_operation->findText(q(m_fields.m_OperText), Qt::MatchFixedString);
    if (m_fields.m_OperType < 0 || m_fields.m_OperType > 2)
        m_fields.m_OperType = 0;
    WriteControls();
    m_note->setText(QLatin1String(StitchDialogString(IDS_STITCH_MEASUREMENT_NOTE)));
    m_layoutPicture->SetTransparentColor(kTransparent);
    m_orientationPicture->SetTransparentColor(kTransparent);
    // Called by hand, since the blockers above last until the end of this function and no signal
    // will do it.
    UpdateControls();
    OnOrientationChange();
}

// The operation is kept as an index, the polarities and the rotation as their displayed text. With
// nothing selected these become -1 and an empty string.
void CImageStitchingDlg::ReadControls()
{
    m_fields.m_OperType = m_operation->currentIndex();
    m_fields.m_InPol = s(m_inPolarity->currentText());
    m_fields.m_strInRotation = s(m_rotation->currentText());
    m_fields.m_PathName = s(m_templatePath->text());
    m_fields.m_TempPol = s(m_templatePolarity->currentText());
    m_fields.m_ManWidth = s(m_width->text());
    m_fields.m_ManHeight = s(m_height->text());
    m_fields.m_csRes = s(m_resolution->text());
    m_fields.m_FirstDown = s(m_firstDown->text());
    m_fields.m_FirstOver = s(m_firstOver->text());
    m_fields.m_SecondDown = s(m_secondDown->text());
}

void CImageStitchingDlg::WriteControls()
{
    // Without the blockers, setting the operation would start UpdateControls, whose ReadControls
    // would overwrite the fields not yet written with old widget contents, and which itself ends
    // up back here. The template polarity needs no blocker because nothing is connected to it.
    QSignalBlocker blockRotation(m_rotation);
    QSignalBlocker blockOperation(m_operation);
    QSignalBlocker blockPolarity(m_inPolarity);
    m_operation->setCurrentIndex(m_fields.m_OperType);
    select_text(m_inPolarity, m_fields.m_InPol);
    select_text(m_rotation, m_fields.m_strInRotation);
    m_templatePath->setText(q(m_fields.m_PathName));
    select_text(m_templatePolarity, m_fields.m_TempPol);
    m_width->setText(q(m_fields.m_ManWidth));
    m_height->setText(q(m_fields.m_ManHeight));
    m_resolution->setText(q(m_fields.m_csRes));
    m_firstDown->setText(q(m_fields.m_FirstDown));
    m_firstOver->setText(q(m_fields.m_FirstOver));
    m_secondDown->setText(q(m_fields.m_SecondDown));
}

// Reads the widgets first, because LoadTemplateInfo at the end may write m_fields back over them
// and typed text would otherwise be lost.
void CImageStitchingDlg::UpdateControls()
{
    ReadControls();
    const int op = m_fields.m_OperType;
    const bool withTemplate = op != STITCH_DOUBLE_UP;
    // The children are switched one by one as well as the group: a widget disabled on its own
    // stays disabled when its parent is enabled again.
    for (QWidget* w : std::initializer_list<QWidget*>{m_templateGroup, m_templateNameLabel, m_templatePath, m_browse,
                                                      m_templatePolarityLabel, m_templatePolarity})
        w->setEnabled(withTemplate);
    // Width, height and resolution are typed only for STITCH_DOUBLE_UP; for the other operations
    // LoadTemplateInfo fills them from the template file.
    for (QWidget* w : std::initializer_list<QWidget*>{m_width, m_height, m_resolution})
        w->setEnabled(!withTemplate);
    m_secondDownLabel->setEnabled(op != STITCH_DOUBLE_BURN);
    m_secondDown->setEnabled(op != STITCH_DOUBLE_BURN);
    SetPicture(m_layoutPicture, op == STITCH_DOUBLE_BURN ? 135 : 134, m_layoutBitmap);
    LoadTemplateInfo(m_fields.m_PathName);
}

// Returns true only when the file opened as a page and its measures were taken. If it did not
// open, m_PathName keeps its former value. UpdateControls ignores the result; OnBrowseTemplate
// uses it to report a bad file.
bool CImageStitchingDlg::LoadTemplateInfo(const std::string& path)
{
    bool taken = false;
    // Leaves before anything is cleared or written, so sizes typed by hand survive.
    if (m_fields.m_OperType == STITCH_DOUBLE_UP)
        return false;
    // Tests the path already held, not the one passed in: with no template held, old measures go,
    // and a readable new file sets them again below.
    if (m_fields.m_PathName.empty()) {
        m_fields.m_ManWidth.clear();
        m_fields.m_ManHeight.clear();
        m_fields.m_csRes.clear();
    }
    if (!path.empty()) {
        // Both separators count: "/jobs/a.tif" splits into "/jobs" and "a.tif", and a bare "a.tif"
        // gets an empty folder.
        const size_t slash = path.find_last_of("/\\");
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        Page page(name, folder, PAGE_STATUS_NEW, 0, "", "", 0, -1, nullptr, "");
        if (page.IsReady()) {
            m_fields.m_PathName = path;
            m_fields.m_ManWidth = std::to_string(page.m_nImageWidth);
            m_fields.m_ManHeight = std::to_string(page.m_nImageHeight);
            // The cast drops any fraction, so 1270.5 would be shown as 1270.
            m_fields.m_csRes = std::to_string(static_cast<int32_t>(page.m_dXResolution));
            taken = true;
        }
    }
    // This operation has no second position, and UpdateControls disables that edit, so no leftover
    // value may stay in it.
    if (m_fields.m_OperType == STITCH_DOUBLE_BURN)
        m_fields.m_SecondDown.clear();
    WriteControls();
    return taken;
}

void CImageStitchingDlg::OnOrientationChange()
{
    ReadControls();
    UpdateOrientationPicture();
}

// Entry 0 of the polarity list is Positive; any other index, -1 included, counts as negative.
// Rotation index 2 with Negative gives bitmap 244, while index 0 or no selection keeps the
// unrotated 214 or 243.
void CImageStitchingDlg::UpdateOrientationPicture()
{
    const bool positive = m_inPolarity->currentIndex() == 0;
    int bitmap = positive ? 214 : 243;
    switch (m_rotation->currentIndex()) {
    case 1: bitmap = positive ? 221 : 247; break;
    case 2: bitmap = positive ? 216 : 244; break;
    case 3: bitmap = positive ? 219 : 245; break;
    default: break;
    }
    SetPicture(m_orientationPicture, bitmap, m_orientationBitmap);
}

// The number is the resource's file name, so 135 loads ":/bitmaps/135.bmp". It is also stored
// through `shown`, which gives each picture its own record of what it displays.
void CImageStitchingDlg::SetPicture(CImageStripStatic* picture, int bitmap, int& shown)
{
    picture->SetBitmap(QPixmap(QStringLiteral(":/bitmaps/%1.bmp").arg(bitmap)));
    shown = bitmap;
    picture->update();
}

void CImageStitchingDlg::OnBrowseTemplate()
{
    // A file dialog can change the process's working directory on some platforms, so it is saved
    // here and put back at the end, whether or not a file was taken.
    const QString directory = QDir::currentPath();
    const std::string path = chooseTemplateFile ? chooseTemplateFile() : std::string();
    if (!path.empty() && !LoadTemplateInfo(path))
        ShellMessageBox(this, QString::fromLatin1(StitchDialogString(IDS_STITCH_INVALID_TEMPLATE))
                                  .replace(QStringLiteral("%1"), q(path)));
    QDir::setCurrent(directory);
}

bool CImageStitchingDlg::RestoreState(const std::string& text)
{
    CAXMLParser parser;
    return RestoreState(parser, text);
}

// Fills m_fields only and touches no control, which is why it can run before InitDialog. False
// means the state could not be read, with a parse or COM error already shown to the user.
bool CImageStitchingDlg::RestoreState(CAXMLParser& parser, const std::string& text)
{
    bool parseError = false;
    try {
        if (!ReadStitchDialogState(parser, text, m_fields, parseError)) {
            if (parseError)
                ShellMessageBox(this, QString::fromLatin1(output_string(IDS_STITCH_PARSE_ERROR)));
            return false;
        }
    } catch (const platform::ComError& e) {
        ShellMessageBox(this, q(StitchComErrorMessage(e.Error())));
        return false;
    }
    // A template that no longer opens does not fail the restore; only its path is dropped.
    // InitDialog then reaches LoadTemplateInfo, which clears the measures too, except for
    // STITCH_DOUBLE_UP, where they are kept.
    if (!m_fields.m_PathName.empty()) {
        const std::string path = m_fields.m_PathName;
        const size_t slash = path.find_last_of("/\\");
        Page page(slash == std::string::npos ? path : path.substr(slash + 1),
                  slash == std::string::npos ? std::string() : path.substr(0, slash), PAGE_STATUS_NEW, 0, "", "", 0,
                  -1, nullptr, "");
        if (!page.IsReady())
            m_fields.m_PathName.clear();
    }
    return true;
}

QIcon CImageStitchingDlg::QueryDragIcon() const
{
    return windowIcon();
}

void CImageStitchingDlg::accept()
{
    ReadControls();
    std::string command;
    std::string state;
    // The template polarity goes before the input polarity. Both are plain ints, so swapping them
    // would still compile.
    const unsigned message = AcceptStitchDialog(m_fields, m_rotation->currentIndex(),
                                                m_templatePolarity->currentIndex(), m_inPolarity->currentIndex(),
                                                command, state);
    // Done before the result is checked, so the controls show m_fields as the call left them even
    // when the dialog stays open.
    WriteControls();
    if (message != 0) {
        ShellMessageBox(this, QLatin1String(StitchDialogString(message)));
        return;
    }
    // Set only on success and before the base class closes the dialog, so code that runs on its
    // acceptance finds both strings ready. A refused OK leaves the earlier values alone.
    m_command = std::move(command);
    m_state = std::move(state);
    QDialog::accept();
}

}  // namespace vq::shell::ui
