#include "player/about_dlg.h"

#include "app/texts.h"
#include "controls/skin.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

QString Text(unsigned index)
{
    return QString::fromStdString(text_copy(index));
}

}  // namespace

QString PlayerKeyList()
{
    return QStringLiteral("Space\tplay / pause\n"
                          "L\tplay forward; again: twice as fast\n"
                          "J\tplay backward; again: twice as fast\n"
                          "K\tpause\n"
                          "[  ]\tspeed down / up one step (1/16\u00d7 .. 64\u00d7)\n"
                          "Backspace\tback to 1\u00d7\n"
                          ",  .\tone frame back / forward\n"
                          "\u2190  \u2192\t5 seconds back / forward (Shift: 1 second)\n"
                          "\u2193  \u2191\t1 minute back / forward\n"
                          "Home  End\tstart / end of the day\n"
                          "M\tmosaic of the day's channels / back to the current channel alone\n"
                          "F  F11\tfull screen (Escape leaves it)\n"
                          "Wheel\tzoom in / out at the cursor (drag: move the picture)\n"
                          "0\tthe whole picture again\n"
                          "S\tsnapshot\n"
                          "E  Ctrl+F\tthe Find window: motion search and the events found\n"
                          "N  Shift+N\tnext / previous event found\n"
                          "Shift+drag\tdraw a region on the picture for the search\n"
                          "B\tbookmark the picture on show (Shift+B: the bookmarks)\n"
                          "PgDn  PgUp\tnext / previous bookmark\n"
                          "Ctrl+O\topen a recording\n"
                          "?\tthis list");
}

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent)
{
    setWindowTitle(Text(8));
    auto* icon = new QLabel(this);
    icon->setPixmap(LoadSkinBitmap(128));
    m_pLine1029 = new QLabel(Text(74), this);
    m_pLine1031 = new QLabel(Text(76), this);
    m_pLine1030 = new QLabel(Text(75), this);
    // The keys as two columns: what to press, what it does.
    QString keys = QStringLiteral("<table cellspacing=0 cellpadding=1>");
    for (const QString& line : PlayerKeyList().split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        keys += QStringLiteral("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(parts.value(0).toHtmlEscaped(), parts.value(1).toHtmlEscaped());
    }
    keys += QStringLiteral("</table>");
    m_pKeys = new QLabel(keys, this);
    m_pKeys->setObjectName(QStringLiteral("keys"));
    m_pKeys->setTextFormat(Qt::RichText);
    m_pOK = new QPushButton(Text(0), this);
    m_pLine1029->setObjectName(QStringLiteral("ctl1029"));
    m_pLine1031->setObjectName(QStringLiteral("ctl1031"));
    m_pLine1030->setObjectName(QStringLiteral("ctl1030"));
    m_pOK->setObjectName(QStringLiteral("ctl1"));
    m_pOK->setDefault(true);
    connect(m_pOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(m_pLine1029, 0, 1);
    grid->addWidget(m_pLine1031, 1, 1);
    grid->addWidget(m_pLine1030, 2, 1);
    grid->addWidget(m_pKeys, 3, 1);
    grid->addWidget(m_pOK, 4, 1, Qt::AlignRight);
    grid->setHorizontalSpacing(16);
    setFixedSize(sizeHint().expandedTo(QSize(330, 150)));
}
