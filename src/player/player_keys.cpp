/*
 * Holds the player window's key bindings as one constant table of rows and answers lookups from
 * it. PlayerCommandFor scans every row for a key and picks a command by the Shift and Ctrl held.
 * PlayerKeyList builds the printable list from the same rows, so a binding is listed only if its
 * row is named. PlayerKeyRows hands out the table itself. The order of the rows matters: when
 * several rows bind a key for any modifiers, the earliest one wins.
 */
#include "player/player_keys.h"

namespace {

using C = PlayerCommand;
// kAny is -1, which never equals a Shift/Ctrl mask, so an entry with it can only match through the
// fallback in PlayerCommandFor.
constexpr int kAny = PlayerKey::kAnyModifiers;
// Cast to int so they compare directly with PlayerKey::nModifiers, which holds the mask as an int.
constexpr int kShift = Qt::ShiftModifier;
constexpr int kCtrl = Qt::ControlModifier;

// Keys a desktop player answers besides the described ones; the slider's arrows are the slider's while
// it has the focus.
const PlayerKeyRow kRows[] = {
    {nullptr, nullptr, {{Qt::Key_Escape, kAny, C::Cancel}, {Qt::Key_Return, kAny, C::Swallow}, {Qt::Key_Enter, kAny, C::Swallow}}},
    {"Space", "play / pause", {{Qt::Key_Space, kAny, C::PlayPause}}},
    {"L", "play forward; again: twice as fast", {{Qt::Key_L, kAny, C::ShuttleForward}}},
    {"J", "play backward; again: twice as fast", {{Qt::Key_J, kAny, C::ShuttleBackward}}},
    {"K", "pause", {{Qt::Key_K, kAny, C::Pause}}},
    {"[  ]", "speed down / up one step (1/16\u00d7 .. 64\u00d7)",
     {{Qt::Key_BracketLeft, kAny, C::SpeedDown}, {Qt::Key_BracketRight, kAny, C::SpeedUp}}},
    {"Backspace", "back to 1\u00d7", {{Qt::Key_Backspace, kAny, C::RealTime}}},
    {",  .", "one frame back / forward", {{Qt::Key_Comma, kAny, C::FrameBack}, {Qt::Key_Period, kAny, C::FrameForward}}},
    {"\u2190  \u2192", "5 seconds back / forward (Shift: 1 second)",
     {{Qt::Key_Left, kAny, C::Back5Seconds},
      {Qt::Key_Right, kAny, C::Forward5Seconds},
      {Qt::Key_Left, kShift, C::Back1Second},
      {Qt::Key_Right, kShift, C::Forward1Second}}},
    {"\u2193  \u2191", "1 minute back / forward", {{Qt::Key_Down, kAny, C::BackMinute}, {Qt::Key_Up, kAny, C::ForwardMinute}}},
    {"Home  End", "start / end of the day", {{Qt::Key_Home, kAny, C::DayStart}, {Qt::Key_End, kAny, C::DayEnd}}},
    {"M", "mosaic of the day's channels / back to the current channel alone", {{Qt::Key_M, kAny, C::Mosaic}}},
    {"Shift+M", "mosaic of every recorder of the case, synced by corrected time", {{Qt::Key_M, kShift, C::CaseMosaic}}},
    {"F  F11", "full screen (Escape leaves it)", {{Qt::Key_F, kAny, C::FullScreen}, {Qt::Key_F11, kAny, C::FullScreen}}},
    {"Wheel", "zoom in / out at the cursor (drag: move the picture)", {}},
    {"0", "the whole picture again", {{Qt::Key_0, kAny, C::WholePicture}}},
    {"S", "snapshot", {{Qt::Key_S, kAny, C::Snapshot}}},
    {"E  Ctrl+F", "the Find window: motion search and the events found",
     {{Qt::Key_E, kAny, C::Find}, {Qt::Key_F, kCtrl, C::Find}}},
    {"N  Shift+N", "next / previous event found", {{Qt::Key_N, kAny, C::NextEvent}, {Qt::Key_N, kShift, C::PreviousEvent}}},
    {"Shift+drag", "draw a region on the picture for the search", {}},
    {"B", "bookmark the picture on show (Shift+B: the bookmarks)",
     {{Qt::Key_B, kAny, C::AddBookmark}, {Qt::Key_B, kShift, C::Bookmarks}}},
    {"PgDn  PgUp", "next / previous bookmark",
     {{Qt::Key_PageDown, kAny, C::NextBookmark}, {Qt::Key_PageUp, kAny, C::PreviousBookmark}}},
    {"Ctrl+O", "open recordings, a folder or a case", {{Qt::Key_O, kCtrl, C::Open}}},
    {"R", "another recorder of the case", {{Qt::Key_R, kAny, C::CaseRecorder}}},
    {"C", "the case: recorders (rename, merge, split), notes, exports (verify), audit log",
     {{Qt::Key_C, kAny, C::CaseWindow}}},
    {"Ctrl+N", "a new case file of the recordings open (their SHA-256 computed in the background)",
     {{Qt::Key_N, kCtrl, C::NewCase}}},
    {"F5", "read the case again: other examiners' bookmarks, clock offsets and recorders",
     {{Qt::Key_F5, kAny, C::CaseRefresh}}},
    {"T  Shift+T", "keep this moment / this recorder's picture is the kept moment: set its clock",
     {{Qt::Key_T, kAny, C::MarkClock}, {Qt::Key_T, kShift, C::MatchClock}}},
    {"Ctrl+T", "type the clock offset of this recorder", {{Qt::Key_T, kCtrl, C::TypeClock}}},
    {"X  Shift+X", "draw masks on the picture: drag to draw one, or to move or resize one (again: done) / the masks",
     {{Qt::Key_X, kAny, C::MaskEdit}, {Qt::Key_X, kShift, C::Masks}}},
    {"P", "preview the masks as they will be exported (on while there are masks)", {{Qt::Key_P, kAny, C::MaskPreview}}},
    {"Delete", "remove the selected mask", {{Qt::Key_Delete, kAny, C::DeleteMask}}},
    // '?' comes with Shift on most layouts.
    {"?", "this list", {{Qt::Key_Question, kAny, C::KeyList}}},
};

}  // namespace

