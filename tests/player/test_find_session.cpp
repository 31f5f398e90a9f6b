// The finding session on a host of the test's own: what the player window and the Find window share,
// without either window.
#include "player/find_session.h"

#include "platform/localtime.h"
#include "support/test_recording.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Shows what it is asked to show, as the player would, and remembers it.
class TestHost : public CFindHost {
public:
    int64_t CurrentMicros() const override { return tNow; }
    int CurrentChannel() const override { return nChannel; }
    bool PickedDayRange(int64_t& tFrom, int64_t& tTo, uint32_t& dwChannels) const override
    {
        tFrom = tDay;
        tTo = tDayEnd;
        dwChannels = dwDayChannels;
        return tDay != INT64_MIN;
    }
    BOOL GoToTime(int nCh, int64_t tMicros) override
    {
        shown.emplace_back(nCh, tMicros);
        nChannel = nCh;
        tNow = tMicros;
        return TRUE;
    }
    bool AskBookmark(void*, Bookmark& b, const std::string&) override
    {
        b.title = "asked";
        return true;
    }
    BOOL ExportEvents(const std::vector<MotionEvent>&, int64_t, ExportFormat, bool, const std::string&) override
    {
        return FALSE;
    }
    void ShowBookmarksNotSaved(const std::string& why) override { notSaved = why; }

    int64_t tNow = INT64_MIN;
    int nChannel = 0;
    int64_t tDay = INT64_MIN;  // the picked day as the player gives it: its recorded seconds, its channels
    int64_t tDayEnd = INT64_MIN;
    uint32_t dwDayChannels = 0;
    std::vector<std::pair<int, int64_t>> shown;
    std::string notSaved;
};

// Counts what it is told.
struct Counting : CFindListener {
    void OnRecordingChanged(bool bOpen) override { said.push_back(bOpen ? "open" : "none"); }
    void OnRegionsChanged() override { said.push_back("regions"); }
    void OnEventsChanged() override { said.push_back("events"); }
    void OnCurrentEvent(int n) override { said.push_back("event " + std::to_string(n)); }
    void OnBookmarksChanged() override { said.push_back("bookmarks"); }
    std::vector<std::string> said;
};

class FindSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", rec.dir.file("data").c_str(), 1);
        setenv("XDG_CACHE_HOME", rec.dir.file("cache").c_str(), 1);
        // Channels 1, 2 and 4 record on the day the clocks go back in Berlin (25 hours): 27 October 2024.
        tDay = platform::MakeLocal(2024, 10, 27);
        for (int s = 0; s < 4; ++s)
            for (int c : {0, 1, 3})
                rec.Add(c, tDay + 3600 + s, s == 0);
        ASSERT_TRUE(rec.Open(file));
        host.tDay = tDay;
        host.tDayEnd = platform::MakeLocal(2024, 10, 28);
        host.dwDayChannels = file.GetDayChannels(2024, 10, 27);
    }
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CACHE_HOME");
    }
    // The worker's results run when the test takes them.
    CFindWorker::Post Post()
    {
        return [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    }

    TestRecording rec;
    CRecordFile file;
    int64_t tDay = 0;
    TestHost host;
    std::deque<std::function<void()>> posted;
};

TEST_F(FindSession, ListenersHearOfEveryChangeAndARecordingStartsAgain)
{
    CFindSession session(host, Post());
    Counting l;
    session.AddListener(&l);
    EXPECT_TRUE(session.SetRecording(&file));
    EXPECT_EQ(l.said, (std::vector<std::string>{"open", "regions", "events", "bookmarks"}));
    l.said.clear();
    session.AddRegion(1, PixelRect{0, 0, 16, 16});
    session.AddRegion(16, PixelRect{0, 0, 16, 16});  // no channel 17: nothing
    session.SetFoundEvents({MotionEvent{}});
    session.OnCurrentChannelChanged();
    EXPECT_EQ(l.said, (std::vector<std::string>{"regions", "events", "regions"}));
    ASSERT_EQ(session.GetRegions(1).size(), 1u);
    EXPECT_TRUE(session.GetRegions(16).empty());
    // Another recording (here none) forgets them.
    session.SetRecording(nullptr);
    EXPECT_TRUE(session.GetRegions(1).empty());
    EXPECT_TRUE(session.GetFoundEvents().empty());
    EXPECT_EQ(session.Recording(), nullptr);
    session.RemoveListener(&l);
    l.said.clear();
    session.AddRegion(2, PixelRect{0, 0, 16, 16});
    EXPECT_TRUE(l.said.empty());
}

