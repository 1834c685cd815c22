/*
 * Moves text between std::string and Qt controls. The combo helpers block signals while they work,
 * so filling a page from code raises none of the combo's own change signals.
 */
#include "harness/setup/ui/page_controls.h"

#include "harness/setup/ui/setup_pictures.h"

#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidgetItem>

namespace vq::harness {

void FillCombo(QComboBox* combo, const ComboList& list)
{
    const QSignalBlocker block(combo);
    combo->clear();
    for (const std::string& item : list.items)
        combo->addItem(QString::fromStdString(item));
    combo->setCurrentIndex(list.selected);
}

void FillCombo(QComboBox* combo, const std::vector<std::string>& items, const std::string& select)
{
    // Starts with no choice; SelectText then decides it alone.
    ComboList list{items, -1};
    FillCombo(combo, list);
    SelectText(combo, select);
}

void SelectText(QComboBox* combo, const std::string& text)
{
    const QSignalBlocker block(combo);
    const QString wanted = QString::fromStdString(text);
    // MatchFixedString ignores case, so "inches" finds "Inches". A miss gives -1, which clears the
    // selection.
    const int at = combo->findText(wanted, Qt::MatchFixedString);
    combo->setCurrentIndex(at);
    if (combo->isEditable())
        combo->setEditText(at >= 0 ? combo->itemText(at) : wanted);
}

std::string Text(const QComboBox* combo)
{
    return combo->currentText().toStdString();
}

std::string Text(const QSpinBox* box)
{
    // The spin box keeps its editor as a child line edit, whose text may be half typed.
    return box->findChild<QLineEdit*>()->text().toStdString();
}

std::string Text(const QTreeWidgetItem* item)
{
    return item ? item->text(0).toStdString() : std::string();
}

void CABitmapPicture::ShowBitmap(int id)
{
    bitmap_ = id;
    setProperty("bitmap", id);
    const QPixmap pixmap = SetupPicture(id);
    setPixmap(pixmap);
    // A null pixmap leaves the earlier fixed size in force.
    if (!pixmap.isNull())
        setFixedSize(pixmap.size());
}

}  // namespace vq::harness
