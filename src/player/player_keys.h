// The keys the player window answers, as data: the window's key handler looks a key up here and runs
// the command it names, and the key list (the ? key, the About window) is made from the same rows, so
// the keys answered and the keys listed cannot disagree.
//
// Plain data and lookups; GUI thread (they hold no state).
#pragma once

#include <Qt>
#include <QString>

// What a key asks of the player window.
enum class PlayerCommand {
    None,            // answered by nothing (the window passes the key on)
    Swallow,         // answered by nothing, and not passed on (Enter: the default button is hidden)
    Cancel,          // Escape: leaves full screen, never closes the window
    PlayPause,
    ShuttleForward,
    ShuttleBackward,
    Pause,
    SpeedDown,
    SpeedUp,
    RealTime,
    FrameBack,
    FrameForward,
    Back5Seconds,
    Forward5Seconds,
    Back1Second,
    Forward1Second,
    BackMinute,
    ForwardMinute,
    DayStart,
    DayEnd,
    Mosaic,
    CaseMosaic,      // the mosaic of every recorder of the case
    FullScreen,
    WholePicture,
    Snapshot,
    Find,
    NextEvent,
    PreviousEvent,
    AddBookmark,
    Bookmarks,
    NextBookmark,
    PreviousBookmark,
    Open,
    CaseRecorder,    // another recorder of the open case
    CaseWindow,      // the Case window: recorders, notes, exports, audit
    NewCase,         // a new case file of the recordings open
    CaseRefresh,     // read the case again (what other examiners changed)
    MarkClock,       // keep the moment on show to set another recorder's clock from
    MatchClock,      // this recorder's picture on show is the kept moment: set its clock offset
    TypeClock,       // type the clock offset of the recorder on show
    MaskEdit,        // mask editing on the picture on or off
    Masks,           // the Find window's Masks page
    MaskPreview,     // the preview of the masks as exported on or off
    DeleteMask,      // remove the selected mask
    KeyList,
};

// A key and the modifiers it is pressed with. kAnyModifiers: pressed with any (or none); else exactly
// these of Shift and Ctrl (Alt, Meta and the keypad's flag are not looked at).
struct PlayerKey {
    static constexpr int kAnyModifiers = -1;
    int nKey = 0;        // Qt::Key; 0 ends a row's keys
    int nModifiers = 0;  // Qt::KeyboardModifiers of Shift and Ctrl, or kAnyModifiers
    PlayerCommand command = PlayerCommand::None;
};

// A row of the key list: what to press as the list names it, what it does, and the keys it stands for.
// A row without a name is answered but not listed (Escape, Enter); one without keys is listed only (the
// wheel and Shift+drag act through the mouse).
struct PlayerKeyRow {
    const char* pszKeys;
    const char* pszWhat;
    PlayerKey keys[4];
};

// Every row, in the order the list shows them.
const PlayerKeyRow* PlayerKeyRows(int* pnCount);

// The command key nKey pressed with modifiers asks for: a key bound with exactly these modifiers of Shift
// and Ctrl first, else one bound with any; PlayerCommand::None when none is.
PlayerCommand PlayerCommandFor(int nKey, Qt::KeyboardModifiers modifiers);

// The listed rows, one per line, key and action separated by a tab.
QString PlayerKeyList();
