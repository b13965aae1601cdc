#include "about/website.h"

#include "about/systemtools.h"

#include <QDir>

#include <windows.h>

bool DesktopLauncher::launch(const QString &commandText, QString *errorString) {
    return StartWindowsCommandLine(commandText, SW_SHOWMINIMIZED, errorString);
}

bool DesktopLauncher::runHidden(const QString &path, QString *errorString) {
    // The search path would try the program's own folder first.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        if (errorString)
            *errorString = qt_error_string(int(GetLastError()));
        return false;
    }
    const QString interpreter =
        QString::fromWCharArray(system, int(length)) + QStringLiteral("\\cmd.exe");
    // /d: no AutoRun command; /v:off: a ! stays text. /s strips only the outer pair of quotes, so
    // the path keeps its own and a ( ) & ^ in it stays text; without /s cmd strips the path's
    // quotes whenever it holds such a character, as a browser's "name (1)" folder does.
    return StartWindowsProgram(interpreter,
                               QStringLiteral("\"%1\" /d /v:off /s /c \"\"%2\"\"")
                                   .arg(interpreter, QDir::toNativeSeparators(path)),
                               SW_HIDE, errorString);
}
