// CADialogControls: the widgets of a dialog built from a plug-in's dialog template, by
// control id, and the few things the plug-in dialogs do with a control whatever its kind:
// its text, its check state, the strings of its list.
//
// Kinds map to widgets as: static text QLabel, group box QGroupBox (behind the others),
// edit QLineEdit (QPlainTextEdit when multi-line), check box QCheckBox, radio button
// QRadioButton (a run of them is one exclusive group), push button QPushButton (1 OK
// and 2 Cancel close the dialog), drop-down list an editable QComboBox (a value that is
// not in the list still shows; read-only keeps the operator to the list) and list box
// QListWidget (its text is the selected entry).
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>

#include "harness/plugin_dialog_defn.h"

class QDialog;
class QWidget;

namespace vq::harness {

class CADialogControls {
public:
    // Builds the template on `dialog`: caption, font, fixed size and the items in order
    // (which is also their tab order). A push button other than OK and Cancel calls
    // `command` with its id.
    void Build(QDialog& dialog, const CADialogTemplate& dialogTemplate, std::function<void(uint32_t)> command);

    // The template's font: its name and size (1 to 72 points), or the application's
    // font when it names none.
    static QFont TemplateFont(const CADialogTemplate& dialogTemplate);
    // A rectangle in dialog units, in pixels of that font: x by a quarter of the
    // average character width, y by an eighth of the height.
    static QRect ToPixels(const QFont& font, int x, int y, int cx, int cy);

    // The first control with that id; null when none.
    QWidget* Control(uint32_t id) const;
    QString Text(uint32_t id) const;
    void SetText(uint32_t id, const QString& text);
    bool IsChecked(uint32_t id) const;
    void SetChecked(uint32_t id, bool checked);
    void ClearList(uint32_t id);
    void AddListString(uint32_t id, const QString& text);
    // Selects the entry equal to `text`; its index, or -1 (nothing selected) when none is.
    int SelectListString(uint32_t id, const QString& text);
    QStringList ListStrings(uint32_t id) const;

private:
    std::map<uint32_t, QWidget*> controls_;
};

}  // namespace vq::harness
