#include "export/convert_dlg.h"
#include "store/recorder_clock.h"

#include "app/texts.h"
#include "support/avi_probe.h"
#include "support/export_fixture.h"
#include "platform/qt/qt_message.h"
#include "platform/qt/qt_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The application object, the Qt message poster, and a home and configuration folder of the tests'
// own, so that the settings file and the documents folder are temporary.
class DialogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_home = std::make_unique<TempDir>();
        m_config = std::make_unique<TempDir>();
        setenv("HOME", m_home->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_config->path().c_str(), 1);
        static int argc = 1;
        static char name[] = "test_convert_dlg";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        m_scope = std::make_unique<CQtMessageScope>();
    }
    void TearDown() override
    {
        m_scope.reset();
        m_app.reset();
        m_config.reset();
        m_home.reset();
    }

private:
    std::unique_ptr<TempDir> m_home;
    std::unique_ptr<TempDir> m_config;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<CQtMessageScope> m_scope;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new DialogEnvironment);

std::string Text(unsigned index)
{
    return get_text(index);
}

// A numbered text used as a format.
template <typename... Args>
std::string Format(unsigned index, Args... args)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, Text(index).c_str(), args...);
    return buffer;
}

QString Group()
{
    return QString::fromUtf8(get_text(32));
}

void SetOutputSetting(const std::string& folder)
{
    ASSERT_TRUE(WriteSettingString(Group(), "Output path", QString::fromStdString(folder)));
}

std::string OutputSetting()
{
    return ReadSettingString(Group(), "Output path").toStdString();
}

// Takes the place of the message boxes: records what would be shown and gives the answers queued in
// `answers` to questions (Cancel when none is left) and OK to plain messages; `onQuestion`, when set,
// answers instead.
class Presenter {
public:
    struct Shown {
        std::string text;
        std::string caption;
        unsigned type;
    };

