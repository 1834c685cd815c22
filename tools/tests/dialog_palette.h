// The colours a tool's dialogs and message boxes show, as they are when shown: its start
// sets them for the whole program.
#pragma once

#include <QColor>
#include <QDialog>
#include <QMessageBox>
#include <QPalette>

#include <string>

namespace vq::tools::test {

// "" when a new dialog and a new message box are grey (0xC0C0C0) with black text; else
// what one of them shows.
inline std::string dialog_colours_other_than_grey()
{
    QDialog dialog;
    QMessageBox box;
    for (QWidget* window : std::initializer_list<QWidget*>{&dialog, &box}) {
        window->ensurePolished();
        const QColor background = window->palette().color(QPalette::Window);
        const QColor text = window->palette().color(QPalette::WindowText);
        if (background != QColor(0xC0, 0xC0, 0xC0) || text != QColor(Qt::black))
            return window->metaObject()->className() + (": " + background.name().toStdString()) + " on " +
                   text.name().toStdString();
    }
    return "";
}

}  // namespace vq::tools::test
