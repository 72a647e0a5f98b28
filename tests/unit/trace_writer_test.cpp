#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trace/vaxo_trace_writer.h"

namespace {

// An output that takes nothing until opened, as a console or an unread pipe does.
struct GatedOutput {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> pieces;

    VaxoTraceWriter::Output output() {
        return [this](const char* data, size_t size) {
            std::unique_lock<std::mutex> lock(mutex);
            opened.wait(lock, [&] { return open; });
            pieces.emplace_back(data, size);
        };
    }
    void openUp() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        for (const std::string& piece : pieces) text += piece;
        return text;
    }
};

std::string Line(int i) {
    return "tRxArray MAC is : 001A2B" + std::to_string(100000 + i) + "\n";
}

}  // namespace

// A scan's trace of thousands of lines is handed over while the output takes nothing, and
// reaches it whole and in order once it does.
TEST(TraceWriter, CallersDoNotWaitOnASlowOutputAndNothingIsLostOrReordered) {
    GatedOutput gate;
    std::string expected;
    {
        VaxoTraceWriter writer(gate.output());
        for (int i = 0; i < 12000; ++i) {
            expected += Line(i);
            writer.write(Line(i).c_str());  // would hang here if it waited on the output
        }
        gate.openUp();
        writer.flush();
        EXPECT_EQ(gate.all(), expected);
        writer.write("command result: 0\n");
        expected += "command result: 0\n";
    }  // the end writes what still waits
    EXPECT_EQ(gate.all(), expected);
}

// Beyond its limit a caller waits for room: no piece handed to the output is larger than the
// limit, and still every line comes out in order.
TEST(TraceWriter, WaitingTextIsBoundedByItsLimit) {
    GatedOutput gate;
    std::string expected;
    const size_t limit = 100;
    {
        VaxoTraceWriter writer(gate.output(), limit);
        std::thread opener([&] { gate.openUp(); });
        for (int i = 0; i < 500; ++i) {
            expected += Line(i);
            writer.write(Line(i).c_str());
        }
        opener.join();
    }
    EXPECT_EQ(gate.all(), expected);
    for (const std::string& piece : gate.pieces) EXPECT_LE(piece.size(), limit);
    // A text larger than the limit on its own still goes, whole.
    const std::string big(3 * limit, 'x');
    GatedOutput second;
    second.openUp();
    {
        VaxoTraceWriter writer(second.output(), limit);
        writer.write(big.c_str());
    }
    EXPECT_EQ(second.all(), big);
}
