#include "export/convert_dlg.h"

#include "app/texts.h"
#include "export/export_manifest.h"
#include "manifest/signing.h"
#include "platform/localtime.h"
#include "platform/qt/qt_settings.h"
#include "store/record_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFontMetrics>
#include <QRect>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// A numbered text as a QString (the table's texts are UTF-8).
QString Text(unsigned int index)
{
    return QString::fromStdString(text_copy(index));
}

QString ObjectName(int nId)
{
    return QStringLiteral("ctl%1").arg(nId);
}

constexpr char kOutputPathValue[] = "Output path";

// Lines with the numbers of damaged frames left out (text 61), of frames left out before the first key
// frame (81) and of frames kept after damage (19), each when there were any.
void AppendDamaged(std::string& strText, int nDamaged, int nNoKeyFrame, int nAfterDamage)
{
    const std::pair<unsigned, int> lines[] = {{61, nDamaged}, {81, nNoKeyFrame}, {19, nAfterDamage}};
    for (const auto& [nText, nCount] : lines) {
        if (nCount <= 0)
            continue;
        char szLine[200];
        std::snprintf(szLine, sizeof szLine, text_copy(nText).c_str(), nCount);
        strText += "\n";
        strText += szLine;
    }
}

// The line naming the manifest (text 62), or saying why it could not be written (text 77).
std::string ManifestLine(const std::string& strPath, const std::string& strWhy)
{
    const bool bWritten = strWhy.empty();
    const std::string strFormat = text_copy(bWritten ? 62 : 77);
    std::vector<char> line(strFormat.size() + strPath.size() + strWhy.size() + 1);
    std::snprintf(line.data(), line.size(), strFormat.c_str(), (bWritten ? strPath : strWhy).c_str());
    return line.data();
}

void AppendManifest(std::string& strText, const std::string& strPath, const std::string& strWhy)
{
    strText += "\n" + ManifestLine(strPath, strWhy);
}

// Dialog size in dialog units.
constexpr int kDialogWidth = 323;
constexpr int kDialogHeight = 196;

}  // namespace

CConvertDlg::CConvertDlg(QWidget* pParent) : CMsgWindow<QDialog>(pParent)
{
    m_fnChooseFolder = [](QWidget* pOwner, const QString& strStart) {
        return QFileDialog::getExistingDirectory(pOwner, QString(), strStart, QFileDialog::ShowDirsOnly);
    };
    m_fnChooseFile = [](QWidget* pOwner, const QString& strFolder, const QString& strFile) {
        // The save-file dialog asks before replacing a file; the default extension is added by hand.
        QString strPath = QFileDialog::getSaveFileName(pOwner, QString(), strFolder + '/' + strFile,
                                                       QStringLiteral("AVI files(*.avi)"));
        if (!strPath.isEmpty() && !strPath.endsWith(QStringLiteral(".avi"), Qt::CaseInsensitive))
            strPath += QStringLiteral(".avi");
        return strPath;
    };
    CreateControls();
}

CConvertDlg::~CConvertDlg()
{
    // A run still in hand is stopped and joined.
    m_run.Stop();
    m_run.Join();
    if (m_bInitDone)
        OnDestroy();
}

