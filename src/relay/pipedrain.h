#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>

class QSocketNotifier;

// Reads a pipe as data comes, on the thread it lives on, and hands each read to a callback;
// the buffer is its own and reused, so the callback copies what it keeps. Owns the descriptor.
class PipeDrain final : public QObject {
    Q_OBJECT

public:
    PipeDrain(int fd, std::function<void(QByteArrayView)> sink, QObject *parent = nullptr);
    ~PipeDrain() override;

    // Reads what the pipe holds now, up to its end if the writer has closed it.
    void drainNow();
    bool atEnd() const { return m_fd < 0; }

    static constexpr qsizetype BufferBytes = 256 * 1024;

signals:
    // The writer closed the pipe and everything in it was handed on.
    void ended();

private:
    void drain(int rounds);
    void close();

    int m_fd;
    std::function<void(QByteArrayView)> m_sink;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
};
