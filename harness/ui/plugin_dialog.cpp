/*
 * Runs a plug-in's settings dialog over a copy of a settings record. Prepare, behind the modal
 * constructor and both Create forms, takes the copy, fetches the definition, builds the widgets
 * and loads the values; until it succeeds DoModal fails. Each dialog object ties a control to a
 * key, whose dictionary entry gives the type, offset and size of its bytes in the copy. OK goes
 * through accept to DoDataExchange, which stores all the values or none. Chooser buttons come in
 * through OnCommand and change only the control, so their result reaches the copy with OK.
 */
#include "harness/ui/plugin_dialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <cstring>

#include "harness/harness_log.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/directory_browser.h"

namespace vq::harness {

namespace p = vq::plugin;

namespace {

// A plug-in that never ends its list is cut off here.
constexpr uint32_t LIST_STRINGS_MAX = 1024;

// These types are moved as exactly 4 bytes by ValueIn and ValueOut, so Field asks for at least
// that size.
bool is_number_type(uint32_t type)
{
    return type == p::DICT_TYPE_INTEGER || type == p::DICT_TYPE_FLOAT || type == p::DICT_TYPE_BOOLEAN;
}

// `bytes` cut to at most `limit` bytes without splitting a UTF-8 sequence.
size_t utf8_prefix(const QByteArray& bytes, size_t limit)
{
    size_t n = std::min(static_cast<size_t>(bytes.size()), limit);
    // The byte at n is the first one cut off; while it is a continuation byte, the cut would fall
    // inside a character. For 61 C3 A9 and limit 2, n goes from 2 to 1 and the whole two-byte
    // character is dropped.
    if (n < static_cast<size_t>(bytes.size()))
        while (n > 0 && (static_cast<uint8_t>(bytes[static_cast<qsizetype>(n)]) & 0xC0) == 0x80)
            --n;
    return n;
}

QString label_text(QString text)
{
    // Drops mnemonic marks but keeps one "&" of a doubled one: "&Name:" becomes "Name", "A && B:"
    // becomes "A & B".
    text.remove(QRegularExpression("&(?!&)"));
    text = text.trimmed();
    while (text.endsWith(':'))
        text.chop(1);
    return text.trimmed();
}

}  // namespace

CAPluginDialog::CAPluginDialog(QWidget* parent) : QDialog(parent) {}

CAPluginDialog::CAPluginDialog(CAPlugin* plugin, QWidget* parent, int kind, const char* typeName, const char* text)
    : QDialog(parent)
{
    // The result can't be returned from here; a failure stays in hasDefinition_, where DoModal
    // finds it.
    Prepare(plugin, kind, typeName, text, nullptr);
}

CAPluginDialog::~CAPluginDialog() = default;

int CAPluginDialog::Create(CAPlugin* plugin, QWidget* parent, int kind, const char* typeName, const char* text)
{
    if (parent != parentWidget())
        setParent(parent, windowFlags());
    return Prepare(plugin, kind, typeName, text, nullptr);
}

int CAPluginDialog::Create(CAPluginDevice* device, QWidget* parent, int kind, const char* typeName, const char* text)
{
    if (parent != parentWidget())
        setParent(parent, windowFlags());
    return Prepare(device ? device->GetPlugin() : nullptr, kind, typeName, text, device);
}

int CAPluginDialog::Prepare(CAPlugin* plugin, int kind, const char* typeName, const char* text,
                            CAPluginDevice* device)
{
    // State is reset before the first return, so a failed call doesn't leave an earlier definition
    // in force.
    plugin_ = plugin;
    typeName_ = typeName ? typeName : "";
    text_ = text ? text : "";
    hasDefinition_ = false;
    defn_.Reset();
    if (!plugin)
        return 0;
    params_ = device ? device->GetParams() : plugin->GetParams();
    const int fetched = device ? device->GetDialog(kind, defn_)
                               : plugin->GetDialog(kind, defn_, typeName, text);
    if (!fetched)
        return 0;
    hasDefinition_ = true;
    controls_.Build(*this, defn_.GetTemplate(), [this](uint32_t id) { OnCommand(id); });
    DoDataExchange(false);
    // The plug-in's hook runs last, when the controls exist and hold their values. The lookup
    // captures nothing, so it can be a plain function pointer; it must cast back to the very type
    // that `this` had when it became void*.
    if (const p::PluginDialogClassEntry dialogClass = defn_.GetDialogClass())
        dialogClass(this, [](void* dialog, uint32_t id) -> void* { return static_cast<CAPluginDialog*>(dialog)->Control(id); });
    return 1;
}

int CAPluginDialog::DoModal()
{
    if (!hasDefinition_)
        return DIALOG_FAILED;
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

const p::dictstruction* CAPluginDialog::Field(int index) const
{
    const p::Doobri& object = defn_.GetAt(index);
    const CAPluginDictionary& dictionary = plugin_->GetDictionary();
    const std::string where = "plug-in dialog: " + plugin_->GetName() + ": object " + std::to_string(index) + ": ";
    // An object's item is an index into the plug-in's dictionary, so it is checked before GetAt.
    if (object.item >= static_cast<uint32_t>(dictionary.GetCount())) {
        harness_log(where + "key " + std::to_string(object.item) + " is not in the plug-in's template; skipped");
        return nullptr;
    }
    const p::dictstruction& entry = dictionary.GetAt(static_cast<int>(object.item));
    // Other types need one byte, which keeps the size - 1 in ValueOut from wrapping. The end is
    // added up in 64 bits: in 32 bits, offset 0xFFFFFFFC plus size 8 would come out as 4 and pass.
    // A field that ends exactly at the record's end is accepted.
    const uint32_t least = is_number_type(entry.type) ? 4 : 1;
    if (entry.size < least || uint64_t{entry.offset} + entry.size > params_.GetSize()) {
        harness_log(where + "the field of key \"" + entry.name + "\" lies outside the settings record; skipped");
        return nullptr;
    }
    return &entry;
}

int CAPluginDialog::DoDataExchange(bool save)
{
    if (!hasDefinition_ || !plugin_)
        return 0;
    // Out of the dialog into a scratch copy, so that a refused value writes nothing.
    CAPluginParams out = params_;
    for (int i = 0; i < defn_.GetCount(); ++i) {
        const p::Doobri& object = defn_.GetAt(i);
        const p::dictstruction* entry = Field(i);
        // An object without a usable field or without a control is passed over and doesn't fail
        // the exchange; its flags are still applied on loading.
        if (entry && Control(object.controlId)) {
            if (!save)
                ValueIn(object, *entry, params_.GetData() + entry->offset);
            else if (!ValueOut(object, *entry, out.GetData() + entry->offset))
                return 0;
        }
        if (!save)
            ShowFlags(object);
    }
    // Reached only when no value was refused, so the copy changes in one step.
    if (save)
        params_ = out;
    return 1;
}

void CAPluginDialog::ValueIn(const p::Doobri& object, const p::dictstruction& entry, const uint8_t* field)
{
    const uint32_t control = object.controlId;
    switch (entry.type) {
    case p::DICT_TYPE_INTEGER: {
        int32_t value = 0;
        // Copied bytewise, since the plug-in's offset need not be aligned for the type.
        std::memcpy(&value, field, 4);
        controls_.SetText(control, QString::number(value));
        break;
    }
    case p::DICT_TYPE_FLOAT: {
        float value = 0;
        std::memcpy(&value, field, 4);
        controls_.SetText(control, QString::asprintf("%f", double{value}));
        break;
    }
    case p::DICT_TYPE_BOOLEAN: {
        int32_t value = 0;
        std::memcpy(&value, field, 4);
        controls_.SetChecked(control, value != 0);
        break;
    }
    case p::DICT_TYPE_BYTES: {
        const char* text = reinterpret_cast<const char*>(field);
        // The record's text may fill the field without a terminator, so the length is bounded by
        // the field size.
        const QString value = QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, entry.size)));
        // The list must be filled before an entry can be selected. SetText still follows, for a
        // value that a drop-down list shows without having it as an entry.
        if (object.doobriClass == p::DOOBRI_LIST) {
            FillList(object);
            controls_.SelectListString(control, value);
        }
        controls_.SetText(control, value);
        break;
    }
    default:
        break;
    }
}

