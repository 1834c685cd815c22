/*
 * Edits a log's folder, size limits, naming mode and font in a ConfigureLogValues record. exec()
 * copies the record into the widgets before the modal loop starts, and accept() reads them into a
 * copy that replaces the record only once both number fields pass. The font takes another path: it
 * enters the record as soon as the font dialog is accepted, and accept() carries it along by
 * starting from that record. Run() hands the result to its caller only on OK.
 */
#include "shell/frame/configure_log_dlg.h"

#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/base/shell_strings.h"
#include "shell/widgets/dialog_data.h"
#include "shell/widgets/directory_browser.h"
#include "shell/widgets/label_buddies.h"

namespace vq::shell::ui {

namespace {

constexpr int kMaxPath = 260;

}  // namespace

CConfigureLogDlg::CConfigureLogDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Configure Log"));
    auto* grid = new QGridLayout(this);
    directory_ = Named(new QLineEdit(this), 258);
    auto* browse = Named(new QPushButton(QStringLiteral("&Browse"), this), 137);
    grid->addWidget(new QLabel(QStringLiteral("Default &Directory:"), this), 0, 0);
    grid->addWidget(directory_, 0, 1);
    grid->addWidget(browse, 0, 2);
    maxMemory_ = Named(new QLineEdit(this), 259);
    grid->addWidget(new QLabel(QStringLiteral("Max &Memory:"), this), 1, 0);
    grid->addWidget(maxMemory_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("KBytes"), this), 1, 2);
    maxFileSize_ = Named(new QLineEdit(this), 133);
    grid->addWidget(new QLabel(QStringLiteral("Max File &Size:"), this), 2, 0);
    grid->addWidget(maxFileSize_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("KBytes"), this), 2, 2);

    auto* naming = new QGroupBox(this);
    auto* namingLayout = new QVBoxLayout(naming);
    const char* labels[3] = {"Use D&ate", "Use Date &Unique", "Use File &Name"};
    for (int i = 0; i < 3; ++i) {
        // The index is the stored nameMode, and the ids run 167, 168, 169 in step with it. Sharing
        // the group box as parent makes the buttons mutually exclusive.
        modes_[i] = Named(new QRadioButton(QString::fromUtf8(labels[i]), naming), 167 + i);
        namingLayout->addWidget(modes_[i]);
        connect(modes_[i], &QRadioButton::toggled, this, [this] { OnModeChanged(); });
    }
    grid->addWidget(naming, 3, 0, 1, 3);
    fileName_ = Named(new QLineEdit(this), 166);
    grid->addWidget(new QLabel(QStringLiteral("&File Name:"), this), 4, 0);
    grid->addWidget(fileName_, 4, 1, 1, 2);
    fontField_ = Named(new QLineEdit(this), 397);
    fontField_->setReadOnly(true);
    auto* newFont = Named(new QPushButton(QStringLiteral("New"), this), 552);
    grid->addWidget(new QLabel(QStringLiteral("Font:"), this), 5, 0);
    grid->addWidget(fontField_, 5, 1);
    grid->addWidget(newFont, 5, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Named(buttons->button(QDialogButtonBox::Ok), ID_OK);
    Named(buttons->button(QDialogButtonBox::Cancel), ID_CANCEL);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigureLogDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 6, 0, 1, 3);

    connect(browse, &QPushButton::clicked, this, &CConfigureLogDlg::OnBrowse);
    connect(newFont, &QPushButton::clicked, this, &CConfigureLogDlg::OnNewFont);
    BuddyLabels(this);
}

bool CConfigureLogDlg::Run(QWidget* parent, ConfigureLogValues& values)
{
    CConfigureLogDlg dialog(parent);
    dialog.values = values;
    // A font picked before Cancel is already in dialog.values, so this return is what keeps it
    // from the caller's record.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values = dialog.values;
    return true;
}

int CConfigureLogDlg::exec()
{
    // Fields are filled here and not in the constructor, because values is set between the two.
    OnInitDialog();
    return QDialog::exec();
}

