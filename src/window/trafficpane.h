#pragma once

#include <QPlainTextEdit>
#include <QStringDecoder>

// A pane that shows one direction of relayed traffic.
class TrafficPane final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TrafficPane(QWidget *parent = nullptr);

    void appendBytes(const QByteArray &bytes);
    // The stream ended: an unfinished character is shown as the bytes it has.
    void endStream();

    QString text() const;
    void setText(const QString &text);
    qint64 textLength() const;
    qint64 selStart() const;
    qint64 selLength() const;
    void setSelLength(qint64 length);

signals:
    void Change();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QStringDecoder m_decoder;
};
