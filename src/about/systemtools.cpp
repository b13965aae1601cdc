#include "about/systemtools.h"

#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>

#include <vector>
#endif

#ifdef Q_OS_WIN
bool SystemFileProbe::plainFileExists(const QString &path) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

bool StartWindowsCommandLine(const QString &commandLine, int showWindow, QString *errorString) {
    // CreateProcessW may write into the command line buffer.
    std::vector<wchar_t> buffer(commandLine.size() + 1, L'\0');
    commandLine.toWCharArray(buffer.data());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = WORD(showWindow);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        if (errorString)
            *errorString = qt_error_string(int(GetLastError()));
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool SystemProcessStarter::start(const QString &commandLine, QString *errorString) {
    return StartWindowsCommandLine(commandLine, SW_SHOWNORMAL, errorString);
}
#else
bool SystemFileProbe::plainFileExists(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && !info.isHidden();
}

bool SystemProcessStarter::start(const QString &commandLine, QString *errorString) {
    if (commandLine.isEmpty()) {
        if (errorString)
            *errorString = QStringLiteral("No program to start.");
        return false;
    }
    QProcess process;
    process.setProgram(commandLine);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        if (errorString)
            *errorString = process.errorString();
        return false;
    }
    return true;
}
#endif
