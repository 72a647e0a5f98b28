// The agent's events hub: every client gets every event, and one that stops reading is dropped
// without holding up the publisher or the others.
#include <gtest/gtest.h>

#include "vaxo_agent.h"

namespace {

using vaxoagent::Events;

TEST(AgentEventsTest, SlowClientIsDroppedOthersGetEverything) {
    Events events;
    auto reader = events.subscribe();
    auto stalled = events.subscribe();
    std::string text;
    const size_t total = Events::kClientBuffer + 10;
    for (size_t i = 0; i < total; ++i) {
        events.publish("command", {{"n", i}});
        ASSERT_TRUE(events.next(*reader, &text, std::chrono::milliseconds(0)));
        EXPECT_EQ(text, "event: command\ndata: {\"n\":" + std::to_string(i) + "}\n\n");
    }
    EXPECT_FALSE(events.next(*stalled, &text, std::chrono::milliseconds(0)))
        << "past its buffer the client is dropped";

    // Nothing waiting: an empty text after the timeout, still subscribed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(events.next(*reader, &text, std::chrono::milliseconds(50)));
    EXPECT_TRUE(text.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    events.close();
    EXPECT_FALSE(events.next(*reader, &text, std::chrono::seconds(5)))
        << "closing ends every stream";
    events.unsubscribe(reader);
    events.unsubscribe(stalled);
}

}  // namespace
