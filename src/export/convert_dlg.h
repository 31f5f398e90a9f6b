// CConvertDlg: the Convert dialog. It exports one channel of the player's open recording to an AVI file:
// the user picks the time range (or the whole selected range), the output folder and the frame rate;
// the file name is made from the channel and the times. The dialog opens the AVI writer, positions the
// recording, runs the conversion thread (ConvertThread, export/convert_job.h), shows its progress, offers
// to abort and reports the result. The output folder is kept in the setting "Output path" (group text
// 32), which the snapshot command reads as well.
//
// Use (GUI thread): construct, SetRecording, SetChannel, then exec(). The player has paused playback and
// selected the picked day as the recording's range before, and restores its own range afterwards.
// OnInitDialog runs when the dialog is first shown (exec, open or show), as WM_INITDIALOG did.
//
// Threads and sharing:
// - Every method of the class runs on the GUI thread.
// - The conversion thread runs ConvertThread(&m_job), a std::thread that is always joined. While it runs
//   it reads m_job and uses the recording (its cursor), m_pDecoder and m_writer; it reaches the dialog
//   only through posted WM_CONVERT_PROGRESS messages and never waits for the GUI thread.
// - GUI -> thread: the auto-reset event m_hAbort. Thread -> GUI: m_bRunning (atomic, cleared as the
//   thread's very last action) and the posted messages. No lock is needed: while the thread runs, the
//   GUI thread leaves the writer, the decoder and the recording's cursor alone (it only reads the
//   recording's range, which the reader never changes), and the thread keeps its own copy of the
//   settings in m_job, so the user may change the controls during an export.
// - The GUI thread joins the thread on the final message (by then the thread has only m_bRunning left
//   to clear), after the user has confirmed closing during an export, and in the destructor (after
//   setting the abort event). The writer is closed right after each join, never while the thread runs.
#pragma once

#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "export/convert_job.h"
#include "platform/events.h"
#include "platform/qt/qt_message.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CRecordFile;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QWidget;

class CConvertDlg : public CMsgWindow<QDialog> {
public:
    // Control ids of dialog resource 220; every control carries objectName "ctl<id>".
    enum : int {
        IDC_BROWSE_FOLDER = 1000,
        IDC_WHOLE_TIME = 1001,
        IDC_BROWSE_FILE = 1002,
        IDC_PROGRESS = 1013,
        IDC_START_TIME = 1014,
        IDC_END_TIME = 1015,
        IDC_OUTPUT_PATH = 1016,
        IDC_CONVERT = 1017,
        IDC_ABORT = 1018,
        IDC_START_LABEL = 1019,
        IDC_END_LABEL = 1020,
        IDC_PATH_LABEL = 1021,
        IDC_PROGRESS_LABEL = 1022,
        IDC_PERCENT = 1023,
        IDC_OUTPUT_FILE = 1024,
        IDC_RATE = 1025,
        IDC_FILE_LABEL = 1026,
        IDC_RATE_LABEL = 1027,
        IDC_SETTING_GROUP = 1028,
        IDOK_BUTTON = 1,
        IDCANCEL_BUTTON = 2,
    };

    // Builds the controls of resource 220 with their template texts; the texts of the text table, the
    // values and the limits are set by OnInitDialog.
    explicit CConvertDlg(QWidget* pParent = nullptr);
    // Stops and joins a conversion thread that is still running (abort event, then join), closes the
    // writer and finishes the dialog as OnDestroy does when it was not ended through done().
    ~CConvertDlg() override;

    void SetRecording(CRecordFile* pRecord);
    void SetChannel(int nChannel);  // zero-based

    // Takes WM_CONVERT_PROGRESS (posted by the conversion thread) to OnConvertProgress.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Cancel (button 2, Esc and the window's close button all come here): OnCancel.
    void reject() override;
    // Button 1 (IDOK) is not used: nothing ends the dialog but cancel, so Enter never leaves a running
    // export behind.
    void accept() override;
    // The end of the dialog: a thread still there is joined (after the abort event when it still runs)
    // and the writer closed, then OnDestroy. Messages that the thread posted before it ended are left
    // alone when they arrive later.
    void done(int r) override;

    // Handlers, named after the message map of the dialog. The controls reach them through their
    // signals; they are public so that tests and the player's tests can drive them.
    BOOL OnInitDialog();
    void OnConvert();
    void OnAbort();
    void OnWholeTime();
    void OnBrowseFolder();
    void OnBrowseFile();
    void OnTimeChange();
    void OnConvertProgress(WPARAM wParam, LPARAM lParam);
    void OnCancel();
    void OnDestroy();

