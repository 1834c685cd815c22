/*
 * Starts the one application object the GUI tests share and lets a test act on a modal dialog that
 * blocks its own code. A global test environment builds the application inside a private home
 * folder. Modal dialogs are found by a polling timer, which keeps firing in the dialog's nested
 * event loop.
 */
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>

#include <memory>

#include "platform/tests/test_support.h"

namespace vq::shell::ui::test {

namespace {

int gPending = 0;

// The application, in a home of the run's own, where the file dialogs keep their Qt settings.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<vq::platform::test::TempDir>();
        // Set up before QApplication, so that Qt already finds the private home when it starts.
        home_ = std::make_unique<vq::platform::test::PrivateHome>(*folder_ / "home");
        // QApplication keeps references to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "shell_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationDisplayName(QStringLiteral("KRT VAV3"));
    }
    void TearDown() override
    {
        app_.reset();
        home_.reset();
        folder_.reset();
    }

private:
    std::unique_ptr<vq::platform::test::TempDir> folder_;
    std::unique_ptr<vq::platform::test::PrivateHome> home_;
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void when_modal(const std::function<bool(QWidget*)>& matches, const std::function<void(QWidget*)>& action, int ms)
{
    ++gPending;
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    // Captures by copy, because the timer fires after when_modal has returned; the shared pointer
    // keeps the clock alive.
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && matches(modal) && modal->isVisible()) {
            // Stopped before the action, which may run an event loop of its own and would
            // otherwise be started again from there.
            timer->stop();
            timer->deleteLater();
            --gPending;
            action(modal);
            return;
        }
        if (clock->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
            --gPending;
            ADD_FAILURE() << "no such dialog opened";
            // Close whatever is open, so the test does not hang.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else if (modal)
                modal->close();
        }
    });
    timer->start();
}

int pending_modal_actions()
{
    return gPending;
}

std::vector<std::string> labels_showing_ampersands(const QWidget* window)
{
    std::vector<std::string> texts;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        const QString text = label->text();
        // A doubled ampersand prints as one on purpose and is removed first: "A && B" passes,
        // "&Device:" keeps its mark.
        const QString plain = QString(text).replace("&&", "");
        if (plain.contains('&') && !label->buddy())
            texts.push_back(text.toStdString());
    }
    return texts;
}

}  // namespace vq::shell::ui::test
