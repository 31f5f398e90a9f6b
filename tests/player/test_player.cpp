// The player window driven as a user drives it, on the offscreen platform: clicks on its controls and
// the messages its controls and its panel send it.
#include "player/player_dlg.h"

#include "app/texts.h"
#include "app/version.h"
#include "case/case.h"
#include "manifest/manifest.h"
#include "support/cli_run.h"
#include "support/split_backup.h"
#include "support/test_recording.h"
#include "support/qt_env.h"
#include "support/avi_probe.h"
#include "export/convert_job.h"
#include "generator.h"
#include "output/channel_view.h"
#include "platform/localtime.h"
#include "platform/qt/qt_settings.h"
#include "player/case_dlg.h"
#include "verify/package_verify.h"
#include "player/find_dlg.h"
#include "player/player_app.h"
#include "search/activity.h"
#include "search/bookmarks.h"
#include "search/masks.h"
#include "search/motion_cache.h"
#include "output/redaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QProgressBar>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "playback/pacing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace {

namespace fs = std::filesystem;

// The settings and the documents folder live in a folder of this test run, set before Qt reads them.
TempDir& Home()
{
    static TempDir home;
    return home;
}
[[maybe_unused]] const bool kEnvironment = [] {
    setenv("HOME", Home().path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", Home().file("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", Home().file("cache").c_str(), 1);
    setenv("XDG_DATA_HOME", Home().file("data").c_str(), 1);
    return true;
}();


QPoint Center(const QWidget& w)
{
    return w.rect().center();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Shown {
    std::string text;
    std::string caption;
};

class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Channels 1 and 3 (0 and 2) record on 14 May and on 2 June 2024.
        mkrec::Plan plan;
        for (int c : {0, 2}) {
            plan.channels.push_back(mkrec::MakeChannel(c, 176, 144, 4, 8));
        }
        day = platform::MakeLocal(2024, 5, 14);
        first = day + 10 * 3600;
        plan.segments = {{first, 12}, {platform::MakeLocal(2024, 6, 2, 8, 0, 0), 5}};
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(mkrec::BuildRecording(plan), Path(), &err)) << err;

        m_previous = set_message_presenter([this](void*, const char* text, const char* caption, unsigned type) {
            shown.push_back({text, caption});
            return (type & 0x0Fu) == MB_YESNOCANCEL ? answer : IDOK;
        });
        ASSERT_TRUE(WriteSettingString(Group(), QStringLiteral("Output path"), QString::fromStdString(out.path())));

        dlg = std::make_unique<CPlayerDlg>();
        dlg->OnInitDialog();
        dlg->m_openInViewer = [this](const QString& file) { opened.push_back(file.toStdString()); };
        dlg->show();
        Pump();
    }
    void TearDown() override
    {
        dlg.reset();
        set_message_presenter(m_previous);
    }

    static QString Group() { return QString::fromUtf8(get_text(32)); }
    std::string Path() const { return dir.file("rec.vok"); }
    // A case (inquiry.qvcase, returned) of two recorders: the gate's backup of one channel in three file
    // pairs (gate/gate-1.vok ...) and a car recorder (car.vok) whose clock runs 12 s ahead of the gate's,
    // each holding the same 9 seconds.
    std::string WriteGateAndCarCase()
    {
        mkrec::Plan plan;
        plan.channels = {mkrec::MakeChannel(1, 176, 144, 4, 8)};
        plan.segments = {{first, 9}};
        mkrec::Recording gate = mkrec::BuildRecording(plan);
        std::fill(std::begin(gate.identifier), std::end(gate.identifier), uint8_t{0});
        std::copy_n("Gate", 4, gate.identifier);
        WriteSplitBackup(dir.file("gate"), gate, {3, false, 2, 1}, "gate");
        plan.segments = {{first + 12, 9}};
        mkrec::Recording car = mkrec::BuildRecording(plan);
        std::fill(std::begin(car.identifier), std::end(car.identifier), uint8_t{0});
        std::copy_n("Car", 3, car.identifier);
        std::string err;
        EXPECT_TRUE(mkrec::WriteRecording(car, dir.file("car.vok"), &err)) << err;
        const std::string caseFile = dir.file("inquiry.qvcase");
        std::unique_ptr<CCase> c;
        EXPECT_TRUE(CCase::Create(caseFile, "Inquiry", c));
        std::vector<AddOutcome> outcomes;
        EXPECT_TRUE(c && c->AddPaths({dir.file("gate"), dir.file("car.vok")}, outcomes));
        EXPECT_EQ(outcomes.size(), 4u);
        return caseFile;
    }

    void ClickButton(UINT id) { Click(&dlg->Button(id), Center(dlg->Button(id))); }
    void Open(const QStringList& files)
    {
        dlg->m_openFileChooser = [files](QWidget*) { return files; };
        ClickButton(3022);
    }
    void PickDay(int d) { Click(&dlg->Calendar(), dlg->Calendar().GetDayRect(d).center()); }
    void PickChannel(int cell)
    {
        const QPoint pt(8 + 19 * (cell % 8), 8 + 21 * (cell / 8));
        ASSERT_EQ(dlg->ChannelSelector().HitTestCell(pt.x(), pt.y()), cell);
        Click(&dlg->ChannelSelector(), pt);
    }
    int32_t ShownTime() { return dlg->Panel().GetEngine().GetInfo().tTime; }
    // The time bar's hour, minute and second as seconds after local midnight.
    int TimeBarSeconds() const
    {
        return dlg->TimeBar().GetHour() * 3600 + dlg->TimeBar().GetPosMinute() * 60 + dlg->TimeBar().GetPosSecond();
    }
    // Channel c's frame times on 14 May.
    std::vector<int32_t> TimesOf(int c) const { return ::TimesOf(dlg->Record(), c, day, day + 86400); }
    void OpenAndPick(int channel)
    {
        Open({QString::fromStdString(Path())});
        PickDay(14);
        PickChannel(channel);
        Pump();
    }

    TempDir dir;
    TempDir out;
    int64_t day = 0;
    int64_t first = 0;
    std::unique_ptr<CPlayerDlg> dlg;
    std::vector<Shown> shown;
    std::vector<std::string> opened;
    int answer = IDYES;
    MessagePresenter m_previous;
};

TEST_F(Player, LayoutAt640x480)
{
    EXPECT_EQ(dlg->size(), QSize(640, 480));
    struct Case {
        UINT id;
        QRect rect;
    };
    const Case cases[] = {
        {3000, QRect(QPoint(522, 3), QPoint(541, 22))},   {3004, QRect(QPoint(606, 3), QPoint(625, 22))},
        {3005, QRect(16, 444, 42, 24)},                   {3016, QRect(398, 444, 42, 24)},
        {3022, QRect(QPoint(496, 326), QPoint(601, 363))}, {3019, QRect(QPoint(575, 413), QPoint(630, 468))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dlg->Button(c.id).geometry(), c.rect) << c.id;
    EXPECT_EQ(dlg->Calendar().geometry(), QRect(QPoint(471, 107), QPoint(624, 254)));
    EXPECT_EQ(dlg->ChannelSelector().geometry(), QRect(QPoint(472, 267), QPoint(621, 304)));
    EXPECT_EQ(dlg->DelaySlider().geometry(), QRect(QPoint(482, 453), QPoint(563, 468)));
    EXPECT_EQ(dlg->Panel().geometry(), QRect(QPoint(18, 16), QPoint(459, 347)));
    EXPECT_EQ(dlg->TimeBar().geometry(), QRect(QPoint(19, 359), QPoint(458, 428)));
    RECT label;
    ASSERT_TRUE(dlg->GetLayoutRect(26, &label));
    EXPECT_EQ(label.left, 490);
    EXPECT_EQ(label.top, 436);
    EXPECT_EQ(label.right, 550);
    EXPECT_EQ(label.bottom, 452);
    EXPECT_FALSE(dlg->GetLayoutRect(27, &label));
    EXPECT_FALSE(dlg->GetLayoutRect(0, nullptr));
    // Nothing can be played yet.
    EXPECT_FALSE(dlg->AreControlsEnabled());
    EXPECT_FALSE(dlg->Button(3009).isEnabled());
    EXPECT_TRUE(dlg->Button(3022).isEnabled());
}

TEST_F(Player, OpenPickADayAndAChannelThenPlayToTheEnd)
{
    // A seek before any channel was picked is ignored.
    Open({QString::fromStdString(Path())});
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(dlg->Record().m_bOpen);
    EXPECT_TRUE(dlg->windowTitle().startsWith("rec.vok"));
    int y = 0, m = 0, d = 0;
    dlg->Calendar().GetDate(&y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240514);

    PickDay(13);  // no recording that day: grey, the click is ignored
    EXPECT_EQ(dlg->ChannelSelector().GetCellFlags(0) & CChannelSelector::CELL_AVAILABLE, 0);
    PickDay(14);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ((dlg->ChannelSelector().GetCellFlags(c) & CChannelSelector::CELL_AVAILABLE) != 0, c == 0 || c == 2)
            << c;
    SendMessage(dlg.get(), WM_TIMEBAR_PICK, 3018, static_cast<LPARAM>(first + 5));
    EXPECT_EQ(dlg->Panel().GetEngine().GetInfo().nIndex, 0);
    EXPECT_FALSE(dlg->Button(3009).isEnabled());

    PickChannel(2);
    Pump();
    EXPECT_TRUE(dlg->AreControlsEnabled());
    EXPECT_TRUE(dlg->Button(3009).isEnabled());
    EXPECT_EQ(dlg->GetChannel(), 2);
    const std::vector<int32_t> times = TimesOf(2);
    EXPECT_EQ(ShownTime(), times.front());
    EXPECT_FALSE(dlg->Panel().GetView()->FrontImage().isNull());
    EXPECT_EQ(TimeBarSeconds(), 10 * 3600);
    EXPECT_NE(dlg->TimeBar().GetHourMask() & (1u << 10), 0u);

    // The slider at 0: no delay; play runs to the end of the day, and the time bar follows.
    Press(&dlg->DelaySlider(), QPoint(0, 8));
    Release(&dlg->DelaySlider(), QPoint(0, 8));
    EXPECT_EQ(dlg->GetDelayPos(), 0);
    EXPECT_EQ(dlg->Panel().GetDelay(), 0);
    ClickButton(3009);
    ASSERT_TRUE(PumpUntil([&] { return !dlg->Panel().IsRunning() && ShownTime() == times.back(); }));
    Pump();
    EXPECT_EQ(TimeBarSeconds(), static_cast<int>(times.back() - day));

    // Steps both ways, a jump to the start and a seek.
    ClickButton(3006);
    EXPECT_EQ(ShownTime(), times[times.size() - 2]);
    ClickButton(3010);
    EXPECT_EQ(ShownTime(), times.back());
    ClickButton(3005);
    EXPECT_EQ(ShownTime(), times.front());
    SendMessage(dlg.get(), WM_TIMEBAR_PICK, 3018, static_cast<LPARAM>(first + 5));
    EXPECT_EQ(ShownTime(), first + 4);
    Pump();
    EXPECT_EQ(TimeBarSeconds(), static_cast<int>(first + 4 - day));

    // Another month: nothing playable until a day and a channel are picked again.
    Click(&dlg->Calendar(), dlg->Calendar().GetButtonRect(1).center());
    EXPECT_FALSE(dlg->AreControlsEnabled());
    EXPECT_FALSE(dlg->Button(3009).isEnabled());
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(dlg->ChannelSelector().GetCellFlags(c) & CChannelSelector::CELL_AVAILABLE, 0);
    PickDay(2);
    EXPECT_NE(dlg->ChannelSelector().GetCellFlags(0) & CChannelSelector::CELL_AVAILABLE, 0);
}

TEST_F(Player, OpenFailuresShowTheirTextAndLeaveNoRecording)
{
    const mkrec::BrokenHeader kinds[] = {mkrec::BrokenHeader::NoDataFile, mkrec::BrokenHeader::NoIndexFile,
                                         mkrec::BrokenHeader::DataMagic, mkrec::BrokenHeader::IndexMagic,
                                         mkrec::BrokenHeader::PairingDiffers, mkrec::BrokenHeader::CountZero,
                                         mkrec::BrokenHeader::CountOneMore};
    for (mkrec::BrokenHeader kind : kinds) {
        OpenAndPick(0);
        ASSERT_TRUE(dlg->AreControlsEnabled());
        mkrec::Plan plan;
        plan.version = 256;
        plan.channels.push_back(mkrec::ChannelPlan{});
        plan.segments = {{first, 2}};
        plan.broken = kind;
        TempDir broken;
        std::string err;
        mkrec::WriteRecording(mkrec::BuildRecording(plan), broken.file("b.vok"), &err);
        shown.clear();
        Open({QString::fromStdString(broken.file("b.vok"))});
        const int code = mkrec::ExpectedOpenCode(kind, 256);
        ASSERT_EQ(shown.size(), 1u) << code;
        // A file that could not be opened is named with what the system said of it.
        std::string expected = get_text(63 + code);
        if (code == 1)
            expected += "\n\n" + broken.file("b.vok") + ": No such file or directory";
        else if (code == 2)
            expected += "\n\n" + broken.file("b.vkx") + ": No such file or directory";
        EXPECT_EQ(shown[0].text, expected);
        EXPECT_EQ(shown[0].caption, get_text(7));
        EXPECT_FALSE(dlg->Record().m_bOpen);
        EXPECT_FALSE(dlg->AreControlsEnabled());
        EXPECT_FALSE(dlg->Button(3009).isEnabled());
        EXPECT_EQ(dlg->ChannelSelector().GetCellFlags(0) & CChannelSelector::CELL_AVAILABLE, 0);
        // Picks are ignored without a recording.
        SendMessage(dlg.get(), WM_CELL_CHOSEN, MAKEWPARAM(0, 3021), 0);
        EXPECT_FALSE(dlg->AreControlsEnabled());
    }
}

// The playback thread does not park in time (its step is held up): picking another channel or another
// recording says so and changes nothing; once it parks, the pick works.
TEST_F(Player, AChangeWhileThePlaybackThreadCannotParkIsRefusedAndSaysWhy)
{
    OpenAndPick(0);
    dlg->Panel().SetDelay(1);
    dlg->Panel().SetParkWait(std::chrono::milliseconds(50));
    ClickButton(3009);
    ASSERT_TRUE(PumpUntil([&] { return dlg->Panel().IsRunning(); }));
    const int64_t rangeStart = dlg->Record().GetRangeStart();
    const DWORD mask = dlg->Panel().GetEngine().GetChannelMask();
    shown.clear();
    {
        const auto held = dlg->Panel().GetEngine().HoldSteps();
        QThread::msleep(20);
        PickChannel(2);
        Open({QString::fromStdString(Path())});
    }
    ASSERT_EQ(shown.size(), 2u);
    for (const Shown& s : shown) {
        EXPECT_EQ(s.text, get_text(18));
        EXPECT_EQ(s.caption, get_text(7));
    }
    EXPECT_EQ(dlg->Panel().GetEngine().GetChannelMask(), mask);
    EXPECT_NE(dlg->ChannelSelector().GetCellFlags(0) & CChannelSelector::CELL_SELECTED, 0);
    EXPECT_EQ(dlg->ChannelSelector().GetCellFlags(2) & CChannelSelector::CELL_SELECTED, 0);
    EXPECT_EQ(dlg->Record().GetRangeStart(), rangeStart);
    EXPECT_TRUE(dlg->Record().m_bOpen);

    dlg->Panel().SetParkWait(std::chrono::milliseconds(5000));
    shown.clear();
    PickChannel(2);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(dlg->Panel().GetEngine().GetChannelMask(), 1u << 2);
}

// Several files chosen together open together: one recorder's backup of three file pairs plays as one
// recording; files of two recorders ask which one (a cancel changes nothing); a file that cannot be
// opened is named after the open; a cancelled Open changes nothing.
TEST_F(Player, SeveralFilesOpenTogetherByRecorder)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(1, 176, 144, 4, 8)};
    plan.segments = {{first, 9}};
    mkrec::Recording gate = mkrec::BuildRecording(plan);
    std::fill(std::begin(gate.identifier), std::end(gate.identifier), uint8_t{0});
    std::copy_n("Gate", 4, gate.identifier);
    QStringList parts;
    for (const std::string& path : WriteSplitBackup(dir.file("gate"), gate, {3, false, 2, 1}, "gate"))
        parts << QString::fromStdString(path);

    // The folder: one recorder, its three pairs as one recording, without a word.
    Open({QString::fromStdString(dir.file("gate"))});
    EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0].text);
    ASSERT_TRUE(dlg->Record().m_bOpen);
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);
    EXPECT_EQ(dlg->Record().GetEntryCount(), gate.frames.size());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("gate-1.vok (+2) - Quorvin"));
    PickDay(14);
    PickChannel(1);
    EXPECT_TRUE(dlg->AreControlsEnabled());

    // Two recorders: the one picked opens; a cancel leaves the gate open.
    QStringList offered;
    dlg->m_recorderChooser = [&](QWidget*, const QStringList& items) {
        offered = items;
        return -1;
    };
    Open(QStringList(parts) << QString::fromStdString(Path()));
    ASSERT_EQ(offered.size(), 2);
    EXPECT_TRUE(offered[0].startsWith(QStringLiteral("Gate (3 file pairs: gate-1.vok, gate-2.vok, gate-3.vok)")))
        << offered[0].toStdString();
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);
    EXPECT_TRUE(dlg->AreControlsEnabled());
    dlg->m_recorderChooser = [](QWidget*, const QStringList&) { return 1; };
    Open(QStringList(parts) << QString::fromStdString(Path()) << "/nonexistent/a.vok");
    ASSERT_TRUE(dlg->Record().m_bOpen);
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 1);
    EXPECT_EQ(dlg->Record().GetDataPath(), Path());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("/nonexistent/a.vok: no recording found"), std::string::npos) << shown[0].text;

    // Nothing to open: said, and the recording that was open stays.
    shown.clear();
    Open({"/nonexistent/a.vok", "/nonexistent/b.vok"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("No recording could be opened"), std::string::npos);
    PickDay(14);
    PickChannel(0);
    shown.clear();
    Open({});
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(dlg->Record().m_bOpen);
    EXPECT_TRUE(dlg->AreControlsEnabled());
}

