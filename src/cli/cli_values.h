// The checked readings of quorvin-cli's option values. Each takes the whole text or nothing: numbers
// are decimal digits only (no sign, no space, no "0x"), trailing text is refused, and a number outside
// its range is refused rather than wrapped or clamped. None of them throws or prints; the option table
// (cli_options.h) turns a refusal into the command's message.
#pragma once

#include "export/channel_export.h"
#include "output/redaction.h"
#include "platform/pixel_rect.h"

#include "store/recorder_clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Any text, as given (a path).
std::optional<std::string> ParseText(std::string_view text);

// A whole number from lo to hi.
std::optional<int> ParseWhole(std::string_view text, int lo, int hi);

// A channel as the user counts it, 1..16; the zero-based channel.
std::optional<int> ParseChannel(std::string_view text);
// A channel 1..16 or "all"; the zero-based channel, -1 for all.
std::optional<int> ParseChannelOrAll(std::string_view text);

struct CalendarDay {
    int year = 0, month = 0, day = 0;
};
// "YYYY-MM-DD" naming a day of the local calendar (2024-02-30 is refused rather than taken as March).
std::optional<CalendarDay> ParseDay(std::string_view text);

struct ClockTime {
    int hour = 0, minute = 0, second = 0;
};
// "HH:MM:SS" on a day's clock: hours 00..23, minutes and seconds 00..59, two digits each.
std::optional<ClockTime> ParseClock(std::string_view text);

// "X,Y,W,H" in picture pixels: X and Y at least 0, W and H at least 1.
std::optional<PixelRect> ParseRect(std::string_view text);

// Seconds as a decimal number ("2", "0.5", no exponent) from 0 to maxSeconds; in microseconds, rounded.
std::optional<int64_t> ParseSeconds(std::string_view text, int maxSeconds);

// A clock offset in seconds, either sign ("-12.345", "+3", "0.5"; no exponent), at most maxSeconds either
// way; in milliseconds, rounded.
std::optional<int64_t> ParseOffsetMillis(std::string_view text, int maxSeconds);

// A time as the user gives it (platform::ParseTimeArgument): "YYYY-MM-DD HH:MM:SS", local or ending in
// a UTC offset; seconds since the epoch.
std::optional<int64_t> ParseInstant(std::string_view text);

// An export format by the name ExportFormatName gives it: "avi", "mp4" or "native".
std::optional<ExportFormat> ParseExportFormat(std::string_view text);

// A redaction mask as --mask gives it: "X,Y,W,H[@FROM-TO][:black|:pixelate=N][:outside]". The suffixes
// come off the end first, in any order, each at most once: a colon followed by "black", "pixelate=N"
// (N 2..64) or "outside". What is left before the last colon of a time is two digits, never one of those
// words, so the colons of FROM and TO are never taken for a suffix. Then "@" parts the rectangle (as
// ParseRect) from the time range, two clock times (ParseClock) with one "-" between them, FROM not after
// TO. Without a fill the mask is black. pWhy, when given, gets what is wrong ("the pixelate block must be
// 2 to 64 pixels", "unknown suffix \":blak\" (...)", ...).
struct MaskOption {
    PixelRect rect;
    bool hasTimes = false;
    ClockTime from, to;
    bool outside = false;
    MaskFill fill = MaskFill::Black;
    int block = 16;  // pixelate only
};
std::optional<MaskOption> ParseMask(std::string_view text, std::string* pWhy = nullptr);

// The mask of a MaskOption on a day of the local calendar: FROM and TO as times of that day on the
// corrected clock, made the recorded seconds that meet them (RecorderClock::RecordedSeconds), as --from
// and --to of an export are; on every channel of the export.
RedactionMask MaskOnDay(const MaskOption& option, const CalendarDay& day, const RecorderClock& clock);
