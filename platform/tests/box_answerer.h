// Answers every message box a program's windows open while it lives, as an operator would:
// records its text and presses the button asked for (Yes by default, else OK).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace vq::platform::test {

class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Yes) : answer_(answer)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            texts.push_back(box->text().toStdString());
            if (seen)
                seen(*box);
            QAbstractButton* button = box->button(answer_);
            if (!button)
                button = box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->close();
        });
        timer_.start();
    }
    void answer(QMessageBox::StandardButton a) { answer_ = a; }

    std::vector<std::string> texts;
    // Called with each box before it is answered: what the test looks at while it shows.
    std::function<void(QMessageBox&)> seen;

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

}  // namespace vq::platform::test