// A moment two file pairs disagree about is marked on the time bar where the channel on show holds it.
TEST_F(Player, MomentsTwoPairsDisagreeAboutAreMarkedOnTheTimeBar)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(1, 176, 144, 4, 8), mkrec::MakeChannel(2, 176, 144, 4, 8)};
    plan.segments = {{first, 9}};
    std::vector<mkrec::Recording> parts = mkrec::SplitRecording(mkrec::BuildRecording(plan), {2, false, 2, 1});
    // The second pair's first frame repeats one of the first pair's, changed in its last byte.
    parts[1].frames[0].record.back() ^= 0x5A;
    QStringList paths;
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string path = dir.file("cam-" + std::to_string(k + 1) + ".vok");
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(parts[k], path, &err)) << err;
        paths << QString::fromStdString(path);
    }
    Open(paths);
    ASSERT_EQ(dlg->Record().GetIndex()->GetConflicts().size(), 1u);
    ASSERT_EQ(shown.size(), 1u);  // said once when it opens
    const IndexEntry& e = dlg->Record().GetIndex()->GetEntries()[dlg->Record().GetIndex()->GetConflicts()[0].nFirst];
    const auto conflicts = [&] {
        std::vector<CTimeBar::Mark> found;
        for (const CTimeBar::Mark& m : dlg->TimeBar().GetMarks())
            if (m.nKind == CTimeBar::kMarkConflict)
                found.push_back(m);
        return found;
    };
    PickDay(14);
    PickChannel(e.byChannel);
    const std::vector<CTimeBar::Mark> marked = conflicts();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].tFrom, e.tTime);
    EXPECT_EQ(marked[0].tTo, e.tTime);
    // The other channel holds no conflict: nothing marked.
    PickChannel(e.byChannel == 1 ? 2 : 1);
    EXPECT_TRUE(conflicts().empty());
}

