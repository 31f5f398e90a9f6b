// The numbered text table and the message boxes built from it.
#pragma once

#include <functional>
#include <string>

// Message-box types and answers, with the values the Windows program used.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr unsigned kTextCount = 84;
constexpr unsigned kTextMaxLength = 124;

// Text number `index` (0..83) in a process-wide buffer that every call overwrites, or null for a number
// of 84 or more. Callers that need the text beyond the next call copy it first. Not thread-safe: the
// GUI thread alone calls it.
const char* get_text(unsigned int index);

// A copy of text number index ("" for a number of 84 or more), for callers that keep it past the next
// lookup.
std::string text_copy(unsigned int index);

// Shows a message box: text number textIndex, caption number captionIndex, type (MB_* flags). Returns
// the answer (IDOK, IDYES, IDNO, IDCANCEL).
int show_message(void* owner, unsigned int textIndex, unsigned int captionIndex, unsigned int type);

// Shows a message box whose text and caption the caller has composed already (a numbered text filled
// with a path or a time, a caption joined from two texts). Returns the answer as show_message does.
int show_message_text(void* owner, const char* text, const char* caption, unsigned int type);

// What actually shows a message box. The GUI installs one built on QMessageBox; tests install their own
// and read what would be shown. Without one, the message goes to standard error and the answer is
// IDOK for plain messages and IDCANCEL for questions.
using MessagePresenter = std::function<int(void* owner, const char* text, const char* caption, unsigned type)>;
MessagePresenter set_message_presenter(MessagePresenter presenter);
