// Exchange and validation of dialog fields, with the framework's messages: a field that is
// no number of its kind, or out of its range, is reported, gets the focus and keeps the
// dialog open.
#pragma once

#include <QString>

#include <cstdint>

class QDialog;
class QLineEdit;
class QWidget;

namespace vq::shell::ui {

// An unsigned 32-bit field, optionally held to [minimum, maximum]. False after the message.
bool ExchangeUInt(QDialog* dialog, QLineEdit* edit, uint32_t& value, uint32_t minimum = 0,
                  uint32_t maximum = UINT32_MAX);
// A signed field, held to [minimum, maximum].
bool ExchangeInt(QDialog* dialog, QLineEdit* edit, int& value, int minimum, int maximum);

// Control identifiers are object names, so that a control can be found by its id.
template <typename T>
T* Named(T* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

// The framework's OK and Cancel identifiers.
inline constexpr int ID_OK = 1;
inline constexpr int ID_CANCEL = 2;

}  // namespace vq::shell::ui
