// Widget test main: Qt's offscreen platform, the Fusion style, DejaVu Sans 9 pt, and a settings folder of
// its own so the recent-file list never touches the user's.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Unbuffered, so that the failures before a hang are in the log of a test that times out.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    QApplication::setApplicationName(QStringLiteral("OZM basic"));
    QApplication::setOrganizationName(QStringLiteral("Tarmic"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
