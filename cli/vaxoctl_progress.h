// Progress of long work on standard error: a bar when the total is known, a counter when it is
// not. Shown only when standard error is a terminal and the output is not JSON, so scripts and
// logs get nothing extra. Standard output never carries any of it.
#pragma once

#include <chrono>
#include <string>

#include "cli/vaxoctl_common.h"

namespace vaxoctl {

// The columns UTF-8 text takes on a terminal, one per character (device names are not all
// ASCII), for lines and tables that line up.
size_t TextColumns(const std::string& text);

// Whether progress lines are drawn for these options here.
bool ProgressShown(const Options& options);

class Progress {
  public:
    // How a known total is shown beside the bar: "done/total" or a percentage (for bytes).
    enum class Style { kCount, kPercent };

    // `total` 0: the amount of work is not known, a counter is drawn.
    Progress(const Options& options, std::string what, int total = 0, Style style = Style::kCount);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of the total so far; `detail` names the item at hand. Redraws at most 20 times
    // a second, and always for the last item.
    void update(int done, const std::string& detail = {});
    // Draws `text` as the whole line, for work a bar or a counter does not describe (throttled
    // as update is, unless `now`).
    void show(const std::string& text, bool now = false);
    // Clears the line, so that what follows starts on a clean one. Called again, it does nothing.
    // The next update or show draws again.
    void finish();

    bool shown() const { return shown_; }

  private:
    void draw(const std::string& text);

    bool shown_;
    bool drawn_ = false;
    std::string what_;
    int total_;
    Style style_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace vaxoctl
