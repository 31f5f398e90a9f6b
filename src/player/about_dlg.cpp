/*
 * Builds the About dialog in its constructor. The window title, the three text lines and the OK
 * caption come from the text table, and the icon comes from the skin. PlayerKeyList is turned into
 * an HTML table of key and action. Everything sits in one grid, with the icon spanning the three
 * text rows, and the dialog's size is fixed once the grid is laid out.
 */
#include "player/about_dlg.h"
#include "player/player_keys.h"

#include "app/texts.h"
#include "controls/skin.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Turns the std::string from text_copy into a QString; the title, the three lines and the OK
// caption all go through here.
QString Text(unsigned index)
{
    return QString::fromStdString(text_copy(index));
}

}  // namespace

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
        // QStringList::value gives an empty string for a missing index, so a line without a tab
        // gets an empty action cell and text after a second tab is dropped.
        const QStringList parts = line.split(QLatin1Char('\t'));
        // Both cells are HTML-escaped, so a '<' or '&' in a key name shows as written in the
        // rich-text label.
        keys += QStringLiteral("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(parts.value(0).toHtmlEscaped(), parts.value(1).toHtmlEscaped());
    }
    keys += QStringLiteral("</table>");
    m_pKeys = new QLabel(keys, this);
    m_pKeys->setObjectName(QStringLiteral("keys"));
    m_pKeys->setTextFormat(Qt::RichText);
    m_pOK = new QPushButton(Text(0), this);
    // Object names carry the control ids listed in the header, so a control can be found by name
    // with findChild.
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
    // The size hint is grown to at least 330 x 150: a hint of 300 x 200 gives 330 x 200. A fixed
    // size also keeps the user from resizing.
    setFixedSize(sizeHint().expandedTo(QSize(330, 150)));
}
