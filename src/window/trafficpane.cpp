#include "window/trafficpane.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTextBlock>

TrafficPane::TrafficPane(QWidget *parent)
    : QPlainTextEdit(parent)
    , m_decoder(QStringConverter::System) {
    connect(this, &QPlainTextEdit::textChanged, this, &TrafficPane::Change);
}

void TrafficPane::appendBytes(const QByteArray &bytes) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_decoder.decode(bytes));
}

void TrafficPane::endStream() {
    m_decoder.resetState();
}

QString TrafficPane::text() const {
    return toPlainText();
}

void TrafficPane::setText(const QString &text) {
    setPlainText(text);
}

qint64 TrafficPane::textLength() const {
    return document()->characterCount() - 1;
}

qint64 TrafficPane::selStart() const {
    return textCursor().selectionStart();
}

qint64 TrafficPane::selLength() const {
    return textCursor().selectionEnd() - textCursor().selectionStart();
}

void TrafficPane::setSelLength(qint64 length) {
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    cursor.setPosition(start);
    cursor.setPosition(int(qMin<qint64>(start + length, textLength())), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void TrafficPane::mousePressEvent(QMouseEvent *event) {
    emit MouseDown(event->button(), event->modifiers(), event->globalPosition().toPoint());
    if (event->button() != Qt::RightButton)
        QPlainTextEdit::mousePressEvent(event);
}

void TrafficPane::contextMenuEvent(QContextMenuEvent *event) {
    event->accept();
}