bool CAPluginDialog::ValueOut(const p::Doobri& object, const p::dictstruction& entry, uint8_t* field)
{
    const uint32_t control = object.controlId;
    switch (entry.type) {
    case p::DICT_TYPE_INTEGER: {
        bool ok = false;
        // Spaces around the number are accepted; empty text, "12.5" and 2147483648, which is
        // beyond 32 bits, are refused.
        const int32_t value = controls_.Text(control).trimmed().toInt(&ok);
        if (!ok) {
            RefuseValue(object, entry, "a whole number");
            return false;
        }
        std::memcpy(field, &value, 4);
        break;
    }
    case p::DICT_TYPE_FLOAT: {
        bool ok = false;
        const float value = static_cast<float>(controls_.Text(control).trimmed().toDouble(&ok));
        if (!ok) {
            RefuseValue(object, entry, "a number");
            return false;
        }
        std::memcpy(field, &value, 4);
        break;
    }
    case p::DICT_TYPE_BOOLEAN: {
        const int32_t value = controls_.IsChecked(control) ? 1 : 0;
        std::memcpy(field, &value, 4);
        break;
    }
    case p::DICT_TYPE_BYTES: {
        // Always terminated inside the field: the plug-in reads it as a C string.
        const QByteArray bytes = controls_.Text(control).toUtf8();
        // An 8-byte field takes at most 7 bytes of text. Zeroing the whole field first supplies
        // the terminator and removes the tail of a longer old value.
        const size_t n = utf8_prefix(bytes, entry.size - 1);
        std::memset(field, 0, entry.size);
        std::memcpy(field, bytes.constData(), n);
        break;
    }
    // A key of another type keeps its bytes and doesn't stop the other values from being stored.
    default:
        break;
    }
    return true;
}

