/*
 * Checked readers for the values in the command tables: each takes the text as given and returns
 * the value, or an empty optional without a partial result. ParseWhole bounds every whole number
 * and ParseChannel, the day and clock readers and ParseRect build on it, while ParseOffsetMillis
 * builds on ParseSeconds. ParseMask peels suffixes and a time range off a rectangle, and MaskOnDay
 * turns the parsed mask into a RedactionMask for one day through the recorder's clock.
 */
#include "cli/cli_values.h"

#include "platform/localtime.h"
#include "store/record_index.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Decimal digits only: from_chars alone would also take a leading minus sign.
bool AllDigits(std::string_view text)
{
    // An empty text is refused, so callers never see a missing number as zero.
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Exactly `width` digits, as a number.
std::optional<int> FixedDigits(std::string_view text, size_t width)
{
    // Leading zeros count toward the width: "07" with width 2 reads 7; the bound 9999 takes any
    // four digits.
    if (text.size() != width || !AllDigits(text))
        return std::nullopt;
    return ParseWhole(text, 0, 9999);
}

}  // namespace

std::optional<std::string> ParseText(std::string_view text)
{
    return std::string(text);
}

std::optional<int> ParseWhole(std::string_view text, int lo, int hi)
{
    if (!AllDigits(text))
        return std::nullopt;
    int n = 0;
    // Leading zeros parse normally: "0012" reads 12; the end check refuses nothing more here,
    // since AllDigits already passed.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // ec is result_out_of_range for digits beyond int: refused like any number out of [lo, hi].
    if (ec != std::errc() || end != text.data() + text.size() || n < lo || n > hi)
        return std::nullopt;
    return n;
}

std::optional<int> ParseChannel(std::string_view text)
{
    // Channels are given from 1 and returned from 0: "1" gives 0, and kRecordChannels gives
    // kRecordChannels - 1; "0" is refused.
    const std::optional<int> n = ParseWhole(text, 1, kRecordChannels);
    if (!n)
        return std::nullopt;
    return *n - 1;
}

std::optional<int> ParseChannelOrAll(std::string_view text)
{
    // -1, outside the channel indexes, stands for every channel.
    if (text == "all")
        return -1;
    return ParseChannel(text);
}

std::optional<CalendarDay> ParseDay(std::string_view text)
{
    // Only the form YYYY-MM-DD, ten characters with dashes at positions 4 and 7, is read.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const std::optional<int> year = FixedDigits(text.substr(0, 4), 4);
    const std::optional<int> month = FixedDigits(text.substr(5, 2), 2);
    const std::optional<int> day = FixedDigits(text.substr(8, 2), 2);
    if (!year || !month || !day)
        return std::nullopt;
    // The day's local midnight must break down into the same date: mktime would move 2024-02-30 on.
    const int64_t midnight = platform::MakeLocal(*year, *month, *day);
    platform::LocalTm lt;
    if (midnight == -1 || !platform::BreakLocal(midnight, lt) || lt.year != *year || lt.month != *month ||
        lt.day != *day)
        return std::nullopt;
    return CalendarDay{*year, *month, *day};
}

std::optional<ClockTime> ParseClock(std::string_view text)
{
    // Only HH:MM:SS is read; 23:59:59 is the latest, so a second of 60 is refused.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return std::nullopt;
    const std::optional<int> hour = FixedDigits(text.substr(0, 2), 2);
    const std::optional<int> minute = FixedDigits(text.substr(3, 2), 2);
    const std::optional<int> second = FixedDigits(text.substr(6, 2), 2);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return ClockTime{*hour, *minute, *second};
}

std::optional<PixelRect> ParseRect(std::string_view text)
{
    int n[4] = {};
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',');
        // Three commas exactly: the fourth number runs to the end of the text.
        if ((i < 3) == (comma == std::string_view::npos))
            return std::nullopt;
        // X and Y may be 0, W and H must be at least 1. For "10,20,30,40" the first three numbers
        // stop at a comma and are cut off with it, and the last takes the rest; "1,2,3,4,5" is
        // refused because a comma remains at the fourth number.
        const std::optional<int> value =
            ParseWhole(text.substr(0, comma), i < 2 ? 0 : 1, std::numeric_limits<int>::max());
        if (!value)
            return std::nullopt;
        n[i] = *value;
        if (i < 3)
            text.remove_prefix(comma + 1);
    }
    return PixelRect{n[0], n[1], n[2], n[3]};
}

std::optional<int64_t> ParseSeconds(std::string_view text, int maxSeconds)
{
    // A digit or the decimal point first: from_chars would take "-1", "inf" and "nan".
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
        return std::nullopt;
    double s = 0;
    // fixed format refuses an exponent: "1e3" stops at 'e', misses the end check and is refused;
    // "." alone fails in from_chars.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !(s >= 0) || s > maxSeconds)
        return std::nullopt;
    // The result is in microseconds, rounded to nearest: "1.5" gives 1500000, "0.0000004" gives 0.
    // The bound maxSeconds applies to the seconds before scaling.
    return std::llround(s * 1e6);
}

