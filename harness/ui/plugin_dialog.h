// CAPluginDialog: a plug-in's own settings dialog, built from the template and dialog
// objects the plug-in describes (CAPluginDialogDefn), over a copy of the plug-in's
// default settings or of one device's settings. Data exchange moves each object's value
// between its control and the copy by the key's type; list objects are filled with
// strings the plug-in supplies; file and folder buttons offer choosers. OK writes the
// values into the copy (GetParams), which the caller reads; Cancel leaves it as it was.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "harness/plugin_dialog_defn.h"
#include "harness/plugin_dictionary.h"
#include "harness/ui/dialog_controls.h"
#include "harness/ui/file_filter.h"

class QMessageBox;

namespace vq::harness {

class CAPlugin;
class CAPluginDevice;

class CAPluginDialog : public QDialog {
public:
    // An empty dialog, for the Create forms.
    explicit CAPluginDialog(QWidget* parent = nullptr);
    // The modal form: the plug-in's default settings and its dialog of that kind, ready
    // for DoModal (which fails when the plug-in has no such dialog).
    CAPluginDialog(CAPlugin* plugin, QWidget* parent, int kind, const char* typeName, const char* text);
    ~CAPluginDialog() override;

    // The modeless forms: 0 without a plug-in or when its dialog cannot be fetched;
    // else the dialog is ready to show. The device form takes the device's plug-in and a
    // copy of the device's settings, and fetches the dialog through the device.
    int Create(CAPlugin* plugin, QWidget* parent, int kind, const char* typeName, const char* text);
    int Create(CAPluginDevice* device, QWidget* parent, int kind, const char* typeName, const char* text);

    // IDOK or IDCANCEL; DIALOG_FAILED when there is no dialog to show.
    int DoModal();

    bool HasDefinition() const { return hasDefinition_; }
    const CAPluginDialogDefn& GetDefinition() const { return defn_; }
    CAPluginParams& GetParams() { return params_; }
    const CAPluginParams& GetParams() const { return params_; }
    CAPlugin* GetPlugin() const { return plugin_; }
    const std::string& GetTypeName() const { return typeName_; }
    const std::string& GetText() const { return text_; }
    QWidget* Control(uint32_t id) const { return controls_.Control(id); }
    const CADialogControls& Controls() const { return controls_; }

    // Values into the controls (save false), or out of them into the copy (save true):
    // 0, with a message naming the field and the copy unchanged, when a number field
    // holds no number.
    int DoDataExchange(bool save);
    // A file or folder button's choosers; other commands have nothing to do here.
    void OnCommand(uint32_t id);
    // The first file or folder object whose button is `command`: 1 with its class,
    // value control and companion (when the pointers are not null); else 0.
    int hasActionForMsg(uint32_t command, uint32_t* doobriClass, uint32_t* valueControl, int32_t* companion) const;

    // OK: the values into the copy, and the dialog closes only when they are all good.
    void accept() override;

    // The message of the last refused value; null before any.
    QMessageBox* InvalidValueMessage() const { return message_; }

protected:
    // Runs the open-file dialog: 1 with the path chosen, else 0.
    virtual int RunFileDialog(const CAFileDialogRequest& request, QString& chosen);

private:
    int Prepare(CAPlugin* plugin, int kind, const char* typeName, const char* text, CAPluginDevice* device);
    // The field of object `index` in the copy: null (after a log line) when its key is
    // not in the plug-in's template or the field lies outside the settings record.
    const plugin::dictstruction* Field(int index) const;
    void ValueIn(const plugin::Doobri& object, const plugin::dictstruction& entry, const uint8_t* field);
    // False (after the message) when the control holds no number for a number key.
    bool ValueOut(const plugin::Doobri& object, const plugin::dictstruction& entry, uint8_t* field);
    void FillList(const plugin::Doobri& object);
    void ShowFlags(const plugin::Doobri& object);
    void ChooseFile(const plugin::Doobri& object);
    void ChooseFolder(const plugin::Doobri& object);
    void RefuseValue(const plugin::Doobri& object, const plugin::dictstruction& entry, const char* what);

    CAPlugin* plugin_ = nullptr;
    CAPluginParams params_;
    CAPluginDialogDefn defn_;
    bool hasDefinition_ = false;
    std::string typeName_;
    std::string text_;
    CADialogControls controls_;
    QMessageBox* message_ = nullptr;
};

}  // namespace vq::harness
