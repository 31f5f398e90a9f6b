#include "app/texts.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

constexpr std::size_t kTextBufferSize = 260;

// One entry of the table: the stored length and the text itself. A length of 0 (or below) stands for
// the empty text.
struct TextEntry {
    int32_t length;
    const char* text;
};

// Builds an entry from a literal; a text longer than the table allows does not compile.
template <std::size_t N>
consteval TextEntry T(const char (&text)[N])
{
    static_assert(N - 1 <= kTextMaxLength, "a text holds at most 124 bytes");
    return TextEntry{static_cast<int32_t>(N - 1), text};
}

constexpr TextEntry kEmpty{0, ""};

// Numbers without a user are kept empty so that the numbering of the others stays fixed.
constexpr TextEntry kTexts[] = {
    /*  0 */ T("OK"),  // OK button of the About dialog
    /*  1 */ kEmpty,
    /*  2 */ kEmpty,
    /*  3 */ kEmpty,
    /*  4 */ T("Close"),  // tooltip of the large close button
    /*  5 */ T("Question"),     // caption of Yes/No/Cancel questions
    /*  6 */ T("Information"),  // caption of information messages
    /*  7 */ T("Error"),        // caption of error messages
    /*  8 */ T("About Quorvin"),
    /*  9 */ kEmpty,
    /* 10 */ kEmpty,
    /* 11 */ kEmpty,
    /* 12 */ kEmpty,
    /* 13 */ kEmpty,
    /* 14 */ kEmpty,
    /* 15 */ kEmpty,
    /* 16 */ kEmpty,
    /* 17 */ kEmpty,
    // Shown when the playback thread does not stop in time for a change of recording, day or channel.
    /* 18 */ T("The picture is still being decoded. Nothing was changed; please try again."),
    // Added to the export-finished message when frames after a damaged frame were kept, with their number.
    /* 19 */ T("%d frames after a damaged frame were kept; they may show stale blocks until the next key frame."),
    // Tooltips of the twelve playback buttons, in button order.
    /* 20 */ T("Go to start"),
    /* 21 */ T("Step backward"),
    /* 22 */ T("Play backward"),
    /* 23 */ T("Pause"),
    /* 24 */ T("Play"),
    /* 25 */ T("Step forward"),
    /* 26 */ T("Go to end"),
    /* 27 */ T("Zoom in"),
    /* 28 */ T("Zoom out"),
    /* 29 */ T("Full screen"),
    /* 30 */ T("Snapshot"),
    /* 31 */ T("Export to AVI"),
    // The settings group that holds the value "Output path".
    /* 32 */ T("Quorvin/Player"),
    // The Convert dialog's format and channel choices.
    /* 33 */ T("Format:"),
    /* 34 */ T("AVI (MPEG-4 v2)"),
    /* 35 */ T("MP4 (H.264, recorded times)"),
    /* 36 */ T("Native clip (unchanged frames)"),
    /* 37 */ T("All channels"),
    /* 38 */ T("Export all channels"),  // caption of the Convert dialog with all channels chosen
    // Labels and items of the Convert dialog.
    /* 39 */ T("Settings"),
    /* 40 */ T("Whole time"),
    /* 41 */ T("Start time:"),
    /* 42 */ T("End time:"),
    /* 43 */ T("Output folder:"),
    /* 44 */ T("Output file:"),
    /* 45 */ T("Frame rate:"),
    /* 46 */ T("As recorded"),  // first frame-rate item: the channel's own rate
    /* 47 */ T("Progress:"),
    /* 48 */ T("Convert"),
    /* 49 */ T("Abort"),
    /* 50 */ T("Close"),
    // Messages of the Convert dialog.
    /* 51 */ T("The end time must be at least 10 seconds after the start time."),
    /* 52 */ T("The output file already exists. Do you want to replace it?"),
    /* 53 */ T("The output file cannot be created."),
    /* 54 */ T("The picture size changes at %02d:%02d:%02d. The export stopped there."),
    /* 55 */ T("Do you want to abort the export?"),
    /* 56 */ T("An export is still running. Abort it and close the dialog?"),
    /* 57 */ T("The video stream cannot be created."),
    /* 58 */ T("The export has finished. The video was saved as:"),
    /* 59 */ T("Export channel %d"),  // caption of the Convert dialog, with the channel number
    // Shown when a snapshot cannot be written, with the folder it was meant for.
    /* 60 */ T("The snapshot cannot be saved in %s."),
    // Added to the export-finished message when damaged frames were left out, with their number.
    /* 61 */ T("%d damaged frames could not be read or decoded and were left out."),
    // The manifest written beside each export: its path, or why it could not be written.
    /* 62 */ T("Manifest: %s"),
    // Open errors: number 63 + the open result code.
    /* 63 */ T("The recording cannot be opened."),
    /* 64 */ T("The data file cannot be opened."),
    /* 65 */ T("The index file cannot be opened."),
    /* 66 */ T("The data file has no valid header."),
    /* 67 */ T("The index file has no valid header."),
    /* 68 */ T("The data file and the index file do not belong to the same recording."),
    /* 69 */ T("There is not enough memory to load the index."),
    /* 70 */ T("The index does not hold as many records as its header says."),
    /* 71 */ T("The index holds no frames."),
    /* 72 */ T("Export"),  // second half of the caption of the export-finished message
    /* 73 */ T("Pick a highlighted day, then a channel."),
    // The three lines of the About dialog.
    /* 74 */ T("Quorvin " QUORVIN_VERSION),  // QUORVIN_VERSION: see app/version.h
    /* 75 */ T("Player for backup recordings of 16-channel video recorders."),
    /* 76 */ T("Copyright (C) The Quorvin developers."),
    // More messages of the Convert dialog.
    /* 77 */ T("The manifest cannot be written: %s"),
    /* 78 */ T("No channel has pictures in the chosen time range."),
    /* 79 */ T("Not every export could be finished:"),
    /* 80 */ T("Some of the output files already exist. Do you want to replace them?"),
    // Added to the export-finished message when frames before the first key frame were left out.
    /* 81 */ T("%d frames before the first key frame were left out."),
    /* 82 */ T("Only one recording can be opened at a time. The first selected file is opened."),
    /* 83 */ T("Quorvin"),
};
static_assert(std::size(kTexts) == kTextCount, "the table has exactly 84 numbered texts");

