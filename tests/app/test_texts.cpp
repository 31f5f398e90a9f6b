#include "app/texts.h"
#include "app/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Text(unsigned index)
{
    const char* t = get_text(index);
    return t ? std::string(t) : std::string("<null>");
}

// Installs a presenter that records what it is asked to show, and puts the previous one back.
class RecordingPresenter {
public:
    struct Shown {
        void* owner;
        std::string text;
        std::string caption;
        unsigned type;
    };

    explicit RecordingPresenter(int answer)
    {
        m_previous = set_message_presenter([this, answer](void* owner, const char* text, const char* caption,
                                                          unsigned type) {
            shown.push_back({owner, text, caption, type});
            return answer;
        });
    }
    ~RecordingPresenter() { set_message_presenter(m_previous); }

    std::vector<Shown> shown;

private:
    MessagePresenter m_previous;
};

}  // namespace

TEST(GetText, RangeOfNumbers)
{
    EXPECT_NE(get_text(0), nullptr);
    EXPECT_NE(get_text(kTextCount - 1), nullptr);
    EXPECT_EQ(get_text(kTextCount), nullptr);
    EXPECT_EQ(get_text(4294967295u), nullptr);
    // Passed as a negative int, a number is taken as unsigned and is out of range too.
    EXPECT_EQ(get_text(static_cast<unsigned>(-1)), nullptr);
}

TEST(GetText, EveryTextFitsTheLimit)
{
    for (unsigned i = 0; i < kTextCount; ++i) {
        const char* t = get_text(i);
        ASSERT_NE(t, nullptr) << i;
        EXPECT_LE(std::strlen(t), kTextMaxLength) << i;
    }
}

TEST(GetText, SharedBufferIsOverwrittenAndCleared)
{
    // A long text followed by a shorter one: the second leaves no tail of the first behind.
    const char* first = get_text(82);
    const std::string longText = first;
    const char* second = get_text(0);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "OK");
    ASSERT_GT(longText.size(), 3u);
    EXPECT_EQ(std::string(first, longText.size()), std::string("OK") + std::string(longText.size() - 2, '\0'));
    // An empty entry leaves an empty string, not the previous text.
    get_text(82);
    EXPECT_STREQ(get_text(1), "");
}

TEST(GetText, RolesHaveTheirTexts)
{
    // Captions, tooltips, dialog labels, messages, the About lines and the open hint must not be empty.
    std::vector<unsigned> used = {0, 4, 5, 6, 7, 8, 32, 72, 73, 74, 75, 76, 82};
    for (unsigned i = 20; i <= 31; ++i)
        used.push_back(i);
    for (unsigned i = 39; i <= 59; ++i)
        used.push_back(i);
    for (unsigned i : used)
        EXPECT_FALSE(Text(i).empty()) << "text " << i;

    EXPECT_EQ(Text(32), "Quorvin/Player");

    // The twelve playback tooltips tell the buttons apart.
    std::set<std::string> tooltips;
    for (unsigned i = 20; i <= 31; ++i)
        tooltips.insert(Text(i));
    EXPECT_EQ(tooltips.size(), 12u);
}

TEST(GetText, TheAboutLineNamesTheProgramVersion)
{
    // The version the build gives (the project version): numbers joined by dots, as in "0.1".
    const std::string version = program_version();
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+(\\.[0-9]+)+"))) << version;
    EXPECT_EQ(Text(74), "Quorvin " + version);
}

