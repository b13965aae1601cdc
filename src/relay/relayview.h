#pragma once

#include <QByteArrayView>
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

    // Bytes that passed, client to remote (Input) and remote to client (Output). They are valid
    // only during the call: the view copies what it keeps.
    virtual void appendInput(QByteArrayView bytes) = 0;
    virtual void appendOutput(QByteArrayView bytes) = 0;
    // Where the kernel moves a direction's bytes, they come instead through a pipe, attached at
    // most once per relay and direction: the view owns this read end, reads it to its end (the
    // relay closes the write end when the relay ends) and closes it. Small chunks come through
    // the same pipe, in their place. What the pipe does not take (its reader is gone, or stood
    // still for a second when the relay ended) comes by appendInput/appendOutput instead, and
    // so does the rest of a direction whose pipe reader is gone: the view keeps it after
    // everything it reads from the pipe.
    virtual void attachInputPipe(int fd) = 0;
    virtual void attachOutputPipe(int fd) = 0;
    // The streams of one relay ended: once the pipes are read to their ends, what the panes hold
    // of an unfinished character is final.
    virtual void streamsEnded() = 0;

    virtual void saveFields() = 0;
    virtual void showInformation(const QString &text, const QString &title) = 0;
};
