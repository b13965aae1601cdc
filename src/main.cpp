#include "appinfo.h"
#include "relay/brokenpipes.h"
#include "relay/bytepaths.h"
#include "window/form1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(AppInfo::Title));
    QApplication::setApplicationVersion(QString::fromLatin1(AppInfo::VersionText));
    // The desktop entry's name (set by the build), so the desktop groups the window with it.
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTOREL_DESKTOP_ID));
    // The relay's bytes go inside the kernel where the build has that path.
    BytePaths bytePaths;
    Form1Services services;
    services.bytePaths = &bytePaths;
    Form1 window(services);
    window.show();
    return app.exec();
}