// The count comes from the array's size; pnCount may be null when only the rows are wanted.
const PlayerKeyRow* PlayerKeyRows(int* pnCount)
{
    if (pnCount)
        *pnCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

PlayerCommand PlayerCommandFor(int nKey, Qt::KeyboardModifiers modifiers)
{
    // Only Shift and Ctrl are kept, so Alt, Meta or the keypad flag do not stop a match:
    // Shift+Alt+Left gives Shift and so Back1Second.
    const int nHeld = static_cast<int>(modifiers & (Qt::ShiftModifier | Qt::ControlModifier));
    // Holds the first any-modifier binding seen, returned only if no exact match turns up in the
    // whole table.
    PlayerCommand any = PlayerCommand::None;
    for (const PlayerKeyRow& row : kRows)
        for (const PlayerKey& k : row.keys) {
            // Unused slots of a row's keys[4] take the default nKey of 0, so the first zero ends
            // that row; a row with four keys ends at the array's end.
            if (k.nKey == 0)
                break;
            if (k.nKey != nKey)
                continue;
            // An exact match returns at once, even when it lies in a later row than an
            // any-modifier entry. For example, Ctrl+F first sets any to FullScreen from the "F
            // F11" row, then returns Find from the "E  Ctrl+F" row; plain F finds no exact match
            // and returns FullScreen.
            if (k.nModifiers == nHeld)
                return k.command;
            // The check on None keeps the earliest any-modifier binding, so rows higher up in the
            // table take precedence.
            if (k.nModifiers == PlayerKey::kAnyModifiers && any == PlayerCommand::None)
                any = k.command;
        }
    return any;
}

QString PlayerKeyList()
{
    QString list;
    for (const PlayerKeyRow& row : kRows) {
        // Rows with no name, such as the Escape/Return/Enter row, are answered but left out of the
        // list. Rows without keys, such as Wheel, are still listed.
        if (!row.pszKeys)
            continue;
        // The newline goes only between lines, so the list has no trailing newline and is empty
        // when no row is named.
        if (!list.isEmpty())
            list += QLatin1Char('\n');
        list += QString::fromUtf8(row.pszKeys) + QLatin1Char('\t') + QString::fromUtf8(row.pszWhat);
    }
    return list;
}
