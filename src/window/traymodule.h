#pragma once

#include <QChar>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <array>

class NotificationArea;

// The window's notification-area icon: its record, whether it is shown, and the two requests.
// Both are the window's own (TrayIcon), handed to each request.
namespace TrayModule {

constexpr int TipLength = 64;
using TipField = std::array<QChar, TipLength>;

// What is handed to the notification area for each request; between requests it holds the
// values of the last one.
struct NotifyIconData {
    QPointer<QWidget> hWnd; // the window the icon stands for
    quint32 uID = 0;
    quint32 uFlags = 0;
    quint32 uCallbackMessage = 0;
    QIcon hIcon;
    TipField szTip{};
};

// A window's icon: the record of its last request, and whether it is shown. The window holds
// one (a test may hand its own in through Form1Services, to read and set it).
struct TrayIcon {
    // Set at the end of every add and cleared at the end of every delete, whatever the
    // notification area answered.
    bool TrayIconShown = false;
    NotifyIconData TrayIconData;
};

// The 64-character tip field: value left-aligned, cut at 64 characters, the rest spaces.
TipField FixedTip(const QString &value);
// The tip as it is shown: the field up to its first NUL.
QString ShownTip(const TipField &field);
// The caption as it fits into the field before its NUL: at most 63 characters, never half of a
// surrogate pair.
QString TipCaption(const QString &caption);

// Puts the window's icon, with its caption as tip, into the notification area.
void AddTrayIcon(TrayIcon &icon, QWidget &window, NotificationArea &area);
// Deletes the window's icon from the notification area.
void RemoveTrayIcon(TrayIcon &icon, QWidget &window, NotificationArea &area);

} // namespace TrayModule
