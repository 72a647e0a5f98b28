#include "trace/vaxo_trace_writer.h"

#include <cstring>
#include <utility>

VaxoTraceWriter::VaxoTraceWriter(Output output, size_t limit)
    : m_output(std::move(output)), m_limit(limit), m_thread([this] { run(); }) {}

VaxoTraceWriter::~VaxoTraceWriter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void VaxoTraceWriter::write(const char* text) {
    const size_t size = std::strlen(text);
    std::unique_lock<std::mutex> lock(m_mutex);
    // A text larger than the whole limit still goes once the queue is empty.
    m_changed.wait(lock, [&] { return m_waiting.empty() || m_waiting.size() + size <= m_limit; });
    m_waiting.append(text, size);
    lock.unlock();
    m_changed.notify_all();
}

void VaxoTraceWriter::flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiting.empty() && !m_busy; });
}

void VaxoTraceWriter::run() {
    std::string piece;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return !m_waiting.empty() || m_stopping; });
        if (m_waiting.empty()) return;  // stopping, and all is written
        piece.swap(m_waiting);
        m_busy = true;
        lock.unlock();
        m_changed.notify_all();  // room for the callers waiting on the limit
        m_output(piece.data(), piece.size());
        piece.clear();
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
