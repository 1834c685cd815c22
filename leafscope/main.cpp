// leafscope: the page viewer. It shows the stored page its command line names (the whole
// command line is one path) and exports the scaling engine by name.
#include <QApplication>

#include <string>

#include "leafscope/ui/leafscope_app.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    vq::leafscope::CLeafscopeApp app;
    app.InitInstance(commandLine);
    const int result = QApplication::exec();
    app.ExitInstance();
    return result;
}