// Dialog resource 220 has no counterpart: the controls are made here in template order (which is also
// the tab order), each with its rectangle in dialog units; LayOut turns those into pixels.
void CConvertDlg::CreateControls()
{
    auto place = [&](QWidget* w, int nId, int x, int y, int cx, int cy) {
        w->setObjectName(ObjectName(nId));
        m_template.push_back({w, QRect(x, y, cx, cy)});
    };
    auto label = [&](int nId, const char* pszText, int x, int y, int cx, int cy, bool bRight) {
        auto* l = new QLabel(QString::fromUtf8(pszText), this);
        l->setAlignment((bRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        place(l, nId, x, y, cx, cy);
        return l;
    };
    auto button = [&](int nId, const char* pszText, int x, int y, int cx, int cy) {
        auto* b = new QPushButton(QString::fromUtf8(pszText), this);
        place(b, nId, x, y, cx, cy);
        return b;
    };
    auto picker = [&](int nId, int x, int y, int cx, int cy) {
        auto* p = new QDateTimeEdit(this);
        // The time format is set before any range: a time-only format otherwise pins the date range to
        // the current date.
        p->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        p->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        place(p, nId, x, y, cx, cy);
        return p;
    };
    auto edit = [&](int nId, int x, int y, int cx, int cy) {
        auto* e = new QLineEdit(this);
        e->setReadOnly(true);
        place(e, nId, x, y, cx, cy);
        return e;
    };

    m_groupSetting = new QGroupBox(QStringLiteral("Setting"), this);
    place(m_groupSetting, IDC_SETTING_GROUP, 7, 7, 309, 105);
    m_checkWholeTime = new QCheckBox(QStringLiteral("Whole time"), this);
    place(m_checkWholeTime, IDC_WHOLE_TIME, 14, 23, 56, 10);
    m_staticStart = label(IDC_START_LABEL, "Start time:", 92, 24, 48, 8, true);
    m_dtpStart = picker(IDC_START_TIME, 144, 21, 53, 15);
    m_staticEnd = label(IDC_END_LABEL, "End time:", 206, 24, 48, 8, true);
    m_dtpEnd = picker(IDC_END_TIME, 258, 21, 53, 15);
    // The format and channel choices take the free row of the group between the times and the folder.
    m_checkAllChannels = new QCheckBox(QStringLiteral("All channels"), this);
    place(m_checkAllChannels, IDC_ALL_CHANNELS, 14, 41, 70, 10);
    m_staticFormat = label(IDC_FORMAT_LABEL, "Format:", 92, 42, 48, 8, true);
    m_comboFormat = new QComboBox(this);
    place(m_comboFormat, IDC_FORMAT, 144, 39, 167, 14);
    // Under the group, before the progress: shown only when the view is zoomed.
    m_checkZoomedPart = new QCheckBox(QStringLiteral("Only the zoomed part"), this);
    place(m_checkZoomedPart, IDC_ZOOMED_PART, 14, 115, 200, 10);
    m_checkZoomedPart->setVisible(false);
    m_staticPath = label(IDC_PATH_LABEL, "Output path:", 13, 61, 49, 8, false);
    m_editPath = edit(IDC_OUTPUT_PATH, 65, 59, 226, 14);
    m_btnBrowseFolder = button(IDC_BROWSE_FOLDER, "...", 294, 59, 17, 14);
    m_staticFile = label(IDC_FILE_LABEL, "Output file:", 13, 86, 49, 8, false);
    m_editFile = edit(IDC_OUTPUT_FILE, 65, 83, 144, 14);
    m_btnBrowseFile = button(IDC_BROWSE_FILE, "...", 299, 124, 17, 14);
    m_btnBrowseFile->setEnabled(false);
    m_btnBrowseFile->setVisible(false);
    m_staticRate = label(IDC_RATE_LABEL, "Frame rate:", 218, 85, 45, 8, true);
    // The template's 81 units include the drop-down list: the closed box is as high as the edits.
    m_comboRate = new QComboBox(this);
    place(m_comboRate, IDC_RATE, 264, 83, 47, 14);
    m_comboRate->setMaxVisibleItems(8);
    m_staticProgress = label(IDC_PROGRESS_LABEL, "Progress:", 7, 129, 41, 8, false);
    m_staticPercent = label(IDC_PERCENT, "100%", 50, 129, 17, 8, false);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    place(m_progress, IDC_PROGRESS, 7, 144, 309, 8);
    m_btnOK = button(IDOK_BUTTON, "OK", 7, 175, 50, 14);
    m_btnOK->setDefault(true);
    m_btnOK->setEnabled(false);
    m_btnOK->setVisible(false);
    m_btnConvert = button(IDC_CONVERT, "Convert", 133, 175, 50, 14);
    m_btnAbort = button(IDC_ABORT, "Abort", 191, 175, 50, 14);
    m_btnClose = button(IDCANCEL_BUTTON, "Close", 266, 175, 50, 14);

    setWindowTitle(QStringLiteral("Convert"));
    // A modal frame with caption and system menu: fixed size, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    LayOut();

    // The message map.
    QObject::connect(m_btnConvert, &QPushButton::clicked, [this] { OnConvert(); });
    QObject::connect(m_btnAbort, &QPushButton::clicked, [this] { OnAbort(); });
    QObject::connect(m_checkWholeTime, &QCheckBox::clicked, [this] { OnWholeTime(); });
    QObject::connect(m_checkAllChannels, &QCheckBox::clicked, [this] { OnAllChannels(); });
    QObject::connect(m_comboFormat, &QComboBox::currentIndexChanged, [this] { OnFormatChange(); });
    QObject::connect(m_btnBrowseFolder, &QPushButton::clicked, [this] { OnBrowseFolder(); });
    QObject::connect(m_btnBrowseFile, &QPushButton::clicked, [this] { OnBrowseFile(); });
    QObject::connect(m_dtpStart, &QDateTimeEdit::dateTimeChanged, [this] { OnTimeChange(); });
    QObject::connect(m_dtpEnd, &QDateTimeEdit::dateTimeChanged, [this] { OnTimeChange(); });
    QObject::connect(m_btnOK, &QPushButton::clicked, [this] { accept(); });
    QObject::connect(m_btnClose, &QPushButton::clicked, [this] { reject(); });
}

// Dialog units become pixels as Windows computes them from the dialog font: a horizontal unit is a
// quarter of the average width of the letters A-Z and a-z, a vertical unit an eighth of the font's
// height; never less than 1.5 x 1.6 pixels. The texts of the table may be longer than the template's,
// so the horizontal unit grows until every label and the check box show their whole text. A control
// whose least height exceeds its rectangle is centred on it. The frame-rate box takes the width its
// items need, growing to the left; its label and the file name box give way. The dialog keeps the
// template's size in units.
void CConvertDlg::LayOut()
{
    const QFontMetrics fm(font());
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    double dx = std::max(1.5, fm.horizontalAdvance(QString::fromLatin1(kAlphabet)) / 52.0 / 4.0);
    const double dy = std::max(1.6, fm.height() / 8.0);
    for (const Placed& p : m_template) {
        if (p.pWidget == m_staticPercent)
            continue;  // its text changes while the dialog is open; it gets room of its own below
        if (qobject_cast<QLabel*>(p.pWidget) || qobject_cast<QCheckBox*>(p.pWidget))
            dx = std::max(dx, static_cast<double>(p.pWidget->sizeHint().width()) / p.rcUnits.width());
    }

    for (const Placed& p : m_template) {
        const QRect& r = p.rcUnits;
        QRect rc(qRound(r.x() * dx), qRound(r.y() * dy), qRound(r.width() * dx), qRound(r.height() * dy));
        const int nHint = p.pWidget->minimumSizeHint().height();
        if (p.pWidget != m_groupSetting && nHint > rc.height())
            rc = QRect(rc.x(), rc.center().y() - nHint / 2, rc.width(), nHint);
        p.pWidget->setGeometry(rc);
    }

    // The percentage has free room to its right: it gets enough for its widest text.
    m_staticPercent->resize(std::max(m_staticPercent->width(), fm.horizontalAdvance(QStringLiteral("100%")) + 2),
                            m_staticPercent->height());

    const int nNeed = m_comboRate->sizeHint().width() - m_comboRate->width();
    if (nNeed > 0) {
        m_comboRate->setGeometry(m_comboRate->geometry().adjusted(-nNeed, 0, 0, 0));
        m_staticRate->move(m_staticRate->x() - nNeed, m_staticRate->y());
        m_editFile->resize(std::max(0, m_editFile->width() - nNeed), m_editFile->height());
    }

    setFixedSize(qRound(kDialogWidth * dx), qRound(kDialogHeight * dy));
}

void CConvertDlg::SetRecording(CRecordFile* pRecord)
{
    m_pRecord = pRecord;
}

void CConvertDlg::SetChannel(int nChannel)
{
    m_nChannel = nChannel;
}

// WM_INITDIALOG has no counterpart: the first show event (exec, open or show) runs OnInitDialog.
void CConvertDlg::showEvent(QShowEvent* e)
{
    if (!m_bInitDone && !e->spontaneous()) {
        m_bInitDone = true;
        OnInitDialog();
    }
    CMsgWindow<QDialog>::showEvent(e);
}

BOOL CConvertDlg::OnInitDialog()
{
    m_bPathDirty = FALSE;

    // The folder from the setting "Output path" (the registry value of the Windows program); without
    // one, the documents folder, to be saved when the dialog ends.
    const QString strFolder = ReadSettingString(Text(32), QString::fromUtf8(kOutputPathValue));
    if (strFolder.isEmpty()) {
        m_strOutputPath = DocumentsFolderPath().toStdString();
        m_bPathDirty = TRUE;
    } else {
        m_strOutputPath = strFolder.toStdString();
    }

    m_staticPercent->clear();
    m_btnAbort->setEnabled(false);
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);

    m_bWholeTime = FALSE;
    m_checkWholeTime->setChecked(false);
    m_dtpStart->setEnabled(true);
    m_dtpEnd->setEnabled(true);

    // The pickers show and take only times of the selected range, in the time the player shows (corrected
    // by the recorder's clock offset, when it has one). Setting them here is no user change: OnTimeChange
    // does not see it.
    const int64_t tRangeStart = m_pRecord ? m_pRecord->GetRangeStart() : 0;
    const int64_t tRangeEnd = m_pRecord ? m_pRecord->GetRangeEnd() : 0;
    const QDateTime dtStart = QDateTime::fromSecsSinceEpoch(ShownSecond(tRangeStart), Qt::LocalTime);
    const QDateTime dtEnd = QDateTime::fromSecsSinceEpoch(ShownSecond(tRangeEnd), Qt::LocalTime);
    for (QDateTimeEdit* p : {m_dtpStart, m_dtpEnd}) {
        const QSignalBlocker block(p);
        p->setDateTimeRange(dtStart, dtEnd);
        p->setDateTime(p == m_dtpStart ? dtStart : dtEnd);
    }

    m_format = ExportFormat::Avi;
    m_bAllChannels = FALSE;
    m_checkAllChannels->setChecked(false);
    {
        const QSignalBlocker block(m_comboFormat);
        m_comboFormat->clear();
        for (unsigned int nText : {34u, 35u, 36u})
            m_comboFormat->addItem(Text(nText));
        m_comboFormat->setCurrentIndex(0);
    }
    MakeFileName(tRangeStart, tRangeEnd);

    m_groupSetting->setTitle(Text(39));
    m_checkAllChannels->setText(Text(37));
    m_staticFormat->setText(Text(33));
    m_checkWholeTime->setText(Text(40));
    m_staticStart->setText(Text(41));
    m_staticEnd->setText(Text(42));
    m_staticPath->setText(Text(43));
    m_staticFile->setText(Text(44));
    m_staticRate->setText(Text(45));
    m_staticProgress->setText(Text(47));
    m_btnConvert->setText(Text(48));
    m_btnAbort->setText(Text(49));
    m_btnClose->setText(Text(50));
    m_btnConvert->setEnabled(true);

    m_comboRate->clear();
    m_comboRate->addItem(Text(46));
    for (int i = 1; i <= 25; ++i)
        m_comboRate->addItem(QString::number(i));
    m_nRateSel = 0;
    m_comboRate->setCurrentIndex(0);
    UpdateChoice();
    LayOut();

    UpdateData(FALSE);
    return TRUE;
}

void CConvertDlg::UpdateData(BOOL bSaveAndValidate)
{
    if (bSaveAndValidate) {
        m_strOutputPath = m_editPath->text().toStdString();
        m_strOutputFile = m_editFile->text().toStdString();
    } else {
        m_editPath->setText(QString::fromStdString(m_strOutputPath));
        m_editFile->setText(QString::fromStdString(m_strOutputFile));
    }
}

void CConvertDlg::MakeFileName(int64_t tStart, int64_t tEnd)
{
    m_strOutputFile = MakeConvertFileName(m_nChannel, tStart, tEnd, ExportFormatExtension(m_format));
    // All channels: each channel's number takes the place of "nn".
    if (m_bAllChannels)
        m_strOutputFile.replace(1, 2, "nn");
    UpdateData(FALSE);
}

void CConvertDlg::SetZoomedPart(const PixelRect& crop)
{
    m_zoomedPart = crop;
    m_checkZoomedPart->setVisible(crop.IsSet());
    m_checkZoomedPart->setChecked(false);
    m_checkZoomedPart->setText(QStringLiteral("Only the zoomed part (%1, %2, %3 \u00d7 %4 pixels)")
                                   .arg(crop.x)
                                   .arg(crop.y)
                                   .arg(crop.w)
                                   .arg(crop.h));
    LayOut();
}

void CConvertDlg::UpdateChoice()
{
    if (m_bAllChannels) {
        setWindowTitle(Text(38));
    } else {
        char szCaption[160];
        std::snprintf(szCaption, sizeof szCaption, text_copy(59).c_str(), m_nChannel + 1);
        setWindowTitle(QString::fromUtf8(szCaption));
    }
    // The native clip copies the frames as recorded: no part of the pictures.
    m_checkZoomedPart->setEnabled(m_format != ExportFormat::Native);
    // Only the AVI has a fixed frame rate; the MP4 keeps each frame's time and the clip its frames.
    m_comboRate->setEnabled(m_format == ExportFormat::Avi);
    m_staticRate->setEnabled(m_format == ExportFormat::Avi);
    if (m_bWholeTime) {
        const int64_t tRangeStart = m_pRecord ? m_pRecord->GetRangeStart() : 0;
        const int64_t tRangeEnd = m_pRecord ? m_pRecord->GetRangeEnd() : 0;
        MakeFileName(tRangeStart, tRangeEnd);
    } else {
        int64_t tFrom = 0, tTo = 0;
        PickedRange(tFrom, tTo);
        MakeFileName(tFrom, tTo);
    }
}

void CConvertDlg::OnFormatChange()
{
    const int nSel = m_comboFormat->currentIndex();
    m_format = nSel == 1 ? ExportFormat::Mp4 : nSel == 2 ? ExportFormat::Native : ExportFormat::Avi;
    UpdateChoice();
}

void CConvertDlg::OnAllChannels()
{
    m_bAllChannels = m_checkAllChannels->isChecked() ? TRUE : FALSE;
    UpdateChoice();
}

void CConvertDlg::ShowWriterError(unsigned int nText, const std::string& strReason)
{
    // The numbered text says what failed, the writer's reason (FFmpeg's, with what it was doing) why.
    std::string strText = text_copy(nText);
    if (!strReason.empty())
        strText += "\n\n" + strReason;
    const std::string strCaption = text_copy(7);
    show_message_text(Owner(), strText.c_str(), strCaption.c_str(), MB_ICONERROR);
}

void* CConvertDlg::Owner()
{
    return static_cast<QWidget*>(this);
}

int64_t CConvertDlg::PickerTime(const QDateTimeEdit* pPicker) const
{
    return pPicker->dateTime().toSecsSinceEpoch();
}

int64_t CConvertDlg::ShownSecond(int64_t tRecorded) const
{
    return platform::FloorSeconds(m_clock.CorrectedMicros(tRecorded * 1'000'000));
}

void CConvertDlg::PickedRange(int64_t& tFrom, int64_t& tTo) const
{
    // The recorded seconds that meet the corrected seconds picked (the same without an offset), within
    // the selected range.
    m_clock.RecordedSeconds(PickerTime(m_dtpStart), PickerTime(m_dtpEnd), tFrom, tTo);
    if (m_pRecord) {
        tFrom = std::max<int64_t>(tFrom, m_pRecord->GetRangeStart());
        tTo = std::min<int64_t>(tTo, m_pRecord->GetRangeEnd());
    }
}

void CConvertDlg::OnWholeTime()
{
    m_bWholeTime = m_checkWholeTime->isChecked() ? TRUE : FALSE;
    m_dtpStart->setEnabled(!m_bWholeTime);
    m_dtpEnd->setEnabled(!m_bWholeTime);
    UpdateChoice();
}

void CConvertDlg::OnTimeChange()
{
    int64_t tFrom = 0, tTo = 0;
    PickedRange(tFrom, tTo);
    MakeFileName(tFrom, tTo);
}

// The shell's folder browser is a QFileDialog for existing folders (behind m_fnChooseFolder).
void CConvertDlg::OnBrowseFolder()
{
    if (!m_fnChooseFolder)
        return;
    const QString strFolder = m_fnChooseFolder(this, QString::fromStdString(m_strOutputPath));
    if (strFolder.isEmpty())
        return;
    m_strOutputPath = strFolder.toStdString();
    m_bPathDirty = TRUE;
    UpdateData(FALSE);
}

// Button 1002 stays hidden and disabled, as in the template; the handler is kept for it.
void CConvertDlg::OnBrowseFile()
{
    if (!m_fnChooseFile)
        return;
    const std::string strPath =
        m_fnChooseFile(this, QString::fromStdString(m_strOutputPath), QString::fromStdString(m_strOutputFile))
            .toStdString();
    if (strPath.empty())
        return;
    const size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos) {
        m_strOutputFile = strPath;
    } else {
        m_strOutputPath = strPath.substr(0, nSlash);
        m_strOutputFile = strPath.substr(nSlash + 1);
    }
    m_bPathDirty = TRUE;
    UpdateData(FALSE);
}

