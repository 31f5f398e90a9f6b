// CConvertDlg: the Convert dialog. It exports the player's open recording: one channel to the file
// named in the file box (made from the channel and the times), or every channel with frames in the range,
// each to its own output; as an "MP42" AVI at a chosen frame rate, an H.264 MP4 with each frame at its
// recorded time, or a native clip of the unchanged frames. The user picks the time range (or the whole
// selected range), the output folder, the format and the frame rate. The dialog runs the exports on a
// thread of its own through RunChannelExports (export/channel_export.h), as the command line does, so
// both write the same files and manifests; it shows the progress, offers to abort and reports the
// result (for one channel in the messages of the AVI export: done, size change, cannot create, stream
// failure). Every export that is kept gets its manifest beside it ("<output>.manifest.json": settings,
// source and output files with SHA-256, the frames), written on the export's thread after the output
// is complete, so that hashing large files never holds up the GUI thread. The output folder is kept in
// the setting "Output path" (group text 32), which the snapshot command reads as well.
//
// Use (GUI thread): construct, SetRecording, SetChannel, then exec(). The player has paused playback and
// selected the picked day as the recording's range before, and restores its own range afterwards.
// OnInitDialog runs when the dialog is first shown (exec, open or show), as WM_INITDIALOG did.
//
// Threads and sharing:
// - Every method of the class runs on the GUI thread.
// - The export thread (m_run, a CExportRun: export/export_run.h, always joined) runs ExportsRun:
//   RunChannelExports over m_channels with m_plan, posting the combined progress about every 200 ms.
//   While it runs it owns m_plan and m_channels and uses the recording (its cursor); it reaches the
//   dialog only through posted WM_CONVERT_PROGRESS messages and never waits for the GUI thread.
// - GUI -> thread: m_run.Stop() (looked at, not waited on, by ExportsRun). Thread -> GUI:
//   m_run.m_bRunning (atomic, cleared as the thread's very last action) and the posted messages. No lock is
//   needed: while the thread runs, the GUI thread leaves everything above alone (it only reads the
//   recording's range, which the reader never changes), and the thread keeps its own copy of the
//   settings, so the user may change the controls during an export.
// - The thread's final message (CONVERT_EXPORTS_ENDED) is its last post; the GUI thread joins it then
//   (the thread has only m_run.m_bRunning left to clear), after the user has confirmed closing during an
//   export, and in the destructor (after asking the run to stop). Then the results are read.
#pragma once

