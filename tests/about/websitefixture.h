/*
 * Stands in for the real launcher in tests: it starts nothing, records each request and answers as
 * told. A test sets the outcomes and hook first, runs the code under test, then reads the recorded
 * lists; the free helpers compare files and time calls.
 */
#pragma once

#include "about/website.h"
#include "appinfo.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <functional>

// A file that cannot be opened gives the same empty result as an empty file.
inline QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray expectedFile() {
    return "start " + QByteArray(AppInfo::Website) + "\r\n";
}

class FakeLauncher final : public WebsiteLauncher {
public:
    bool launch(const QString &commandText, QString *errorString) override {
        launches.append(commandText);
        if (!launchSucceeds && errorString)
            *errorString = QStringLiteral("refused");
        return launchSucceeds;
    }
    bool runHidden(const QString &path, QString *errorString) override {
        // Recorded before the hook runs, so the hook already sees this path; runSucceeds is read
        // after it, so the hook can still change the outcome.
        runs.append(path);
        if (onRun)
            onRun();
        if (!runSucceeds && errorString)
            *errorString = QStringLiteral("no shell");
        return runSucceeds;
    }

    bool launchSucceeds = true;
    bool runSucceeds = true;
    // Runs as the batch file is run, just before the pause: timers it starts fire in the pause.
    std::function<void()> onRun;
    QStringList launches;
    QStringList runs;
};

// Counts events of one type that reach an object.
class EventCounter final : public QObject {
public:
    explicit EventCounter(QEvent::Type type)
        : m_type(type) {}
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == m_type)
            ++count;
        // False lets the event go on to the watched object.
        return false;
    }
    // Counts events sent to the counter itself, with no filter installed.
    bool event(QEvent *event) override {
        if (event->type() == m_type)
            ++count;
        return QObject::event(event);
    }
    int count = 0;

private:
    QEvent::Type m_type;
};

// Whole milliseconds until what returns; work it leaves to the event loop is not included.
inline qint64 timed(const std::function<void()> &what) {
    QElapsedTimer clock;
    clock.start();
    what();
    return clock.elapsed();
}
