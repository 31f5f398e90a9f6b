// Window vocabulary the controls share with their owner: message numbers and their packing, button
// messages and styles.
#pragma once

#include "platform/types.h"

// Notifications the controls send their owner (control id in the high 16 bits of wParam unless noted).
constexpr UINT WM_CELL_CHOSEN = WM_USER + 0x10;     // 0x410 channel selector: (id << 16) | cell
constexpr UINT WM_CELL_RELEASED = WM_USER + 0x11;   // 0x411 channel selector, toggle mode
constexpr UINT WM_SLIDER_MOVED = WM_USER + 0x12;    // 0x412 slider: (id << 16) | position
constexpr UINT WM_CALENDAR_PICK = WM_USER + 0x13;   // 0x413 calendar: (id << 16) | year; (month << 16) | day
constexpr UINT WM_TIMEBAR_PICK = WM_USER + 0x14;    // 0x414 time bar: wParam id, lParam picked time
constexpr UINT WM_TIMEBAR_HOVER = WM_USER + 0x15;   // 0x415 time bar: wParam id, lParam time under the pointer or -1
constexpr UINT WM_RADIO_UNCHECK = WM_USER + 0x100;  // 0x500 radio skin button -> rest of its group

// Button clicks reach the owner as WM_COMMAND with MAKEWPARAM(id, BN_CLICKED) and the button in lParam.
constexpr UINT WM_COMMAND = 0x0111;
constexpr WORD BN_CLICKED = 0;

constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr LRESULT BST_PUSHED = 4;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_OWNERDRAW = 0xB;

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi)
{
    return static_cast<WPARAM>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}
constexpr LPARAM MAKELPARAM(unsigned lo, unsigned hi)
{
    return static_cast<LPARAM>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}
