#include "about/systemtools.h"

#include <windows.h>

#include <vector>

bool SystemFileProbe::plainFileExists(const QString &path) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

namespace {

bool startProcess(const wchar_t *program, const QString &commandLine, int showWindow,
                  QString *errorString) {
    // CreateProcessW may write into the command line buffer.
    std::vector<wchar_t> buffer(commandLine.size() + 1, L'\0');
    commandLine.toWCharArray(buffer.data());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = WORD(showWindow);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        if (errorString)
            *errorString = qt_error_string(int(GetLastError()));
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace

bool StartWindowsCommandLine(const QString &commandLine, int showWindow, QString *errorString) {
    return startProcess(nullptr, commandLine, showWindow, errorString);
}

bool StartWindowsProgram(const QString &program, const QString &commandLine, int showWindow,
                         QString *errorString) {
    return startProcess(reinterpret_cast<LPCWSTR>(program.utf16()), commandLine, showWindow,
                        errorString);
}

bool SystemProcessStarter::start(const QString &path, QString *errorString) {
    // Parsed as a command line, a path with spaces would start C:\Program.exe, if there is one,
    // before C:\Program Files\...; named as the program only that file can start.
    return StartWindowsProgram(path, QLatin1Char('"') + path + QLatin1Char('"'), SW_SHOWNORMAL,
                               errorString);
}
