#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <vector>

class QSocketNotifier;

// Reads a pipe as data comes, on the thread it lives on, and hands each read to a callback as an
// array the callback may keep (the pane's store borrows large ones until its indexer has copied
// them). Its buffers come from a small pool and are read into again once nobody else holds them,
// so a steady stream faults in no fresh memory here. Owns the descriptor.
class PipeDrain final : public QObject {
    Q_OBJECT

public:
    PipeDrain(int fd, std::function<void(const QByteArray &)> sink, QObject *parent = nullptr);
    ~PipeDrain() override;

    // Reads what the pipe holds now, up to its end if the writer has closed it.
    void drainNow();
    // While paused, the pipe is read only by drainNow(): a view that has fallen behind.
    void setPaused(bool paused);
    bool atEnd() const { return m_fd < 0; }

    static constexpr qsizetype BufferBytes = 512 * 1024;
    static constexpr size_t PoolBuffers = 8;

signals:
    // The writer closed the pipe and everything in it was handed on.
    void ended();

private:
    void drain(int rounds);
    QByteArray freeBuffer();
    void close();

    int m_fd;
    std::function<void(const QByteArray &)> m_sink;
    QSocketNotifier *m_notifier = nullptr;
    std::vector<QByteArray> m_pool;
};
