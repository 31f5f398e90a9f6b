// CConvertDlg: the Convert dialog. It exports one channel of the player's open recording to an AVI file:
// the user picks the time range (or the whole selected range), the output folder and the frame rate;
// the file name is made from the channel and the times. The dialog opens the AVI writer, positions the
// recording, runs the conversion thread (ConvertThread, export/convert_job.h), shows its progress, offers
// to abort and reports the result. The output folder is kept in the setting "Output path" (group text
// 32), which the snapshot command reads as well.
//
// Beyond the AVI of one channel, the user may choose the format (an H.264 MP4 with each frame at its
// recorded time, or a native clip of the unchanged frames) and all channels at once (each channel with
// frames in the range to its own output, one worker per core); those exports run through
// RunChannelExports (export/channel_export.h), as the command line's. Every export that is kept gets its
// manifest beside it ("<output>.manifest.json": settings, source and output files with SHA-256, the
// frames), written on the export's thread after the output is complete, so that hashing large files
// never holds up the GUI thread.
//
// Use (GUI thread): construct, SetRecording, SetChannel, then exec(). The player has paused playback and
// selected the picked day as the recording's range before, and restores its own range afterwards.
// OnInitDialog runs when the dialog is first shown (exec, open or show), as WM_INITDIALOG did.
//
// Threads and sharing:
// - Every method of the class runs on the GUI thread.
// - The export thread (m_thread, a std::thread that is always joined) runs one of two procedures:
//   ConvertRun for the AVI of one channel: RunConversion(m_job), posting its progress, then it closes
//   m_writer, writes the manifest and posts the result; or ExportsRun for the other choices:
//   RunChannelExports over m_channels with m_plan. While
//   it runs it owns m_job, m_writer, m_pDecoder, m_pHasher, m_plan, m_channels, m_strManifestPath,
//   m_strManifestWhy and m_nResult/m_lResult, and uses the recording (its cursor); it reaches the dialog
//   only through posted WM_CONVERT_PROGRESS messages and never waits for the GUI thread.
// - GUI -> thread: the auto-reset event m_hAbort (looked at, not waited on, by ExportsRun). Thread -> GUI:
//   m_bRunning (atomic, cleared as the thread's very last action) and the posted messages. No lock is
//   needed: while the thread runs, the GUI thread leaves everything above alone (it only reads the
//   recording's range, which the reader never changes), and the thread keeps its own copy of the
//   settings, so the user may change the controls during an export.
// - The thread's final message (wParam other than CONVERT_PROGRESS) is its last post; the GUI thread
//   joins it then (the thread has only m_bRunning left to clear), after the user has confirmed closing
//   during an export, and in the destructor (after setting the abort event). Then the results are read.
#pragma once

#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "export/channel_export.h"
#include "export/convert_job.h"
#include "manifest/manifest.h"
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
    // wParam of the final WM_CONVERT_PROGRESS of the other choices' exports (ExportsRun); lParam: the
    // worst ExportStatus of the channels.
    enum : int { CONVERT_EXPORTS_ENDED = 16 };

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
        IDC_FORMAT_LABEL = 1029,
        IDC_FORMAT = 1030,
        IDC_ALL_CHANNELS = 1031,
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
    void OnFormatChange();
    void OnAllChannels();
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
    QCheckBox* m_checkAllChannels = nullptr; // 1031
    QLabel* m_staticFormat = nullptr;        // 1029
    QComboBox* m_comboFormat = nullptr;      // 1030: AVI, MP4, native clip (ExportFormat order)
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
    ExportFormat m_format = ExportFormat::Avi;  // the format chosen
    BOOL m_bAllChannels = FALSE;                // every channel with frames in the range, each on its own

    // What the conversion thread reads of the dialog; filled by OnConvert before the thread starts.
    CConvertJob m_job;
    // An export thread is running. OnConvert sets it before starting the thread, so that Abort and Close
    // see the run at once; the thread clears it as its very last action.
    std::atomic<BOOL> m_bRunning{FALSE};

    // Results of the last run, final once its thread has been joined.
    std::string m_strManifestPath;  // the AVI's manifest; "" when none was written
    std::string m_strManifestWhy;   // why the AVI's manifest could not be written; "" when it was
    // The exports of the other choices: the plan and each channel's entry with its results.
    ExportPlan m_plan;
    std::vector<std::unique_ptr<ChannelExport>> m_channels;

protected:
    // Runs OnInitDialog on the first show.
    void showEvent(QShowEvent* e) override;

private:
    void CreateControls();
    // Places the controls from their template rectangles (after the texts have changed, too).
    void LayOut();
    // Joins the export thread of the current run and closes the writer; no-op without one.
    void EndRun();
    // The two thread procedures (see the class comment).
    void ConvertRun();
    void ExportsRun();
    // OnConvert's start of the other choices' exports; false when nothing was started.
    bool StartExports();
    // Starts m_thread with the procedure; false (after telling the user) when no thread could be made.
    bool StartThread(void (CConvertDlg::*pfnRun)());
    // The final message of an ExportsRun: what was written, or what went wrong.
    void ReportExports(LPARAM lStatus);
    // The file name box and the caption for the channel choice and format.
    void UpdateChoice();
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

    std::thread m_thread;  // the export thread of the current run; joinable until EndRun
    std::unique_ptr<CPayloadHasher> m_pHasher;  // the AVI's payload hash, fed by the job
    size_t m_nWorkers = 1;                      // ExportsRun's workers
    bool m_bInitDone = false;  // OnInitDialog has run and OnDestroy has not
};
