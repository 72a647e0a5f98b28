// Collects the diagnostic trace (written from any thread) so tests can look for its lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "trace/vaxo_trace.h"

class TraceCapture {
  public:
    // The sink gets this object's address as its user pointer and gives it up in the destructor,
    // so the capture must stay at one address while lines can arrive.
    TraceCapture() { VaxoSetTraceSink(&TraceCapture::Sink, this); }
    ~TraceCapture() { VaxoSetTraceSink(nullptr, nullptr); }
    // Counts lines, not occurrences: a line holding `text` twice adds one, and an empty `text`
    // matches each line.
    int Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    static void Sink(const char* text, void* user) {
        auto* self = static_cast<TraceCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
