// The main of the GUI test programs: a QApplication on the offscreen platform (unless
// the environment names another) around the GoogleTest run, in a home of the run's own, where
// the file dialogs keep their Qt settings.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/tests/test_support.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const vq::platform::test::TempDir folder;
    const vq::platform::test::PrivateHome home(folder / "home");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