char g_textBuffer[kTextBufferSize];

MessagePresenter g_presenter;

int PresentOnStderr(const char* text, const char* caption, unsigned type)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    // Without anyone to answer, a question is cancelled and a plain message acknowledged.
    return (type & 0x0Fu) == MB_YESNOCANCEL ? IDCANCEL : IDOK;
}

}  // namespace

const char* get_text(unsigned int index)
{
    if (index >= kTextCount)
        return nullptr;
    std::memset(g_textBuffer, 0, sizeof g_textBuffer);
    const TextEntry& entry = kTexts[index];
    if (entry.length > 0) {
        std::size_t n = static_cast<std::size_t>(entry.length);
        if (n > kTextMaxLength)
            n = kTextMaxLength;
        std::memcpy(g_textBuffer, entry.text, n);
    }
    return g_textBuffer;
}

std::string text_copy(unsigned int index)
{
    const char* t = get_text(index);
    return t ? std::string(t) : std::string();
}

int show_message(void* owner, unsigned int textIndex, unsigned int captionIndex, unsigned int type)
{
    // The caption is copied first: looking up the text overwrites the shared buffer.
    char caption[kTextBufferSize] = {};
    if (const char* c = get_text(captionIndex))
        std::snprintf(caption, sizeof caption, "%s", c);
    const char* text = get_text(textIndex);
    if (!text)
        text = "";

    return show_message_text(owner, text, caption, type);
}

int show_message_text(void* owner, const char* text, const char* caption, unsigned int type)
{
    if (!g_presenter)
        return PresentOnStderr(text ? text : "", caption ? caption : "", type);
    // Call a copy, so that a presenter that installs another one does not destroy itself mid-call.
    MessagePresenter presenter = g_presenter;
    return presenter(owner, text ? text : "", caption ? caption : "", type);
}

MessagePresenter set_message_presenter(MessagePresenter presenter)
{
    return std::exchange(g_presenter, std::move(presenter));
}
