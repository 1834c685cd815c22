// The viewer's dialogs: the open dialog with the selected FAX page's name, Open Multiple,
// Lines per update and About.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace vq::leafscope {

// "Page name: %d.%c %s" of a FAX page file, "" for any other file.
QString PageNameLine(const QString& path);

// COpenDlg: the classic open dialog with a line naming the selected FAX page.
class COpenDlg : public QFileDialog {
    Q_OBJECT
public:
    COpenDlg(QWidget* parent, const QString& folder, const QString& filter, int preselectedPair);
    QString PageNameText() const;

private:
    QLabel* pageName_;
};

// CMultiOpenDlg (dialog 106): several pages of one folder, unviewed ones unless asked.
class CMultiOpenDlg : public QDialog {
    Q_OBJECT
public:
    CMultiOpenDlg(QWidget* parent, const QString& folder, const QString& filter, bool markViewed);

    QString Folder() const { return folder_; }
    QString Filter() const { return filter_; }
    bool MarkViewed() const;
    QStringList SelectedFiles() const { return selected_; }
    QListWidget* FileList() const { return files_; }
    QCheckBox* ShowViewedBox() const { return showViewed_; }
    QComboBox* TypeBox() const { return types_; }
    void Refill();
    // A double click on the entry: a file confirms, a bracketed name changes folder.
    void Enter(const QString& entry);

public Q_SLOTS:
    void accept() override;

private:
    QString folder_;
    QString filter_;
    QStringList selected_;
    QLabel* path_;
    QListWidget* files_;
    QComboBox* types_;
    QCheckBox* showViewed_;
    QCheckBox* markViewed_;
};

// Dialog 109: a number from 1 to 2147483647; 0 when cancelled.
int AskLinesPerUpdate(QWidget* parent, int current);

// Dialog 100: the build time and the program's version.
void ShowAbout(QWidget* parent);

}  // namespace vq::leafscope
