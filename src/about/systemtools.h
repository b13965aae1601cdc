#pragma once

#include <QString>

// Whether a plain file (not a folder, not hidden, not a system file) exists at a path.
class FileProbe {
public:
    virtual ~FileProbe() = default;
    virtual bool plainFileExists(const QString &path) = 0;
};

class SystemFileProbe final : public FileProbe {
public:
    bool plainFileExists(const QString &path) override;
};

// Starts the program at a path as a new process in a normal window that takes the focus, without
// waiting for it. Returns false, with the reason in *errorString, when it cannot be started.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    virtual bool start(const QString &path, QString *errorString) = 0;
};

// The whole text names the one file to start; on Windows it is not parsed as a command line.
class SystemProcessStarter final : public ProcessStarter {
public:
    bool start(const QString &path, QString *errorString) override;
};

// Windows only (systemtools_windows.cpp): CreateProcess with a show-window value (SW_*), not
// waiting for the process. The program named first in the command line is looked for along the
// search path.
bool StartWindowsCommandLine(const QString &commandLine, int showWindow, QString *errorString);
// The same for the file at program, which alone may start; commandLine is what it is handed.
bool StartWindowsProgram(const QString &program, const QString &commandLine, int showWindow,
                         QString *errorString);
