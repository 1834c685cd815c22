/*
 * Installs a poster that queues each stitch text to the application object's thread as a message
 * box.
 */
#include "shell/output/ui/stitch_message_boxes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include "shell/widgets/message_box.h"
#include "shell/output/stitch_messages.h"

namespace vq::shell::ui {

void ShowStitchMessagesAsBoxes()
{
    SetStitchMessagePoster([](const std::string& text) {
        // Captured by value, since the box opens after this call has returned.
        const QString message = QString::fromStdString(text);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [message] { ShellMessageBox(nullptr, message); }, Qt::QueuedConnection);
    });
}

}  // namespace vq::shell::ui