void CAPluginDialog::FillList(const p::Doobri& object)
{
    controls_.ClearList(object.controlId);
    for (uint32_t index = 0;; ++index) {
        // Checked before the query, so the plug-in is asked for indexes 0 to 1023 at most.
        if (index == LIST_STRINGS_MAX) {
            harness_log("plug-in dialog: " + plugin_->GetName() + ": list " + std::to_string(object.listId) +
                        " cut at " + std::to_string(LIST_STRINGS_MAX) + " strings");
            break;
        }
        // Cleared anew for each string: a query that is handled but writes nothing then reads as
        // empty and ends the list, instead of repeating the previous string.
        char buffer[p::PLUGIN_STRING_SIZE] = {};
        p::PluginStringQuery query{object.listId, index, p::PLUGIN_STRING_SIZE, buffer};
        if (plugin_->GetNextString(&query) != p::PLUGIN_HANDLED)
            break;
        const size_t length = strnlen(buffer, p::PLUGIN_STRING_SIZE - 1);
        if (length == 0)
            break;
        controls_.AddListString(object.controlId, QString::fromUtf8(buffer, static_cast<qsizetype>(length)));
    }
}

void CAPluginDialog::ShowFlags(const p::Doobri& object)
{
    const bool shown = !(object.state & p::DOOBRI_HIDDEN);
    const bool enabled = !(object.state & p::DOOBRI_DISABLED);
    // The label follows its control, so that no caption stays behind for a hidden field. A labelId
    // of 0 or less means there is none.
    for (QWidget* w : {Control(object.controlId), object.labelId > 0 ? Control(static_cast<uint32_t>(object.labelId))
                                                                      : nullptr}) {
        if (!w)
            continue;
        w->setVisible(shown);
        w->setEnabled(enabled);
    }
}