    Presenter()
    {
        m_previous = set_message_presenter([this](void*, const char* text, const char* caption, unsigned type) {
            shown.push_back({text, caption, type});
            if ((type & 0x0Fu) != MB_YESNOCANCEL)
                return IDOK;
            if (onQuestion)
                return onQuestion(shown.back());
            if (answers.empty())
                return IDCANCEL;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~Presenter() { set_message_presenter(m_previous); }

    std::vector<Shown> shown;
    std::deque<int> answers;
    std::function<int(const Shown&)> onQuestion;

private:
    MessagePresenter m_previous;
};

// Stands between the conversion thread and the Qt poster: the thread's n-th progress post waits until
// Release, so that a test acts while the export is known to be running and known to be between two
// frames. The wait has a time limit so that a failing test cannot hang.
class GatePoster : public CMessagePoster {
public:
    explicit GatePoster(int holdAt) : m_holdAt(holdAt) { m_next = SetMessagePoster(this); }
    ~GatePoster() override
    {
        Release();
        SetMessagePoster(m_next);
    }

    bool Post(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_CONVERT_PROGRESS && wParam == CONVERT_PROGRESS) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (++m_count == m_holdAt) {
                m_holding = true;
                m_cond.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
                m_holding = false;
            }
        }
        return m_next->Post(target, msg, wParam, lParam);
    }
    bool Holding()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cond.notify_all();
    }

private:
    CMessagePoster* m_next = nullptr;
    int m_holdAt;
    int m_count = 0;
    bool m_holding = false;
    bool m_released = false;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

// Delivers events until pred holds or the time is up.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void PumpFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void SendKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

QDateTime Local(int64_t t)
{
    return QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A recording of channel 1 (4 frames per second, a key frame every second) and channel 4 (2 frames per
// second) from 10:00:00 to 10:00:29 local time on 14 May 2024, opened with that day selected as the
// player selects it, and an output folder named in the setting.
class ConvertDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rec = Build({mkrec::MakeChannel(0, 176, 144, 4, 4), mkrec::MakeChannel(3, 176, 144, 2, 4)}, {{TestStart(), 30}});
        OpenDay(m_rec);
        SetOutputSetting(m_out.path());
    }
    void TearDown() override { SetOutputSetting(""); }

    void OpenDay(const mkrec::Recording& rec)
    {
        ASSERT_TRUE(m_file.Open(rec));
        const int64_t midnight = platform::MakeLocal(2024, 5, 14);
        ASSERT_TRUE(m_file.file.SelectRange(midnight, midnight + 86400));
    }

    // Channel 1 alone for an hour (14,400 frames, about 1.7 s to export): long enough that an export is
    // still running when a test acts on it, 200 ms in.
    void UseLongRecording()
    {
        m_rec = Build({mkrec::MakeChannel(0, 176, 144, 4, 4)}, {{TestStart(), 3600}});
        m_file.file.Close();
        OpenDay(m_rec);
    }

    void Show(CConvertDlg& dlg, int channel = 0)
    {
        dlg.SetRecording(&m_file.file);
        dlg.SetChannel(channel);
        dlg.show();
    }

    // Frames of the channel from t0 to t1 (inclusive).
    int FramesIn(int channel, int64_t t0, int64_t t1) const
    {
        int n = 0;
        for (size_t i : FramesOf(m_rec, channel))
            n += m_rec.frames[i].time >= t0 && m_rec.frames[i].time <= t1;
        return n;
    }

    // Presses Convert and delivers events until the run has ended (at once when it did not start).
    void ConvertToEnd(CConvertDlg& dlg)
    {
        dlg.m_btnConvert->click();
        EXPECT_TRUE(WaitFor([&] { return dlg.m_btnConvert->isEnabled() && !dlg.m_run.m_bRunning; }));
    }

    std::string OutPath(const std::string& name) const { return m_out.path() + "/" + name; }

    mkrec::Recording m_rec;
    OpenRecording m_file;
    TempDir m_out;
    Presenter m_msgs;
};

const int64_t t0 = TestStart();

TEST_F(ConvertDlgTest, StartsFromTheSelectedRangeAndTheTextTable)
{
    CConvertDlg dlg;
    Show(dlg, 3);

    EXPECT_EQ(dlg.windowTitle().toStdString(), "Export channel 4");
    EXPECT_EQ(dlg.m_strOutputPath, m_out.path());
    EXPECT_FALSE(dlg.m_bPathDirty);
    EXPECT_EQ(dlg.m_editPath->text().toStdString(), m_out.path());
    EXPECT_EQ(dlg.m_editFile->text().toStdString(), "C04-20240514(100000-100029).avi");
    EXPECT_TRUE(dlg.m_editPath->isReadOnly());
    EXPECT_TRUE(dlg.m_editFile->isReadOnly());

    ASSERT_EQ(dlg.m_comboRate->count(), 26);
    EXPECT_EQ(dlg.m_comboRate->itemText(0).toStdString(), Text(46));
    EXPECT_EQ(dlg.m_comboRate->itemText(1), "1");
    EXPECT_EQ(dlg.m_comboRate->itemText(25), "25");
    EXPECT_EQ(dlg.m_comboRate->currentIndex(), 0);

    // Both pickers show the time only and are limited to the selected range.
    for (QDateTimeEdit* picker : {dlg.m_dtpStart, dlg.m_dtpEnd}) {
        EXPECT_EQ(picker->minimumDateTime(), Local(t0));
        EXPECT_EQ(picker->maximumDateTime(), Local(t0 + 29));
        EXPECT_EQ(picker->displayFormat(), "HH:mm:ss");
        EXPECT_TRUE(picker->isEnabled());
    }
    EXPECT_EQ(dlg.m_dtpStart->text(), "10:00:00");
    EXPECT_EQ(dlg.m_dtpEnd->text(), "10:00:29");
    dlg.m_dtpStart->setDateTime(Local(t0 - 3600));
    EXPECT_EQ(dlg.m_dtpStart->dateTime(), Local(t0));

    EXPECT_TRUE(dlg.m_btnConvert->isEnabled());
    EXPECT_FALSE(dlg.m_btnAbort->isEnabled());
    EXPECT_TRUE(dlg.m_staticPercent->text().isEmpty());
    EXPECT_EQ(dlg.m_progress->maximum(), 1000);
    EXPECT_FALSE(dlg.m_checkWholeTime->isChecked());
    // OK (1) and the save-file button (1002) are there but hidden and disabled.
    for (QPushButton* b : {dlg.m_btnOK, dlg.m_btnBrowseFile}) {
        EXPECT_FALSE(b->isVisible());
        EXPECT_FALSE(b->isEnabled());
    }

    // Every control is found by its id, lies inside the dialog, and takes its text from the table.
    struct Labelled {
        int id;
        unsigned text;  // 0: no text from the table
    };
    const Labelled controls[] = {
        {1028, 39}, {1001, 40}, {1019, 41}, {1014, 0}, {1020, 42}, {1015, 0}, {1021, 43}, {1016, 0},
        {1000, 0},  {1026, 44}, {1024, 0},  {1002, 0}, {1027, 45}, {1025, 0}, {1022, 47}, {1023, 0},
        {1013, 0},  {1, 0},     {1017, 48}, {1018, 49}, {2, 50},
    };
    for (const Labelled& c : controls) {
        SCOPED_TRACE(c.id);
        auto* w = dlg.findChild<QWidget*>(QStringLiteral("ctl%1").arg(c.id));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(dlg.rect().contains(w->geometry()));
        if (c.text == 0)
            continue;
        QString shown;
        if (auto* g = qobject_cast<QGroupBox*>(w))
            shown = g->title();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        EXPECT_EQ(shown.toStdString(), Text(c.text));
    }
    // The table's texts fit their controls, and the visible controls do not overlap (the group box
    // only frames the others).
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.m_checkWholeTime, dlg.m_staticStart, dlg.m_staticEnd,
                                                      dlg.m_staticPath, dlg.m_staticFile, dlg.m_staticRate,
                                                      dlg.m_staticProgress, dlg.m_comboRate}) {
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
    }
    const QList<QWidget*> all = dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* a : all) {
        for (QWidget* b : all) {
            if (a != b && a->isVisible() && b->isVisible() && a != dlg.m_groupSetting && b != dlg.m_groupSetting) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " " << b->objectName().toStdString();
            }
        }
    }
    EXPECT_EQ(dlg.findChild<QWidget*>("ctl1017"), dlg.m_btnConvert);
    EXPECT_EQ(dlg.findChild<QWidget*>("ctl1014"), dlg.m_dtpStart);
    EXPECT_EQ(dlg.findChild<QWidget*>("ctl1025"), dlg.m_comboRate);
    EXPECT_TRUE(m_msgs.shown.empty());
}

TEST_F(ConvertDlgTest, FileNameFollowsThePickersAndWholeTime)
{
    CConvertDlg dlg;
    Show(dlg);
    dlg.m_dtpStart->setDateTime(Local(t0 + 5));
    EXPECT_EQ(dlg.m_editFile->text(), "C01-20240514(100005-100029).avi");
    dlg.m_dtpEnd->setDateTime(Local(t0 + 20));
    EXPECT_EQ(dlg.m_editFile->text(), "C01-20240514(100005-100020).avi");

    dlg.m_checkWholeTime->click();
    EXPECT_TRUE(dlg.m_bWholeTime);
    EXPECT_FALSE(dlg.m_dtpStart->isEnabled());
    EXPECT_FALSE(dlg.m_dtpEnd->isEnabled());
    EXPECT_EQ(dlg.m_editFile->text(), "C01-20240514(100000-100029).avi");

    dlg.m_checkWholeTime->click();
    EXPECT_FALSE(dlg.m_bWholeTime);
    EXPECT_TRUE(dlg.m_dtpStart->isEnabled());
    EXPECT_EQ(dlg.m_editFile->text(), "C01-20240514(100005-100020).avi");
}