void CConvertDlg::OnConvert()
{
    // Nothing to export from, or the dialog is not set up (before OnInitDialog, after OnDestroy), or a
    // run is still in hand.
    if (!m_pRecord || !m_bInitDone || m_run.IsStarted())
        return;
    UpdateData(TRUE);

    int64_t tPickStart = 0, tPickEnd = 0;
    PickedRange(tPickStart, tPickEnd);
    if (!m_bWholeTime && PickerTime(m_dtpEnd) - PickerTime(m_dtpStart) < 10) {
        show_message(Owner(), 51, 7, MB_ICONERROR);
        return;
    }
    m_nRateSel = std::max(0, m_comboRate->currentIndex());
    m_plan = ExportPlan();
    m_plan.recording = m_pRecord->GetDataPath();
    m_plan.wholeTime = m_bWholeTime != FALSE;
    m_plan.tStart = m_bWholeTime ? m_pRecord->GetRangeStart() : tPickStart;
    m_plan.tEnd = m_bWholeTime ? m_pRecord->GetRangeEnd() : tPickEnd;
    m_plan.rate = m_format == ExportFormat::Avi ? m_nRateSel : 0;
    m_plan.format = m_format;
    m_plan.captions = true;
    if (m_zoomedPart.IsSet() && m_checkZoomedPart->isChecked() && m_format != ExportFormat::Native)
        m_plan.crop = m_zoomedPart;
    m_plan.programVersion = text_copy(74);
    m_plan.recordingId = m_pRecord->GetRecordingIdHex();
    m_plan.clock = m_clock;
    // With an examiner key every manifest is signed; a key that cannot be read stops the export rather
    // than hand over unsigned manifests in the examiner's name.
    std::string keyWhy;
    if (LoadSigningKey(m_plan.signer, keyWhy) == SigningKeyState::Damaged) {
        const std::string text = keyWhy + "\n\nExports are signed with your examiner key. Mend the key file or move "
                                          "it away, then export again.";
        show_message_text(Owner(), text.c_str(), "Export", MB_ICONERROR);
        return;
    }
    if (m_fnBookmarks)
        m_plan.bookmarks = m_fnBookmarks(m_plan.tStart, m_plan.tEnd);
    m_plan.masks = m_masks;
    if (const std::string why = CheckExportPlan(m_plan); !why.empty()) {
        const std::string text = "Nothing was exported: " + why + ".";
        show_message_text(Owner(), text.c_str(), "Export", MB_ICONERROR);
        return;
    }
    m_channels.clear();
    StartExports();
}

