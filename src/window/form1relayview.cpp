#include "window/form1relayview.h"

#include "panes/view/trafficpane.h"
#include "settings/settingsfile.h"
#include "ui/messageboxes.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QString Form1RelayView::remoteHostText() const {
    return m_controls.remoteHost->text();
}

QString Form1RelayView::remotePortText() const {
    return m_controls.remotePort->text();
}

QString Form1RelayView::localPortText() const {
    return m_controls.localPort->text();
}

void Form1RelayView::setFieldsEnabled(bool enabled) {
    for (QLineEdit *field : {m_controls.remoteHost, m_controls.remotePort, m_controls.localPort})
        field->setEnabled(enabled);
}

void Form1RelayView::setStartEnabled(bool enabled) {
    m_focus.setEnabled(m_controls.start, m_controls.stop, enabled);
}

void Form1RelayView::setStopEnabled(bool enabled) {
    m_focus.setEnabled(m_controls.stop, m_controls.start, enabled);
}

void Form1RelayView::setLocalStatus(const QString &text) {
    m_controls.localStatus->setText(text);
}

void Form1RelayView::setRemoteStatus(const QString &text) {
    m_controls.remoteStatus->setText(text);
}

void Form1RelayView::appendInput(QByteArrayView bytes) {
    m_controls.input->appendBytes(bytes);
}

void Form1RelayView::appendOutput(QByteArrayView bytes) {
    m_controls.output->appendBytes(bytes);
}

// The pane's own thread reads the relay's display pipe straight into its store.
void Form1RelayView::attachInputPipe(int fd) {
    m_controls.input->attachPipe(fd);
}

void Form1RelayView::attachOutputPipe(int fd) {
    m_controls.output->attachPipe(fd);
}

// A pane with a pipe attached ends its stream once it has read the pipe to its end.
void Form1RelayView::streamsEnded() {
    m_controls.input->endStream();
    m_controls.output->endStream();
}

void Form1RelayView::saveFields() {
    SaveConnectionFields(m_programFolder,
                         {m_controls.remoteHost->text(), m_controls.remotePort->text(),
                          m_controls.localPort->text()});
}

void Form1RelayView::showInformation(const QString &text, const QString &title) {
    m_messages.show(&m_window, text, title, MessageBoxes::Icon::Information);
}
