/*
 * Turns the command line into PlayerOptions and runs the player window from them. ParseArguments
 * checks the arguments and how they combine, and gives a reason when they are wrong. InitInstance
 * opens the recordings given, then shows either the mosaic or one channel at the asked time. It
 * then either runs the window modally or, in screenshot mode, lets events settle, saves the window
 * as a PNG and returns an exit status. InstallMessageBoxPresenter makes show_message's boxes
 * appear through QMessageBox.
 */
#include "player/player_app.h"

#include "app/texts.h"
#include "app/version.h"
#include "platform/localtime.h"
#include "player/player_dlg.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <QStringList>

#include <climits>
#include <cstdio>

const char* CPlayerApp::Usage()
{
    return "usage: quorvin [FILE.vok|FOLDER...|CASE] [--channel N] [--at \"YYYY-MM-DD HH:MM:SS\"] [--mosaic] [--screenshot FILE.png]\n"
           "\n"
           "Plays the backup recordings of a 16-channel video recorder.\n"
           "  FILE.vok        the recording to open at start (its .vkx index lies beside it); several files\n"
           "                  or folders (searched for .vok files) open together: one recorder's backup of\n"
           "                  several file pairs as one recording (from several recorders, you pick one)\n"
           "  CASE            a case file NAME.qvcase, or postgresql://USER@HOST/DATABASE: the recordings of\n"
           "                  the recorder you pick, its clock offset applied (--at is then corrected time)\n"
           "  --channel N     with --at: the channel to show, 1..16\n"
           "  --at TIME       with --channel: pick that day and channel and seek to TIME (local time;\n"
           "                  with a UTC offset, e.g. \"2013-10-27 02:35:00+01:00\" or \"...Z\", exact also\n"
           "                  in the hour that the autumn clock change repeats)\n"
           "  --mosaic        open in the mosaic of the day's channels, at --at (else at the start of the\n"
           "                  first recorded day); with --channel, that channel's tile is the current one\n"
           "  --screenshot F  save the window, as it looks once the recording is shown, into the PNG\n"
           "                  file F and end (works without a display: QT_QPA_PLATFORM=offscreen)\n"
           "  -h, --help      this text\n"
           "  --version       the program's name and version\n"
           "\n"
           "Keys: Space plays and pauses, Home and End go to the start and end of the day, F11 toggles\n"
           "full screen, Escape leaves it, M switches between the mosaic and one channel, E opens the Find\n"
           "window (motion search), N and Shift+N go to the next and previous event, B bookmarks the picture,\n"
           "Ctrl+O opens a recording, ? lists every key.\n"
           "Exit status: 0 done, 2 bad arguments; with --screenshot also 1 the PNG cannot be written,\n"
           "3 the recording or the picture at --at cannot be shown.\n";
}

std::string CPlayerApp::VersionLine()
{
    return std::string("quorvin ") + program_version();
}

bool CPlayerApp::ParseArguments(const QStringList& args, PlayerOptions& out, std::string& why)
{
    // Reset first, so a failed parse or a second parse never keeps values from an earlier one.
    out = PlayerOptions();
    // A separate flag is needed because tAt may legitimately be -1 (one second before 1970), so no
    // value of tAt can mean "none".
    bool bAt = false;  // tAt may be any instant, also one before 1970
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            out.bHelp = true;
        } else if (a == QLatin1String("--version")) {
            out.bVersion = true;
        } else if (a == QLatin1String("--mosaic")) {
            out.bMosaic = true;
        } else if (a == QLatin1String("--screenshot")) {
            if (i + 1 >= args.size()) {
                why = "--screenshot needs a file name";
                return false;
            }
            // The next word is taken as the file name as it stands, even one starting with "--":
            // "--screenshot --at" saves into a file named "--at".
            out.screenshot = args[++i];
        } else if (a == QLatin1String("--channel") || a == QLatin1String("--at")) {
            if (i + 1 >= args.size()) {
                why = a.toStdString() + " needs a value";
                return false;
            }
            const QString v = args[++i];
            if (a == QLatin1String("--channel")) {
                bool ok = false;
                const int n = v.toInt(&ok);
                if (!ok || n < 1 || n > 16) {
                    why = "--channel takes 1..16, not \"" + v.toStdString() + "\"";
                    return false;
                }
                // Stored zero-based: "--channel 3" gives nChannel 2.
                out.nChannel = n - 1;
            } else {
                int64_t t = 0;
                if (!platform::ParseTimeArgument(v.toStdString(), t)) {
                    why = "--at takes \"YYYY-MM-DD HH:MM:SS\" (local, or ending in +HH:MM, -HH:MM or Z), not \"" +
                          v.toStdString() + "\"";
                    return false;
                }
                out.tAt = t;
                bAt = true;
            }
        } else if (a.startsWith(QLatin1String("--"))) {
            why = "unknown option " + a.toStdString();
            return false;
        } else {
            out.files << a;
        }
    }
    out.bAt = bAt;
    // Without --mosaic, --channel and --at come as a pair: "--channel 2" alone fails. With
    // --mosaic, either may be given alone.
    if (!out.bMosaic && (out.nChannel >= 0) != bAt) {
        why = "--channel and --at go together";
        return false;
    }
    // Each of these options works on a recording, so it needs at least one file, folder or case.
    if ((out.nChannel >= 0 || bAt || out.bMosaic) && out.files.isEmpty()) {
        why = out.bMosaic ? "--mosaic needs a recording" : "--channel and --at need a recording";
        return false;
    }
    return true;
}

