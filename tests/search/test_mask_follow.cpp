// Following a moving object with a mask from the block lists: the test recordings' bouncing square is
// found in each frame's scene as drawn, and the followed rectangle must stay on it.
#include "search/mask_follow.h"
#include "search/mask_follower.h"

#include "picture.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The centre of channel 1's square in frame n of the scene: the box of its fill colour, as drawn.
bool SquareCentre(int n, double& cx, double& cy)
{
    std::vector<uint8_t> rgb;
    mkrec::RenderScene(1, 352, 288, TestStart(), n, rgb);
    int x0 = 352, y0 = 288, x1 = -1, y1 = -1;
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 352; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * 352 + x) * 3];
            if (p[0] == 40 && p[1] == 200 && p[2] == 60) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    cx = (x0 + x1 + 1) / 2.0;
    cy = (y0 + y1 + 1) / 2.0;
    return x1 - x0 + 1 == 22 && y1 - y0 + 1 == 22;  // the whole inner square, nothing else
}

class MaskFollow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Channel 2 alone, four frames a second with a key frame every tenth: table index n is frame n.
        s_rec = new OpenRecording;
        ASSERT_TRUE(s_rec->Open(Build({mkrec::MakeChannel(1, 352, 288, 4, 10)}, {{TestStart(), 15}})));
    }
    static void TearDownTestSuite()
    {
        delete s_rec;
        s_rec = nullptr;
    }
    static OpenRecording* s_rec;
};

OpenRecording* MaskFollow::s_rec = nullptr;

// From frame 16 (the square in the middle, clear of the clock and the caption boxes) to frame 55: it
// crosses key frames and bounces off the right and bottom edges on the way.
TEST_F(MaskFollow, TheRectangleStaysOnAMovingSquare)
{
    double cx = 0, cy = 0;
    ASSERT_TRUE(SquareCentre(16, cx, cy));
    const PixelRect start{static_cast<int>(cx) - 20, static_cast<int>(cy) - 20, 40, 40};
    const FollowResult f = FollowMask(s_rec->file, 1, start, 16, 55);
    EXPECT_EQ(f.why, "");
    EXPECT_EQ(f.nFrames, 40);
    EXPECT_EQ(f.nUnreadable, 0);
    EXPECT_EQ(f.nHeld, 4);  // the key frames 20, 30, 40 and 50
    ASSERT_GT(f.path.size(), 20u);  // it moved on most frames
    EXPECT_EQ(f.path.front().rect, start);

    RedactionMask mask;
    mask.rect = start;
    mask.path = f.path;
    EXPECT_EQ(CheckMask(mask), "");
    // Block lists place motion to 16 pixels: a centroid is off by up to half a block, a move (the
    // difference of two) by up to a block, and on a key frame the rectangle holds while the square moves
    // on (7 and 5 pixels a frame). So the rectangle's centre stays within 20 pixels of the square's, and
    // on average much closer: no error adds up over the 40 frames and two bounces.
    double sumX = 0, sumY = 0;
    for (int n = 16; n <= 55; ++n) {
        ASSERT_TRUE(SquareCentre(n, cx, cy)) << n;
        const PixelRect r = MaskRectAt(mask, TestStart() * 1'000'000 + n / 4 * 1'000'000 + n % 4 * 250'000);
        EXPECT_EQ(r.w, 40);
        EXPECT_EQ(r.h, 40);
        const double dx = r.x + 20 - cx, dy = r.y + 20 - cy;
        EXPECT_LE(std::abs(dx), 20) << "frame " << n;
        EXPECT_LE(std::abs(dy), 20) << "frame " << n;
        sumX += std::abs(dx);
        sumY += std::abs(dy);
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= 352 && r.y + r.h <= 288) << "frame " << n;
    }
    EXPECT_LE(sumX / 40, 8);
    EXPECT_LE(sumY / 40, 8);
    // Held still, the same rectangle would end 100 pixels and more from the square.
    EXPECT_GT(std::abs(start.x + 20 - cx), 100);
}

// Where nothing moves near it, the rectangle holds: one key, every frame held.
TEST_F(MaskFollow, HoldsStillWhereNothingMoves)
{
    const PixelRect start{20, 200, 40, 40};
    const FollowResult f = FollowMask(s_rec->file, 1, start, 16, 55);
    ASSERT_EQ(f.path.size(), 1u);
    EXPECT_EQ(f.path[0].rect, start);
    EXPECT_EQ(f.nHeld, f.nFrames);
}