TEST(GetText, OpenErrorsOnePerCode)
{
    std::set<std::string> seen;
    for (int code = 1; code <= 8; ++code) {
        std::string t = Text(63 + code);
        EXPECT_FALSE(t.empty()) << "code " << code;
        EXPECT_EQ(t.find('%'), std::string::npos) << "code " << code;  // shown as is, never formatted
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(GetText, FormatTexts)
{
    char out[300];
    // Text 54 takes hour, minute and second.
    std::snprintf(out, sizeof out, get_text(54), 7, 5, 9);
    EXPECT_NE(std::string(out).find("07:05:09"), std::string::npos) << out;
    // Text 59 takes the one-based channel number.
    std::snprintf(out, sizeof out, get_text(59), 16);
    EXPECT_NE(std::string(out).find("16"), std::string::npos) << out;
    EXPECT_EQ(std::string(out).find('%'), std::string::npos) << out;
    // Text 60 takes the folder a snapshot was meant for, text 61 the number of damaged frames.
    std::snprintf(out, sizeof out, get_text(60), "/some/folder");
    EXPECT_NE(std::string(out).find("/some/folder"), std::string::npos) << out;
    // Texts 61, 81 and 19 the numbers of damaged frames, of frames before the first key frame and of
    // frames kept after damage.
    for (unsigned i : {61u, 81u, 19u}) {
        std::snprintf(out, sizeof out, get_text(i), 12);
        EXPECT_EQ(std::string(out).rfind("12 ", 0), 0u) << out;
        EXPECT_EQ(std::string(out).find('%'), std::string::npos) << out;
    }
    // Text 62 takes the manifest's path, text 77 why it could not be written; each exactly one string.
    for (unsigned i : {62u, 77u}) {
        std::snprintf(out, sizeof out, get_text(i), "/out/x.mp4.manifest.json");
        EXPECT_NE(std::string(out).find("/out/x.mp4.manifest.json"), std::string::npos) << out;
        EXPECT_EQ(std::string(out).find('%'), std::string::npos) << out;
    }
    // Texts used verbatim carry no conversion that would need an argument.
    for (unsigned i = 0; i < kTextCount; ++i) {
        if (i == 54 || i == 59 || i == 60 || i == 61 || i == 62 || i == 77 || i == 19 || i == 81)
            continue;
        EXPECT_EQ(Text(i).find('%'), std::string::npos) << "text " << i;
    }
}

TEST(ShowMessage, PassesTextCaptionTypeAndAnswer)
{
    RecordingPresenter rec(IDYES);
    int owner = 0;
    EXPECT_EQ(show_message(&owner, 52, 5, MB_ICONQUESTION | MB_YESNOCANCEL), IDYES);
    ASSERT_EQ(rec.shown.size(), 1u);
    EXPECT_EQ(rec.shown[0].owner, &owner);
    EXPECT_EQ(rec.shown[0].text, Text(52));
    EXPECT_EQ(rec.shown[0].caption, Text(5));
    EXPECT_EQ(rec.shown[0].type, MB_ICONQUESTION | MB_YESNOCANCEL);
}

TEST(ShowMessage, SameNumberForTextAndCaption)
{
    RecordingPresenter rec(IDOK);
    show_message(nullptr, 64, 64, MB_ICONERROR);
    ASSERT_EQ(rec.shown.size(), 1u);
    EXPECT_EQ(rec.shown[0].text, Text(64));
    EXPECT_EQ(rec.shown[0].caption, Text(64));
}

TEST(ShowMessage, OutOfRangeNumbersShowEmpty)
{
    RecordingPresenter rec(IDOK);
    show_message(nullptr, kTextCount, 7, MB_ICONERROR);
    show_message(nullptr, 64, kTextCount, MB_ICONERROR);
    ASSERT_EQ(rec.shown.size(), 2u);
    EXPECT_EQ(rec.shown[0].text, "");
    EXPECT_EQ(rec.shown[0].caption, Text(7));
    EXPECT_EQ(rec.shown[1].text, Text(64));
    EXPECT_EQ(rec.shown[1].caption, "");
}

TEST(ShowMessage, PresenterIsReplacedAndRestored)
{
    {
        RecordingPresenter outer(IDNO);
        {
            RecordingPresenter inner(IDYES);
            EXPECT_EQ(show_message(nullptr, 55, 5, MB_YESNOCANCEL), IDYES);
            EXPECT_EQ(outer.shown.size(), 0u);
            EXPECT_EQ(inner.shown.size(), 1u);
        }
        EXPECT_EQ(show_message(nullptr, 55, 5, MB_YESNOCANCEL), IDNO);
        EXPECT_EQ(outer.shown.size(), 1u);
    }
    // Back to the default, which writes to standard error and answers by itself.
    testing::internal::CaptureStderr();
    EXPECT_EQ(show_message(nullptr, 64, 7, MB_ICONERROR), IDOK);
    EXPECT_EQ(show_message(nullptr, 56, 5, MB_ICONQUESTION | MB_YESNOCANCEL), IDCANCEL);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(Text(7) + ": " + Text(64)), std::string::npos) << err;
    EXPECT_NE(err.find(Text(5) + ": " + Text(56)), std::string::npos) << err;
}
