// Hands text to a slow output (a console, a pipe nobody reads yet) on a thread of its own, in
// the order given, so whoever traces never waits on it: the window's trace of a scan of
// thousands of devices is written while the lists are rebuilt, not by the thread that
// rebuilds them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class VaxoTraceWriter {
  public:
    // Receives the text in pieces of one or more whole texts, each piece once.
    using Output = std::function<void(const char* data, size_t size)>;

    // At most `limit` bytes wait to be written; beyond that a caller waits for room rather
    // than lose a line or grow without bound.
    explicit VaxoTraceWriter(Output output, size_t limit = size_t{4} << 20);
    // Writes everything still waiting, then ends the thread.
    ~VaxoTraceWriter();
    VaxoTraceWriter(const VaxoTraceWriter&) = delete;
    VaxoTraceWriter& operator=(const VaxoTraceWriter&) = delete;

    void write(const char* text);
    // Returns once everything written before the call has reached the output.
    void flush();

  private:
    void run();

    Output m_output;
    size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_waiting;
    bool m_busy = false;  // the thread holds a piece it has not finished writing
    bool m_stopping = false;
    std::thread m_thread;
};
