#include "appinfo.h"
#include "relay/brokenpipes.h"
#include "window/form1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(AppInfo::Title));
    QApplication::setApplicationVersion(QString::fromLatin1(AppInfo::VersionText));
    // The desktop entry's name (set by the build), so the desktop groups the window with it.
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTOREL_DESKTOP_ID));
    Form1 window;
    window.show();
    return app.exec();
}
