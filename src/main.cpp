#include "appinfo.h"
#include "relay/brokenpipes.h"
#include "relay/bytepaths.h"
#include "relay/socketsession.h"
#include "ui/tahoma.h"
#include "window/form1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    ignoreBrokenPipes();
    // The system's sockets stay started until the window and the application have gone.
    SocketSession sockets;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(AppInfo::Title));
    QApplication::setApplicationVersion(QString::fromLatin1(AppInfo::VersionText));
    // The desktop entry's name (set by the build), so the desktop groups the window with it.
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTOREL_DESKTOP_ID));
    // The relay's bytes go inside the kernel where the build has that path.
    BytePaths bytePaths;
    // The windows' fonts, added where the system lacks them.
    TahomaFonts fonts;
    Form1Services services;
    services.bytePaths = &bytePaths;
    services.sockets = &sockets;
    services.fonts = &fonts;
    Form1 window(services);
    window.show();
    return app.exec();
}
