/*
 * SendMessage runs a target's OnMessage at once on the caller's thread and returns its result.
 * PostMessage queues calls that run only when the default queue is pumped, in posting order and on
 * the pumping thread. Recorder logs each call under a mutex, and Keeper stands in as the poster to
 * capture posts without delivering them. Each test first pumps the shared default queue so that
 * messages left by earlier tests are not counted.
 */
#include "platform/message.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// One delivered call: its arguments and the thread that ran it.
struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
};

class Recorder : public CMsgTarget {
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        received.push_back({msg, wParam, lParam, std::this_thread::get_id()});
        // The result encodes msg and wParam; for WM_USER+28 with wParam 3 it is (WM_USER+28)*10+3.
        return static_cast<LRESULT>(msg) * 10 + static_cast<LRESULT>(wParam);
    }
    std::vector<Received> received;

private:
    std::mutex m_mutex;
};

// A poster that keeps what it is given and delivers nothing.
class Keeper : public CMessagePoster {
public:
    bool Post(CMsgTarget* target, UINT msg, WPARAM, LPARAM) override
    {
        posts.push_back({target, msg});
        return true;
    }
    std::vector<std::pair<CMsgTarget*, UINT>> posts;
};

}  // namespace

TEST(Message, SendCallsAtOnceAndReturnsTheResult)
{
    Recorder r;
    EXPECT_EQ(SendMessage(&r, WM_USER + 28, 3, -7), (WM_USER + 28) * 10 + 3);
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0].msg, WM_USER + 28);
    EXPECT_EQ(r.received[0].wParam, 3u);
    EXPECT_EQ(r.received[0].lParam, -7);
    EXPECT_EQ(r.received[0].thread, std::this_thread::get_id());
    // A null target gives 0 instead of a call.
    EXPECT_EQ(SendMessage(nullptr, WM_USER, 0, 0), 0);
}

TEST(Message, PostDeliversInOrderOnPump)
{
    DefaultMessageQueue().Pump();  // nothing left over from elsewhere
    Recorder a, b;
    EXPECT_TRUE(PostMessage(&a, WM_USER + 1, 1, 10));
    EXPECT_TRUE(PostMessage(&b, WM_USER + 2, 2, 20));
    EXPECT_TRUE(PostMessage(&a, WM_USER + 3, 3, 30));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
    // Nothing arrives before the queue is pumped.
    EXPECT_TRUE(a.received.empty());
    EXPECT_TRUE(b.received.empty());

    // Pump returns how many messages it delivered: the three accepted posts, not the refused null
    // one.
    EXPECT_EQ(DefaultMessageQueue().Pump(), 3);
    ASSERT_EQ(a.received.size(), 2u);
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(a.received[0].msg, WM_USER + 1u);
    EXPECT_EQ(a.received[0].lParam, 10);
    EXPECT_EQ(a.received[1].msg, WM_USER + 3u);
    EXPECT_EQ(b.received[0].wParam, 2u);
    EXPECT_EQ(DefaultMessageQueue().Pump(), 0);
}

TEST(Message, PostsFromSeveralThreadsArriveOnThePumpingThread)
{
    DefaultMessageQueue().Pump();
    Recorder r;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&r, t] {
            for (int i = 0; i < kPerThread; ++i)
                PostMessage(&r, WM_USER + t, static_cast<WPARAM>(i), 0);
        });

    int delivered = 0;
    while (delivered < kThreads * kPerThread) {
        // Each call waits up to 5 s and delivers what is queued; a count of 0 means the wait ran
        // out, and the assertion ends the test instead of looping forever.
        int n = DefaultMessageQueue().WaitAndPump(5000);
        ASSERT_GT(n, 0) << "posts were lost";
        delivered += n;
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(DefaultMessageQueue().Pump(), 0);

    // Every message arrived on this thread, and each sender's messages in the order it posted them.
    ASSERT_EQ(r.received.size(), static_cast<size_t>(kThreads * kPerThread));
    // next[t] is the wParam expected next from sender t; each thread posts 0 to 499 in turn, so
    // any reordering within one sender fails the check.
    WPARAM next[kThreads] = {};
    for (const Received& m : r.received) {
        EXPECT_EQ(m.thread, std::this_thread::get_id());
        int t = static_cast<int>(m.msg - WM_USER);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(m.wParam, next[t]++);
    }
}

TEST(Message, WaitAndPumpTimesOutWhenEmpty)
{
    DefaultMessageQueue().Pump();
    EXPECT_EQ(DefaultMessageQueue().WaitAndPump(20), 0);
}

TEST(Message, PosterIsReplacedAndRestored)
{
    DefaultMessageQueue().Pump();
    Recorder r;
    Keeper keeper;
    // No poster was set before, so null comes back; setting it again later restores delivery to
    // the default queue.
    CMessagePoster* previous = SetMessagePoster(&keeper);
    EXPECT_EQ(previous, nullptr);
    EXPECT_TRUE(PostMessage(&r, WM_USER + 5, 0, 0));
    ASSERT_EQ(keeper.posts.size(), 1u);
    EXPECT_EQ(keeper.posts[0].first, &r);
    EXPECT_EQ(keeper.posts[0].second, WM_USER + 5u);
    EXPECT_EQ(DefaultMessageQueue().Pump(), 0);  // the default queue got nothing

    EXPECT_EQ(SetMessagePoster(previous), &keeper);
    EXPECT_TRUE(PostMessage(&r, WM_USER + 6, 0, 0));
    EXPECT_EQ(keeper.posts.size(), 1u);
    EXPECT_EQ(DefaultMessageQueue().Pump(), 1);
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0].msg, WM_USER + 6u);
}
