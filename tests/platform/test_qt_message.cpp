#include "support/qt_env.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// A window that logs what reaches it, with the thread it arrived on, into a log that outlives it.
struct Delivery {
    UINT msg;
    WPARAM wParam;
    std::thread::id thread;
};

class CLogWindow : public CWndBase {
public:
    explicit CLogWindow(std::vector<Delivery>* out) : m_out(out) {}
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        m_out->push_back({msg, wParam, std::this_thread::get_id()});
        return static_cast<LRESULT>(wParam) + lParam;
    }

private:
    std::vector<Delivery>* m_out;
};

TEST(QtMessage, SendIsSynchronousPostWaitsForTheEventLoop)
{
    std::vector<Delivery> log;
    CLogWindow w(&log);
    EXPECT_EQ(SendMessage(&w, WM_USER + 20, 3018, 7), 3018 + 7);
    ASSERT_EQ(log.size(), 1u);

    EXPECT_TRUE(PostMessage(&w, WM_USER + 28, 1, 0));
    EXPECT_TRUE(PostMessage(&w, WM_USER + 28, 2, 0));
    EXPECT_EQ(log.size(), 1u);  // nothing delivered before the loop runs
    Pump();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].wParam, 1u);
    EXPECT_EQ(log[2].wParam, 2u);
}

TEST(QtMessage, PostsFromAWorkerArriveInOrderOnTheWindowsThread)
{
    std::vector<Delivery> log;
    CLogWindow w(&log);
    constexpr int kCount = 500;
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i)
            PostMessage(&w, WM_USER + 28, static_cast<WPARAM>(i), 0);
    });
    worker.join();
    Pump();
    ASSERT_EQ(log.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(log[i].wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(log[i].thread, std::this_thread::get_id());
    }
}

TEST(QtMessage, MessagesToADestroyedWindowAreDroppedNotDelivered)
{
    std::vector<Delivery> log;
    auto w = std::make_unique<CLogWindow>(&log);
    CMsgTarget* target = w.get();
    EXPECT_TRUE(PostMessage(target, WM_USER + 28, 1, 0));
    w.reset();  // destroyed with a message in flight
    Pump();
    EXPECT_TRUE(log.empty());
    // A later post to the dead target fails instead of touching it.
    EXPECT_FALSE(PostMessage(target, WM_USER + 28, 2, 0));
    Pump();
    EXPECT_TRUE(log.empty());
}

}  // namespace
