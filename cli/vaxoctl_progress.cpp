/*
 * Keeps one status line on standard error and overwrites it in place. Text reaches the terminal
 * through draw, whether update composed it from label, bar or counter and detail, or show was
 * handed it whole. drawn_ and lastDraw_ tie the calls together: they hold back redraws that come
 * too soon and tell finish, which the destructor also runs, whether there is a line to wipe.
 */
#include "cli/vaxoctl_progress.h"

#include <cstdio>
#include <utility>

#include "common/vaxo_program.h"

namespace vaxoctl {

namespace {

constexpr int kBarWidth = 30;
constexpr size_t kDefaultColumns = 80;

// One column short of the terminal's width: a line that fills the last column wraps on some
// terminals, and the carriage return would then redraw only its second half.
size_t LineWidth() {
    // A reported width of 0 or 1 leaves no room for text, so 80 stands in and the line gets 79
    // columns.
    const size_t columns = VaxoStderrColumns();
    return (columns > 1 ? columns : kDefaultColumns) - 1;
}

// Bytes of the UTF-8 sequence that `lead` begins (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// `text` cut or padded to `columns` characters; a cut never splits a sequence.
std::string FitLine(const std::string& text, size_t columns) {
    std::string out;
    size_t used = 0;
    for (size_t i = 0; i < text.size() && used < columns; ++used) {
        const size_t length = SequenceLength(static_cast<unsigned char>(text[i]));
        // A sequence cut short by the end of the text is dropped; the padding below fills its
        // column.
        if (i + length > text.size()) break;
        out.append(text, i, length);
        i += length;
    }
    // The loop stops at `columns`, so this subtraction cannot wrap. The blanks erase what a longer
    // earlier line left behind.
    out.append(columns - used, ' ');
    return out;
}

}  // namespace

size_t TextColumns(const std::string& text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); ++columns)
        i += SequenceLength(static_cast<unsigned char>(text[i]));
    return columns;
}

bool ProgressShown(const Options& options) {
    return !options.json && VaxoIsTerminal(2);
}

Progress::Progress(const Options& options, std::string what, int total, Style style)
    : shown_(ProgressShown(options)), what_(std::move(what)), total_(total), style_(style) {}

Progress::~Progress() {
    finish();
}

void Progress::update(int done, const std::string& detail) {
    if (!shown_) return;
    // The last step skips the throttle, so a full bar is drawn even right after another redraw.
    const bool last = total_ > 0 && done >= total_;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && !last && now - lastDraw_ < std::chrono::milliseconds(50)) return;
    std::string line = what_.empty() ? std::string() : what_ + " ";
    if (total_ > 0) {
        const long long part = done < 0 ? 0 : done > total_ ? total_ : done;
        // With 50 of 200 done, 50 * 30 / 200 gives 7 marks and 23 blanks. `part` is clamped to
        // 0..total_, so neither string length goes negative, and long long keeps the product from
        // overflowing.
        const int filled = static_cast<int>(part * kBarWidth / total_);
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] ";
        if (style_ == Style::kPercent) {
            char percent[8];
            std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100 / total_));
            line += percent;
        } else {
            line += std::to_string(done) + "/" + std::to_string(total_);
        }
    } else {
        line += std::to_string(done);
    }
    if (!detail.empty()) line += "  " + detail;
    draw(line);
}

void Progress::show(const std::string& text, bool now) {
    if (!shown_) return;
    if (drawn_ && !now &&
        std::chrono::steady_clock::now() - lastDraw_ < std::chrono::milliseconds(50))
        return;
    draw(text);
}

void Progress::draw(const std::string& text) {
    lastDraw_ = std::chrono::steady_clock::now();
    std::fprintf(stderr, "\r%s", FitLine(text, LineWidth()).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%s\r", std::string(LineWidth(), ' ').c_str());
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace vaxoctl
