#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

class QSocketNotifier;

// A descriptor the system marks when memory runs short: with priority data (a pressure
// trigger) or readable (an eventfd, read to clear it). keep is a descriptor that must stay open
// beside it, or -1.
struct PressureSource {
    enum class Kind { Priority, Readable };
    int fd = -1;
    Kind kind = Kind::Priority;
    int keep = -1;
};

// The system's sources (none where it tells nothing), and what is done with one; in the
// platform's file.
std::vector<PressureSource> openPressureSources();
void clearPressureSource(const PressureSource &source);
void closePressureSource(const PressureSource &source);

// Tells when the system runs short of memory, so that the panes give some back before the kernel
// picks a process to end. Silent where the system tells nothing.
// Threads: none of its own; it lives on the thread that made it (the window's), whose event loop
// watches the sources, and pressed() is emitted there.
class MemoryPressureWatch final : public QObject {
    Q_OBJECT

public:
    explicit MemoryPressureWatch(QObject *parent = nullptr);
    // Watches the given sources (taken over) and emits at most once per quiet time.
    MemoryPressureWatch(std::vector<PressureSource> sources, std::chrono::milliseconds quiet,
                        QObject *parent = nullptr);
    ~MemoryPressureWatch() override;

    bool isWatching() const { return !m_sources.empty(); }

signals:
    void pressed();

private:
    void noticed(const PressureSource &source);
    void press();

    std::vector<PressureSource> m_sources;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
    std::chrono::milliseconds m_quiet;
    QElapsedTimer m_sincePressed;
    // Pressure noticed within the quiet time is told once at its end.
    QTimer m_later;
};