bool CConvertDlg::StartExports()
{
    m_channels = PlanChannelExports(*m_pRecord, m_plan, m_bAllChannels ? -1 : m_nChannel, m_strOutputPath);
    if (m_channels.empty()) {
        show_message(Owner(), 78, 7, MB_ICONERROR);
        return false;
    }
    if (!m_bAllChannels) {
        // One channel goes to the name in the file box (made from the times, or chosen by the user).
        ChannelExport& ch = *m_channels.front();
        ch.name = m_strOutputFile;
        ch.path = m_strOutputPath;
        if (ch.path.empty() || ch.path.back() != '/')
            ch.path += '/';
        ch.path += m_strOutputFile;
    }
    m_strFullPath = m_channels.front()->path;
    std::error_code ec;
    bool bExists = false;
    for (const auto& ch : m_channels)
        bExists = bExists || std::filesystem::exists(ch->path, ec);
    if (bExists && show_message(Owner(), m_channels.size() == 1 ? 52 : 80, 5, MB_ICONQUESTION | MB_YESNOCANCEL) != IDYES) {
        m_channels.clear();
        return false;
    }
    // One worker per core for all channels; one channel is one job.
    m_nWorkers = m_bAllChannels ? std::max(1u, std::thread::hardware_concurrency()) : 1;
    if (!m_run.Start([this] { ExportsRun(); })) {
        // No thread could be made: nothing runs.
        show_message(Owner(), 57, 7, MB_ICONERROR);
        return false;
    }
    m_btnAbort->setEnabled(true);
    m_btnConvert->setEnabled(false);
    return true;
}

