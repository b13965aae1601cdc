// What the reader does alike everywhere; the pipes themselves are panepipe_linux.cpp's (elsewhere
// none is attached: panepipe_none.cpp).
#include "panes/store/panepipe.h"

#include <new>

PanePipeReader::PanePipeReader(std::mutex &mutex, Sink &sink)
    : m_mutex(mutex)
    , m_sink(sink) {}

PanePipeReader::~PanePipeReader() {
    stop();
}

bool PanePipeReader::finishAtEndLocked() {
    if (m_pipes.empty())
        return false;
    ++m_pipes.back().finishes;
    return true;
}

void PanePipeReader::hold(bool held) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
    }
    m_read.notify_all();
}

// Memory refused on the way (a vector that could not grow) counts as no room.
PaneBytes::Reservation PanePipeReader::reserveLocked(Lock &lock) {
    try {
        return m_sink.reserveLocked(lock);
    } catch (const std::bad_alloc &) {
        if (!lock.owns_lock())
            lock.lock();
        return PaneBytes::Reservation();
    }
}
