#pragma once

#include <QByteArray>
#include <QString>

// What the relay reads from and drives in the window around it: the three connection fields,
// the buttons, the two status labels, the traffic panes, the settings and the message boxes.
class RelayView {
public:
    virtual ~RelayView() = default;

    virtual QString remoteHostText() const = 0;
    virtual QString remotePortText() const = 0;
    virtual QString localPortText() const = 0;

    virtual void setFieldsEnabled(bool enabled) = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    virtual void setStopEnabled(bool enabled) = 0;
    virtual void setLocalStatus(const QString &text) = 0;
    virtual void setRemoteStatus(const QString &text) = 0;

    virtual void appendInput(const QByteArray &bytes) = 0;
    virtual void appendOutput(const QByteArray &bytes) = 0;
    // The streams of one relay ended: what the panes hold of an unfinished character is final.
    virtual void streamsEnded() = 0;

    virtual void saveFields() = 0;
    virtual void showInformation(const QString &text, const QString &title) = 0;
};