// A case opens by recorder; a recorder's clock is set from one moment seen on two recorders (or typed),
// kept in the case with its audit entry, and shown on the pictures; opening recordings without the case
// lets it go.
TEST_F(Player, ACaseOpensByRecorderAndItsClocksAreSetFromOneMoment)
{
    // The gate's backup in three pairs, and a car recorder whose clock runs 12 s ahead of the gate's.
    const std::string caseFile = WriteGateAndCarCase();
    ASSERT_FALSE(HasFailure());

    QStringList offered;
    dlg->m_recorderChooser = [&](QWidget*, const QStringList& items) {
        offered = items;
        return 0;
    };
    Open({QString::fromStdString(caseFile)});
    EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0].text);
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0], QStringLiteral("Recorder 1 (3 file pairs: gate-1.vok, gate-2.vok, gate-3.vok)"));
    EXPECT_EQ(offered[1], QStringLiteral("Recorder 2 (1 file pair: car.vok)"));
    ASSERT_NE(dlg->Case(), nullptr);
    ASSERT_TRUE(dlg->Record().m_bOpen);
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);
    EXPECT_TRUE(dlg->windowTitle().contains(QStringLiteral("Recorder 1"))) << dlg->windowTitle().toStdString();

    // Nothing to match before a moment is kept; the moment: the gate's picture at first + 2.
    std::string why;
    EXPECT_FALSE(dlg->MatchClockMoment(&why));
    EXPECT_NE(why.find("no moment is kept"), std::string::npos) << why;
    PickDay(14);
    PickChannel(1);
    ASSERT_TRUE(dlg->GoToTime(1, (first + 2) * 1'000'000));
    const int64_t tKept = dlg->CurrentMicros();
    ASSERT_TRUE(dlg->MarkClockMoment(&why)) << why;
    EXPECT_FALSE(dlg->MatchClockMoment(&why));
    EXPECT_NE(why.find("kept on this recorder"), std::string::npos) << why;

    // The car shows the same moment 12 s later on its clock: its offset becomes -12 s once agreed.
    dlg->m_recorderChooser = [](QWidget*, const QStringList&) { return 1; };
    ASSERT_TRUE(dlg->ChooseCaseRecorder());
    EXPECT_EQ(dlg->Clock().recorder, "Recorder 2");
    PickDay(14);
    PickChannel(1);
    ASSERT_TRUE(dlg->GoToTime(1, (first + 14) * 1'000'000));
    EXPECT_EQ(dlg->CurrentMicros() - tKept, 12'000'000);
    std::string asked;
    dlg->m_confirm = [&](QWidget*, const QString& q) {
        asked = q.toStdString();
        return false;
    };
    EXPECT_FALSE(dlg->MatchClockMoment(&why));  // not agreed: nothing changes
    EXPECT_NE(asked.find("Set the clock offset of Recorder 2 to -12.000 s (now +0.000 s)"), std::string::npos) << asked;
    EXPECT_EQ(dlg->Clock().nOffsetMs, 0);
    dlg->m_confirm = [](QWidget*, const QString&) { return true; };
    ASSERT_TRUE(dlg->MatchClockMoment(&why)) << why;
    EXPECT_EQ(dlg->Clock().nOffsetMs, -12'000);
    EXPECT_EQ(dlg->Panel().GetView()->GetClockOffsetMs(), -12'000);

    // Typed (Ctrl+T): 2.5 s.
    dlg->m_askOffset = [](QWidget*, const QString& recorder, int64_t& ms) {
        EXPECT_EQ(recorder, QStringLiteral("Recorder 2"));
        EXPECT_EQ(ms, -12'000);
        ms = 2'500;
        return true;
    };
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier);
    QApplication::sendEvent(dlg.get(), &typed);
    EXPECT_EQ(dlg->Clock().nOffsetMs, 2'500);

    // The case keeps the offset, and its audit log both changes.
    std::vector<CaseRecorder> recorders;
    ASSERT_TRUE(dlg->Case()->GetRecorders(recorders));
    ASSERT_EQ(recorders.size(), 2u);
    EXPECT_EQ(recorders[1].nOffsetMs, 2'500);
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(dlg->Case()->GetAudit(audit));
    int offsets = 0;
    for (const AuditEntry& e : audit)
        offsets += e.action == "offset set" ? 1 : 0;
    EXPECT_EQ(offsets, 2);

    // The recorder's bookmarks are the case's: added, changed and removed there with audit entries; the
    // id the session gives back is the case's row.
    dlg->m_editBookmark = [](QWidget*, Bookmark& b) {
        b.title = "car at the gate";
        return true;
    };
    Key(dlg.get(), Qt::Key_B);
    ASSERT_EQ(dlg->Find().Bookmarks().List().size(), 1u);
    Bookmark mark = dlg->Find().Bookmarks().List()[0];
    std::vector<CaseBookmark> caseMarks;
    ASSERT_TRUE(dlg->Case()->GetBookmarks(caseMarks));
    ASSERT_EQ(caseMarks.size(), 1u);
    EXPECT_EQ(caseMarks[0].nId, mark.nId);
    EXPECT_EQ(caseMarks[0].nRecorder, dlg->CaseRecorder());
    EXPECT_EQ(caseMarks[0].title, "car at the gate");
    EXPECT_EQ(caseMarks[0].tStartUs, dlg->CurrentMicros());
    mark.note = "blue estate";
    ASSERT_TRUE(dlg->Find().Bookmarks().Update(mark));
    ASSERT_TRUE(dlg->Find().SaveBookmarks());
    ASSERT_TRUE(dlg->Case()->GetBookmarks(caseMarks));
    ASSERT_EQ(caseMarks.size(), 1u);
    EXPECT_EQ(caseMarks[0].note, "blue estate");

    // A search run is recorded with its events, corrected by the offset; an export made is recorded.
    MotionQuery query;
    query.dwChannels = 2;
    MotionResult found;
    found.events = {MotionEvent{1, (first + 14) * 1'000'000, (first + 15) * 1'000'000, 9, 4, 10, 13}};
    dlg->Find().SearchDone({query}, found);
    std::vector<CaseSearch> searches;
    ASSERT_TRUE(dlg->Case()->GetSearches(searches));
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0].queryJson.find("\"clockOffsetMillis\":2500"), std::string::npos) << searches[0].queryJson;
    EXPECT_NE(searches[0].eventsJson.find("\"correctedStartMicros\":" + std::to_string((first + 14) * 1'000'000 + 2'500'000)),
              std::string::npos)
        << searches[0].eventsJson;
    std::string summary;
    ASSERT_TRUE(dlg->ExportEvents(found.events, 1'000'000, ExportFormat::Native, false, out.path(), &summary, true))
        << summary;
    std::vector<CaseExport> exports;
    ASSERT_TRUE(dlg->Case()->GetExports(exports));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(exports[0].manifestPath)) << exports[0].manifestPath;
    ExportManifest manifest;
    std::string why2;
    ASSERT_TRUE(ReadManifest(exports[0].manifestPath, manifest, &why2)) << why2;
    EXPECT_EQ(manifest.nClockOffsetMs, 2'500);
    // The export is verified in the background and the result kept with it.
    ASSERT_NE(dlg->CaseWindow(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !dlg->CaseWindow()->IsVerifying(); }));
    ASSERT_TRUE(dlg->Case()->GetExports(exports));
    EXPECT_EQ(exports[0].verifyResult.rfind("verified: ", 0), 0u) << exports[0].verifyResult;
    ASSERT_TRUE(dlg->Case()->GetAudit(audit));
    std::vector<std::string> actions;
    for (const AuditEntry& e : audit)
        actions.push_back(e.action);
    for (const char* action : {"bookmark added", "bookmark changed", "search run", "export made", "export verified"})
        EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end()) << action;

    // The Case window writes the report and makes the package in the background; the package checks out.
    CCaseDlg* pCaseWindow = dlg->CaseWindow();
    QString reported;
    pCaseWindow->m_onReported = [&](bool bOk, const QString& said) { reported = (bOk ? "ok: " : "failed: ") + said; };
    ASSERT_TRUE(pCaseWindow->MakeReport(dir.file("report"), false, &why)) << why;
    EXPECT_FALSE(pCaseWindow->MakeReport(dir.file("report2"), false, &why));  // one at a time
    ASSERT_TRUE(PumpUntil([&] { return !pCaseWindow->IsReporting(); }));
    EXPECT_TRUE(reported.startsWith(QStringLiteral("ok: Report written to"))) << reported.toStdString();
    std::ifstream html(dir.file("report/report.html"));
    const std::string page((std::istreambuf_iterator<char>(html)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("blue estate"), std::string::npos);
    EXPECT_NE(page.find("data:image/jpeg;base64,"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("report/report.pdf")));
    ASSERT_TRUE(pCaseWindow->MakeReport(dir.file("handover"), true, &why)) << why;
    ASSERT_TRUE(PumpUntil([&] { return !pCaseWindow->IsReporting(); }));
    EXPECT_TRUE(reported.startsWith(QStringLiteral("ok: Package made in"))) << reported.toStdString();
    FILE* sink = std::fopen("/dev/null", "w");
    EXPECT_EQ(VerifyPackageFolder(dir.file("handover"), nullptr, sink, sink, ""), VerifyOutcome::Verified);
    std::fclose(sink);
    EXPECT_EQ(pCaseWindow->Audit().back().action, "package made");

    // The bookmarks are the recorder's: the gate shows none of the car's.
    dlg->m_recorderChooser = [](QWidget*, const QStringList&) { return 0; };
    ASSERT_TRUE(dlg->ChooseCaseRecorder());
    EXPECT_TRUE(dlg->Find().Bookmarks().List().empty());

    // Recordings opened without the case let it go, with its clock.
    Open({QString::fromStdString(Path())});
    EXPECT_EQ(dlg->Case(), nullptr);
    EXPECT_EQ(dlg->Clock().nOffsetMs, 0);
    EXPECT_EQ(dlg->Panel().GetView()->GetClockOffsetMs(), 0);
    EXPECT_FALSE(dlg->SetClockOffset(1'000, "typed", &why));
    EXPECT_NE(why.find("open a case first"), std::string::npos) << why;
}

// A recorder whose clock has an offset: the calendar, the channel selector, the time bar (periods,
// position, seeks) and the day a search covers are of its corrected clock.
TEST_F(Player, ARecordersCalendarAndTimeBarShowItsCorrectedClock)
{
    const std::string caseFile = WriteGateAndCarCase();
    ASSERT_FALSE(HasFailure());
    constexpr int64_t kOffsetMs = 14 * 3600 * 1000;  // the car's 10:00:12 on the 14th is 00:00:12 on the 15th
    {
        std::unique_ptr<CCase> c;
        ASSERT_TRUE(CCase::Open(caseFile, c));
        std::vector<CaseRecorder> recorders;
        ASSERT_TRUE(c->GetRecorders(recorders));
        ASSERT_TRUE(c->SetOffset(recorders[1].nId, kOffsetMs));
    }
    dlg->m_recorderChooser = [](QWidget*, const QStringList&) { return 1; };
    Open({QString::fromStdString(caseFile)});
    ASSERT_EQ(dlg->Clock().nOffsetMs, kOffsetMs);
    EXPECT_EQ(dlg->Calendar().GetDayMask(), DWORD(1) << 14);
    PickDay(15);
    PickChannel(1);
    ASSERT_TRUE(dlg->AreControlsEnabled());
    const int64_t midnight = platform::MakeLocal(2024, 5, 15);
    int64_t tFrom = 0, tTo = 0;
    uint32_t dwChannels = 0;
    ASSERT_TRUE(dlg->PickedDayRange(tFrom, tTo, dwChannels));
    EXPECT_EQ(tFrom, midnight - kOffsetMs / 1000);
    EXPECT_EQ(tTo, platform::MakeLocal(2024, 5, 16) - kOffsetMs / 1000);
    EXPECT_EQ(dwChannels, 2u);
    std::vector<int32_t> periods;
    for (const PeriodSpan* p = dlg->TimeBar().GetPeriods(); p; p = p->pNext)
        periods.push_back(p->nSeconds);
    EXPECT_EQ(periods, (std::vector<int32_t>{-12, 9}));
    EXPECT_EQ(dlg->TimeBar().GetHourMask(), DWORD(1));

    // The car's recorded 10:00:15 stands at 00:00:15 on the bar.
    ASSERT_TRUE(dlg->GoToTime(1, (first + 15) * 1'000'000));
    Pump();
    EXPECT_EQ(ShownTime(), first + 15);
    EXPECT_EQ(TimeBarSeconds(), 15);
    // A pick of 00:00:18 on the bar seeks to the recorded 10:00:18 (the last picture before it).
    SendMessage(dlg.get(), WM_TIMEBAR_PICK, 3018, static_cast<LPARAM>(midnight + 18));
    Pump();
    EXPECT_EQ(ShownTime(), first + 17);
    EXPECT_EQ(TimeBarSeconds(), 17);
    // A bookmark of the recorded 10:00:16 is marked at 00:00:16.
    Bookmark b;
    b.dwChannels = 2;
    b.tStart = b.tEnd = (first + 16) * 1'000'000;
    b.title = "car passes";
    dlg->Find().Bookmarks().Add(b);
    dlg->OnBookmarksChanged();
    bool bMarked = false;
    for (const CTimeBar::Mark& m : dlg->TimeBar().GetMarks())
        bMarked |= m.nKind == CTimeBar::kMarkBookmark && m.tFrom == midnight + 16;
    EXPECT_TRUE(bMarked);
    // The Find window lists it at its corrected time too.
    CFindDlg* pFind = dlg->ShowFind(true);
    ASSERT_EQ(pFind->BookmarkList()->topLevelItemCount(), 1);
    EXPECT_TRUE(pFind->BookmarkList()->topLevelItem(0)->text(0).startsWith(QStringLiteral("2024-05-15 00:00:16")))
        << pFind->BookmarkList()->topLevelItem(0)->text(0).toStdString();

    // The offset set back to none: the same picture, now on the 14th at its recorded time.
    const int64_t tShown = dlg->CurrentMicros();
    std::string why;
    ASSERT_TRUE(dlg->SetClockOffset(0, "typed", &why)) << why;
    Pump();
    EXPECT_EQ(dlg->CurrentMicros(), tShown);
    EXPECT_EQ(dlg->Calendar().GetDayMask(), DWORD(1) << 13);
    EXPECT_EQ(TimeBarSeconds(), 10 * 3600 + 17);
    EXPECT_TRUE(pFind->BookmarkList()->topLevelItem(0)->text(0).startsWith(QStringLiteral("2024-05-14 10:00:16")))
        << pFind->BookmarkList()->topLevelItem(0)->text(0).toStdString();
}

// Ctrl+N makes a case of the recordings open (every recorder of the folder opened) and opens it; their
// hashes are computed in the background, and recordings added later in the Case window are hashed the
// same way.
TEST_F(Player, ANewCaseTakesInTheRecordingsOpenAndHashesThemInTheBackground)
{
    std::string why;
    EXPECT_FALSE(dlg->NewCase(dir.file("early.qvcase"), &why));
    EXPECT_NE(why.find("open them first"), std::string::npos) << why;
    // The gate's backup in three pairs and a car recorder in one folder: the gate opened.
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(1, 176, 144, 4, 8)};
    plan.segments = {{first, 9}};
    WriteSplitBackup(dir.file("usb"), mkrec::BuildRecording(plan), {3, false, 2, 1}, "gate");
    plan.segments = {{first + 12, 9}};
    mkrec::Recording car = mkrec::BuildRecording(plan);
    std::fill(std::begin(car.identifier), std::end(car.identifier), uint8_t{0});
    std::copy_n("Car", 3, car.identifier);
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(car, dir.file("usb/car.vok"), &err)) << err;
    dlg->m_recorderChooser = [](QWidget*, const QStringList& items) {
        return items[0].contains(QStringLiteral("gate-1")) ? 0 : 1;
    };
    Open({QString::fromStdString(dir.file("usb"))});
    ASSERT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);

    dlg->m_chooseNewCase = [&](QWidget*) { return QString::fromStdString(dir.file("inquiry")); };
    QKeyEvent ctrlN(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::sendEvent(dlg.get(), &ctrlN);
    ASSERT_NE(dlg->Case(), nullptr);
    EXPECT_EQ(dlg->Case()->GetName(), dir.file("inquiry.qvcase"));
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);
    CCaseDlg* pWindow = dlg->CaseWindow();
    ASSERT_NE(pWindow, nullptr);
    EXPECT_TRUE(pWindow->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !pWindow->IsHashing(); }));
    const auto hashed = [&] {
        std::vector<CaseRecording> recordings;
        EXPECT_TRUE(dlg->Case()->GetRecordings(recordings).Ok());
        size_t n = 0;
        for (const CaseRecording& r : recordings)
            n += r.dataSha256.size() == 64 && r.indexSha256.size() == 64;
        return std::make_pair(recordings.size(), n);
    };
    // Both recorders of the folder are in the case, the gate on show.
    EXPECT_EQ(hashed(), std::make_pair(size_t{4}, size_t{4}));
    EXPECT_EQ(pWindow->Recorders().size(), 2u);

    // Another recorder added in the Case window is hashed too; a file that is not a recording is said.
    plan.segments = {{first + 30, 9}};
    mkrec::Recording van = mkrec::BuildRecording(plan);
    std::fill(std::begin(van.identifier), std::end(van.identifier), uint8_t{0});
    std::copy_n("Van", 3, van.identifier);
    ASSERT_TRUE(mkrec::WriteRecording(van, dir.file("van.vok"), &err)) << err;
    {
        std::ofstream notOne(dir.file("notes.vok"));
        notOne << "not a recording";
    }
    EXPECT_TRUE(pWindow->AddRecordings({dir.file("van.vok"), dir.file("notes.vok")}, &why)) << why;
    EXPECT_NE(pWindow->StatusText().indexOf(QStringLiteral("1 added")), -1) << pWindow->StatusText().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return !pWindow->IsHashing(); }));
    EXPECT_EQ(hashed(), std::make_pair(size_t{5}, size_t{5}));
    EXPECT_EQ(pWindow->Recorders().size(), 3u);
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);  // the gate on show, as it was

    // A case file is never made over another.
    EXPECT_FALSE(dlg->NewCase(dir.file("inquiry.qvcase"), &why));
    EXPECT_NE(why.find("inquiry.qvcase"), std::string::npos) << why;
}

