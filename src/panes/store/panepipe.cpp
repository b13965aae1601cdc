// What the reader does alike everywhere; the pipes themselves are panepipe_linux.cpp's (elsewhere
// none is attached: panepipe_none.cpp).
#include "panes/store/panepipe.h"

#include <new>

void PanePipeSeams::hold(bool held) {
    m_reader->hold(held);
}

PanePipeReader::PanePipeReader(std::mutex &mutex, Sink &sink, PanePipeSeams *seams)
    : m_mutex(mutex)
    , m_sink(sink) {
    if (seams)
        seams->m_reader = this;
}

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
