#include "window/traymodule.h"

#include "window/notificationarea.h"

namespace TrayModule {

namespace {

constexpr quint32 IconId = 1;
constexpr quint32 MessageIconTip = 1 | 2 | 4; // NIF_MESSAGE | NIF_ICON | NIF_TIP
constexpr quint32 MouseMoveCallback = 0x200;  // WM_MOUSEMOVE
constexpr quint32 DeleteCallback = 1;

} // namespace

TipField FixedTip(const QString &value) {
    TipField field;
    field.fill(QLatin1Char(' '));
    const qsizetype length = qMin<qsizetype>(value.size(), TipLength);
    for (qsizetype i = 0; i < length; ++i)
        field[size_t(i)] = value.at(i);
    return field;
}

QString ShownTip(const TipField &field) {
    QString tip;
    for (const QChar c : field) {
        if (c.isNull())
            break;
        tip.append(c);
    }
    return tip;
}

QString TipCaption(const QString &caption) {
    constexpr qsizetype room = TipLength - 1;
    if (caption.size() <= room)
        return caption;
    const qsizetype cut = caption.at(room - 1).isHighSurrogate() ? room - 1 : room;
    return caption.left(cut);
}

void AddTrayIcon(TrayIcon &icon, QWidget &window, NotificationArea &area) {
    NotifyIconData &TrayIconData = icon.TrayIconData;
    TrayIconData.hWnd = &window;
    TrayIconData.uID = IconId;
    TrayIconData.uFlags = MessageIconTip;
    TrayIconData.uCallbackMessage = MouseMoveCallback;
    TrayIconData.hIcon = window.windowIcon();
    TrayIconData.szTip = FixedTip(TipCaption(window.windowTitle()) + QChar(QChar::Null));
    area.showIcon(TrayIconData.hWnd, TrayIconData.uID, TrayIconData.hIcon,
                  ShownTip(TrayIconData.szTip));
    icon.TrayIconShown = true;
}

void RemoveTrayIcon(TrayIcon &icon, QWidget &window, NotificationArea &area) {
    NotifyIconData &TrayIconData = icon.TrayIconData;
    TrayIconData.hWnd = &window;
    TrayIconData.uID = IconId;
    TrayIconData.uFlags = MessageIconTip;
    TrayIconData.uCallbackMessage = DeleteCallback;
    TrayIconData.hIcon = window.windowIcon();
    TrayIconData.szTip = FixedTip(QString(QChar(QChar::Null)));
    area.deleteIcon(TrayIconData.hWnd, TrayIconData.uID);
    icon.TrayIconShown = false;
}

} // namespace TrayModule
