#pragma once

#include "fakenotificationarea.h"
#include "recordingmessageboxes.h"

#include "window/form1.h"
#include "window/traymodule.h"

#include <QCoreApplication>
#include <QMenu>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

// A main window over a fake notification area, with its own program folder and recorded boxes.
class TrayFixture {
public:
    TrayFixture() {
        Form1Services services;
        services.messages = &boxes;
        services.programFolder = folder.path();
        services.tray = &area;
        services.trayIcon = &icon;
        window = std::make_unique<Form1>(services);
        window->show();
    }

    QMenu *menu(const char *name) const {
        return window->findChild<QMenu *>(QString::fromLatin1(name));
    }

    // The platform confirms a state change later, as a desktop does; let that pass too.
    void minimise() {
        window->setWindowState(Qt::WindowMinimized);
        QCoreApplication::processEvents();
    }

    // Runs `whileOpen` in the first tray menu that opens and closes each tray menu once it is open.
    // Returns how many were shown.
    int menusShownBy(const std::function<void()> &opener,
                     const std::function<void()> &whileOpen = {}) {
        QMenu *tray = menu("mnutray");
        int shown = 0;
        QObject context;
        QObject::connect(tray, &QMenu::aboutToShow, &context, [&] {
            const bool first = ++shown == 1;
            QTimer::singleShot(0, &context, [&, first] {
                // Closed first, in case whileOpen opens a menu that would block.
                QTimer::singleShot(0, &context, [&] { tray->close(); });
                if (first && whileOpen)
                    whileOpen();
            });
        });
        opener();
        QCoreApplication::processEvents();
        return shown;
    }

    QTemporaryDir folder;
    RecordingMessageBoxes boxes;
    FakeNotificationArea area;
    TrayModule::TrayIcon icon; // the window's record of its icon
    std::unique_ptr<Form1> window;
};
