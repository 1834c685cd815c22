/*
 * Builds the viewer's dialogs on Qt widgets. The single-page dialog reads the header of the file
 * currently highlighted and shows the page's name in a line of its own. The multi-page dialog
 * keeps a folder and a pattern; a change of either, or a click on the viewed-pages box, runs
 * Refill to list the folder again, and accept copies the chosen names out. The two helpers at the
 * end run a modal box and return when it is closed.
 */
#include "leafscope/ui/viewer_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

#include <cstdio>

#include "harness/page_file_fax.h"
#include "leafscope/page_selection.h"
#include "platform/version_note.h"

namespace vq::leafscope {

// Returns an empty text when the path is empty or the header cannot be read. Layers 0 to 3 appear
// as B, C, M or Y, others as a number: page 12, layer 2, job "Test" gives "Page name: 12.M Test".
// A long job name is cut to fit the 400-byte buffer.
QString PageNameLine(const QString& path)
{
    harness::IFax2Header header;
    if (path.isEmpty() || header.ReadFromFile(path.toLocal8Bit().constData()) != 0)
        return {};
    const FaxHeader& h = header.Header();
    char text[400];
    if (h.Layer >= 0 && h.Layer <= 3)
        std::snprintf(text, sizeof text, "%d.%c %s", static_cast<int>(h.PageNumber), "BCMY"[h.Layer],
                      header.GetJobName().c_str());
    else
        std::snprintf(text, sizeof text, "%d.%d %s", static_cast<int>(h.PageNumber), static_cast<int>(h.Layer),
                      header.GetJobName().c_str());
    return QString("Page name: ") + QString::fromLocal8Bit(text);
}

COpenDlg::COpenDlg(QWidget* parent, const QString& folder, const QString& filter, int preselectedPair)
    : QFileDialog(parent, "Open", folder), pageName_(new QLabel(this))
{
    // The native dialog has no Qt grid to which the name line could be added.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ReadOnly);
    setFileMode(QFileDialog::ExistingFile);
    QStringList filters;
    for (const FilterPair& pair : FilterPairs(filter.toStdString()))
        filters << QString::fromStdString(pair.description).trimmed() + " (" + QString::fromStdString(pair.pattern) + ")";
    setNameFilters(filters);
    // preselectedPair counts from 1: 2 picks filters[1], and 0 or a number past the end keeps the
    // default.
    if (preselectedPair > 0 && preselectedPair <= filters.size())
        selectNameFilter(filters[preselectedPair - 1]);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(pageName_, grid->rowCount(), 0, 1, grid->columnCount());
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) { pageName_->setText(PageNameLine(path)); });
    connect(this, &QFileDialog::directoryEntered, this, [this] { pageName_->clear(); });
}

QString COpenDlg::PageNameText() const
{
    return pageName_->text();
}

CMultiOpenDlg::CMultiOpenDlg(QWidget* parent, const QString& folder, const QString& filter, bool markViewed)
    : QDialog(parent), folder_(folder), filter_(filter), path_(new QLabel(this)), files_(new QListWidget(this)),
      types_(new QComboBox(this)), showViewed_(new QCheckBox("&Display previously viewed pages", this)),
      markViewed_(new QCheckBox("&Mark viewed pages", this))
{
    setWindowTitle("Open Multiple");
    if (folder_.isEmpty())
        folder_ = QDir::currentPath();
    // Refill and Enter append straight to folder_, so it has to end with a slash.
    if (!folder_.endsWith('/'))
        folder_ += '/';
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    types_->addItems({"Low Res (*.low)", "TIFF (*.tif)", "Fax (*.fax)", "All (*.*)"});
    // The parentheses make the search match a whole pattern: "*.tif" finds "TIFF (*.tif)". An
    // empty or unlisted pattern becomes "*.*".
    int index = types_->findText("(" + filter_ + ")", Qt::MatchContains);
    if (filter_.isEmpty() || index < 0) {
        filter_ = "*.*";
        index = types_->findText("(*.*)", Qt::MatchContains);
    }
    // Set before the signals are connected, so construction fills the list just once, at the end.
    types_->setCurrentIndex(index);
    markViewed_->setChecked(markViewed);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : std::initializer_list<QWidget*>{path_, files_, types_, showViewed_, markViewed_, buttons})
        layout->addWidget(w);
    connect(buttons, &QDialogButtonBox::accepted, this, &CMultiOpenDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CMultiOpenDlg::reject);
    connect(showViewed_, &QCheckBox::clicked, this, &CMultiOpenDlg::Refill);
    connect(types_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        // "TIFF (*.tif)" has its parentheses at 5 and 11, so mid(6, 5) yields "*.tif".
        const int open = text.indexOf('(');
        const int close = text.indexOf(')', open);
        filter_ = open >= 0 && close > open + 1 ? text.mid(open + 1, close - open - 1) : "*.*";
        Refill();
    });
    connect(files_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (files_->selectedItems().size() == 1)
            Enter(item->text());
    });
    Refill();
}

bool CMultiOpenDlg::MarkViewed() const
{
    return markViewed_->isChecked();
}

void CMultiOpenDlg::Refill()
{
    path_->setText(folder_ + filter_);
    files_->clear();
    for (const std::string& entry : ListPageFolder(folder_.toStdString(), filter_.toStdString(), showViewed_->isChecked()))
        files_->addItem(QString::fromStdString(entry));
}

void CMultiOpenDlg::Enter(const QString& entry)
{
    if (!entry.startsWith('[')) {
        accept();
        return;
    }
    // With folder_ "/data/", the entry "[scans]" leads to "/data/scans/".
    if (entry == "[..]")
        folder_ = QString::fromStdString(ParentFolder(folder_.toStdString()));
    else
        folder_ += entry.mid(1, entry.size() - 2) + '/';
    Refill();
}

// Folders in the selection are skipped, so the result can be empty. The names are the list entries
// as shown, to be read together with Folder().
void CMultiOpenDlg::accept()
{
    selected_.clear();
    for (QListWidgetItem* item : files_->selectedItems())
        if (!item->text().startsWith('['))
            selected_ << item->text();
    QDialog::accept();
}

int AskLinesPerUpdate(QWidget* parent, int current)
{
    // The minimum of 1 keeps 0 free to mean cancelled.
    bool ok = false;
    const int lines = QInputDialog::getInt(parent, "Lines per update",
                                           "Maximum number of lines to scale between screen updates:", current, 1,
                                           2147483647, 1, &ok);
    return ok ? lines : 0;
}

void ShowAbout(QWidget* parent)
{
    QString version = "Version 1.0";
    platform::FileVersion note;
    if (platform::read_version_note(QCoreApplication::applicationFilePath().toLocal8Bit().constData(), &note))
        version = QString("%1.%2.%3.%4").arg(note.most >> 16).arg(note.most & 0xFFFF).arg(note.least >> 16).arg(note.least & 0xFFFF);
    QMessageBox box(QMessageBox::NoIcon, "About LEAFSCOPE",
                    QString("LEAFSCOPE Bitmap Viewer\n%1  %2\n%3").arg(__TIME__, __DATE__, version), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace vq::leafscope