// The Case window changes the recorders (the player following the one on show), keeps notes, reads what
// another examiner changed (F5), verifies exports and keeps the result.
TEST_F(Player, TheCaseWindowRenamesMergesAndSplitsRecordersKeepsNotesAndReadsOtherExaminersChanges)
{
    const std::string caseFile = WriteGateAndCarCase();
    ASSERT_FALSE(HasFailure());
    std::string why;
    EXPECT_EQ(dlg->ShowCase(0, &why), nullptr);
    EXPECT_NE(why.find("open one first"), std::string::npos) << why;
    dlg->m_recorderChooser = [](QWidget*, const QStringList&) { return 0; };
    Open({QString::fromStdString(caseFile)});
    ASSERT_NE(dlg->Case(), nullptr);
    const int64_t nGate = dlg->CaseRecorder();
    // The C key opens the window on the recorders.
    Key(dlg.get(), Qt::Key_C);
    CCaseDlg* pWindow = dlg->CaseWindow();
    ASSERT_NE(pWindow, nullptr);
    EXPECT_TRUE(pWindow->isVisible());
    ASSERT_EQ(pWindow->Recorders().size(), 2u);
    ASSERT_EQ(pWindow->Recordings().size(), 4u);
    EXPECT_EQ(pWindow->RecorderTree()->topLevelItemCount(), 2);
    EXPECT_EQ(pWindow->RecorderTree()->topLevelItem(0)->childCount(), 3);

    // Renamed: the player names the recorder by its new name; a name taken is refused, nothing changed.
    ASSERT_TRUE(pWindow->RenameRecorder(nGate, "Gate", &why)) << why;
    EXPECT_EQ(dlg->Clock().recorder, "Gate");
    EXPECT_TRUE(dlg->windowTitle().contains(QStringLiteral("Gate"))) << dlg->windowTitle().toStdString();
    const int64_t nCar = pWindow->Recorders()[1].nId;
    EXPECT_FALSE(pWindow->RenameRecorder(nCar, "Gate", &why));
    EXPECT_NE(pWindow->StatusText().toStdString().find("Gate"), std::string::npos);

    // The gate's third pair in a recorder of its own: the gate on show reads two pairs, at the same moment.
    PickDay(14);
    PickChannel(1);
    ASSERT_TRUE(dlg->GoToTime(1, (first + 1) * 1'000'000));
    const int64_t tShown = dlg->CurrentMicros();
    int64_t nThird = 0;
    for (const CaseRecording& r : pWindow->Recordings())
        if (r.absPath.find("gate-3.vok") != std::string::npos)
            nThird = r.nId;
    ASSERT_NE(nThird, 0);
    ASSERT_TRUE(pWindow->SplitRecording(nThird, "Gate tail", &why)) << why;
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 2);
    EXPECT_EQ(dlg->CurrentMicros(), tShown);
    ASSERT_EQ(pWindow->Recorders().size(), 3u);
    // Merged back: three pairs again.
    ASSERT_TRUE(pWindow->MergeRecorder(pWindow->Recorders()[2].nId, nGate, &why)) << why;
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);
    EXPECT_EQ(pWindow->Recorders().size(), 2u);

    // Notes: kept with their time; an empty one refused.
    ASSERT_TRUE(pWindow->AddNote("Camera 1 faces the gate", &why)) << why;
    EXPECT_FALSE(pWindow->AddNote("  ", &why));
    ASSERT_EQ(pWindow->Notes().size(), 1u);
    EXPECT_EQ(pWindow->Notes()[0].text, "Camera 1 faces the gate");

    // Another examiner sets the gate's clock and adds a bookmark: F5 shows both.
    {
        std::unique_ptr<CCase> other;
        ASSERT_TRUE(CCase::Open(caseFile, other));
        ASSERT_TRUE(other->SetOffset(nGate, 1'500));
        CaseBookmark b;
        b.nRecorder = nGate;
        b.dwChannels = 1;
        b.tStartUs = b.tEndUs = (first + 2) * 1'000'000;
        b.title = "from the other desk";
        ASSERT_TRUE(other->AddBookmark(b));
    }
    EXPECT_TRUE(dlg->Find().Bookmarks().List().empty());
    Key(dlg.get(), Qt::Key_F5);
    EXPECT_EQ(dlg->Clock().nOffsetMs, 1'500);
    EXPECT_EQ(dlg->Panel().GetView()->GetClockOffsetMs(), 1'500);
    ASSERT_EQ(dlg->Find().Bookmarks().List().size(), 1u);
    EXPECT_EQ(dlg->Find().Bookmarks().List()[0].title, "from the other desk");

    // Every change is in the audit log, and the log is whole.
    std::vector<std::string> actions;
    for (const AuditEntry& e : pWindow->Audit())
        actions.push_back(e.action);
    for (const char* action : {"recorder renamed", "recording split off", "recorders merged", "note added", "offset set"})
        EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end()) << action;
    EXPECT_TRUE(pWindow->VerifyAudit().bOk) << pWindow->StatusText().toStdString();

    // An export that changed after it was made fails its verification, kept in the case.
    CaseExport e;
    {
        std::ofstream manifest(dir.file("broken.manifest.json"));
        manifest << "{ not a manifest";
    }
    e.outputs = {dir.file("broken.avi")};
    e.manifestPath = dir.file("broken.manifest.json");
    ASSERT_TRUE(dlg->Case()->RecordExport(e));
    ASSERT_TRUE(pWindow->VerifyExport(e.nId, &why)) << why;
    ASSERT_TRUE(PumpUntil([&] { return !pWindow->IsVerifying(); }));
    std::vector<CaseExport> exports;
    ASSERT_TRUE(dlg->Case()->GetExports(exports));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].verifyResult.rfind("failed: ", 0), 0u) << exports[0].verifyResult;

    // Recordings opened without a case: the window lets the case go and changes nothing.
    Open({QString::fromStdString(Path())});
    EXPECT_EQ(pWindow->Case(), nullptr);
    EXPECT_FALSE(pWindow->AddNote("late", &why));
}

// A case's recording that was moved is located, one that changed is accepted, each when the examiner
// agrees and each in the case's log; one left alone is left out and said.
TEST_F(Player, ACasesMovedRecordingIsLocatedAndAChangedOneAccepted)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(1, 176, 144, 4, 8)};
    plan.segments = {{first, 9}};
    const std::vector<std::string> pairs =
        WriteSplitBackup(dir.file("gate"), mkrec::BuildRecording(plan), {3, false, 2, 1}, "gate");
    const std::string caseFile = dir.file("inquiry.qvcase");
    {
        std::unique_ptr<CCase> c;
        ASSERT_TRUE(CCase::Create(caseFile, "Inquiry", c));
        std::vector<AddOutcome> outcomes;
        ASSERT_TRUE(c->AddPaths({dir.file("gate")}, outcomes));
        ASSERT_TRUE(c->HashPending({}, nullptr));
    }
    std::filesystem::create_directories(dir.file("moved"));
    for (const char* ext : {".vok", ".vkx"})
        std::filesystem::rename(dir.file("gate/gate-3") + ext, dir.file("moved/gate-3") + ext);
    {
        std::ofstream more(pairs[1], std::ios::binary | std::ios::app);
        more << '\0';
    }
    std::vector<std::string> asked;
    bool agree = false;
    dlg->m_confirm = [&](QWidget*, const QString& q) {
        asked.push_back(q.toStdString());
        return agree;
    };
    dlg->m_locateRecording = [&](QWidget*, const QString& name) {
        EXPECT_EQ(name, QStringLiteral("gate-3.vok"));
        return QString::fromStdString(dir.file("moved/gate-3.vok"));
    };

    // Left alone: the first pair opens, the two others are said.
    Open({QString::fromStdString(caseFile)});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("gate-2.vok changed since the case took it. Accept it"), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("gate-3.vok is missing. Locate it?"), std::string::npos) << asked[1];
    ASSERT_TRUE(dlg->Record().m_bOpen);
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("gate-2.vok: changed since it was added to the case"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("gate-3.vok: missing"), std::string::npos) << shown[0].text;

    // Agreed: accepted and located, all three pairs open, nothing left to say.
    agree = true;
    shown.clear();
    Open({QString::fromStdString(caseFile)});
    for (const Shown& m : shown)
        ADD_FAILURE() << m.text;
    ASSERT_TRUE(dlg->Record().m_bOpen);
    EXPECT_EQ(dlg->Record().GetIndex()->GetPartCount(), 3);
    std::vector<AuditEntry> audit;
    ASSERT_TRUE(dlg->Case()->GetAudit(audit));
    std::vector<std::string> actions;
    for (const AuditEntry& e : audit)
        actions.push_back(e.action);
    for (const char* action : {"recording accepted", "recording relinked"})
        EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end()) << action;
}

// The mosaic of a case's recorders: the car's recorder ran 12 s ahead of the gate's and saw the same
// pictures; with its offset set, their tiles show the same frame at every moment, the master clock is
// corrected time, and a double click on the car's tile opens the car's channel at that moment.
TEST_F(Player, ACasesRecordersPlayTogetherInOneMosaicByCorrectedTime)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(1, 176, 144, 4, 8)};
    plan.segments = {{first, 9}};
    for (const auto& [name, start] : {std::pair<std::string, int64_t>{"gate", first}, {"car", first + 12}}) {
        plan.segments = {{start, 9}};
        mkrec::Recording r = mkrec::BuildRecording(plan);
        std::fill(std::begin(r.identifier), std::end(r.identifier), uint8_t{0});
        std::copy(name.begin(), name.end(), std::begin(r.identifier));
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(r, dir.file(name + ".vok"), &err)) << err;
    }
    const std::string caseFile = dir.file("inquiry.qvcase");
    {
        std::unique_ptr<CCase> c;
        ASSERT_TRUE(CCase::Create(caseFile, "Inquiry", c));
        std::vector<AddOutcome> outcomes;
        ASSERT_TRUE(c->AddPaths({dir.file("gate.vok"), dir.file("car.vok")}, outcomes));
        std::vector<CaseRecorder> recorders;
        ASSERT_TRUE(c->GetRecorders(recorders));
        ASSERT_EQ(recorders.size(), 2u);
        ASSERT_TRUE(c->SetOffset(recorders[1].nId, -12'000));
    }
    dlg->m_recorderChooser = [](QWidget*, const QStringList&) { return 0; };
    Open({QString::fromStdString(caseFile)});
    ASSERT_TRUE(dlg->Record().m_bOpen);
    std::string why;
    EXPECT_FALSE(dlg->ShowCaseMosaic(&why));
    EXPECT_EQ(why, "pick a day first");
    PickDay(14);
    PickChannel(1);
    ASSERT_TRUE(dlg->GoToTime(1, (first + 3) * 1'000'000));
    const int64_t tGate = dlg->CurrentMicros();
    QKeyEvent caseMosaic(QEvent::KeyPress, Qt::Key_M, Qt::ShiftModifier);
    QCoreApplication::sendEvent(dlg.get(), &caseMosaic);
    ASSERT_TRUE(dlg->IsCaseMosaic());
    CMosaicPanel& mosaic = dlg->Mosaic();
    ASSERT_EQ(mosaic.GetTileCount(), 2);
    EXPECT_EQ(mosaic.GetTileSource(1).nOffsetMs, -12'000);
    EXPECT_EQ(mosaic.GetMasterTime(), tGate);  // the gate's clock is the true one
    EXPECT_EQ(dlg->CurrentMicros(), tGate);
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(mosaic.TileHasPicture(0) && mosaic.TileHasPicture(1));
        EXPECT_GE(mosaic.GetTileFrame(0), 0);
        EXPECT_EQ(mosaic.GetTileFrame(0), mosaic.GetTileFrame(1));  // the same pictures, the same tables
        ASSERT_TRUE(mosaic.StepForward());
    }
    // A click on the car's tile marks that tile alone, not the gate's channel 1 as well; the gate stays
    // the recorder whose channel is current, and its regions are not drawn over the car's camera.
    const int nGateChannel = dlg->GetChannel();
    Click(&mosaic, mosaic.GetTileRect(1).center());
    Pump();
    EXPECT_EQ(mosaic.GetCurrentTile(), 1);
    EXPECT_EQ(dlg->GetChannel(), nGateChannel);
    EXPECT_TRUE(mosaic.TileTakesRegions(0));
    EXPECT_FALSE(mosaic.TileTakesRegions(1));
    Click(&mosaic, mosaic.GetTileRect(0).center());
    EXPECT_EQ(mosaic.GetCurrentTile(), 0);
    // The car's tile alone: the car is opened at the same corrected moment, 12 s later on its clock.
    const int64_t tMaster = mosaic.GetMasterTime();
    DoubleClick(&mosaic, mosaic.GetTileRect(1).center());
    Pump();
    EXPECT_FALSE(dlg->IsMosaic());
    EXPECT_EQ(dlg->Clock().recorder, "Recorder 2");
    EXPECT_EQ(ShownTime(), platform::FloorSeconds(tMaster) + 12);
}

TEST_F(Player, DelaySliderKeysSetTheDelayAndTheSamePositionChangesNothing)
{
    EXPECT_EQ(dlg->Panel().GetDelay(), 80);
    dlg->DelaySlider().setFocus();
    Key(&dlg->DelaySlider(), Qt::Key_Right);
    EXPECT_EQ(dlg->GetDelayPos(), 21);
    EXPECT_EQ(dlg->Panel().GetDelay(), 84);
    dlg->Panel().SetDelay(7);  // a repeated position must not touch the panel
    SendMessage(dlg.get(), WM_SLIDER_MOVED, MAKEWPARAM(21, 3024), 0);
    EXPECT_EQ(dlg->Panel().GetDelay(), 7);
    SendMessage(dlg.get(), WM_SLIDER_MOVED, MAKEWPARAM(80, 3024), 0);
    EXPECT_EQ(dlg->Panel().GetDelay(), 320);
    SendMessage(dlg.get(), WM_SLIDER_MOVED, MAKEWPARAM(10, 9999), 0);  // another control's id
    EXPECT_EQ(dlg->GetDelayPos(), 80);
}

TEST_F(Player, SnapshotIsSavedIntoTheOutputFolderAndOpened)
{
    OpenAndPick(0);
    ClickButton(3015);
    ASSERT_FALSE(dlg->LastSnapshot().empty());
    EXPECT_TRUE(fs::exists(dlg->LastSnapshot()));
    EXPECT_EQ(fs::path(dlg->LastSnapshot()).parent_path(), fs::path(out.path()));
    EXPECT_EQ(fs::path(dlg->LastSnapshot()).filename().string().substr(0, 13), "C01-20240514(");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], dlg->LastSnapshot());
    EXPECT_TRUE(shown.empty());

    // A folder that cannot take the file: an error names it instead of silence.
    ASSERT_TRUE(WriteSettingString(Group(), QStringLiteral("Output path"), QStringLiteral("/nonexistent/folder")));
    ClickButton(3015);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("/nonexistent/folder"), std::string::npos);
    // With the writer's reason.
    EXPECT_NE(shown[0].text.find("\n\ncannot create /nonexistent/folder/C01-"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find(": No such file or directory"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].caption, get_text(7));
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_TRUE(WriteSettingString(Group(), QStringLiteral("Output path"), QString::fromStdString(out.path())));
}