void CAPluginDialog::RefuseValue(const p::Doobri& object, const p::dictstruction& entry, const char* what)
{
    QString field;
    if (object.labelId > 0)
        field = label_text(controls_.Text(static_cast<uint32_t>(object.labelId)));
    // Without a usable label the key's own name tells the operator which field is meant.
    if (field.isEmpty())
        field = QString::fromUtf8(entry.name);
    // One box is made on the first refusal and reused; as a child of the dialog it is deleted with
    // it. open() returns at once, so the exchange has already failed while the message is still
    // showing.
    if (!message_) {
        message_ = new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        message_->setWindowModality(Qt::WindowModal);
    }
    message_->setText(QString("\"%1\" needs %2.").arg(field, QString::fromUtf8(what)));
    message_->open();
    if (QWidget* control = Control(object.controlId))
        control->setFocus();
}

void CAPluginDialog::accept()
{
    // A refused value leaves the dialog open with the operator's entries still in the controls.
    if (DoDataExchange(true))
        QDialog::accept();
}

int CAPluginDialog::hasActionForMsg(uint32_t command, uint32_t* doobriClass, uint32_t* valueControl,
                                    int32_t* companion) const
{
    for (const p::Doobri& object : defn_.Doobris()) {
        // secondControlId is the button, controlId the control that holds the path. When nothing
        // matches, the caller's variables are left untouched.
        if ((object.doobriClass != p::DOOBRI_FILE_BUTTON && object.doobriClass != p::DOOBRI_FOLDER_BUTTON) ||
            object.secondControlId != command)
            continue;
        if (doobriClass)
            *doobriClass = object.doobriClass;
        if (valueControl)
            *valueControl = object.controlId;
        if (companion)
            *companion = object.labelId;
        return 1;
    }
    return 0;
}

void CAPluginDialog::OnCommand(uint32_t id)
{
    uint32_t doobriClass = 0;
    if (!hasActionForMsg(id, &doobriClass, nullptr, nullptr))
        return;
    for (const p::Doobri& object : defn_.Doobris()) {
        // The class is compared too, so this finds the same object hasActionForMsg found, even if
        // an object of another class shares the button's id.
        if (object.secondControlId != id || object.doobriClass != doobriClass)
            continue;
        if (doobriClass == p::DOOBRI_FILE_BUTTON)
            ChooseFile(object);
        else
            ChooseFolder(object);
        return;
    }
}

void CAPluginDialog::ChooseFile(const p::Doobri& object)
{
    const std::string path = controls_.Text(object.controlId).toStdString();
    // The label's text serves as the file-type description, and so also as the dialog's title.
    const std::string description =
        object.labelId > 0 ? controls_.Text(static_cast<uint32_t>(object.labelId)).toStdString() : std::string();
    QString chosen;
    if (RunFileDialog(make_file_dialog_request(path, description), chosen))
        controls_.SetText(object.controlId, chosen);
}

int CAPluginDialog::RunFileDialog(const CAFileDialogRequest& request, QString& chosen)
{
    QFileDialog dialog(this, request.title.isEmpty() ? QString("Open") : request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile also lets the operator name a file that doesn't exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.startPath.isEmpty())
        dialog.selectFile(request.startPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return 0;
    chosen = dialog.selectedFiles().front();
    return 1;
}

void CAPluginDialog::ChooseFolder(const p::Doobri& object)
{
    // The browser starts from the folder now in the control; on Cancel the control keeps its text.
    CADirectoryBrowser browser(controls_.Text(object.controlId).toStdString(), this);
    if (browser.DoModal() == IDOK)
        controls_.SetText(object.controlId, QString::fromStdString(browser.GetFolder()));
}

}  // namespace vq::harness