// Builds the font, keeps it in font_ for GetFont() and the next font dialog, and shows the field
// in it. An empty name changes nothing and returns false. The caller stores the attributes in
// values itself.
bool CConfigureLogDlg::MakeFont(const QString& name, int height, int weight, bool italic)
{
    if (name.isEmpty())
        return false;
    QFont made(name);
    // Only the magnitude counts, so -13 gives 13 pixels. QFont does not accept a pixel size of 0
    // or less, hence the floor of 1.
    made.setPixelSize(std::max(1, std::abs(height)));
    // A weight of 0 is taken as 400, normal; others are clamped, so 1200 becomes 1000.
    made.setWeight(static_cast<QFont::Weight>(std::clamp(weight == 0 ? 400 : weight, 1, 1000)));
    made.setItalic(italic);
    font_ = made;
    fontField_->setFont(made);
    return true;
}

void CConfigureLogDlg::OnInitDialog()
{
    // Sizing comes first because the move below centres the dialog by its current rect.
    adjustSize();
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // Any other mode would index outside modes_ below; -1 and 3 both become 1.
    if (values.nameMode < 0 || values.nameMode > 2)
        values.nameMode = 1;
    directory_->setText(QString::fromStdString(values.directory));
    maxMemory_->setText(QString::number(values.maxMemoryKB));
    maxFileSize_->setText(QString::number(values.maxFileSizeKB));
    fileName_->setText(QString::fromStdString(values.fileName));
    modes_[values.nameMode]->setChecked(true);
    // setChecked() emits toggled only on a change of state, so the File Name field is set
    // explicitly for the case where the button was already checked.
    OnModeChanged();
    // A name with height 0 makes no font: the name is shown, and font_ stays as it was.
    if (!values.fontName.empty() && values.fontHeight != 0 &&
        !MakeFont(QString::fromStdString(values.fontName), values.fontHeight, values.fontWeight, values.fontItalic))
        values.fontName.clear();
    fontField_->setText(QString::fromStdString(values.fontName));
}

void CConfigureLogDlg::OnModeChanged()
{
    // Disabling the field keeps its text, and accept() stores that text in every mode.
    fileName_->setEnabled(modes_[2]->isChecked());
}

void CConfigureLogDlg::OnBrowse()
{
    CDirectoryBrowser browser(this, IDS_SELECT_LOG_FOLDER);
    if (browser.Browse(directory_->text().left(kMaxPath)))
        directory_->setText(browser.GetDirectory());
}

void CConfigureLogDlg::OnNewFont()
{
    QFontDialog dialog(this);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    dialog.setOption(QFontDialog::ScalableFonts, false);
    if (font_)
        dialog.setCurrentFont(*font_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QFont chosen = dialog.selectedFont();
    // pixelSize() is -1 for a font sized in points; QFontInfo then gives the pixel size of the
    // font actually matched.
    const int height = chosen.pixelSize() > 0 ? chosen.pixelSize() : QFontInfo(chosen).pixelSize();
    const int weight = static_cast<int>(chosen.weight());
    if (!MakeFont(chosen.family(), height, weight, chosen.italic()))
        return;
    values.fontName = chosen.family().toStdString();
    values.fontHeight = height;
    values.fontWeight = weight;
    values.fontItalic = chosen.italic();
    fontField_->setText(chosen.family());
}

void CConfigureLogDlg::accept()
{
    ConfigureLogValues result = values;
    uint32_t memory = 0, fileSize = 0;
    // The check stops at the first field that fails, leaving values untouched and the dialog open.
    if (!ExchangeUInt(this, maxMemory_, memory, 4, 1073741823) ||
        !ExchangeUInt(this, maxFileSize_, fileSize, 0, 1073741823))
        return;
    result.directory = directory_->text().toStdString();
    result.maxMemoryKB = memory;
    result.maxFileSizeKB = fileSize;
    result.fileName = fileName_->text().toStdString();
    for (int i = 0; i < 3; ++i)
        if (modes_[i]->isChecked())
            result.nameMode = i;
    values = result;
    QDialog::accept();
}

}  // namespace vq::shell::ui