#include "export/channel_export.h"
#include "export/convert_job.h"
#include "export/export_run.h"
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
    // wParam of the export thread's final WM_CONVERT_PROGRESS; lParam: the worst ExportStatus of the
    // channels.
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
        IDC_ZOOMED_PART = 1032,
        IDOK_BUTTON = 1,
        IDCANCEL_BUTTON = 2,
    };

    // Builds the controls of resource 220 with their template texts; the texts of the text table, the
    // values and the limits are set by OnInitDialog.
    explicit CConvertDlg(QWidget* pParent = nullptr);
    // Stops and joins an export thread that is still running (abort event, then join) and finishes the dialog as OnDestroy does when it was not ended through done().
    ~CConvertDlg() override;

    void SetRecording(CRecordFile* pRecord);
    void SetChannel(int nChannel);  // zero-based
    // The part of the pictures the player's view is zoomed to (picture pixels; unset: not zoomed). When
    // set, the dialog offers to export only that part (off until the user ticks it; not for the native
    // clip, which copies the frames as recorded).
    void SetZoomedPart(const PixelRect& crop);
    // The recording's bookmarks that meet the calendar seconds [tFrom, tTo]: asked with the range when the
    // export starts, for the manifests (and an MP4's chapters). None when not set.
    // Called once for each export kept (its output and manifest written), when the run has ended, before
    // the user is told (GUI thread); the owner records it (a case).
    void SetOnExported(std::function<void(const ChannelExport&)> fnExported) { m_fnExported = std::move(fnExported); }
    // The recorder's clock: the time pickers show corrected times, and its offset goes into the captions
    // and manifests (ExportPlan::clock). Set before the dialog is shown.
    void SetClock(const RecorderClock& clock) { m_clock = clock; }
    void SetBookmarks(std::function<std::vector<ManifestBookmark>(int64_t tFrom, int64_t tTo)> fnBookmarks)
    {
        m_fnBookmarks = std::move(fnBookmarks);
    }
    // Redaction masks (ExportPlan::masks) the export hides, each in the channel it names; listed in the
    // manifests. A native clip with masks is refused with the core's reason (CheckExportPlan) before
    // anything is written. Set before the dialog is shown.
    void SetMasks(std::vector<RedactionMask> masks) { m_masks = std::move(masks); }

    // Takes WM_CONVERT_PROGRESS (posted by the export thread) to OnConvertProgress.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Cancel (button 2, Esc and the window's close button all come here): OnCancel.
    void reject() override;
    // Button 1 (IDOK) is not used: nothing ends the dialog but cancel, so Enter never leaves a running
    // export behind.
    void accept() override;
    // The end of the dialog: a thread still there is joined (after the abort event when it still runs),
    // then OnDestroy. Messages that the thread posted before it ended are left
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
    QCheckBox* m_checkZoomedPart = nullptr;  // 1032, shown when the view is zoomed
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
    std::string m_strFullPath;    // the (first) output of the running or last export
    CRecordFile* m_pRecord = nullptr;  // the player's recording, not owned
    int m_nChannel = 0;
    BOOL m_bWholeTime = FALSE;
    BOOL m_bPathDirty = FALSE;  // the folder was defaulted or chosen here and is to be saved
    int m_nRateSel = 0;         // 0: the channel's frame-rate estimate; n: n frames per second
    ExportFormat m_format = ExportFormat::Avi;  // the format chosen
    BOOL m_bAllChannels = FALSE;                // every channel with frames in the range, each on its own
    PixelRect m_zoomedPart;                  // SetZoomedPart
    RecorderClock m_clock;                   // SetClock
    std::function<void(const ChannelExport&)> m_fnExported;  // SetOnExported
    std::function<std::vector<ManifestBookmark>(int64_t, int64_t)> m_fnBookmarks;  // SetBookmarks
    std::vector<RedactionMask> m_masks;      // SetMasks

    // The run of the exports: its thread, m_bRunning (set before the thread starts, so that Abort and
    // Close see the run at once; cleared as the thread's very last action) and the stop it looks at.
    CExportRun m_run;

    // The run's plan and each channel's entry; the results are final once its thread has been joined.
    ExportPlan m_plan;
    std::vector<std::unique_ptr<ChannelExport>> m_channels;

protected:
    // Runs OnInitDialog on the first show.
    void showEvent(QShowEvent* e) override;

private:
    void CreateControls();
    // Places the controls from their template rectangles (after the texts have changed, too).
    void LayOut();
    // The thread procedure (see the class comment).
    void ExportsRun();
    // OnConvert's start of the exports; false when nothing was started.
    bool StartExports();
    // The final message of an ExportsRun: what was written, or what went wrong.
    void ReportExports(LPARAM lStatus);
    // "Done" with each output, its left-out and after-damage counts and its manifest.
    void ShowDone();
    // The single channel's end in the AVI export's own messages; false when it has none for it.
    bool ReportChannel(const ChannelExport& ch);
    // The file name box and the caption for the channel choice and format.
    void UpdateChoice();
    // The owner handed to the message boxes: the dialog as a QWidget.
    void* Owner();
    // Text nText (53, 57) with the writer's reason for the failure under it, as an error.
    void ShowWriterError(unsigned int nText, const std::string& strReason);
    // The time a picker shows (of the time the player shows: corrected by the clock's offset).
    int64_t PickerTime(const QDateTimeEdit* pPicker) const;
    // A recorded second as the pickers show it; the recorded seconds the pickers' times meet, within the
    // selected range.
    int64_t ShownSecond(int64_t tRecorded) const;
    void PickedRange(int64_t& tFrom, int64_t& tTo) const;

    // A control and its rectangle in dialog units, as the template gives it.
    struct Placed {
        QWidget* pWidget;
        QRect rcUnits;
    };
    std::vector<Placed> m_template;

    size_t m_nWorkers = 1;                      // ExportsRun's workers
    bool m_bInitDone = false;  // OnInitDialog has run and OnDestroy has not
};
