#pragma once

#include "relay/relayview.h"
#include "window/buttonfocus.h"

#include <QString>

class MessageBoxes;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TrafficPane;

// What the relay sees of the main window (RelayView): its fields, buttons, status labels and
// panes, the settings file beside the program and the window's message boxes.
class Form1RelayView final : public RelayView {
public:
    struct Controls {
        QLineEdit *remoteHost = nullptr; // txtRHost
        QLineEdit *remotePort = nullptr; // txtRPort
        QLineEdit *localPort = nullptr;  // txtLPort
        QPushButton *start = nullptr;    // cmdStart
        QPushButton *stop = nullptr;     // cmdStop
        QLabel *localStatus = nullptr;   // lbllocal
        QLabel *remoteStatus = nullptr;  // lblremote
        TrafficPane *input = nullptr;    // txtInData
        TrafficPane *output = nullptr;   // txtOutData
    };

    // The window (the boxes' parent, and whose focus moves between the buttons), its message
    // boxes and its program folder, all of which outlive this.
    Form1RelayView(QWidget &window, MessageBoxes &messages, const QString &programFolder)
        : m_window(window)
        , m_messages(messages)
        , m_programFolder(programFolder)
        , m_focus(window) {}

    // Once the window has made them; the relay asks nothing before.
    void setControls(const Controls &controls) { m_controls = controls; }

    QString remoteHostText() const override;
    QString remotePortText() const override;
    QString localPortText() const override;
    void setFieldsEnabled(bool enabled) override;
    void setStartEnabled(bool enabled) override;
    void setStopEnabled(bool enabled) override;
    void setLocalStatus(const QString &text) override;
    void setRemoteStatus(const QString &text) override;
    void appendInput(QByteArrayView bytes) override;
    void appendOutput(QByteArrayView bytes) override;
    void attachInputPipe(int fd) override;
    void attachOutputPipe(int fd) override;
    void streamsEnded() override;
    void saveFields() override;
    void showInformation(const QString &text, const QString &title) override;

private:
    QWidget &m_window;
    MessageBoxes &m_messages;
    const QString &m_programFolder;
    ButtonFocus m_focus;
    Controls m_controls;
};