// A day's search: the day as the player gives it (here 25 hours: the clocks go back), the current
// channel or every channel of the day, channels with the same regions in one query.
TEST_F(FindSession, QueriesCoverTheCalendarDayAndShareRegions)
{
    CFindSession session(host, Post());
    session.SetRecording(&file);
    session.AddRegion(3, PixelRect{0, 0, 32, 32});
    host.nChannel = 3;
    const std::vector<MotionQuery> one = session.MakeQueries(false, 2, 500'000, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].dwChannels, 1u << 3);
    EXPECT_EQ(one[0].regions, session.GetRegions(3));
    EXPECT_EQ(one[0].tFrom, tDay);
    EXPECT_EQ(one[0].tTo, platform::MakeLocal(2024, 10, 28));
    EXPECT_EQ(one[0].nMinBlocks, 2);
    const std::vector<MotionQuery> all = session.MakeQueries(true, 1, 0, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].dwChannels, (1u << 0) | (1u << 1));
    EXPECT_TRUE(all[0].regions.empty());
    EXPECT_EQ(all[1].dwChannels, 1u << 3);
    // No day picked: nothing to search.
    host.tDay = INT64_MIN;
    EXPECT_TRUE(session.MakeQueries(true, 1, 0, 0).empty());
}

// n and Shift+N go by start over every channel from the moment on show; bookmarks go to their
// channel unless they name the one on show.
TEST_F(FindSession, StepsGoByStartFromTheMomentOnShow)
{
    CFindSession session(host, Post());
    session.SetRecording(&file);
    const int64_t t0 = (tDay + 3600) * 1'000'000;
    MotionEvent a, b, c;
    a.nChannel = 0, a.tStart = t0 + 2'000'000;
    b.nChannel = 1, b.tStart = t0;
    c.nChannel = 0, c.tStart = t0 + 1'000'000;
    session.SetFoundEvents({a, c, b});  // channel by channel, as a search gives them
    EXPECT_FALSE(session.StepEvent(-1));  // nothing on show: no earlier event
    ASSERT_TRUE(session.StepEvent(1));
    EXPECT_EQ(session.GetCurrentEvent(), 2);  // b, the first by start
    ASSERT_TRUE(session.StepEvent(1));
    EXPECT_EQ(session.GetCurrentEvent(), 1);  // c
    ASSERT_TRUE(session.StepEvent(1));
    EXPECT_EQ(session.GetCurrentEvent(), 0);  // a
    EXPECT_FALSE(session.StepEvent(1));
    ASSERT_TRUE(session.StepEvent(-1));
    EXPECT_EQ(session.GetCurrentEvent(), 1);
    EXPECT_EQ(host.shown.back(), std::make_pair(0, c.tStart));
    // From the moment on show once the picture has left the second of the event gone to.
    host.tNow = t0 + 2'500'000;
    ASSERT_TRUE(session.StepEvent(-1));
    EXPECT_EQ(session.GetCurrentEvent(), 0);
    host.tNow = t0 + 1'500'000;  // back in c's second: the next start after the moment is a's
    ASSERT_TRUE(session.StepEvent(1));
    EXPECT_EQ(session.GetCurrentEvent(), 0);

    // b: a bookmark of the moment on show, named by the user, saved; Page Down / Up between them.
    host.nChannel = 1;
    host.tNow = t0 + 500'000;
    const int nId = session.AddBookmarkHere(nullptr);
    ASSERT_NE(nId, 0);
    EXPECT_EQ(session.Bookmarks().Find(nId)->title, "asked");
    Bookmark other;
    other.tStart = other.tEnd = t0 + 3'000'000;
    other.dwChannels = (1u << 3) | (1u << 0);
    session.Bookmarks().Add(other);
    host.tNow = t0;
    ASSERT_TRUE(session.StepBookmark(1));
    EXPECT_EQ(host.shown.back(), std::make_pair(1, t0 + 500'000));
    ASSERT_TRUE(session.StepBookmark(1));
    EXPECT_EQ(host.shown.back(), std::make_pair(0, t0 + 3'000'000));  // its first channel
    EXPECT_TRUE(session.SaveBookmarks());
    CBookmarks saved;
    ASSERT_TRUE(saved.Load(file));
    EXPECT_EQ(saved.List(), session.Bookmarks().List());
}

}  // namespace
