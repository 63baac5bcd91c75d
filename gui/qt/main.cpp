// OzmBasic: the script program. One main window over the core's frame and application logic.
#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OZM basic"));
    QApplication::setOrganizationName(QStringLiteral("Tarmic"));
    ozm::qt::MainWindow window;
    std::vector<std::string> arguments;
    for (const QString& a : QApplication::arguments().mid(1))
        arguments.push_back(a.toStdString());
    // A script that cannot be read ends the program (after its message), with no window.
    if (!window.start(arguments))
        return 1;
    window.show();
    return QApplication::exec();
}
