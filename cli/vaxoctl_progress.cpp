#include "vaxoctl_progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace vaxoctl {

namespace {
constexpr int kBarWidth = 30;
constexpr size_t kLineWidth = 79;
}  // namespace

bool ProgressShown(const Options& options) {
    return !options.json && isatty(STDERR_FILENO) != 0;
}

Progress::Progress(const Options& options, std::string what, int total)
    : shown_(ProgressShown(options)), what_(std::move(what)), total_(total) {}

Progress::~Progress() {
    finish();
}

void Progress::update(int done, const std::string& detail) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last = total_ > 0 && done >= total_;
    if (drawn_ && !last && now - lastDraw_ < std::chrono::milliseconds(50)) return;
    lastDraw_ = now;
    std::string line = what_ + " ";
    if (total_ > 0) {
        const int filled = static_cast<int>(static_cast<long long>(done) * kBarWidth / total_);
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] " +
                std::to_string(done) + "/" + std::to_string(total_);
    } else {
        line += std::to_string(done);
    }
    if (!detail.empty()) line += "  " + detail;
    if (line.size() > kLineWidth) line.resize(kLineWidth);
    std::fprintf(stderr, "\r%-*s", static_cast<int>(kLineWidth), line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%-*s\r", static_cast<int>(kLineWidth), "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace vaxoctl