int CPlayerApp::InitInstance(const PlayerOptions& options)
{
    // Without anyone to answer a message box (a screenshot run), messages go to standard error.
    if (options.screenshot.isEmpty())
        InstallMessageBoxPresenter();
    // The window is a local: it is destroyed when InitInstance returns, so ExitInstance runs after
    // it is gone.
    CPlayerDlg dlg(nullptr);
    dlg.OnInitDialog();
    dlg.show();
    bool bShown = true;
    if (!options.files.isEmpty()) {
        bShown = dlg.OpenRecordings(options.files);
        // --at is a time of the clock the player shows: a case's recorder's corrected clock.
        const int64_t tAt = options.bAt ? platform::FloorSeconds(dlg.Clock().RecordedMicros(options.tAt * 1'000'000)) : INT64_MIN;
        // The mosaic takes precedence: with --channel as well, the channel only marks the current
        // tile. Without --at, tAt is INT64_MIN, and ShowMosaicAt takes that as the recording's
        // first time.
        if (bShown && options.bMosaic) {
            std::string why;
            bShown = dlg.ShowMosaicAt(tAt, options.nChannel, &why);
            if (!bShown)
                std::fprintf(stderr, "quorvin: %s\n", why.c_str());
        } else if (bShown && options.nChannel >= 0) {
            std::string why;
            bShown = dlg.ShowChannelAt(options.nChannel, tAt, &why);
            if (!bShown)
                std::fprintf(stderr, "quorvin: %s\n", why.c_str());
        }
    }
    if (!options.screenshot.isEmpty()) {
        // Let the posted frame notifications move the time bar and the view paint its picture.
        for (int i = 0; i < 20; ++i) {
            // Twenty rounds of event processing (each up to 10 ms) with a 5 ms sleep between them
            // bound the wait at about 300 ms, with no event loop running.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        // grab renders the widget itself, so this works on the offscreen platform too.
        if (!dlg.grab().save(options.screenshot, "PNG")) {
            std::fprintf(stderr, "quorvin: cannot write %s\n", options.screenshot.toLocal8Bit().constData());
            return 1;
        }
        // The PNG is written even when the recording or the asked picture could not be shown; that
        // case gives status 3.
        return bShown ? 0 : 3;
    }
    // The dialog's result is ignored: an interactive run always ends with status 0.
    dlg.DoModal();
    return 0;
}

int CPlayerApp::ExitInstance()
{
    return 0;
}

void InstallMessageBoxPresenter()
{
    // The owner becomes the box's parent; a null owner gives a box with no parent.
    set_message_presenter([](void* owner, const char* text, const char* caption, unsigned type) -> int {
        QMessageBox box(static_cast<QWidget*>(owner));
        box.setWindowTitle(QString::fromUtf8(caption));
        box.setText(QString::fromUtf8(text));
        // Warning is tested by equality first. In the Windows values its bits are the error and
        // question bits together, so the & tests below would otherwise match it.
        if ((type & 0xF0u) == MB_ICONWARNING)
            box.setIcon(QMessageBox::Warning);
        else if (type & MB_ICONERROR)
            box.setIcon(QMessageBox::Critical);
        else if (type & MB_ICONQUESTION)
            box.setIcon(QMessageBox::Question);
        else if (type & MB_ICONINFORMATION)
            box.setIcon(QMessageBox::Information);
        // Only yes/no/cancel gets its own buttons. Every other button style shows OK alone and
        // returns IDOK.
        if ((type & 0x0Fu) == MB_YESNOCANCEL) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Yes);
            switch (box.exec()) {
            case QMessageBox::Yes: return IDYES;
            case QMessageBox::No: return IDNO;
            // Escape or closing the box lands here and counts as Cancel.
            default: return IDCANCEL;
            }
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return IDOK;
    });
}
