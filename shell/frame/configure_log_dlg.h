// CConfigureLogDlg ("Configure Log"): the log document's folder, limits, file naming and
// view font. The document fills the fields, runs it and stores what changed.
#pragma once

#include <QDialog>
#include <QFont>

#include <optional>

#include "shell/base/log_doc.h"

class QLineEdit;
class QRadioButton;
class QPushButton;

namespace vq::shell::ui {

class CConfigureLogDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConfigureLogDlg(QWidget* parent = nullptr);

    // The fields: filled before exec, read after OK.
    ConfigureLogValues values;

    int exec() override;
    void accept() override;

    // Runs the dialog on the document's values (for CLogDoc::OnConfigureLog).
    static bool Run(QWidget* parent, ConfigureLogValues& values);

    // The font given to the font field (397), when one was made.
    const std::optional<QFont>& GetFont() const { return font_; }

private:
    void OnInitDialog();
    void OnModeChanged();
    void OnBrowse();
    void OnNewFont();
    bool MakeFont(const QString& name, int height, int weight, bool italic);

    QLineEdit* directory_;
    QLineEdit* maxMemory_;
    QLineEdit* maxFileSize_;
    QLineEdit* fileName_;
    QRadioButton* modes_[3];
    QLineEdit* fontField_;
    std::optional<QFont> font_;
};

}  // namespace vq::shell::ui