// With a recorder's clock offset the pickers show corrected times and take the recorded seconds that meet
// them; the file name keeps the recorded times, as the recording and the command line name them.
TEST_F(ConvertDlgTest, ThePickersShowTheCorrectedClock)
{
    CConvertDlg dlg;
    dlg.SetClock(RecorderClock{"Car", -12'500});
    Show(dlg);
    EXPECT_EQ(dlg.m_dtpStart->dateTime(), Local(t0 - 13));  // 10:00:00 recorded is 09:59:47.500
    EXPECT_EQ(dlg.m_dtpEnd->dateTime(), Local(t0 + 29 - 13));
    dlg.m_dtpStart->setDateTime(Local(t0 - 3));  // 09:59:57 corrected: recorded 10:00:09.5, in second 9
    dlg.m_dtpEnd->setDateTime(Local(t0 + 7));
    EXPECT_EQ(dlg.m_editFile->text(), "C01-20240514(100009-100020).avi");
}

TEST_F(ConvertDlgTest, SaveFileChoiceSplitsIntoFolderAndName)
{
    CConvertDlg dlg;
    Show(dlg);
    EXPECT_FALSE(dlg.m_bPathDirty);
    QString folderAsked, fileAsked;
    dlg.m_fnChooseFile = [&](QWidget*, const QString& folder, const QString& file) {
        folderAsked = folder;
        fileAsked = file;
        return QStringLiteral("/srv/videos/gate.avi");
    };
    dlg.OnBrowseFile();
    EXPECT_EQ(folderAsked.toStdString(), m_out.path());
    EXPECT_EQ(fileAsked, "C01-20240514(100000-100029).avi");
    EXPECT_EQ(dlg.m_editPath->text(), "/srv/videos");
    EXPECT_EQ(dlg.m_editFile->text(), "gate.avi");
    EXPECT_TRUE(dlg.m_bPathDirty);

    // The export goes to the chosen name, with its manifest beside it.
    const std::string chosen = OutPath("gate.avi");
    dlg.m_fnChooseFile = [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(chosen); };
    dlg.OnBrowseFile();
    ConvertToEnd(dlg);
    EXPECT_EQ(dlg.m_strFullPath, chosen);
    EXPECT_EQ(ProbeAvi(chosen).Frames(), FramesIn(0, t0, t0 + 29));
    EXPECT_TRUE(std::filesystem::exists(chosen + ".manifest.json"));
    EXPECT_FALSE(std::filesystem::exists(OutPath(fileAsked.toStdString())));
}

// The range test, the exported frames, the frame rate, the progress at the end and the final message.
TEST_F(ConvertDlgTest, ExportsTheChosenRangeAtTheChosenRate)
{
    struct Case {
        const char* name;
        int start, end;  // seconds after 10:00:00 in the pickers
        bool wholeTime;
        int rateItem;
        bool refused;
        int firstFrame, lastFrame;  // the exported frames' times, seconds after 10:00:00
        int fps;                    // 0: the channel's estimate
    };
    const Case cases[] = {
        {"nine seconds are refused", 5, 14, false, 0, true, 0, 0, 0},
        {"ten seconds at the channel's rate", 5, 15, false, 0, false, 5, 15, 0},
        {"whole time ignores the pickers", 5, 10, true, 25, false, 0, 29, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Presenter msgs;
        CConvertDlg dlg;
        Show(dlg);
        dlg.m_dtpStart->setDateTime(Local(t0 + c.start));
        dlg.m_dtpEnd->setDateTime(Local(t0 + c.end));
        if (c.wholeTime)
            dlg.m_checkWholeTime->click();
        dlg.m_comboRate->setCurrentIndex(c.rateItem);
        const std::string path = OutPath(dlg.m_editFile->text().toStdString());

        ConvertToEnd(dlg);

        if (c.refused) {
            ASSERT_EQ(msgs.shown.size(), 1u);
            EXPECT_EQ(msgs.shown[0].text, Text(51));
            EXPECT_EQ(msgs.shown[0].caption, Text(7));
            EXPECT_EQ(msgs.shown[0].type, MB_ICONERROR);
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_FALSE(dlg.m_btnAbort->isEnabled());
            continue;
        }
        EXPECT_EQ(dlg.m_strFullPath, path);
        ASSERT_EQ(msgs.shown.size(), 1u);
        EXPECT_EQ(msgs.shown[0].text, Text(58) + "\n\n" + path + "\n" + Format(62, (path + ".manifest.json").c_str()));
        EXPECT_EQ(msgs.shown[0].caption, Text(6) + " - " + Text(72));
        EXPECT_EQ(msgs.shown[0].type, MB_ICONINFORMATION);
        EXPECT_EQ(dlg.m_staticPercent->text(), "100%");
        EXPECT_GE(dlg.m_staticPercent->width(), dlg.m_staticPercent->sizeHint().width());
        EXPECT_EQ(dlg.m_progress->value(), 1000);
        EXPECT_FALSE(dlg.m_btnAbort->isEnabled());

        const AviProbe avi = ProbeAvi(path);
        ASSERT_TRUE(avi.opened);
        EXPECT_EQ(avi.videoStreams, 1);
        EXPECT_EQ(avi.codec, "msmpeg4v2");
        EXPECT_EQ(avi.Frames(), FramesIn(0, t0 + c.firstFrame, t0 + c.lastFrame));
        EXPECT_EQ(avi.decoded, avi.Frames());
        EXPECT_EQ(avi.frameRate.num, c.fps ? c.fps : m_file.file.GetFrameRate(0));
        EXPECT_EQ(avi.frameRate.den, 1);
    }
}

TEST_F(ConvertDlgTest, AnExistingFileIsReplacedOnlyOnYes)
{
    // The folder in the setting ends in '/': the file name follows it without a second one.
    SetOutputSetting(m_out.path() + "/");
    for (const int answer : {IDNO, IDCANCEL, IDYES}) {
        SCOPED_TRACE(answer);
        Presenter msgs;
        msgs.answers = {answer};
        CConvertDlg dlg;
        Show(dlg);
        const std::string path = OutPath(dlg.m_editFile->text().toStdString());
        {
            std::ofstream(path, std::ios::binary) << "keep";
        }

        ConvertToEnd(dlg);

        EXPECT_EQ(dlg.m_strFullPath, path);
        ASSERT_FALSE(msgs.shown.empty());
        EXPECT_EQ(msgs.shown[0].text, Text(52));
        EXPECT_EQ(msgs.shown[0].caption, Text(5));
        EXPECT_EQ(msgs.shown[0].type, MB_ICONQUESTION | MB_YESNOCANCEL);
        if (answer != IDYES) {
            EXPECT_EQ(msgs.shown.size(), 1u);
            EXPECT_EQ(ReadFile(path), "keep");
            continue;
        }
        ASSERT_EQ(msgs.shown.size(), 2u);
        EXPECT_EQ(msgs.shown[1].text, Text(58) + "\n\n" + path + "\n" + Format(62, (path + ".manifest.json").c_str()));
        EXPECT_EQ(ProbeAvi(path).Frames(), FramesIn(0, t0, t0 + 29));
    }
}

TEST_F(ConvertDlgTest, AFileThatCannotBeCreatedIsReported)
{
    SetOutputSetting(m_out.path() + "/missing");
    CConvertDlg dlg;
    Show(dlg);
    ConvertToEnd(dlg);
    ASSERT_EQ(m_msgs.shown.size(), 1u);
    // The text, then the writer's reason.
    EXPECT_EQ(m_msgs.shown[0].text.rfind(Text(53) + "\n\ncannot create the file: No such file or directory", 0), 0u)
        << m_msgs.shown[0].text;
    EXPECT_EQ(m_msgs.shown[0].caption, Text(7));
    EXPECT_EQ(m_msgs.shown[0].type, MB_ICONERROR);
    EXPECT_FALSE(dlg.m_btnAbort->isEnabled());
}

TEST_F(ConvertDlgTest, AFileThatRefusesDataIsReportedAndRemoved)
{
    CConvertDlg dlg;
    Show(dlg);
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    std::filesystem::create_symlink("/dev/full", path);
    m_msgs.answers = {IDYES};  // replace the existing "file"
    ConvertToEnd(dlg);
    ASSERT_EQ(m_msgs.shown.size(), 2u);
    EXPECT_EQ(m_msgs.shown[1].text, Text(57) + "\n\ncannot write frame 0: No space left on device");
    EXPECT_EQ(m_msgs.shown[1].type, MB_ICONERROR);
    EXPECT_EQ(dlg.m_channels.at(0)->status, kExportStream);
    EXPECT_FALSE(std::filesystem::exists(path + ".manifest.json"));
}

TEST_F(ConvertDlgTest, ShowsProgressAndAbortsOnYes)
{
    UseLongRecording();
    // The export thread waits in its first progress post (about 200 ms in), while the export goes on.
    GatePoster gate(1);
    CConvertDlg dlg;
    Show(dlg);
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    dlg.m_btnConvert->click();
    ASSERT_TRUE(WaitFor([&] { return gate.Holding(); }));
    EXPECT_TRUE(dlg.m_run.m_bRunning);
    EXPECT_TRUE(dlg.m_btnAbort->isEnabled());
    EXPECT_FALSE(dlg.m_btnConvert->isEnabled());

    // No keeps the export running; Yes sets the abort event.
    m_msgs.answers = {IDNO, IDYES};
    dlg.m_btnAbort->click();
    EXPECT_FALSE(dlg.m_run.m_hAbort.IsSet(0));
    dlg.m_btnAbort->click();
    EXPECT_TRUE(dlg.m_run.m_hAbort.IsSet(0));
    gate.Release();
    // The progress shown is the held post's, in percent and per mille alike.
    ASSERT_TRUE(WaitFor([&] { return !dlg.m_staticPercent->text().isEmpty(); }));
    const int nShown = dlg.m_progress->value();
    EXPECT_GT(nShown, 0);
    EXPECT_LT(nShown, 1000);
    EXPECT_EQ(dlg.m_staticPercent->text(), QString::asprintf("%02d%%", nShown / 10));
    ASSERT_TRUE(WaitFor([&] { return dlg.m_btnConvert->isEnabled(); }));

    // An abort shows nothing: only the two questions were asked.
    ASSERT_EQ(m_msgs.shown.size(), 2u);
    for (const Presenter::Shown& s : m_msgs.shown) {
        EXPECT_EQ(s.text, Text(55));
        EXPECT_EQ(s.caption, Text(5));
        EXPECT_EQ(s.type, MB_ICONQUESTION | MB_YESNOCANCEL);
    }
    EXPECT_FALSE(dlg.m_run.m_bRunning);
    EXPECT_FALSE(dlg.m_btnAbort->isEnabled());
    // The frames written so far form a complete file, which its manifest describes.
    ASSERT_EQ(dlg.m_channels.size(), 1u);
    EXPECT_EQ(dlg.m_channels[0]->status, kExportInterrupted);
    const AviProbe avi = ProbeAvi(path);
    ASSERT_TRUE(avi.opened);
    EXPECT_EQ(avi.Frames(), dlg.m_channels[0]->written.load());
    EXPECT_GE(avi.Frames(), 1);
    EXPECT_LT(avi.Frames(), static_cast<int>(FramesOf(m_rec, 0).size()));
    EXPECT_EQ(avi.decoded, avi.Frames());
    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(path + ".manifest.json", m, &why)) << why;
    EXPECT_EQ(m.nFrames, avi.Frames());

    // Abort does nothing once the export has ended.
    dlg.m_btnAbort->click();
    EXPECT_EQ(m_msgs.shown.size(), 2u);
}

TEST_F(ConvertDlgTest, ClosingWhileRunningAsksAndStopsOnYes)
{
    UseLongRecording();
    GatePoster gate(1);
    CConvertDlg dlg;
    Show(dlg);
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    dlg.m_btnConvert->click();
    ASSERT_TRUE(WaitFor([&] { return gate.Holding(); }));

    // Esc, answered No: the dialog stays open and the export goes on.
    m_msgs.answers = {IDNO};
    SendKey(&dlg, Qt::Key_Escape);
    ASSERT_EQ(m_msgs.shown.size(), 1u);
    EXPECT_EQ(m_msgs.shown[0].text, Text(56));
    EXPECT_EQ(m_msgs.shown[0].caption, Text(5));
    EXPECT_EQ(m_msgs.shown[0].type, MB_ICONQUESTION | MB_YESNOCANCEL);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.m_run.m_bRunning);
    EXPECT_FALSE(dlg.m_run.m_hAbort.IsSet(0));

    // The window's close button, answered Yes while the thread is let go: the export stops and the
    // dialog closes.
    m_msgs.onQuestion = [&](const Presenter::Shown&) {
        gate.Release();
        return IDYES;
    };
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.m_run.m_bRunning);
    ASSERT_EQ(m_msgs.shown.size(), 2u);
    EXPECT_EQ(m_msgs.shown[1].text, Text(56));

    // The thread's final message comes after the dialog has ended: nothing is shown for it.
    PumpFor(100);
    EXPECT_EQ(m_msgs.shown.size(), 2u);
    const AviProbe avi = ProbeAvi(path);
    ASSERT_TRUE(avi.opened);
    EXPECT_GE(avi.Frames(), 1);
    EXPECT_LT(avi.Frames(), static_cast<int>(FramesOf(m_rec, 0).size()));
}