TEST_F(Player, ExportThroughTheConvertDialogWritesAnAviAndRestoresTheRange)
{
    OpenAndPick(2);
    ClickButton(3010);
    const CRecordFile& r = dlg->Record();
    const int cursor = r.m_nCursor;
    const int32_t rangeStart = r.m_tRangeStart, rangeEnd = r.m_tRangeEnd;

    bool bSawDialog = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        bSawDialog = true;
        auto* whole = modal->findChild<QCheckBox*>("ctl1001");
        auto* convert = modal->findChild<QPushButton*>("ctl1017");
        ASSERT_TRUE(whole && convert);
        whole->click();
        convert->click();
        EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); }));
        modal->close();
    });
    ClickButton(3016);
    ASSERT_TRUE(bSawDialog);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(get_text(58)), std::string::npos);
    const std::vector<int32_t> times = TimesOf(2);
    const std::string avi = out.file(MakeConvertFileName(2, rangeStart, rangeEnd));
    ASSERT_TRUE(fs::exists(avi)) << shown[0].text;
    const AviProbe probe = ProbeAvi(avi);
    EXPECT_EQ(probe.Frames(), static_cast<int>(times.size()));
    EXPECT_EQ(r.m_nCursor, cursor);
    EXPECT_EQ(r.m_tRangeStart, rangeStart);
    EXPECT_EQ(r.m_tRangeEnd, rangeEnd);
}

TEST_F(Player, TheCommandLineShowsWhatTheSnapshotCommandShows)
{
    const int64_t at = first + 7;
    TempDir cliOut, guiOut;
    const CliResult cli = RunCli({"snapshot", Path(), "--channel", "3", "--at", platform::FormatLocal(at), "--out",
                                  cliOut.path()});
    ASSERT_EQ(cli.status, 0) << cli.err;

    PlayerOptions options;
    std::string why;
    const QStringList args = {QString::fromStdString(Path()), "--channel", "3", "--at",
                              QString::fromStdString(platform::FormatLocal(at))};
    ASSERT_TRUE(CPlayerApp::ParseArguments(args, options, why)) << why;
    ASSERT_TRUE(dlg->OpenRecordings(options.files));
    EXPECT_EQ(dlg->Tip().GetTimer(), static_cast<UINT>(CTipWnd::SHOW_TIMER));  // asks for a day and a channel
    ASSERT_TRUE(dlg->ShowChannelAt(options.nChannel, options.tAt, &why)) << why;
    EXPECT_TRUE(dlg->AreControlsEnabled());
    // Both are picked: the tip does not come up over the picture.
    EXPECT_EQ(dlg->Tip().GetTimer(), 0u);
    QThread::msleep(80);
    Pump();
    EXPECT_TRUE(dlg->Tip().isHidden());
    std::string path = guiOut.path();
    ASSERT_TRUE(dlg->Panel().SaveSnapshot(path));
    const std::string cliPath = cli.out.substr(0, cli.out.find('\n'));
    EXPECT_EQ(fs::path(path).filename(), fs::path(cliPath).filename());
    EXPECT_EQ(ReadFile(path), ReadFile(cliPath));

    // A channel without frames that day says so.
    EXPECT_FALSE(dlg->ShowChannelAt(5, at, &why));
    EXPECT_NE(why.find("channel 6"), std::string::npos);
}

// A bookmark file of another shape and a damaged motion cache in the user's folders: the recording opens
// in the mosaic all the same, the user is told of each file and where it went, and both are kept aside.
TEST_F(Player, DamagedBookmarkAndCacheFilesAreSaidAndPutAsideAndTheRecordingOpens)
{
    CRecordFile probe;
    ASSERT_TRUE(probe.Open(Path().c_str()));
    const std::string marks = CBookmarks::PathFor(probe), cache = CMotionCache::PathFor(probe);
    const std::string marksBytes = "{\"recording\": null, \"pairing\": 1, \"bookmarks\": []}";
    const std::string cacheBytes = "QVMOTION but nothing a cache holds";
    for (const auto& [path, bytes] : {std::pair{marks, marksBytes}, std::pair{cache, cacheBytes}}) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string why;
    ASSERT_TRUE(dlg->OpenRecording(QString::fromStdString(Path())));
    ASSERT_TRUE(dlg->ShowMosaicAt(first + 2, -1, &why)) << why;
    EXPECT_TRUE(dlg->IsMosaic());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The bookmarks of this recording cannot be used:\n\n" + marks +
                                 ": not a bookmark file (no \"recording\" text and \"pairing\" number); it was put aside as " +
                                 marks + ".damaged and the bookmarks start empty");
    EXPECT_EQ(ReadFile(marks + ".damaged"), marksBytes);
    EXPECT_TRUE(dlg->Find().Bookmarks().List().empty());
    ASSERT_TRUE(PumpUntil([&] { return dlg->Find().IsCacheReady(); }));
    EXPECT_EQ(dlg->Find().GetCacheNotice(), "the motion cache " + cache +
                                               " was damaged (not a motion cache of this program's format); it was put "
                                               "aside as " + cache + ".damaged and is made again");
    EXPECT_EQ(ReadFile(cache + ".damaged"), cacheBytes);
    // The Find window says it too.
    Key(dlg.get(), Qt::Key_E);
    ASSERT_NE(dlg->FindWindow(), nullptr);
    EXPECT_EQ(dlg->FindWindow()->StatusTip().toStdString(), "Ready; " + dlg->Find().GetCacheNotice());
    EXPECT_LT(dlg->FindWindow()->StatusText().size(), dlg->FindWindow()->StatusTip().size());
}

