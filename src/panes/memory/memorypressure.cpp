/*
 * Turns the system's memory-pressure descriptors into a rate-limited signal. Each source gets a
 * notifier whose activation reaches noticed(), which clears the source and then either calls
 * press() at once or arms m_later to do it. m_sincePressed, restarted by press(), decides which.
 */
#include "panes/memory/memorypressure.h"

#include <QSocketNotifier>

namespace {

// Giving memory back takes the panes a moment; telling them more often only repeats it.
constexpr std::chrono::milliseconds DefaultQuiet{2000};

} // namespace

MemoryPressureWatch::MemoryPressureWatch(QObject *parent)
    : MemoryPressureWatch(openPressureSources(), DefaultQuiet, parent) {}

MemoryPressureWatch::MemoryPressureWatch(std::vector<PressureSource> sources,
                                         std::chrono::milliseconds quiet, QObject *parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_quiet(quiet) {
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &MemoryPressureWatch::press);
    for (const PressureSource &source : m_sources) {
        const auto type = source.kind == PressureSource::Kind::Priority ? QSocketNotifier::Exception
                                                                        : QSocketNotifier::Read;
        auto notifier = std::make_unique<QSocketNotifier>(source.fd, type);
        connect(notifier.get(), &QSocketNotifier::activated, this,
                [this, source] { noticed(source); });
        m_notifiers.push_back(std::move(notifier));
    }
}

MemoryPressureWatch::~MemoryPressureWatch() {
    // The notifiers must go before their descriptors are closed, or they would watch numbers that
    // are no longer theirs.
    m_notifiers.clear();
    for (const PressureSource &source : m_sources)
        closePressureSource(source);
}

void MemoryPressureWatch::noticed(const PressureSource &source) {
    // Cleared even when nothing is told now: an eventfd left readable would activate its notifier
    // again and again.
    clearPressureSource(source);
    if (m_later.isActive())
        return;
    // Before the first signal the quiet time counts as over, so that one goes out at once.
    // Pressure 500 ms after a signal, with a quiet time of 2000, waits another 1500.
    const auto since = std::chrono::milliseconds(m_sincePressed.isValid() ? m_sincePressed.elapsed()
                                                                          : m_quiet.count());
    if (since >= m_quiet)
        press();
    else
        m_later.start(m_quiet - since);
}

void MemoryPressureWatch::press() {
    m_sincePressed.start();
    emit pressed();
}