TEST_F(MaskFollow, SaysWhyNothingCanBeFollowed)
{
    const struct {
        int channel;
        PixelRect start;
        int from, to;
        const char* why;
    } cases[] = {
        {16, {0, 0, 8, 8}, 0, 10, "the channel must be 1 to 16"},
        {1, {0, 0, 0, 8}, 0, 10, "the start rectangle needs x and y of at least 0 and a width and a height of at least 1 pixel"},
        {0, {0, 0, 8, 8}, 0, 10, "no frame of channel 1 lies in the range"},
        {1, {0, 0, 8, 8}, 30, 20, "no frame of channel 2 lies in the range"},
    };
    for (const auto& c : cases) {
        const FollowResult f = FollowMask(s_rec->file, c.channel, c.start, c.from, c.to);
        EXPECT_TRUE(f.path.empty());
        EXPECT_EQ(f.why, c.why);
    }
}

// Asked to stop, the follow ends there with the path so far.
TEST_F(MaskFollow, StopsWhenAskedWithThePathSoFar)
{
    double cx = 0, cy = 0;
    ASSERT_TRUE(SquareCentre(16, cx, cy));
    const PixelRect start{static_cast<int>(cx) - 20, static_cast<int>(cy) - 20, 40, 40};
    const FollowResult whole = FollowMask(s_rec->file, 1, start, 16, 55);
    std::vector<int> asked;
    const FollowResult part = FollowMask(s_rec->file, 1, start, 16, 55, [&](int nIndex) {
        asked.push_back(nIndex);
        return nIndex < 30;
    });
    EXPECT_TRUE(part.bStopped);
    EXPECT_FALSE(whole.bStopped);
    EXPECT_EQ(part.nFrames, 14);  // frames 16 to 29
    EXPECT_EQ(asked.front(), 16);
    EXPECT_EQ(asked.back(), 30);
    ASSERT_FALSE(part.path.empty());
    ASSERT_LT(part.path.size(), whole.path.size());
    EXPECT_TRUE(std::equal(part.path.begin(), part.path.end(), whole.path.begin()));
    EXPECT_EQ(FollowMask(s_rec->file, 1, start, 16, 55, [](int) { return false; }).why, "stopped before the first frame");
}

// The follower runs the same follow on its own thread and reader and hands each result to Post: nothing
// reaches the caller until it runs what was posted. A stop gives the path so far.
TEST_F(MaskFollow, TheFollowerPostsTheSameResult)
{
    std::mutex lock;
    std::vector<std::function<void()>> posted;
    CMaskFollower follower([&](std::function<void()> fn) {
        std::lock_guard<std::mutex> hold(lock);
        posted.push_back(std::move(fn));
    });
    const auto runPosted = [&] {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> hold(lock);
            now.swap(posted);
        }
        for (auto& fn : now)
            fn();
    };
    const auto waitIdle = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (follower.IsFollowing() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !follower.IsFollowing();
    };
    double cx = 0, cy = 0;
    ASSERT_TRUE(SquareCentre(16, cx, cy));
    const PixelRect start{static_cast<int>(cx) - 20, static_cast<int>(cy) - 20, 40, 40};
    const FollowResult direct = FollowMask(s_rec->file, 1, start, 16, 55);

    std::vector<std::pair<int, FollowResult>> done;
    const auto onDone = [&](int nFollow, const FollowResult& r) { done.push_back({nFollow, r}); };
    const CRecordFile& f = s_rec->file;
    const int n1 = follower.Start(f.GetIndex(), f.GetRangeStart(), f.GetRangeEnd(), 1, start, 16, 55, nullptr, onDone);
    EXPECT_EQ(n1, 1);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(done.empty());  // only posted so far
    runPosted();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first, n1);
    EXPECT_EQ(done[0].second.path, direct.path);
    EXPECT_EQ(done[0].second.nFrames, direct.nFrames);
    EXPECT_EQ(done[0].second.nHeld, direct.nHeld);
    EXPECT_FALSE(done[0].second.bStopped);

    // Stopped at once: the result still comes, its path a beginning of the whole one (or all of it, when
    // the thread was quicker than the stop).
    const int n2 = follower.Start(f.GetIndex(), f.GetRangeStart(), f.GetRangeEnd(), 1, start, 16, 55, nullptr, onDone);
    EXPECT_EQ(n2, 2);
    follower.Stop();
    ASSERT_TRUE(waitIdle());
    runPosted();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].first, n2);
    const FollowResult& stopped = done[1].second;
    EXPECT_LE(stopped.path.size(), direct.path.size());
    EXPECT_TRUE(std::equal(stopped.path.begin(), stopped.path.end(), direct.path.begin()));
    EXPECT_EQ(stopped.bStopped, stopped.nFrames < direct.nFrames);

    // A range with nothing in it says so.
    const int n3 = follower.Start(f.GetIndex(), 0, 10, 1, start, 16, 55, nullptr, onDone);
    ASSERT_TRUE(waitIdle());
    runPosted();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[2].first, n3);
    EXPECT_TRUE(done[2].second.path.empty());
    EXPECT_EQ(done[2].second.why, "the recording holds nothing in the range");
}

}  // namespace