TEST_F(Player, TheMosaicShowsTheDaysChannelsOnOneClockAndOpensOneAlone)
{
    const int64_t at = first + 5;
    PlayerOptions options;
    std::string why;
    ASSERT_TRUE(CPlayerApp::ParseArguments({QString::fromStdString(Path()), "--mosaic", "--at",
                                            QString::fromStdString(platform::FormatLocal(at))},
                                           options, why))
        << why;
    ASSERT_TRUE(options.bMosaic);
    ASSERT_TRUE(dlg->OpenRecordings(options.files));
    ASSERT_TRUE(dlg->ShowMosaicAt(options.tAt, options.nChannel, &why)) << why;
    CMosaicPanel& mosaic = dlg->Mosaic();
    EXPECT_TRUE(dlg->IsMosaic());
    EXPECT_TRUE(mosaic.isVisible());
    EXPECT_FALSE(dlg->Panel().isVisible());
    ASSERT_EQ(mosaic.GetTileCount(), 2);
    EXPECT_EQ(mosaic.GetColumns(), 2);
    EXPECT_EQ(mosaic.GetTileChannel(1), 2);
    EXPECT_EQ(mosaic.GetMasterTime(), at * 1'000'000);
    ASSERT_TRUE(PumpUntil([&] { return mosaic.TileHasPicture(0) && mosaic.TileHasPicture(1); }));
    ASSERT_TRUE(PumpUntil([&] { return TimeBarSeconds() == at - day; }));
    // The time bar shows when any of the channels recorded.
    EXPECT_EQ(dlg->TimeBar().GetHourMask(), DWORD(1) << 10);
    EXPECT_EQ(dlg->GetChannel(), 0);  // the first tile is the current one

    // The wheel zooms the tile under the cursor, and only that one; the zoom stays through a step; 0
    // shows the whole pictures again.
    const QPoint in0 = mosaic.GetTileRect(0).center();
    QWheelEvent wheel(QPointF(in0), QPointF(mosaic.mapToGlobal(in0)), QPoint(), QPoint(0, 3 * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&mosaic, &wheel);
    EXPECT_NEAR(mosaic.GetTileZoom(0).scale, 1.25 * 1.25 * 1.25, 1e-9);
    EXPECT_FALSE(mosaic.GetTileZoom(1).IsZoomed());
    Key(dlg.get(), Qt::Key_Period);
    Key(dlg.get(), Qt::Key_Comma);
    EXPECT_TRUE(mosaic.GetTileZoom(0).IsZoomed());
    Key(dlg.get(), Qt::Key_0);
    EXPECT_FALSE(mosaic.GetTileZoom(0).IsZoomed());

    // Steps and seeks move the master time: a step to the next instant of any channel (4 frames a
    // second), the arrows by seconds, Home and End to the first and last instant.
    Key(dlg.get(), Qt::Key_Period);
    EXPECT_EQ(mosaic.GetMasterTime(), at * 1'000'000 + 250'000);
    Key(dlg.get(), Qt::Key_Comma);
    EXPECT_EQ(mosaic.GetMasterTime(), at * 1'000'000);
    Key(dlg.get(), Qt::Key_Right);
    EXPECT_EQ(mosaic.GetMasterTime(), (at + 5) * 1'000'000);
    Key(dlg.get(), Qt::Key_Home);
    EXPECT_EQ(mosaic.GetMasterTime(), first * 1'000'000);
    Key(dlg.get(), Qt::Key_End);
    EXPECT_EQ(mosaic.GetMasterTime(), (first + 11) * 1'000'000 + 750'000);
    Key(dlg.get(), Qt::Key_Home);
    // Play and pause; L plays at 1x, and at 1x a second of play moves the master time about a second.
    Key(dlg.get(), Qt::Key_Space);
    EXPECT_TRUE(mosaic.IsRunning());
    Key(dlg.get(), Qt::Key_K);
    EXPECT_FALSE(mosaic.IsRunning());
    Key(dlg.get(), Qt::Key_L);
    EXPECT_EQ(mosaic.GetSpeed(), kRealTimeSpeed);
    EXPECT_TRUE(mosaic.GetPaceText().startsWith(QStringLiteral("1\u00d7")));
    ASSERT_TRUE(PumpUntil([&] { return mosaic.GetMasterTime() >= (first + 1) * 1'000'000; }));
    Key(dlg.get(), Qt::Key_K);
    EXPECT_FALSE(mosaic.IsRunning());
    EXPECT_LT(mosaic.GetMasterTime(), (first + 11) * 1'000'000);

    // A click makes a tile's channel the current one; a double click opens it alone at the master time.
    Click(&mosaic, mosaic.GetTileRect(1).center());
    EXPECT_EQ(dlg->GetChannel(), 2);
    EXPECT_EQ(mosaic.GetCurrentChannel(), 2);
    // S saves the current tile's picture as the snapshot command saves that frame: the one the command
    // shows at first + 7 is channel 3's third of second first + 6, which the mosaic shows from its
    // instant (first + 6.5 s) on.
    {
        TempDir cliOut;
        const CliResult cli = RunCli({"snapshot", Path(), "--channel", "3", "--at", platform::FormatLocal(first + 7),
                                      "--out", cliOut.path()});
        ASSERT_EQ(cli.status, 0) << cli.err;
        ASSERT_TRUE(mosaic.SeekTo((first + 6) * 1'000'000 + 600'000));
        opened.clear();
        Key(dlg.get(), Qt::Key_S);
        ASSERT_EQ(opened.size(), 1u) << (shown.empty() ? "" : shown.back().text);
        const std::string cliPath = cli.out.substr(0, cli.out.find('\n'));
        EXPECT_EQ(fs::path(opened.front()).filename(), fs::path(cliPath).filename());
        EXPECT_TRUE(ReadFile(opened.front()) == ReadFile(cliPath)) << opened.front() << " differs from " << cliPath;
        // With the setting "Snapshot zoomed part" on, a zoomed tile saves the part it shows.
        ASSERT_TRUE(WriteSettingString(Group(), QStringLiteral("Snapshot zoomed part"), QStringLiteral("true")));
        const QPoint in1 = mosaic.GetTileRect(1).center();
        QWheelEvent in(QPointF(in1), QPointF(mosaic.mapToGlobal(in1)), QPoint(), QPoint(0, 4 * 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&mosaic, &in);
        Key(dlg.get(), Qt::Key_S);
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_NE(opened.back().find("-part.bmp"), std::string::npos) << opened.back();
        ASSERT_TRUE(WriteSettingString(Group(), QStringLiteral("Snapshot zoomed part"), QString()));
        Key(dlg.get(), Qt::Key_0);
    }
    ASSERT_TRUE(mosaic.SeekTo((first + 7) * 1'000'000 + 500'000));
    DoubleClick(&mosaic, mosaic.GetTileRect(0).center());
    EXPECT_FALSE(dlg->IsMosaic());
    EXPECT_TRUE(dlg->Panel().isVisible());
    EXPECT_FALSE(mosaic.isVisible());
    EXPECT_EQ(dlg->GetChannel(), 0);
    EXPECT_TRUE(dlg->AreControlsEnabled());
    EXPECT_EQ(ShownTime(), first + 7);
    // M goes back to the mosaic at the single view's frame, and M again to that channel alone.
    Key(dlg.get(), Qt::Key_M);
    ASSERT_TRUE(dlg->IsMosaic());
    EXPECT_EQ(mosaic.GetCurrentChannel(), 0);
    EXPECT_EQ(mosaic.GetMasterTime() / 1'000'000, first + 7);
    Key(dlg.get(), Qt::Key_M);
    EXPECT_FALSE(dlg->IsMosaic());
    EXPECT_EQ(dlg->GetChannel(), 0);

    // The day picked again, or a recording opened, leaves the mosaic; a day without recordings has none.
    Key(dlg.get(), Qt::Key_M);
    ASSERT_TRUE(dlg->IsMosaic());
    PickDay(14);
    EXPECT_FALSE(dlg->IsMosaic());
    EXPECT_EQ(mosaic.GetTileCount(), 0);
    ClickButton(3023);
    ASSERT_TRUE(dlg->IsMosaic());
    ASSERT_TRUE(dlg->OpenRecording(QString::fromStdString(Path())));
    EXPECT_FALSE(dlg->IsMosaic());
    EXPECT_FALSE(dlg->Button(3023).isEnabled());
    EXPECT_EQ(mosaic.GetTileCount(), 0);
    EXPECT_FALSE(dlg->ShowMosaicAt(platform::MakeLocal(2024, 5, 20, 9, 0, 0), -1, &why));
    EXPECT_NE(why.find("nothing was recorded"), std::string::npos) << why;
}

TEST(PlayerArguments, BadCommandLinesAreRefusedWithAReason)
{
    struct Case {
        QStringList args;
        bool ok;
    };
    const Case cases[] = {
        {{}, true},
        {{"a.vok"}, true},
        {{"--help"}, true},
        {{"--version"}, true},
        {{"a.vok", "--channel", "16", "--at", "2024-05-14 10:00:00"}, true},
        {{"a.vok", "--channel", "17", "--at", "2024-05-14 10:00:00"}, false},
        {{"a.vok", "--channel", "0", "--at", "2024-05-14 10:00:00"}, false},
        {{"a.vok", "--channel", "2"}, false},
        {{"a.vok", "--at", "yesterday", "--channel", "2"}, false},
        {{"--channel", "2", "--at", "2024-05-14 10:00:00"}, false},
        {{"a.vok", "b.vok", "folder"}, true},
        {{"a.vok", "--speed", "2"}, false},
        {{"a.vok", "--channel"}, false},
        {{"a.vok", "--screenshot", "out.png"}, true},
        {{"a.vok", "--screenshot"}, false},
        {{"a.vok", "--channel", "1", "--at", "2013-10-27 02:35:00+01:00"}, true},
        {{"a.vok", "--channel", "1", "--at", "1969-12-31 23:59:59Z"}, true},
        {{"a.vok", "--channel", "1", "--at", "2013-10-27 02:35:00+25:00"}, false},
        {{"a.vok", "--channel", "1", "--at", "2013-10-27 02:35:00+02"}, false},
        {{"a.vok", "--mosaic"}, true},
        {{"a.vok", "--mosaic", "--at", "2024-05-14 10:00:00"}, true},
        {{"a.vok", "--mosaic", "--channel", "3"}, true},
        {{"--mosaic"}, false},
        {{"--mosaic", "--at", "2024-05-14 10:00:00"}, false},
    };
    for (const Case& c : cases) {
        PlayerOptions o;
        std::string why;
        EXPECT_EQ(CPlayerApp::ParseArguments(c.args, o, why), c.ok) << c.args.join(' ').toStdString();
        EXPECT_EQ(why.empty(), c.ok);
    }
}

TEST(PlayerArguments, HelpAndVersionAreNoted)
{
    PlayerOptions o;
    std::string why;
    ASSERT_TRUE(CPlayerApp::ParseArguments({"a.vok", "--version"}, o, why)) << why;
    EXPECT_TRUE(o.bVersion);
    EXPECT_FALSE(o.bHelp);
    ASSERT_TRUE(CPlayerApp::ParseArguments({"-h"}, o, why)) << why;
    EXPECT_TRUE(o.bHelp);
    EXPECT_FALSE(o.bVersion);
    EXPECT_EQ(CPlayerApp::VersionLine(), std::string("quorvin ") + program_version());
    for (const char* option : {"--channel", "--at", "--screenshot", "--help", "--version"})
        EXPECT_NE(std::string(CPlayerApp::Usage()).find(option), std::string::npos) << option;
}

TEST(PlayerArguments, AnAtWithAnOffsetNamesOneInstant)
{
    // 02:35 came twice in Berlin on 2013-10-27: at 00:35 and at 01:35 UTC.
    const struct {
        const char* at;
        int64_t expected;
    } cases[] = {
        {"2013-10-27 02:35:00+02:00", 1382834100},
        {"2013-10-27 02:35:00+01:00", 1382834100 + 3600},
        {"2013-10-27T01:35:00Z", 1382834100 + 3600},
        {"2013-10-27 02:35:00", platform::MakeLocal(2013, 10, 27, 2, 35, 0)},
    };
    for (const auto& c : cases) {
        PlayerOptions o;
        std::string why;
        ASSERT_TRUE(CPlayerApp::ParseArguments({"a.vok", "--channel", "3", "--at", c.at}, o, why)) << why;
        EXPECT_EQ(o.tAt, c.expected) << c.at;
        EXPECT_EQ(o.nChannel, 2);
    }
}

TEST_F(Player, FullScreenEscapeDoubleClickAndClose)
{
    OpenAndPick(0);
    const QRect normal = dlg->geometry();
    // Escape outside full screen does nothing; the window stays.
    Key(dlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());

    ClickButton(3014);
    ASSERT_TRUE(dlg->IsFullScreen());
    EXPECT_FALSE(dlg->TimeBar().isVisible());
    EXPECT_FALSE(dlg->Button(3014).isVisible());
    EXPECT_EQ(dlg->Panel().geometry(), QRect(QPoint(0, 0), dlg->size()));
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    Key(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->IsFullScreen());
    EXPECT_EQ(dlg->geometry(), normal);
    EXPECT_TRUE(dlg->TimeBar().isVisible());
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);  // it was not on top before

    // A double click on the picture enters and leaves full screen (the hidden button is enabled).
    DoubleClick(dlg->Panel().GetView(), QPoint(10, 10));
    EXPECT_TRUE(dlg->IsFullScreen());
    DoubleClick(dlg->Panel().GetView(), QPoint(10, 10));
    EXPECT_FALSE(dlg->IsFullScreen());
    ASSERT_TRUE(SaveRendering(dlg->grab().toImage(), "player"));

    // Close from any state, also while playing.
    dlg->Panel().SetDelay(1);
    ClickButton(3009);
    ClickButton(3004);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(Player, TheWindowsLoopOutlivesFullScreenAndStayOnTopUntilClosed)
{
    // Both change window flags, which hides the window for a moment: the program must go on.
    OpenAndPick(0);
    dlg->hide();
    // One command per turn of the event loop, as a user's clicks come.
    const UINT commands[] = {3014, 3014, 3001, 3001, 3019};
    int done = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (done < 5)
            ClickButton(commands[done++]);
    });
    timer.start(10);
    EXPECT_EQ(dlg->DoModal(), IDCANCEL);
    EXPECT_EQ(done, 5);
    EXPECT_FALSE(dlg->IsTopMost());
    EXPECT_FALSE(dlg->IsFullScreen());
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(Player, KeysPlayPauseJumpAndToggleFullScreen)
{
    Key(dlg.get(), Qt::Key_Space);  // nothing to play yet
    EXPECT_FALSE(dlg->Panel().IsRunning());
    OpenAndPick(0);
    const std::vector<int32_t> times = TimesOf(0);
    ClickButton(3010);  // the button clicked last does not take the keys
    EXPECT_FALSE(dlg->Button(3010).hasFocus());
    dlg->Panel().SetDelay(20);
    Key(dlg.get(), Qt::Key_Space);
    ASSERT_TRUE(PumpUntil([&] { return dlg->Panel().IsRunning(); }));
    Key(dlg.get(), Qt::Key_Space);
    EXPECT_FALSE(dlg->Panel().IsRunning());
    Key(dlg.get(), Qt::Key_End);
    EXPECT_EQ(ShownTime(), times.back());
    Key(dlg.get(), Qt::Key_Home);
    EXPECT_EQ(ShownTime(), times.front());
    Key(dlg.get(), Qt::Key_F11);
    EXPECT_TRUE(dlg->IsFullScreen());
    Key(dlg.get(), Qt::Key_F11);
    EXPECT_FALSE(dlg->IsFullScreen());
}

// The review keys: speed steps, the stopwatch between delay and speed, J/K/L, frame steps, seeks
// and the key list.
TEST_F(Player, ReviewKeysShuttleSpeedStepAndSeek)
{
    OpenAndPick(0);
    const std::vector<int32_t> times = TimesOf(0);
    const auto ShiftKey = [&](int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::ShiftModifier);
        QCoreApplication::sendEvent(dlg.get(), &e);
    };
    struct SpeedCase {
        int key;  // 0: a click on the stopwatch
        int speed;
    };
    const SpeedCase speeds[] = {
        {Qt::Key_BracketRight, kRealTimeSpeed}, // the delay mode goes to 1x
        {Qt::Key_BracketRight, kRealTimeSpeed + 1},
        {Qt::Key_BracketLeft, kRealTimeSpeed},
        {Qt::Key_BracketLeft, kRealTimeSpeed - 1},
        {Qt::Key_Backspace, kRealTimeSpeed},
        {0, CVideoPanel::kDelayMode},
        {0, kRealTimeSpeed},
    };
    for (const SpeedCase& c : speeds) {
        SCOPED_TRACE(c.key);
        if (c.key)
            Key(dlg.get(), c.key);
        else
            ClickButton(3025);
        EXPECT_EQ(dlg->GetPlaySpeed(), c.speed);
        EXPECT_EQ(dlg->Panel().GetSpeed(), c.speed);
        const bool delay = c.speed == CVideoPanel::kDelayMode;
        EXPECT_EQ(dlg->DelaySlider().GetRangeMax(), delay ? 80 : kSpeedCount - 1);
        EXPECT_EQ(dlg->DelaySlider().GetPos(), delay ? dlg->GetDelayPos() : c.speed);
        EXPECT_EQ(dlg->Panel().GetPaceText().isEmpty(), delay);
    }

    // L plays forward, again twice as fast; J turns back at 1x; K pauses.
    Key(dlg.get(), Qt::Key_L);
    EXPECT_TRUE(dlg->Panel().IsForward());
    EXPECT_EQ(dlg->GetPlaySpeed(), kRealTimeSpeed);
    ASSERT_TRUE(PumpUntil([&] { return dlg->Panel().IsRunning(); }));
    Key(dlg.get(), Qt::Key_L);
    EXPECT_EQ(dlg->GetPlaySpeed(), kRealTimeSpeed + 1);
    EXPECT_TRUE(dlg->Panel().GetPaceText().startsWith(QStringLiteral("2\u00d7")));
    Key(dlg.get(), Qt::Key_J);
    EXPECT_FALSE(dlg->Panel().IsForward());
    EXPECT_EQ(dlg->GetPlaySpeed(), kRealTimeSpeed);
    Key(dlg.get(), Qt::Key_K);
    EXPECT_FALSE(dlg->Panel().IsRunning());

    // Frame steps and seeks from the start: the frame at or before the time sought.
    const auto AtOrBefore = [&](int64_t t) {
        int32_t found = times.front();
        for (int32_t x : times)
            found = x <= t ? x : found;
        return found;
    };
    Key(dlg.get(), Qt::Key_Home);
    ASSERT_EQ(ShownTime(), times.front());
    Key(dlg.get(), Qt::Key_Period);
    EXPECT_EQ(dlg->Panel().GetEngine().GetInfo().nIndex, EntriesOf(dlg->Record(), 0)[1]);
    Key(dlg.get(), Qt::Key_Comma);
    EXPECT_EQ(dlg->Panel().GetEngine().GetInfo().nIndex, EntriesOf(dlg->Record(), 0)[0]);
    Key(dlg.get(), Qt::Key_Right);
    EXPECT_EQ(ShownTime(), AtOrBefore(times.front() + 5));
    ShiftKey(Qt::Key_Right);
    EXPECT_EQ(ShownTime(), AtOrBefore(times.front() + 6));
    Key(dlg.get(), Qt::Key_Left);
    EXPECT_EQ(ShownTime(), AtOrBefore(times.front() + 1));
    Key(dlg.get(), Qt::Key_Up);
    EXPECT_EQ(ShownTime(), times.back());  // a minute on lies past the day's recording: its last frame
    Key(dlg.get(), Qt::Key_Down);
    EXPECT_EQ(ShownTime(), times.front());

    // 0 shows the whole picture again after the wheel zoomed in.
    dlg->Panel().GetView()->ZoomWheel(3, QPoint(100, 100));
    ASSERT_TRUE(dlg->Panel().GetView()->GetZoom().IsZoomed());
    Key(dlg.get(), Qt::Key_0);
    EXPECT_FALSE(dlg->Panel().GetView()->GetZoom().IsZoomed());

    shown.clear();
    Key(dlg.get(), Qt::Key_Question);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Keys");
    EXPECT_NE(shown[0].text.find("J\tplay backward"), std::string::npos);
}

// Backward steps keep 256 MB of decoded pictures unless the setting "Checkpoint memory" names MB.
TEST_F(Player, TheCheckpointMemoryComesFromItsSetting)
{
    EXPECT_EQ(dlg->Panel().GetEngine().GetCheckpointBudget(), CVideoPanel::kDefaultCheckpointBytes);
    for (const char* value : {"8", "0"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(WriteSettingString(Group(), QStringLiteral("Checkpoint memory"), QString::fromLatin1(value)));
        CPlayerDlg other;
        other.OnInitDialog();
        EXPECT_EQ(other.Panel().GetEngine().GetCheckpointBudget(), static_cast<size_t>(std::atoi(value)) << 20);
    }
    ASSERT_TRUE(WriteSettingString(Group(), QStringLiteral("Checkpoint memory"), QString()));
}

TEST_F(Player, TheWindowIsDraggedByItsSurfaceUnlessMaximised)
{
    dlg->move(100, 100);
    const QPoint frame(5, 200);  // the left edge of the frame, no control there
    Press(dlg.get(), frame);
    Move(dlg.get(), frame + QPoint(30, 20), Qt::LeftButton);
    Release(dlg.get(), frame + QPoint(30, 20));
    EXPECT_EQ(dlg->pos(), QPoint(130, 120));
    // A press on the picture's panel is the panel's, not the start of a drag.
    Press(&dlg->Panel(), QPoint(5, 5));
    Move(dlg.get(), frame + QPoint(50, 50), Qt::LeftButton);
    EXPECT_EQ(dlg->pos(), QPoint(130, 120));
    Release(dlg.get(), frame + QPoint(50, 50));

    ClickButton(3003);
    ASSERT_TRUE(dlg->IsMaximized());
    const QPoint maximised = dlg->pos();
    Press(dlg.get(), frame);
    Move(dlg.get(), frame + QPoint(30, 20), Qt::LeftButton);
    Release(dlg.get(), frame + QPoint(30, 20));
    EXPECT_EQ(dlg->pos(), maximised);
    ClickButton(3003);
    EXPECT_FALSE(dlg->IsMaximized());
}

TEST_F(Player, ADroppedRecordingIsOpened)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/notes.txt")});
    QDragEnterEvent refuse(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &refuse);
    EXPECT_FALSE(refuse.isAccepted());

    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Path()))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &drop);
    EXPECT_TRUE(dlg->Record().m_bOpen);
    EXPECT_TRUE(dlg->windowTitle().startsWith("rec.vok"));
}

TEST_F(Player, BeforeAChannelIsPickedADoubleClickDoesNothing)
{
    DoubleClick(dlg->Panel().GetView(), QPoint(10, 10));
    EXPECT_FALSE(dlg->IsFullScreen());
}

}  // namespace

namespace {

// Finding what happened, as a reviewer does it: the strip and the hover picture appear once the motion
// cache is made; a region drawn on the picture and a search of the day in the Find window give the
// core search's events, listed and marked; n and Shift+N go from event to event; b bookmarks the
// picture on show and Page Down / Page Up go between bookmarks, which are saved; the events are
// exported as clips and as one MP4 with a chapter each, and each export verifies.
TEST_F(Player, FindingWhatHappenedSearchListStepBookmarkAndExport)
{
    OpenAndPick(0);
    ASSERT_TRUE(PumpUntil([&] { return dlg->Find().IsCacheReady() && !dlg->TimeBar().GetActivity().empty(); }));
    EXPECT_TRUE(fs::exists(CMotionCache::PathFor(dlg->Record())));
    // The strip is the plain walk's for channel 1 over the day, a bucket per pixel of the hour's band.
    const int nBuckets = dlg->TimeBar().GetDetailRect().width() * 24;
    const ActivityStrip plain = BuildActivityPlain(dlg->Record(), day * 1'000'000, (day + 86400) * 1'000'000, nBuckets, 1);
    std::vector<uint32_t> row(plain.counts.begin(), plain.counts.begin() + nBuckets);
    EXPECT_TRUE(dlg->TimeBar().GetActivity() == row);
    EXPECT_GT(*std::max_element(row.begin(), row.end()), 0u);

    // Hovering over the time bar shows the channel's nearest key frame; leaving hides it.
    SendMessage(dlg.get(), WM_TIMEBAR_HOVER, 3018, static_cast<LPARAM>(first + 5));
    ASSERT_TRUE(PumpUntil([&] { return dlg->HoverShown() != INT64_MIN; }));
    EXPECT_TRUE(dlg->HoverPopup()->isVisible());
    EXPECT_FALSE(dlg->HoverPopup()->pixmap().isNull());
    SendMessage(dlg.get(), WM_TIMEBAR_HOVER, 3018, -1);
    EXPECT_FALSE(dlg->HoverPopup()->isVisible());

    // A region drawn on the picture (a Shift drag hands the view's callback the picture pixels).
    dlg->Panel().GetView()->m_fnRegionDrawn(PixelRect{0, 0, 96, 80});
    ASSERT_EQ(dlg->Find().GetRegions(0).size(), 1u);
    EXPECT_EQ(dlg->Panel().GetView()->GetRegions().size(), 1u);

    // The search of the day, from the Find window (E), on the worker.
    Key(dlg.get(), Qt::Key_E);
    CFindDlg* find = dlg->FindWindow();
    ASSERT_NE(find, nullptr);
    EXPECT_TRUE(find->isVisible());
    EXPECT_NE(find->RegionsLabel()->text().indexOf(QStringLiteral("0,0 96 x 80")), -1);
    find->Gap()->setValue(0.3);
    ASSERT_TRUE(find->StartSearch());
    ASSERT_TRUE(PumpUntil([&] { return !find->IsSearching(); }));
    MotionQuery q;
    q.dwChannels = 1;
    q.tFrom = day;
    q.tTo = day + 86400;
    q.regions = {{0, 0, 96, 80}};
    q.nGapMicros = 300'000;
    const MotionResult expected = SearchMotionPlain(dlg->Record(), q);
    ASSERT_GE(expected.events.size(), 2u);
    EXPECT_TRUE(dlg->Find().GetFoundEvents() == expected.events);
    EXPECT_EQ(find->EventList()->topLevelItemCount(), static_cast<int>(expected.events.size()));
    EXPECT_NE(find->StatusText().indexOf(QStringLiteral("%1 events").arg(expected.events.size())), -1) << find->StatusText().toStdString();
    EXPECT_EQ(dlg->TimeBar().GetMarks().size(), expected.events.size());
    // The list's pictures come from the worker.
    ASSERT_TRUE(PumpUntil([&] { return !find->EventList()->topLevelItem(0)->icon(0).isNull(); }));

    // n: the first event after the picture on show (the channel's first frame), then the next; Shift+N back.
    Key(dlg.get(), Qt::Key_N);
    const auto second = [](int64_t us) { return static_cast<int32_t>(us / 1'000'000); };
    int nFirst = 0;
    while (expected.events[static_cast<size_t>(nFirst)].tStart <= RecordedMicros(TimesOf(0).front(), 0, 4))
        ++nFirst;
    EXPECT_EQ(dlg->Find().GetCurrentEvent(), nFirst);
    EXPECT_EQ(ShownTime(), second(expected.events[static_cast<size_t>(nFirst)].tStart));
    Key(dlg.get(), Qt::Key_N);
    EXPECT_EQ(dlg->Find().GetCurrentEvent(), nFirst + 1);
    EXPECT_EQ(ShownTime(), second(expected.events[static_cast<size_t>(nFirst + 1)].tStart));
    QKeyEvent back(QEvent::KeyPress, Qt::Key_N, Qt::ShiftModifier);
    QCoreApplication::sendEvent(dlg.get(), &back);
    EXPECT_EQ(dlg->Find().GetCurrentEvent(), nFirst);
    EXPECT_EQ(dlg->TimeBar().GetMarks().size(), expected.events.size());

    // b: a bookmark of the picture on show, named in the editor; saved; Page Up / Down go between them.
    dlg->m_editBookmark = [](QWidget*, Bookmark& b) {
        b.title = "door " + std::to_string(b.tStart / 1'000'000 % 60);
        return true;
    };
    Key(dlg.get(), Qt::Key_B);
    const int64_t tMarked = dlg->CurrentMicros();
    Key(dlg.get(), Qt::Key_N);
    Key(dlg.get(), Qt::Key_B);
    ASSERT_EQ(dlg->Find().Bookmarks().List().size(), 2u);
    EXPECT_EQ(dlg->Find().Bookmarks().List()[0].tStart, tMarked);
    EXPECT_EQ(dlg->Find().Bookmarks().List()[0].dwChannels, 1u);
    EXPECT_EQ(find->BookmarkList()->topLevelItemCount(), 2);
    CBookmarks saved;
    ASSERT_TRUE(saved.Load(dlg->Record()));
    EXPECT_TRUE(saved.List() == dlg->Find().Bookmarks().List());
    EXPECT_EQ(dlg->TimeBar().GetMarks().size(), expected.events.size() + 2);
    Key(dlg.get(), Qt::Key_PageUp);
    EXPECT_EQ(ShownTime(), second(tMarked));
    Key(dlg.get(), Qt::Key_PageDown);
    EXPECT_EQ(ShownTime(), second(dlg->Find().Bookmarks().List()[1].tStart));
    dlg->m_editBookmark = [](QWidget*, Bookmark&) { return false; };  // cancelled: nothing added
    Key(dlg.get(), Qt::Key_B);
    EXPECT_EQ(dlg->Find().Bookmarks().List().size(), 2u);

    // Export: the first two events as clips of their own (1 s around), then as one MP4 with a chapter each.
    const std::vector<MotionEvent> two(expected.events.begin(), expected.events.begin() + 2);
    std::string summary;
    ASSERT_TRUE(dlg->ExportEvents(two, 1'000'000, ExportFormat::Avi, false, out.path(), &summary, true));
    const std::vector<MotionClip> clips = MotionClips(two, 1'000'000, &dlg->Record());
    size_t nAvi = 0;
    for (const auto& entry : fs::directory_iterator(out.path()))
        if (entry.path().extension() == ".avi") {
            ++nAvi;
            const CliResult v = RunCli({"verify", entry.path().string() + ".manifest.json"});
            EXPECT_EQ(v.status, 0) << v.out << v.err;
        }
    EXPECT_EQ(nAvi, clips.size()) << summary;
    EXPECT_NE(summary.find(std::to_string(clips.size()) + (clips.size() == 1 ? " output" : " outputs")), std::string::npos) << summary;

    TempDir one;
    ASSERT_TRUE(dlg->ExportEvents(two, 1'000'000, ExportFormat::Mp4, true, one.path(), &summary, true));
    std::string mp4;
    for (const auto& entry : fs::directory_iterator(one.path()))
        if (entry.path().extension() == ".mp4")
            mp4 = entry.path().string();
    ASSERT_FALSE(mp4.empty()) << summary;
    const CliResult v = RunCli({"verify", mp4 + ".manifest.json"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    AVFormatContext* fmt = OpenMediaFile(mp4);
    ASSERT_NE(fmt, nullptr);
    std::vector<std::string> titles;
    for (unsigned i = 0; i < fmt->nb_chapters; ++i) {
        const AVDictionaryEntry* title = av_dict_get(fmt->chapters[i]->metadata, "title", nullptr, 0);
        if (title && *title->value)
            titles.push_back(title->value);
    }
    avformat_close_input(&fmt);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0].rfind("motion 1: ", 0), 0u) << titles[0];
    EXPECT_EQ(titles[1].rfind("motion 2: ", 0), 0u) << titles[1];
    // The player plays on afterwards, from where it was.
    EXPECT_TRUE(dlg->AreControlsEnabled());

    // A search under way when another recording opens is dropped: the window is ready to search again,
    // its lists those of the new recording (the same file: its bookmarks, no events yet).
    ASSERT_TRUE(find->StartSearch());
    ASSERT_TRUE(dlg->OpenRecording(QString::fromStdString(Path())));
    EXPECT_FALSE(find->IsSearching());
    EXPECT_EQ(find->EventList()->topLevelItemCount(), 0);
    EXPECT_EQ(find->BookmarkList()->topLevelItemCount(), 2);
    ASSERT_TRUE(PumpUntil([&] { return dlg->Find().IsCacheReady(); }));
    Pump();
    EXPECT_TRUE(dlg->Find().GetFoundEvents().empty());  // the dropped search's result never lands
}

}  // namespace

namespace {

// In the mosaic a Shift drag on a tile draws a region of that tile's channel (and makes it the current
// one); the search then takes that channel with its region and the others whole, one query each.
TEST_F(Player, AShiftDragOnAMosaicTileDrawsARegionOfItsChannel)
{
    std::string why;
    ASSERT_TRUE(dlg->OpenRecording(QString::fromStdString(Path())));
    ASSERT_TRUE(dlg->ShowMosaicAt(first + 5, 0, &why)) << why;
    CMosaicPanel& mosaic = dlg->Mosaic();
    ASSERT_TRUE(PumpUntil([&] { return mosaic.TileHasPicture(1); }));
    const QRect tile = mosaic.GetTileRect(1);
    const auto mouse = [&](QEvent::Type type, QPoint pt, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(pt), QPointF(mosaic.mapToGlobal(pt)), Qt::LeftButton, buttons, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&mosaic, &e);
    };
    mouse(QEvent::MouseButtonPress, tile.center() - QPoint(20, 20), Qt::LeftButton);
    mouse(QEvent::MouseMove, tile.center(), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, tile.center() + QPoint(20, 20), Qt::NoButton);
    EXPECT_EQ(dlg->GetChannel(), 2);
    EXPECT_TRUE(dlg->Find().GetRegions(0).empty());
    ASSERT_EQ(dlg->Find().GetRegions(2).size(), 1u);
    const PixelRect r = dlg->Find().GetRegions(2)[0];
    // Around the middle of the 176 x 144 picture, inside it.
    EXPECT_GT(r.w, 0);
    EXPECT_GT(r.h, 0);
    EXPECT_LT(r.x, 88);
    EXPECT_GT(r.x + r.w, 88);
    EXPECT_LT(r.y, 72);
    EXPECT_GT(r.y + r.h, 72);
    EXPECT_LE(r.x + r.w, 176);
    EXPECT_LE(r.y + r.h, 144);

    const std::vector<MotionQuery> all = dlg->Find().MakeQueries(true, 2, 1'000'000, 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].dwChannels, 1u);
    EXPECT_TRUE(all[0].regions.empty());
    EXPECT_EQ(all[1].dwChannels, 4u);
    EXPECT_TRUE(all[1].regions == dlg->Find().GetRegions(2));
    EXPECT_EQ(all[1].tFrom, day);
    EXPECT_EQ(all[1].nMinBlocks, 2);
    // This channel: the current tile's.
    const std::vector<MotionQuery> one = dlg->Find().MakeQueries(false, 1, 1'000'000, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].dwChannels, 4u);

    dlg->Find().ClearRegions(2);
    EXPECT_TRUE(dlg->Find().GetRegions(2).empty());
    EXPECT_EQ(dlg->Find().MakeQueries(true, 2, 1'000'000, 0).size(), 1u);
}

}  // namespace

