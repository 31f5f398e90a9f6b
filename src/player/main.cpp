// quorvin: the player.
#include "platform/qt/qt_message.h"
#include "player/player_app.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvin"));
    QApplication::setApplicationName(QStringLiteral("Quorvin"));
    CQtMessageScope messages;

    PlayerOptions options;
    std::string why;
    if (!CPlayerApp::ParseArguments(QApplication::arguments().mid(1), options, why)) {
        std::fprintf(stderr, "quorvin: %s\n%s", why.c_str(), CPlayerApp::Usage());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(CPlayerApp::Usage(), stdout);
        return 0;
    }
    CPlayerApp theApp;
    const int status = theApp.InitInstance(options);
    theApp.ExitInstance();
    return status;
}
