// The windows of Configure Queue, the Input Monitor Folder dialog and the image-file and
// print-file dialogs, over their records (shell/output): each control is named by its id,
// shows the record's state and hands the operator's actions to the record's handlers.
#pragma once

#include <QDialog>
#include <QFileDialog>

#include "shell/output/configure_queue_dlg.h"
#include "shell/output/output_dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace vq::shell::ui {

class CImageStripStatic;

// Makes these windows the records' modal runners, over the parent (may be null).
void InstallOutputDialogWindows(QWidget* parent);
// Leaves the records without a window again (they answer Cancel).
void RemoveOutputDialogWindows();

class CConfigureQueueWnd : public QDialog {
    Q_OBJECT
public:
    CConfigureQueueWnd(CConfigureQueueDlg& record, QWidget* parent);
    void accept() override;
    // The record's state into the controls.
    void Show();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The columns' widths from the list's width.
    void SetColumnWidths();
    // The controls into the record, the handler, and the record's state back.
    void Act(void (CConfigureQueueDlg::*handler)());
    void ReadRows();
    CConfigureQueueDlg& m_record;
    QLineEdit* m_maxPages;
    QLineEdit* m_freeDisk;
    QLineEdit* m_folder;
    QLineEdit* m_maxActive;
    QCheckBox* m_virtualMemory;
    QTreeWidget* m_monitors;
    QListWidget* m_types;
    QLineEdit* m_typeEdit;
    QPushButton* m_addType;
    QPushButton* m_deleteType;
    QPushButton* m_plugin;
};

class CInputMonitorFolderWnd : public QDialog {
    Q_OBJECT
public:
    CInputMonitorFolderWnd(CInputMonitorFolderDlg& record, QWidget* parent);
    void accept() override;
    void Show();

private:
    void Act(void (CInputMonitorFolderDlg::*handler)());
    void Read();
    CInputMonitorFolderDlg& m_record;
    QLineEdit* m_folder;
    QComboBox* m_device;
    QComboBox* m_setup;
    QLabel* m_setupLabel;
    QCheckBox* m_queueDevice;
    QCheckBox* m_jobName;
    QCheckBox* m_hold;
    QCheckBox* m_copyCount;
    QWidget* m_stitchGroup;
    QCheckBox* m_enable;
    QPushButton* m_configure;
    QWidget* m_orientationGroup;
    QCheckBox* m_override;
    QLabel* m_rotationLabel;
    QComboBox* m_rotation;
    QCheckBox* m_wrongRead;
    CImageStripStatic* m_picture;
};

class CImageFileWnd : public QFileDialog {
    Q_OBJECT
public:
    CImageFileWnd(CImageFile& record, QWidget* parent);
    void accept() override;
    void Show();

private:
    void Act(void (CImageFile::*handler)());
    void Read();
    CImageFile& m_record;
    QComboBox* m_device;
    QComboBox* m_setup;
    QCheckBox* m_overrideJob;
    QCheckBox* m_override;
    QLabel* m_rotationLabel;
    QComboBox* m_rotation;
    QCheckBox* m_wrongRead;
    QCheckBox* m_jobName;
    QCheckBox* m_copyCount;
    CImageStripStatic* m_picture;
};

class CPrintFileWnd : public QFileDialog {
    Q_OBJECT
public:
    CPrintFileWnd(CPrintFile& record, QWidget* parent);
    void accept() override;

private:
    CPrintFile& m_record;
    QComboBox* m_setup;
};

}  // namespace vq::shell::ui