TEST_F(ConvertDlgTest, ClosingAfterTheRunEndedButBeforeItsMessageCompletesTheFileQuietly)
{
    CConvertDlg dlg;
    Show(dlg);
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    dlg.m_btnConvert->click();
    // No events are delivered meanwhile: the final message waits in the queue.
    for (int i = 0; i < 3000 && dlg.m_run.m_bRunning; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(dlg.m_run.m_bRunning);

    dlg.m_btnClose->click();
    EXPECT_FALSE(dlg.isVisible());
    PumpFor(50);
    EXPECT_TRUE(m_msgs.shown.empty());  // neither a question nor, later, the final message
    EXPECT_EQ(ProbeAvi(path).Frames(), FramesIn(0, t0, t0 + 29));
}

TEST_F(ConvertDlgTest, EnterDoesNotEndOrStartAnything)
{
    CConvertDlg dlg;
    Show(dlg);
    SendKey(dlg.m_dtpStart, Qt::Key_Return);
    SendKey(&dlg, Qt::Key_Enter);
    dlg.accept();
    PumpFor(20);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.m_run.m_bRunning);
    EXPECT_TRUE(m_msgs.shown.empty());
}

TEST_F(ConvertDlgTest, SizeChangeIsReportedWithItsLocalTime)
{
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{t0, 3}});
    const mkrec::Recording later = Build({mkrec::MakeChannel(0, 352, 288, 2, 4)}, {{t0 + 10, 2}});
    rec.frames.insert(rec.frames.end(), later.frames.begin(), later.frames.end());
    m_file.file.Close();
    OpenDay(rec);

    CConvertDlg dlg;
    Show(dlg);
    dlg.m_checkWholeTime->click();
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    ConvertToEnd(dlg);
    ASSERT_EQ(m_msgs.shown.size(), 1u);
    EXPECT_EQ(m_msgs.shown[0].text, Format(54, 10, 0, 10));
    EXPECT_EQ(m_msgs.shown[0].caption, Text(7));
    EXPECT_EQ(m_msgs.shown[0].type, MB_ICONERROR);
    // The frames before the change stay in the closed file.
    EXPECT_EQ(ProbeAvi(path).Frames(), 6);
}