    // Formats the output file name from start and end into m_strOutputFile and pushes the strings to
    // the edit boxes.
    void MakeFileName(int64_t tStart, int64_t tEnd);
    // DDX of the two edit boxes: TRUE pulls their texts into the strings, FALSE pushes the strings.
    void UpdateData(BOOL bSaveAndValidate);

    // The folder and save-file choosers (QFileDialog by default). Tests put their own answers here. An
    // empty result means the user cancelled.
    std::function<QString(QWidget* pOwner, const QString& strStart)> m_fnChooseFolder;
    std::function<QString(QWidget* pOwner, const QString& strFolder, const QString& strFile)> m_fnChooseFile;

    // Controls of resource 220.
    QGroupBox* m_groupSetting = nullptr;     // 1028
    QCheckBox* m_checkWholeTime = nullptr;   // 1001
    QLabel* m_staticStart = nullptr;         // 1019
    QDateTimeEdit* m_dtpStart = nullptr;     // 1014
    QLabel* m_staticEnd = nullptr;           // 1020
    QDateTimeEdit* m_dtpEnd = nullptr;       // 1015
    QLabel* m_staticPath = nullptr;          // 1021
    QLineEdit* m_editPath = nullptr;         // 1016
    QPushButton* m_btnBrowseFolder = nullptr; // 1000
    QLabel* m_staticFile = nullptr;          // 1026
    QLineEdit* m_editFile = nullptr;         // 1024
    QPushButton* m_btnBrowseFile = nullptr;  // 1002, hidden and disabled
    QLabel* m_staticRate = nullptr;          // 1027
    QComboBox* m_comboRate = nullptr;        // 1025
    QLabel* m_staticProgress = nullptr;      // 1022
    QLabel* m_staticPercent = nullptr;       // 1023
    QProgressBar* m_progress = nullptr;      // 1013, range 0..1000
    QPushButton* m_btnOK = nullptr;          // 1, hidden and disabled
    QPushButton* m_btnConvert = nullptr;     // 1017
    QPushButton* m_btnAbort = nullptr;       // 1018
    QPushButton* m_btnClose = nullptr;       // 2

    std::string m_strOutputPath;  // output folder, exchanged with edit 1016 (UTF-8)
    std::string m_strOutputFile;  // output file name, exchanged with edit 1024
    std::string m_strFullPath;    // folder, '/' and file name of the running or last export
    CRecordFile* m_pRecord = nullptr;  // the player's recording, not owned
    // Owned; created in OnInitDialog, deleted in OnDestroy.
    std::unique_ptr<CFrameDecoder> m_pDecoder;
    CAviWriter m_writer;
    // Auto-reset, not signalled at first; created in OnInitDialog, released in OnDestroy. Event 0 asks
    // the thread to stop before its next frame.
    std::unique_ptr<CEventSet> m_hAbort;
    int m_nChannel = 0;
    BOOL m_bWholeTime = FALSE;
    int32_t m_tStart = 0;  // range of the running export when not whole time
    int32_t m_tEnd = 0;
    BOOL m_bPathDirty = FALSE;  // the folder was defaulted or chosen here and is to be saved
    int m_nRateSel = 0;         // 0: the channel's frame-rate estimate; n: n frames per second

    // What the conversion thread reads of the dialog; filled by OnConvert before the thread starts.
    CConvertJob m_job;
    // A conversion thread is running. The thread's own flag (m_job.m_bRunning): it clears it as its very
    // last action. OnConvert sets it before starting the thread, so that Abort and Close see the run at
    // once.
    std::atomic<BOOL>& m_bRunning = m_job.m_bRunning;

protected:
    // Runs OnInitDialog on the first show.
    void showEvent(QShowEvent* e) override;

private:
    void CreateControls();
    // Places the controls from their template rectangles (after the texts have changed, too).
    void LayOut();
    // Joins the conversion thread of the current run and closes the writer; no-op without one.
    void EndRun();
    // The owner handed to the message boxes: the dialog as a QWidget.
    void* Owner();
    // Text nText (53, 57) with the writer's reason for the failure under it, as an error.
    void ShowWriterError(unsigned int nText);
    // The time a picker shows.
    int64_t PickerTime(const QDateTimeEdit* pPicker) const;

    // A control and its rectangle in dialog units, as the template gives it.
    struct Placed {
        QWidget* pWidget;
        QRect rcUnits;
    };
    std::vector<Placed> m_template;

    std::thread m_thread;  // the conversion thread of the current run; joinable until EndRun
    bool m_bInitDone = false;  // OnInitDialog has run and OnDestroy has not
};
