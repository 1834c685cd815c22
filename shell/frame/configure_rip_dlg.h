// CConfigureRipDlg ("Configure RIP"): the interpreter's performance settings. The caller
// fills the fields in the dialog's units, runs it and stores them back.
#pragma once

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace vq::shell::ui {

struct ConfigureRipValues {
    bool bufferedMode = false;
    uint32_t ioTimeoutSeconds = 0;
    uint32_t reservedMemoryMB = 0;
    uint32_t ioMemoryMB = 0;
    uint32_t ioBufferSizeKB = 0;
    int numberOfCPUs = 0;
    int processPriority = -1;  // 0 "High", 1 "Med", 2 "Low"
};

class CConfigureRipDlg : public QDialog {
    Q_OBJECT
public:
    explicit CConfigureRipDlg(QWidget* parent = nullptr);

    ConfigureRipValues values;

    int exec() override;
    void accept() override;

private:
    void OnInitDialog();

    QCheckBox* bufferedMode_;
    QLineEdit* ioTimeout_;
    QLineEdit* reservedMemory_;
    QLineEdit* ioMemory_;
    QLineEdit* ioBufferSize_;
    QLineEdit* cpus_;
    QComboBox* priority_;
};

}  // namespace vq::shell::ui
