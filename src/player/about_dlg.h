// CAboutDlg: the About dialog: the program icon, three lines of text and an OK button, all texts from
// the text table, and under them the keys the player answers (PlayerKeyList, player_keys.h). GUI thread only.
#pragma once

#include <QDialog>

#include <QString>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    // Controls 1029, 1031, 1030 from the top, and the OK button (id 1).
    QLabel* m_pLine1029 = nullptr;
    QLabel* m_pLine1031 = nullptr;
    QLabel* m_pLine1030 = nullptr;
    QLabel* m_pKeys = nullptr;  // the key list
    QPushButton* m_pOK = nullptr;
};