TEST_F(ConvertDlgTest, DamagedFramesAreCountedInTheFinalMessage)
{
    // The first key frame's JPEG is damaged: it is left out, and the changed-block frames after it have
    // no picture to patch. Frame 5's JPEG is damaged too: frames 6 and 7 decode after it and are kept.
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{t0, 6}});
    ASSERT_EQ(rec.frames[0].record[40], 0xFF);  // the payload's JPEG starts after the 40-byte header
    rec.frames[0].record[40] = 0;
    std::vector<uint8_t>& fifth = rec.frames[5].record;
    const size_t jpegAt = 40 + 2 * (fifth[16] | fifth[17] << 8);  // after the block list
    ASSERT_EQ(fifth.at(jpegAt), 0xFF);
    fifth[jpegAt] = 0;
    m_file.file.Close();
    OpenDay(rec);

    CConvertDlg dlg;
    Show(dlg);
    dlg.m_checkWholeTime->click();
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    ConvertToEnd(dlg);
    EXPECT_EQ(ProbeAvi(path).Frames(), 7);
    ASSERT_EQ(m_msgs.shown.size(), 1u);
    EXPECT_EQ(m_msgs.shown[0].text, Text(58) + "\n\n" + path + "\n" + Format(61, 2) + "\n" + Format(81, 3) + "\n" +
                                        Format(19, 2) + "\n" + Format(62, (path + ".manifest.json").c_str()));
}

