#pragma once

#include "about/frmabout.h"
#include "about/systemtools.h"
#include "fakeregistry.h"
#include "recordingmessageboxes.h"
#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

inline const QByteArray FirstKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
inline const QByteArray SecondKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
inline const QString Unavailable = QStringLiteral("System Information Is Unavailable At This Time");

class FakeFiles final : public FileProbe {
public:
    bool plainFileExists(const QString &path) override {
        probed.append(path);
        return existing.contains(path);
    }
    QStringList existing;
    QStringList probed;
};

class FakeStarter final : public ProcessStarter {
public:
    bool start(const QString &path, QString *errorString) override {
        started.append(path);
        // Like the system: an empty path names nothing to start.
        if (succeed && !path.isEmpty())
            return true;
        *errorString = QStringLiteral("cannot start");
        return false;
    }
    bool succeed = true;
    QStringList started;
};

// The About box and everything it reaches, all faked.
struct AboutFixture {
    AboutFixture()
        : box(new frmAbout({&boxes, &registry, &files, &starter})) {}
    ~AboutFixture() { delete box; }

    RecordingMessageBoxes boxes;
    FakeRegistry registry;
    FakeFiles files;
    FakeStarter starter;
    QPointer<frmAbout> box;

    template <typename T> T *child(const char *name) const {
        return box->findChild<T *>(QString::fromLatin1(name));
    }
};

inline QList<frmAbout *> aboutBoxes() {
    QList<frmAbout *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<frmAbout *>(widget))
            found.append(box);
    return found;
}

// A main window whose About box reaches fakes only.
struct WindowFixture {
    WindowFixture() {
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.registry = &registry;
        services.files = &files;
        services.processes = &starter;
        window = std::make_unique<Form1>(services);
        window->show();
    }

    void trigger(const char *name) {
        window->findChild<QAction *>(QString::fromLatin1(name))->trigger();
    }

    QTemporaryDir folder;
    RecordingMessageBoxes boxes;
    FakeRegistry registry;
    FakeFiles files;
    FakeStarter starter;
    std::unique_ptr<Form1> window;
};
