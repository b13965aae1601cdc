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

// Starts a command line as a new process in a normal window that takes the focus, without waiting
// for it. Returns false, with the reason in *errorString, when the program cannot be started.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    virtual bool start(const QString &commandLine, QString *errorString) = 0;
};

// On Windows the command line goes to CreateProcess as it stands; elsewhere the whole text names
// the program to run.
class SystemProcessStarter final : public ProcessStarter {
public:
    bool start(const QString &commandLine, QString *errorString) override;
};

#ifdef Q_OS_WIN
// CreateProcess with a show-window value (SW_*), not waiting for the process.
bool StartWindowsCommandLine(const QString &commandLine, int showWindow, QString *errorString);
#endif