// The folder comes from the setting, else the documents folder; it is written back only when it was
// defaulted or chosen in the dialog. The dialog runs modally here, as the player runs it.
TEST_F(ConvertDlgTest, OutputFolderIsSavedOnlyWhenDefaultedOrChosen)
{
    const std::string documents = std::string(std::getenv("HOME")) + "/Documents";
    const std::string chosen = m_out.path() + "/chosen";
    std::filesystem::create_directory(chosen);
    struct Case {
        const char* name;
        bool stored;         // the setting names the output folder
        const char* browse;  // null: not browsed; "": browsing cancelled; else the chosen folder
        bool dirty;
    };
    const Case cases[] = {
        {"no setting: the documents folder", false, nullptr, true},
        {"stored folder", true, nullptr, false},
        {"browsing cancelled", true, "", false},
        {"chosen folder", true, "chosen", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetOutputSetting(c.stored ? m_out.path() : "");
        std::string expected = c.stored ? m_out.path() : documents;
        CConvertDlg dlg;
        dlg.SetRecording(&m_file.file);
        int browsed = 0;
        dlg.m_fnChooseFolder = [&](QWidget* owner, const QString& start) {
            ++browsed;
            EXPECT_EQ(owner, &dlg);
            EXPECT_EQ(start.toStdString(), expected);
            return c.browse && *c.browse ? QString::fromStdString(chosen) : QString();
        };
        QTimer::singleShot(0, &dlg, [&] {
            EXPECT_EQ(dlg.m_strOutputPath, expected);
            EXPECT_EQ(dlg.m_editPath->text().toStdString(), expected);
            if (c.browse) {
                dlg.m_btnBrowseFolder->click();
                if (*c.browse)
                    expected = chosen;
                EXPECT_EQ(dlg.m_editPath->text().toStdString(), expected);
            }
            EXPECT_EQ(dlg.m_bPathDirty, c.dirty);
            // Someone else changes the setting meanwhile: only a dirty folder overwrites it.
            SetOutputSetting("elsewhere");
            dlg.m_btnClose->click();
        });
        QTimer::singleShot(20000, &dlg, [&] { dlg.done(-1); });
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        EXPECT_EQ(browsed, c.browse ? 1 : 0);
        EXPECT_EQ(OutputSetting(), c.dirty ? expected : "elsewhere");
        EXPECT_TRUE(m_msgs.shown.empty());
    }
    EXPECT_TRUE(std::filesystem::is_directory(documents));
}

}  // namespace

// The AVI of one channel gets its manifest beside it, and the file and the manifest are those the
// command line's export makes of the same range and settings: the same bytes, the same frames and hashes.
TEST_F(ConvertDlgTest, TheAviKeepsTheManifestAndTheBytesOfTheCommandLinesExport)
{
    CConvertDlg dlg;
    Show(dlg);
    dlg.m_dtpStart->setDateTime(Local(t0 + 3));
    dlg.m_dtpEnd->setDateTime(Local(t0 + 20));
    dlg.m_comboRate->setCurrentIndex(8);
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    ConvertToEnd(dlg);

    ExportManifest fromDialog;
    std::string why;
    ASSERT_TRUE(ReadManifest(path + ".manifest.json", fromDialog, &why)) << why;
    EXPECT_EQ(fromDialog.format, "avi");
    EXPECT_EQ(fromDialog.nChannel, 0);
    EXPECT_EQ(fromDialog.nRate, 8);
    EXPECT_EQ(fromDialog.captions, "burn");
    EXPECT_EQ(fromDialog.tRequestedStart, t0 + 3);
    EXPECT_EQ(fromDialog.tRequestedEnd, t0 + 20);
    EXPECT_EQ(fromDialog.nFrames, ProbeAvi(path).Frames());
    EXPECT_EQ(fromDialog.nFrames, FramesIn(0, t0 + 3, t0 + 20));
    ASSERT_EQ(fromDialog.sources.size(), 3u);  // data, index and side file
    EXPECT_EQ(fromDialog.sources[0].path, m_file.file.GetDataPath());
    ASSERT_EQ(fromDialog.outputs.size(), 1u);
    std::string sha;
    uint64_t size = 0;
    ASSERT_TRUE(HashFile(path, sha, size, &why)) << why;
    EXPECT_EQ(fromDialog.outputs[0].sha256, sha);
    EXPECT_EQ(fromDialog.outputs[0].size, size);

    TempDir other;
    ExportPlan plan;
    plan.recording = m_file.file.GetDataPath();
    plan.wholeTime = false;
    plan.tStart = t0 + 3;
    plan.tEnd = t0 + 20;
    plan.rate = 8;
    plan.programVersion = get_text(74);
    plan.recordingId = m_file.file.GetRecordingIdHex();
    auto channels = PlanChannelExports(m_file.file, plan, 0, other.path());
    ASSERT_EQ(channels.size(), 1u);
    ASSERT_EQ(RunChannelExports(m_file.file, plan, channels, 1, nullptr), kExportOk) << channels[0]->err;
    EXPECT_EQ(channels[0]->name, dlg.m_editFile->text().toStdString());
    EXPECT_EQ(ReadFile(channels[0]->path), ReadFile(path));
    const ExportManifest& fromCli = channels[0]->manifest;
    EXPECT_EQ(fromCli.payloadSha256, fromDialog.payloadSha256);
    EXPECT_EQ(fromCli.outputs[0].sha256, fromDialog.outputs[0].sha256);
    EXPECT_EQ(fromCli.sources[0].sha256, fromDialog.sources[0].sha256);
    EXPECT_EQ(fromCli.first.nIndex, fromDialog.first.nIndex);
    EXPECT_EQ(fromCli.last.nIndex, fromDialog.last.nIndex);
    EXPECT_EQ(fromCli.nRate, fromDialog.nRate);
}

