// CPlayerApp: the application object. It shows message boxes through QMessageBox, runs the player
// window modally and ends the program when that window closes. The command line adds what a desktop
// player is expected to take:
//
//     quorvin [FILE.vok] [--channel N] [--at "YYYY-MM-DD HH:MM:SS"] [--screenshot FILE.png] [--help]
//             [--version]
//
// opens FILE at start and, with --channel and --at, picks the day of --at in the calendar, the channel
// in the selector and seeks the time bar to --at, as the user would by hand. --screenshot saves the
// window as it then looks into a PNG file and ends the program (for machines without a display, with
// the offscreen platform). --help and --version print their text and end; main answers them before
// the toolkit starts, so they need no display. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

class QWidget;

struct PlayerOptions {
    QStringList files;   // data files and folders to open together; empty: start with no recording
    int nChannel = -1;   // zero-based; -1 none
    int64_t tAt = -1;    // calendar time; -1 none (bAt says whether one was given)
    bool bAt = false;
    bool bMosaic = false;  // open in the mosaic of the day of tAt (else the first recorded day)
    bool bHelp = false;
    bool bVersion = false;
    QString screenshot;  // save the window into this PNG file and end
};

class CPlayerApp {
public:
    // Reads the command line (arguments after the program name). False with a reason on bad input.
    static bool ParseArguments(const QStringList& args, PlayerOptions& out, std::string& why);
    static const char* Usage();
    // "quorvin 0.1": the program's name and version, one line.
    static std::string VersionLine();

    // Installs the message-box presenter; the player window is made, run modally and destroyed.
    // Returns the program's exit status.
    int InitInstance(const PlayerOptions& options);
    int ExitInstance();
};

// Shows show_message's boxes with QMessageBox (owner: a QWidget or null).
void InstallMessageBoxPresenter();