std::optional<int64_t> ParseOffsetMillis(std::string_view text, int maxSeconds)
{
    // The sign is taken off first because ParseSeconds refuses it; "--1" still fails, as "-1"
    // reaches ParseSeconds.
    const bool bNegative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    const std::optional<int64_t> micros = ParseSeconds(text, maxSeconds);
    if (!micros)
        return std::nullopt;
    // Rounds the magnitude to the nearest millisecond with halves up, then applies the sign:
    // "-1.2345" gives 1234500 micros, (1234500 + 500) / 1000 = 1235, so -1235.
    const int64_t ms = (*micros + 500) / 1000;
    return bNegative ? -ms : ms;
}

std::optional<int64_t> ParseInstant(std::string_view text)
{
    int64_t t = 0;
    if (!platform::ParseTimeArgument(std::string(text), t))
        return std::nullopt;
    return t;
}

std::optional<ExportFormat> ParseExportFormat(std::string_view text)
{
    // The first format whose ExportFormatName equals the text exactly wins.
    for (ExportFormat f : {ExportFormat::Avi, ExportFormat::Mp4, ExportFormat::Native})
        if (text == ExportFormatName(f))
            return f;
    return std::nullopt;
}

std::optional<MaskOption> ParseMask(std::string_view text, std::string* pWhy)
{
    // The reason is written only when pWhy is given; DeclareMasks calls again with pWhy to word
    // its refusal.
    const auto fail = [pWhy](std::string why) -> std::optional<MaskOption> {
        if (pWhy)
            *pWhy = std::move(why);
        return std::nullopt;
    };
    MaskOption m;
    bool bFill = false;
    // The suffixes, from the end.
    for (size_t colon; (colon = text.rfind(':')) != std::string_view::npos;) {
        const std::string_view tail = text.substr(colon + 1);
        if (AllDigits(tail))
            break;  // the seconds of a time
        if (tail == "outside") {
            if (m.outside)
                return fail("\":outside\" is given twice");
            m.outside = true;
        } else if (tail == "black" || tail.substr(0, 9) == "pixelate=" || tail == "pixelate") {
            if (bFill)
                return fail("more than one fill (\":black\" or \":pixelate=N\")");
            bFill = true;
            // ":black" only marks that a fill was given; m.fill and m.block keep the values
            // MaskOption starts with.
            if (tail != "black") {
                const std::optional<int> block = tail.size() > 9 ? ParseWhole(tail.substr(9), kMaskMinBlock, kMaskMaxBlock)
                                                                 : std::nullopt;
                if (!block)
                    return fail("the pixelate block must be " + std::to_string(kMaskMinBlock) + " to " +
                                std::to_string(kMaskMaxBlock) + " pixels (\":pixelate=N\")");
                m.fill = MaskFill::Pixelate;
                m.block = *block;
            }
        } else {
            return fail("unknown suffix \":" + std::string(tail) + "\" (the fills are :black and :pixelate=N; :outside hides "
                        "all but the rectangle)");
        }
        text.remove_suffix(tail.size() + 1);
    }
    // Without '@', substr(0, npos) hands the whole text to ParseRect.
    const size_t at = text.find('@');
    const std::optional<PixelRect> rect = ParseRect(text.substr(0, at));
    if (!rect)
        return fail("the rectangle must be X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1)");
    m.rect = *rect;
    if (at != std::string_view::npos) {
        const std::string_view range = text.substr(at + 1);
        // The first dash splits the range, and each side must be a full HH:MM:SS.
        const size_t dash = range.find('-');
        const std::optional<ClockTime> from = dash == std::string_view::npos ? std::nullopt : ParseClock(range.substr(0, dash));
        const std::optional<ClockTime> to = dash == std::string_view::npos ? std::nullopt : ParseClock(range.substr(dash + 1));
        if (!from || !to)
            return fail("the time range must be FROM-TO, two times of day HH:MM:SS-HH:MM:SS");
        const auto seconds = [](const ClockTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; };
        // Equal times pass; a range across midnight such as 23:00:00-01:00:00 is refused.
        if (seconds(*to) < seconds(*from))
            return fail("the time range ends before it begins");
        m.hasTimes = true;
        m.from = *from;
        m.to = *to;
    }
    return m;
}

RedactionMask MaskOnDay(const MaskOption& option, const CalendarDay& day, const RecorderClock& clock)
{
    RedactionMask mask;
    mask.rect = option.rect;
    mask.bOutside = option.outside;
    mask.fill = option.fill;
    mask.nBlock = option.block;
    // A timed mask's times of day become local times on the given day, which clock.RecordedSeconds
    // turns into tFrom and tTo; an untimed mask leaves bTimed and the times as RedactionMask
    // starts them.
    if (option.hasTimes) {
        const auto local = [&](const ClockTime& t) {
            return platform::MakeLocal(day.year, day.month, day.day, t.hour, t.minute, t.second);
        };
        int64_t from = 0, to = 0;
        clock.RecordedSeconds(local(option.from), local(option.to), from, to);
        mask.bTimed = true;
        mask.tFrom = from;
        mask.tTo = to;
    }
    return mask;
}