// With the view zoomed, the dialog offers the zoomed part, unticked; ticked, the export holds that part
// and its manifest says so; the native clip cannot take it.
TEST_F(ConvertDlgTest, TheZoomedPartIsExportedOnlyWhenTicked)
{
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked);
        CConvertDlg dlg;
        Show(dlg);
        EXPECT_FALSE(dlg.m_checkZoomedPart->isVisible());
        dlg.SetZoomedPart(PixelRect{17, 9, 63, 47});
        EXPECT_TRUE(dlg.m_checkZoomedPart->isVisible());
        EXPECT_FALSE(dlg.m_checkZoomedPart->isChecked());
        dlg.m_comboFormat->setCurrentIndex(2);
        EXPECT_FALSE(dlg.m_checkZoomedPart->isEnabled());
        dlg.m_comboFormat->setCurrentIndex(0);
        EXPECT_TRUE(dlg.m_checkZoomedPart->isEnabled());
        dlg.m_checkZoomedPart->setChecked(ticked);
        dlg.m_dtpStart->setDateTime(Local(t0 + 3));
        dlg.m_dtpEnd->setDateTime(Local(t0 + 20));
        const std::string path = OutPath(dlg.m_editFile->text().toStdString());
        std::filesystem::remove(path);
        ConvertToEnd(dlg);
        ExportManifest m;
        std::string why;
        ASSERT_TRUE(ReadManifest(path + ".manifest.json", m, &why)) << why;
        const AviProbe probe = ProbeAvi(path);
        EXPECT_EQ(probe.Frames(), m.nFrames);
        if (ticked) {
            EXPECT_TRUE(m.crop == (PixelRect{16, 8, 64, 48}));  // on even pixels, outward
            EXPECT_EQ(probe.width, 64);
            EXPECT_EQ(probe.height, 48);
        } else {
            EXPECT_FALSE(m.crop.IsSet());
            EXPECT_EQ(probe.width, 176);
        }
    }
}

// The bookmarks the player hands over are asked for with the range exported and go into the manifest.
TEST_F(ConvertDlgTest, TheBookmarksOfTheRangeGoIntoTheManifest)
{
    CConvertDlg dlg;
    Show(dlg);
    int64_t askedFrom = 0, askedTo = 0;
    dlg.SetBookmarks([&](int64_t tFrom, int64_t tTo) {
        askedFrom = tFrom;
        askedTo = tTo;
        return std::vector<ManifestBookmark>{{4, (t0 + 5) * 1'000'000, (t0 + 6) * 1'000'000, {1}, "gate", "", {}},
                                             {5, (t0 + 7) * 1'000'000, (t0 + 8) * 1'000'000, {2}, "other", "", {}}};
    });
    dlg.m_dtpStart->setDateTime(Local(t0 + 3));
    dlg.m_dtpEnd->setDateTime(Local(t0 + 20));
    const std::string path = OutPath(dlg.m_editFile->text().toStdString());
    std::filesystem::remove(path);
    ConvertToEnd(dlg);
    EXPECT_EQ(askedFrom, t0 + 3);
    EXPECT_EQ(askedTo, t0 + 20);
    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(path + ".manifest.json", m, &why)) << why;
    ASSERT_EQ(m.bookmarks.size(), 1u);  // channel 1's
    EXPECT_EQ(m.bookmarks[0].title, "gate");
    EXPECT_EQ(m.bookmarksSha256, BookmarksSha256(m.bookmarks));
}