void CConvertDlg::ExportsRun()
{
    const int nStatus = RunChannelExports(*m_pRecord, m_plan, m_channels, m_nWorkers, [this] {
        PostMessage(this, WM_CONVERT_PROGRESS, CONVERT_PROGRESS, CombinedPermille(m_channels));
        return m_run.Stopping();
    });
    PostMessage(this, WM_CONVERT_PROGRESS, CONVERT_EXPORTS_ENDED, nStatus);
}

LRESULT CConvertDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CONVERT_PROGRESS)
        OnConvertProgress(wParam, lParam);
    return 0;
}

void CConvertDlg::OnConvertProgress(WPARAM wParam, LPARAM lParam)
{
    // Messages of a run that the dialog has already ended (closed during the export) are left alone.
    if (!m_run.IsStarted())
        return;

    if (wParam != CONVERT_PROGRESS) {
        // The final message is the thread's last post: joining waits only for it to return.
        m_run.Join();
        m_btnAbort->setEnabled(false);
        m_btnConvert->setEnabled(true);
    }

    switch (wParam) {
    case CONVERT_PROGRESS: {
        char szPercent[16];
        std::snprintf(szPercent, sizeof szPercent, "%02d%%", static_cast<int>(lParam / 10));
        m_staticPercent->setText(QString::fromUtf8(szPercent));
        m_progress->setValue(static_cast<int>(lParam));
        break;
    }
    case CONVERT_EXPORTS_ENDED:
        ReportExports(lParam);
        break;
    default:
        break;
    }
}

