// quorvin: the player.
#include "platform/qt/qt_message.h"
#include "player/player_app.h"

#include <QApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {

// The toolkit's own options have one dash (-platform offscreen, -style fusion); the player's have two.
bool MayBeToolkitOption(const QString& arg)
{
    return arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--")) && arg != QLatin1String("-h");
}

// --help and --version: prints the text and returns true.
bool AnswerHelpOrVersion(const PlayerOptions& options)
{
    if (options.bHelp) {
        std::fputs(CPlayerApp::Usage(), stdout);
        return true;
    }
    if (options.bVersion) {
        std::printf("%s\n", CPlayerApp::VersionLine().c_str());
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // --help, --version and bad arguments are answered before the toolkit starts, so that they need no
    // display. The toolkit takes its own options (-platform, -style, ...) out of the command line only
    // once it has started: a command line that may hold one is read again then.
    {
        QStringList raw;
        for (int i = 1; i < argc; ++i)
            raw << QString::fromLocal8Bit(argv[i]);
        PlayerOptions early;
        std::string why;
        if (CPlayerApp::ParseArguments(raw, early, why)) {
            if (AnswerHelpOrVersion(early))
                return 0;
        } else if (std::none_of(raw.begin(), raw.end(), MayBeToolkitOption)) {
            std::fprintf(stderr, "quorvin: %s\n%s", why.c_str(), CPlayerApp::Usage());
            return 2;
        }
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvin"));
    QApplication::setApplicationName(QStringLiteral("Quorvin"));
    // The installed desktop entry, quorvin.desktop: the desktop matches the window to it (name, icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvin"));
    CQtMessageScope messages;

    PlayerOptions options;
    std::string why;
    if (!CPlayerApp::ParseArguments(QApplication::arguments().mid(1), options, why)) {
        std::fprintf(stderr, "quorvin: %s\n%s", why.c_str(), CPlayerApp::Usage());
        return 2;
    }
    if (AnswerHelpOrVersion(options))
        return 0;
    CPlayerApp theApp;
    const int status = theApp.InitInstance(options);
    theApp.ExitInstance();
    return status;
}
