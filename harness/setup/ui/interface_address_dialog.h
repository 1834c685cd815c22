// CAInterfaceAddressDialog: "KWZ Interface Address", the address of a device on one of
// the two ports of an interface card, directly or through a multiplexer. The caller
// fills address, multiplexer type and host (and name) in Model() and reads them back
// after IDOK.
#pragma once

#include <QDialog>

#include "harness/setup/interface_address_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollBar;
class QSpinBox;

namespace vq::harness {

class CAPlugin;

class CAInterfaceAddressDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAInterfaceAddressDialog(QWidget* parent);

    InterfaceAddressModel& Model() { return model_; }
    // The plug-in that checks the address; may be null.
    void SetPlugin(CAPlugin* plugin) { plugin_ = plugin; }

    // IDOK or IDCANCEL.
    int DoModal();

    // OK: the values are read; a plug-in with several device types must accept the
    // address, else the options edit gets the focus and the dialog stays.
    void accept() override;

private:
    void ShowValues();
    void EnableMux();
    std::string Options() const;

    InterfaceAddressModel model_;
    CAPlugin* plugin_ = nullptr;
    QComboBox* port_;
    QLineEdit* host_;
    QScrollBar* hostSpin_;
    QCheckBox* viaMux_;
    QComboBox* type_;
    QSpinBox* imager_;
    QLineEdit* name_;
    QLineEdit* options_;
    QLabel* hostLabel_;
    QLabel* imagerLabel_;
    QLabel* typeLabel_;
    QLabel* nameLabel_;
    bool showing_ = false;
};

}  // namespace vq::harness