void CConvertDlg::ReportExports(LPARAM lStatus)
{
    if (m_fnExported)
        for (const auto& ch : m_channels)
            if (!ch->out.empty() && !ch->manifestPath.empty())
                m_fnExported(*ch);
    // Every export kept: where each went, with its manifest. Stopped by the user with nothing else
    // wrong: nothing to say, as for the AVI. Else each channel's output and what went wrong.
    if (lStatus == kExportInterrupted) {
        bool bOnlyStopped = true;
        for (const auto& ch : m_channels)
            bOnlyStopped = bOnlyStopped && (ch->status == kExportOk || ch->status == kExportInterrupted);
        if (bOnlyStopped)
            return;
    }
    if (lStatus == kExportOk) {
        ShowDone();
        return;
    }
    if (!m_bAllChannels && m_channels.size() == 1 && ReportChannel(*m_channels.front()))
        return;
    std::string strText = text_copy(79) + "\n";
    for (const auto& ch : m_channels)
        strText += "\n" + ch->out + ch->err;
    while (!strText.empty() && strText.back() == '\n')
        strText.pop_back();
    show_message_text(Owner(), strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
}

void CConvertDlg::ShowDone()
{
    std::string strText = text_copy(58);
    for (const auto& ch : m_channels) {
        strText += "\n\n" + ch->path;
        AppendDamaged(strText, ch->damaged, ch->noKeyFrame, ch->afterDamage);
        AppendManifest(strText, ch->manifestPath, ch->manifestWhy);
    }
    const std::string strCaption = text_copy(6) + " - " + text_copy(72);
    show_message_text(Owner(), strText.c_str(), strCaption.c_str(), MB_ICONINFORMATION);
}

bool CConvertDlg::ReportChannel(const ChannelExport& ch)
{
    const bool bKept = !ch.out.empty();
    switch (ch.status) {
    case kExportInterrupted:
        // What was written so far is kept with its manifest; only a failed manifest is news.
        if (!ch.manifestWhy.empty())
            show_message_text(Owner(), ManifestLine("", ch.manifestWhy).c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return true;
    case kExportSizeChanged: {
        // The frames before the change are kept in the closed file.
        platform::LocalTm lt;
        platform::BreakLocal(ch.tSizeChanged, lt);
        char szText[160];
        std::snprintf(szText, sizeof szText, text_copy(54).c_str(), lt.hour, lt.minute, lt.second);
        std::string strText = szText;
        if (bKept && !ch.manifestWhy.empty())
            AppendManifest(strText, "", ch.manifestWhy);
        show_message_text(Owner(), strText.c_str(), text_copy(7).c_str(), MB_ICONERROR);
        return true;
    }
    case kExportStream:
        ShowWriterError(57, ch.writerWhy);
        return true;
    case kExportOutput:
        // A kept output whose manifest failed is done, with the manifest's failure in its place.
        if (bKept)
            ShowDone();
        else
            ShowWriterError(53, ch.writerWhy);
        return true;
    default:
        // No picture in the range, an unreadable recording: said in the export's own words.
        return false;
    }
}

void CConvertDlg::OnAbort()
{
    if (!m_run.m_bRunning)
        return;
    if (show_message(Owner(), 55, 5, MB_ICONQUESTION | MB_YESNOCANCEL) == IDYES && m_run.m_bRunning)
        m_run.Stop();
}

void CConvertDlg::OnCancel()
{
    if (m_run.m_bRunning) {
        if (show_message(Owner(), 56, 5, MB_ICONQUESTION | MB_YESNOCANCEL) != IDYES)
            return;
        // The exports stop before their next frame and complete what they wrote; the thread's final
        // message is then no longer handled, so the run is joined here.
        if (m_run.m_bRunning)
            m_run.Stop();
        m_run.Join();
    }
    CMsgWindow<QDialog>::reject();
}

void CConvertDlg::reject()
{
    OnCancel();
}

void CConvertDlg::accept() {}

void CConvertDlg::done(int r)
{
    if (m_run.IsStarted()) {
        if (m_run.m_bRunning)
            m_run.Stop();
        m_run.Join();
    }
    if (m_bInitDone)
        OnDestroy();
    CMsgWindow<QDialog>::done(r);
}

// WM_DESTROY has no counterpart for a dialog object that outlives its modal loop: OnDestroy runs when
// the dialog ends (done) or, when it never ended, from the destructor. A dialog shown again runs
// OnInitDialog again.
void CConvertDlg::OnDestroy()
{
    m_bInitDone = false;
    if (m_bPathDirty)
        WriteSettingString(Text(32), QString::fromUtf8(kOutputPathValue), QString::fromStdString(m_strOutputPath));
}
