// The timer thread of deferred login replies: entries dropped while the thread waits for them.
#include "server/agent/console/deferred_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(DeferredRepliesTest, DroppingTheAwaitedReplyWhileTheThreadWaitsIsSafe)
{
    qpma::DeferredReplies replies;
    replies.Start();
    int connections[4] = {};
    const auto later = qpma::DeferredReplies::Clock::now() + std::chrono::hours(1);
    // Each round the thread waits for the one entry, which is then dropped and another scheduled (which
    // wakes it); under the address sanitizer a wait on the dropped entry's own deadline is reported.
    for (int& connection : connections) {
        ASSERT_TRUE(replies.Schedule(&connection, later, 0xD149, "1"));
        // Nothing shows that the thread has begun to wait: it is given a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(replies.Drop(&connection));
    }
    EXPECT_FALSE(replies.Drop(&connections[0]));
    replies.Stop();
    EXPECT_FALSE(replies.Schedule(&connections[0], later, 0xD149, "1"));
}

}  // namespace
