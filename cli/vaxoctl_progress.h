// Progress of long work on standard error: a bar when the total is known, a counter when it is
// not. Shown only when standard error is a terminal and the output is not JSON, so scripts and
// logs get nothing extra.
#pragma once

#include <chrono>
#include <string>

#include "vaxoctl_common.h"

namespace vaxoctl {

// Whether progress lines are drawn for these options here.
bool ProgressShown(const Options& options);

class Progress {
  public:
    // `total` 0: the amount of work is not known, a counter is drawn.
    Progress(const Options& options, std::string what, int total = 0);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of the total so far; `detail` names the item at hand. Redraws at most 20 times
    // a second, and always for the last item.
    void update(int done, const std::string& detail = {});
    // Clears the line, so that what follows starts on a clean one. Called again, it does nothing.
    void finish();

  private:
    bool shown_;
    bool drawn_ = false;
    std::string what_;
    int total_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace vaxoctl