namespace {

// A mouse event with the left button on w (no modifier: mask editing's drags).
void Mouse(QWidget* w, QEvent::Type type, QPoint pt, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void Drag(QWidget* w, QPoint from, QPoint to)
{
    Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Every pixel of masked inside the applied rectangle is black and every other one is plain's.
void ExpectHiddenOnly(const QImage& masked, const QImage& plain, const PixelRect& applied)
{
    ASSERT_EQ(masked.size(), plain.size());
    int nWrong = 0;
    for (int y = 0; y < masked.height(); ++y)
        for (int x = 0; x < masked.width(); ++x) {
            const bool bInside = x >= applied.x && x < applied.x + applied.w && y >= applied.y && y < applied.y + applied.h;
            const QRgb want = bInside ? qRgb(0, 0, 0) : plain.pixel(x, y);
            nWrong += (masked.pixel(x, y) | 0xFF000000u) != (want | 0xFF000000u);
        }
    EXPECT_EQ(nWrong, 0);
}

// X: a drag on the picture draws a mask of the channel on show from the second on show to the day's end;
// the picture shows it black as the export will, and the rest of the picture as decoded; P shows the
// picture as decoded again (the decoder's own picture never took the mask, also after a changed-block
// frame decoded on top of it). Drags move and resize it, Delete removes it.
TEST_F(Player, AMaskIsDrawnOnThePictureAndPreviewedAsExported)
{
    OpenAndPick(0);
    CChannelView* view = dlg->Panel().GetView();
    const QImage before0 = view->FrontImage();
    const int32_t t0 = ShownTime();
    Key(dlg.get(), Qt::Key_Period);
    const QImage before1 = view->FrontImage();
    Key(dlg.get(), Qt::Key_Comma);
    ASSERT_EQ(ShownTime(), t0);
    ASSERT_EQ(view->FrontImage(), before0);

    Key(dlg.get(), Qt::Key_X);
    ASSERT_TRUE(dlg->IsMaskEditing());
    EXPECT_TRUE(view->IsMaskEditing());
    const QRect r = view->contentsRect();
    const QPoint a(r.left() + r.width() / 4, r.top() + r.height() / 4), b(r.left() + r.width() / 2, r.top() + r.height() / 2);
    Drag(view, a, b);
    ASSERT_EQ(dlg->Find().Masks().List().size(), 1u);
    const KeptMask drawn = dlg->Find().Masks().List()[0];
    EXPECT_EQ(drawn.mask.rect, DraggedRegion(r, QSize(176, 144), PictureZoom(), a, b));
    EXPECT_EQ(drawn.mask.nChannel, 0);
    EXPECT_TRUE(drawn.mask.bTimed);
    EXPECT_EQ(drawn.mask.tFrom, t0);
    EXPECT_EQ(drawn.mask.tTo, day + 86399);
    EXPECT_EQ(drawn.mask.fill, MaskFill::Black);
    EXPECT_EQ(dlg->Find().GetSelectedMask(), drawn.nId);
    ASSERT_EQ(view->GetMaskOutlines().size(), 1u);
    EXPECT_TRUE(view->GetMaskOutlines()[0].bSelected);
    CMasks saved;
    ASSERT_TRUE(saved.Load(dlg->Record()));
    EXPECT_EQ(saved.List(), dlg->Find().Masks().List());

    // The preview: on while there are masks.
    EXPECT_TRUE(dlg->Find().IsPreviewingMasks());
    const PixelRect applied = AppliedMaskRect(drawn.mask.rect, false, 176, 144);
    ExpectHiddenOnly(view->FrontImage(), before0, applied);
    Key(dlg.get(), Qt::Key_Period);
    ExpectHiddenOnly(view->FrontImage(), before1, applied);
    Key(dlg.get(), Qt::Key_P);
    EXPECT_FALSE(dlg->Find().IsPreviewingMasks());
    EXPECT_EQ(view->FrontImage(), before1);
    Key(dlg.get(), Qt::Key_P);
    ExpectHiddenOnly(view->FrontImage(), before1, applied);

    // From inside it: moved, the same size; from its bottom right corner: resized; a press alone: nothing.
    const auto viewPoint = [&](int x, int y) {
        return QPoint(r.left() + static_cast<int>(std::lround((x + 0.5) * r.width() / 176.0)),
                      r.top() + static_cast<int>(std::lround((y + 0.5) * r.height() / 144.0)));
    };
    const PixelRect m = drawn.mask.rect;
    const QPoint inside = viewPoint(m.x + m.w / 2, m.y + m.h / 2);
    Drag(view, inside, inside + QPoint(r.width() * 20 / 176, r.height() * 10 / 144));
    const PixelRect moved = dlg->Find().Masks().List()[0].mask.rect;
    EXPECT_EQ(moved, (PixelRect{m.x + 20, m.y + 10, m.w, m.h}));
    const QPoint corner(r.left() + static_cast<int>((moved.x + moved.w) * r.width() / 176.0),
                        r.top() + static_cast<int>((moved.y + moved.h) * r.height() / 144.0));
    Drag(view, corner, corner + QPoint(r.width() * 8 / 176, r.height() * 6 / 144));
    const PixelRect resized = dlg->Find().Masks().List()[0].mask.rect;
    EXPECT_EQ(resized.x, moved.x);
    EXPECT_EQ(resized.y, moved.y);
    EXPECT_NEAR(resized.w, moved.w + 8, 1);
    EXPECT_NEAR(resized.h, moved.h + 6, 1);
    Drag(view, viewPoint(resized.x + 2, resized.y + resized.h / 2), viewPoint(resized.x + 2, resized.y + resized.h / 2));
    EXPECT_EQ(dlg->Find().Masks().List()[0].mask.rect, resized);
    ExpectHiddenOnly(view->FrontImage(), before1, AppliedMaskRect(resized, false, 176, 144));
    // A mask never changes the decoder's picture, nor does the view's click reach the panel while editing.
    EXPECT_TRUE(dlg->AreControlsEnabled());

    Key(dlg.get(), Qt::Key_Delete);
    EXPECT_TRUE(dlg->Find().Masks().List().empty());
    EXPECT_TRUE(view->GetMaskOutlines().empty());
    EXPECT_EQ(view->FrontImage(), before1);
    Key(dlg.get(), Qt::Key_X);
    EXPECT_FALSE(view->IsMaskEditing());
    // In the mosaic a mask cannot be drawn: the user is told to show the channel alone.
    std::string why;
    ASSERT_TRUE(dlg->ShowMosaic(&why)) << why;
    EXPECT_FALSE(dlg->SetMaskEditing(true, &why));
    EXPECT_NE(why.find("show the channel alone"), std::string::npos) << why;
}

// Follow from the Masks page runs on the follower and keeps the path; a drag on a later frame corrects it
// there by a key of its own. The Convert dialog's MP4 hides the mask along the kept path and lists it in
// the manifest; a native clip is refused with the core's reason; a snapshot hides it too.
TEST_F(Player, AFollowedMaskIsCorrectedByHandAndExported)
{
    OpenAndPick(0);
    const int nId = dlg->Find().AddMaskHere(PixelRect{40, 30, 48, 40});
    ASSERT_NE(nId, 0);
    const int64_t tStart = dlg->CurrentMicros();
    Key(dlg.get(), Qt::Key_X);
    CFindDlg* find = dlg->ShowFindMasks();
    ASSERT_NE(find, nullptr);
    ASSERT_EQ(find->MaskList()->topLevelItemCount(), 1);
    EXPECT_EQ(find->ChosenMask(), nId);
    ASSERT_TRUE(find->FollowChosen()) << find->FollowStatus()->text().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return dlg->Find().FollowingMask() == 0; }));
    const KeptMask followed = *dlg->Find().Masks().Find(nId);
    EXPECT_TRUE(followed.bFollowed);
    ASSERT_FALSE(followed.mask.path.empty());
    EXPECT_EQ(followed.mask.path.front().tInstant, tStart);
    EXPECT_EQ(followed.mask.path.front().rect, (PixelRect{40, 30, 48, 40}));
    EXPECT_NE(find->FollowStatus()->text().indexOf(QStringLiteral("Followed over")), -1) << find->FollowStatus()->text().toStdString();
    EXPECT_EQ(find->FollowProgress()->value(), 1000);
    EXPECT_NE(find->MaskList()->topLevelItem(0)->text(6).indexOf(QStringLiteral("followed,")), -1);

