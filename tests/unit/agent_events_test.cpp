// The agent's events hub: every client gets every event, and one that stops reading is dropped
// without holding up the publisher or the others.
#include <gtest/gtest.h>

#include "agent/vaxo_agent.h"

namespace {

using vaxoagent::Events;

TEST(AgentEventsTest, SlowClientIsDroppedOthersGetEverything) {
    Events events;
    auto reader = events.subscribe();
    auto stalled = events.subscribe();
    int woken = 0;
    events.watch(*reader, [&] { ++woken; });
    EXPECT_EQ(woken, 0) << "nothing to take yet";
    std::string text;
    const size_t total = Events::kClientBuffer + 10;
    for (size_t i = 0; i < total; ++i) {
        events.publish("command", {{"n", i}});
        EXPECT_EQ(woken, static_cast<int>(i) + 1);
        text.clear();
        ASSERT_TRUE(events.take(*reader, &text));
        EXPECT_EQ(text, "event: command\ndata: {\"n\":" + std::to_string(i) + "}\n\n");
    }
    EXPECT_FALSE(events.take(*stalled, &text)) << "past its buffer the client is dropped";

    // Taken together, in order; nothing waiting gives nothing, still subscribed.
    events.publish("a", {});
    events.publish("b", {});
    text.clear();
    ASSERT_TRUE(events.take(*reader, &text));
    EXPECT_EQ(text, "event: a\ndata: null\n\nevent: b\ndata: null\n\n");
    text.clear();
    EXPECT_TRUE(events.take(*reader, &text));
    EXPECT_TRUE(text.empty());

    // A watcher that comes late is told at once of what waits.
    int told = 0;
    events.publish("c", {});
    events.watch(*reader, [&] { ++told; });
    EXPECT_EQ(told, 1);

    events.close();
    EXPECT_EQ(told, 2) << "closing wakes every stream";
    EXPECT_FALSE(events.take(*reader, &text)) << "closing ends every stream";
    events.unsubscribe(reader);
    events.unsubscribe(stalled);
}

}  // namespace