// The format and channel choices: the file name, the caption and the rate box follow them; each
// channel's export is written with its manifest and named in the final message.
TEST_F(ConvertDlgTest, FormatAndChannelChoicesExportEachChannelWithItsManifest)
{
    struct Case {
        const char* name;
        int formatItem;  // 0 AVI, 1 MP4, 2 native clip
        bool allChannels;
        int channel;     // the player's channel
        const char* format;
        std::vector<int> channels;  // exported
    };
    const Case cases[] = {
        {"MP4 of channel 1", 1, false, 0, "mp4", {0}},
        {"native clip of channel 4", 2, false, 3, "native", {3}},
        {"MP4 of all channels", 1, true, 0, "mp4", {0, 3}},
        {"native clips of all channels", 2, true, 3, "native", {0, 3}},
        {"AVI of all channels", 0, true, 0, "avi", {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        SetOutputSetting(out.path());
        Presenter msgs;
        CConvertDlg dlg;
        Show(dlg, c.channel);
        dlg.m_comboFormat->setCurrentIndex(c.formatItem);
        if (c.allChannels)
            dlg.m_checkAllChannels->click();
        dlg.m_checkWholeTime->click();

        const std::string extension = c.formatItem == 0 ? ".avi" : c.formatItem == 1 ? ".mp4" : "";
        const std::string shown = dlg.m_editFile->text().toStdString();
        const std::string nn = c.allChannels ? "nn" : "0" + std::to_string(c.channel + 1);
        EXPECT_EQ(shown, "C" + nn + "-20240514(100000-100029)" + extension);
        EXPECT_EQ(dlg.m_comboRate->isEnabled(), c.formatItem == 0);
        EXPECT_EQ(dlg.windowTitle().toStdString(), c.allChannels ? Text(38) : Format(59, c.channel + 1));

        ConvertToEnd(dlg);
        ASSERT_EQ(msgs.shown.size(), 1u);
        EXPECT_EQ(msgs.shown[0].type, MB_ICONINFORMATION);
        std::string expected = Text(58);
        for (int ch : c.channels) {
            const std::string path = out.path() + "/C0" + std::to_string(ch + 1) + "-20240514(100000-100029)" + extension;
            SCOPED_TRACE(path);
            expected += "\n\n" + path + "\n" + Format(62, (path + ".manifest.json").c_str());

            ExportManifest m;
            std::string why;
            ASSERT_TRUE(ReadManifest(path + ".manifest.json", m, &why)) << why;
            EXPECT_EQ(m.format, c.format);
            EXPECT_EQ(m.nChannel, ch);
            EXPECT_EQ(m.nFrames, FramesIn(ch, t0, t0 + 29));
            EXPECT_TRUE(m.bWholeTime);
            ASSERT_FALSE(m.outputs.empty());
            std::string sha;
            uint64_t size = 0;
            ASSERT_TRUE(HashFile(m.outputs[0].path, sha, size, &why)) << why;
            EXPECT_EQ(m.outputs[0].sha256, sha);
            if (c.formatItem == 2) {
                // The clip is a recording of its own with the channel's frames.
                CRecordFile clip;
                ASSERT_TRUE(clip.Open((path + "/" + std::filesystem::path(path).filename().string() + ".vok").c_str()));
                EXPECT_EQ(static_cast<int>(clip.GetEntryCount()), FramesIn(ch, t0, t0 + 29));
            } else {
                const AviProbe probe = ProbeAvi(path);
                ASSERT_TRUE(probe.opened);
                EXPECT_EQ(probe.codec, c.formatItem == 0 ? "msmpeg4v2" : "h264");
                EXPECT_EQ(probe.Frames(), FramesIn(ch, t0, t0 + 29));
            }
        }
        EXPECT_EQ(msgs.shown[0].text, expected);
        SetOutputSetting(m_out.path());
    }
}

// Outputs of an all-channels export that exist already are replaced only on Yes.
TEST_F(ConvertDlgTest, ExistingOutputsOfAllChannelsAreReplacedOnlyOnYes)
{
    CConvertDlg dlg;
    Show(dlg);
    dlg.m_comboFormat->setCurrentIndex(1);
    dlg.m_checkAllChannels->click();
    dlg.m_checkWholeTime->click();
    const std::string existing = OutPath("C04-20240514(100000-100029).mp4");
    { std::ofstream(existing) << "older"; }

    m_msgs.answers = {IDNO};
    ConvertToEnd(dlg);
    ASSERT_EQ(m_msgs.shown.size(), 1u);
    EXPECT_EQ(m_msgs.shown[0].text, Text(80));
    EXPECT_EQ(ReadFile(existing), "older");
    EXPECT_FALSE(std::filesystem::exists(OutPath("C01-20240514(100000-100029).mp4")));

    m_msgs.answers = {IDYES};
    ConvertToEnd(dlg);
    ASSERT_EQ(m_msgs.shown.size(), 3u);
    EXPECT_EQ(m_msgs.shown[2].type, MB_ICONINFORMATION);
    EXPECT_NE(ReadFile(existing), "older");
    EXPECT_TRUE(std::filesystem::exists(OutPath("C01-20240514(100000-100029).mp4")));
}

// A channel without a picture in the range is reported by name; the other channels' exports are kept.
TEST_F(ConvertDlgTest, AChannelWithoutPicturesIsReported)
{
    CConvertDlg dlg;
    Show(dlg, 1);  // channel 2 recorded nothing
    dlg.m_comboFormat->setCurrentIndex(2);
    dlg.m_checkWholeTime->click();
    ConvertToEnd(dlg);
    ASSERT_EQ(m_msgs.shown.size(), 1u);
    EXPECT_EQ(m_msgs.shown[0].type, MB_ICONERROR);
    EXPECT_EQ(m_msgs.shown[0].text, Text(79) + "\n\nchannel 2 has no picture in the range; nothing was written");
}

// Abort during an all-channels export: every channel stops, what was written is kept with its
// manifest, and nothing more is said.
TEST_F(ConvertDlgTest, AbortStopsEveryChannelAndKeepsWhatWasWritten)
{
    // Long enough that the exports are still running when the abort arrives.
    const mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 4, 4), mkrec::MakeChannel(3, 176, 144, 4, 4)}, {{t0, 900}});
    m_file.file.Close();
    OpenDay(rec);

    CConvertDlg dlg;
    Show(dlg);
    dlg.m_comboFormat->setCurrentIndex(1);
    dlg.m_checkAllChannels->click();
    dlg.m_checkWholeTime->click();
    dlg.m_btnConvert->click();
    ASSERT_TRUE(WaitFor([&] { return !dlg.m_staticPercent->text().isEmpty(); }));
    m_msgs.answers = {IDYES};
    dlg.m_btnAbort->click();
    ASSERT_TRUE(WaitFor([&] { return dlg.m_btnConvert->isEnabled() && !dlg.m_run.m_bRunning; }));
    ASSERT_EQ(m_msgs.shown.size(), 1u);
    EXPECT_EQ(m_msgs.shown[0].text, Text(55));
    ASSERT_EQ(dlg.m_channels.size(), 2u);
    for (const auto& ch : dlg.m_channels) {
        SCOPED_TRACE(ch->path);
        EXPECT_EQ(ch->status, kExportInterrupted);
        EXPECT_LT(ch->written.load(), static_cast<int>(FramesOf(rec, ch->channel).size()));
        if (ch->written.load() > 0) {
            ExportManifest m;
            std::string why;
            ASSERT_TRUE(ReadManifest(ch->path + ".manifest.json", m, &why)) << why;
            EXPECT_EQ(m.nFrames, ProbeAvi(ch->path).Frames());
        }
    }
}