    // Three frames on, the mask is moved by hand: a key at that frame, the rest of the path as it was.
    Key(dlg.get(), Qt::Key_Period);
    Key(dlg.get(), Qt::Key_Period);
    Key(dlg.get(), Qt::Key_Period);
    Pump();  // the frames read reach the window as posted messages, and the outlines with them
    const int64_t tHand = dlg->CurrentMicros();
    ASSERT_TRUE(dlg->IsMaskEditing());
    CChannelView* view = dlg->Panel().GetView();
    ASSERT_EQ(view->GetMaskOutlines().size(), 1u);
    const PixelRect there = view->GetMaskOutlines()[0].rect;
    EXPECT_EQ(there, MaskRectAt(followed.mask, tHand));
    const QRect r = view->contentsRect();
    const QPoint inside(r.left() + (there.x + there.w / 2) * r.width() / 176, r.top() + (there.y + there.h / 2) * r.height() / 144);
    Drag(view, inside, inside - QPoint(r.width() * 12 / 176, 0));
    const KeptMask corrected = *dlg->Find().Masks().Find(nId);
    EXPECT_EQ(corrected.nHandKeys, 1);
    EXPECT_EQ(MaskRectAt(corrected.mask, tHand), (PixelRect{std::max(0, there.x - 12), there.y, there.w, there.h}));
    EXPECT_EQ(MaskRectAt(corrected.mask, tStart), MaskRectAt(followed.mask, tStart));
    EXPECT_NE(find->MaskList()->topLevelItem(0)->text(6).indexOf(QStringLiteral("1 by hand")), -1);

    // The Convert dialog: MP4 of the whole day with the mask; then a native clip, refused.
    const auto convert = [&](int nFormat) {
        bool bSaw = false;
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            bSaw = true;
            auto* whole = modal->findChild<QCheckBox*>("ctl1001");
            auto* format = modal->findChild<QComboBox*>("ctl1030");
            auto* go = modal->findChild<QPushButton*>("ctl1017");
            ASSERT_TRUE(whole && format && go);
            format->setCurrentIndex(nFormat);
            if (!whole->isChecked())
                whole->click();
            go->click();
            EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); }));
            modal->close();
        });
        shown.clear();
        ClickButton(3016);
        EXPECT_TRUE(bSaw);
    };
    convert(1);
    std::string manifest;
    for (const auto& entry : fs::directory_iterator(out.path()))
        if (entry.path().string().ends_with(".mp4.manifest.json"))
            manifest = entry.path().string();
    ASSERT_FALSE(manifest.empty()) << (shown.empty() ? "" : shown[0].text);
    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(manifest, m, &why)) << why;
    ASSERT_EQ(m.masks.size(), 1u);
    EXPECT_EQ(m.masks[0].nChannel, 0);
    EXPECT_EQ(m.masks[0].fill, "black");
    EXPECT_EQ(m.masks[0].path.size(), corrected.mask.path.size());
    EXPECT_GT(m.masks[0].nFrames, 0);
    const CliResult v = RunCli({"verify", manifest});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    convert(2);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown[0].text.find("cannot be redacted"), std::string::npos) << shown[0].text;
    bool bNative = false;
    for (const auto& entry : fs::directory_iterator(out.path()))
        bNative = bNative || entry.is_directory();
    EXPECT_FALSE(bNative);

    // The snapshot of the picture on show hides the mask where it is at this frame.
    shown.clear();
    ClickButton(3015);
    ASSERT_FALSE(dlg->LastSnapshot().empty());
    const QImage snap(QString::fromStdString(dlg->LastSnapshot()));
    ASSERT_FALSE(snap.isNull());
    const PixelRect hidden = AppliedMaskRect(MaskRectAt(corrected.mask, tHand), false, 176, 144);
    EXPECT_EQ(snap.pixel(hidden.x + hidden.w / 2, hidden.y + hidden.h / 2) | 0xFF000000u, qRgb(0, 0, 0));
}

}  // namespace
