/*
 * Checks how settings are located and read. ReadSettingsValue finds a group and key in
 * Quorvin.conf under the config folder, decoding the file as QSettings writes INI files, and
 * DocumentsFolder reads XDG_DOCUMENTS_DIR from user-dirs.dirs. The Settings fixture points HOME
 * and XDG_CONFIG_HOME at a temporary folder in SetUp and restores their earlier values, or their
 * absence, in TearDown. Each test writes its own files through Write and WriteSettings.
 */
#include "platform/settings.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Points HOME and XDG_CONFIG_HOME at a temporary folder for one test and puts them back afterwards.
class Settings : public ::testing::Test {
protected:
    // The paths below are built from dir, so it must be declared before them: members initialise
    // in declaration order.
    TempDir dir;
    std::string home = dir.file("home");
    std::string config = dir.file("config");

    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            // An unset variable is kept as nullopt so TearDown unsets it again rather than setting
            // it to an empty string.
            saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(config + "/Quorvin");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    static void Write(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before anything reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    void WriteSettings(const std::string& text) { Write(config + "/Quorvin/Quorvin.conf", text); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Settings, ValueOfAGroupKeyAsQSettingsWritesIt)
{
    // "Quorvin/Player/Output path": first level as the section, the rest joined by '\', space as %20.
    WriteSettings("[General]\nOutput%20path=/wrong/general\n\n"
                  "[Other]\nPlayer\\Output%20path=/wrong/other\n\n"
                  "[Quorvin]\nPlayer\\Output=/wrong/name\nPlayer\\Output%20path=/srv/snap shots\n"
                  "Player\\Window\\Output%20path=/wrong/deeper\n");
    EXPECT_EQ(platform::SettingsFilePath(), config + "/Quorvin/Quorvin.conf");
    // Only [Quorvin] with the exact key Player\Output%20path matches; the [General], [Other],
    // shorter and deeper entries hold wrong values to catch a lookup that strays.
    EXPECT_EQ(platform::ReadSettingsValue("Quorvin/Player", "Output path"), "/srv/snap shots");
    EXPECT_EQ(platform::ReadSettingsValue("Quorvin/Player", "Missing"), "");
    EXPECT_EQ(platform::ReadSettingsValue("Quorvin", "Player/Output path"), "/srv/snap shots");
    // One-level keys live in [General]; a group really named "General" is written as %General.
    EXPECT_EQ(platform::ReadSettingsValue("", "Output path"), "/wrong/general");
    WriteSettings("[%General]\nOutput%20path=/general/group\n[general]\nOutput%20path=/root\n"
                  "[A%20B]\nC%3D%25\\k%E9y%U20AC=x\n");
    EXPECT_EQ(platform::ReadSettingsValue("General", "Output path"), "/general/group");
    // The one-level key now comes from the lowercase [general] section, while [%General] serves
    // only the group really named General.
    EXPECT_EQ(platform::ReadSettingsValue("", "Output path"), "/root");
    // Percent escapes decode in section and key alike: %20 is a space, %3D '=', %25 '%', %E9 'é'
    // and %U20AC '€', compared as UTF-8.
    EXPECT_EQ(platform::ReadSettingsValue("A B/C=%", "k\xC3\xA9y\xE2\x82\xAC"), "x");
}

TEST_F(Settings, ValueForms)
{
    struct Case {
        const char* stored;
        const char* value;
    } cases[] = {
        {"/srv/plain", "/srv/plain"},
        {"   /srv/blanks around  \r", "/srv/blanks around"},
        {"\" /srv/quoted, with comma \"", " /srv/quoted, with comma "},
        {"C:\\\\dir \\\"q\\\"", "C:\\dir \"q\""},            // \\ and \" escapes
        {"\"C:\\\\dir \\\"q\\\";x\"", "C:\\dir \"q\";x"},    // the same, quoted
        {"tab\\there\\x41", "tab\there" "A"},                // control and hex escapes
        {"", ""},
        {"\"\"", ""},
        {"@@at", "@at"},                                     // a string that starts with '@'
        {"@Invalid()", ""},
        {"@Variant(\\0\\0\\0\\x7f)", ""},                   // not a string
        {"first, second", ""},                               // a list
    };
    // Each case rewrites the file with one stored form: values are trimmed unless quoted, escapes
    // are decoded, '@@' stands for a literal '@', and other @-typed values or lists read as empty.
    for (const Case& c : cases) {
        WriteSettings(std::string("[Quorvin]\nPlayer\\Output%20path=") + c.stored + "\n");
        EXPECT_EQ(platform::ReadSettingsValue("Quorvin/Player", "Output path"), c.value) << c.stored;
    }
}

TEST_F(Settings, MissingFileAndConfigFolderChoice)
{
    EXPECT_EQ(platform::ReadSettingsValue("Quorvin/Player", "Output path"), "");
    EXPECT_EQ(platform::ReadIniString(dir.file("none.conf"), "a/b"), "");

    // Without XDG_CONFIG_HOME (or with a relative one) the settings live under HOME/.config.
    Write(home + "/.config/Quorvin/Quorvin.conf", "[Quorvin]\nPlayer\\Output%20path=/from/home\n");
    // Null means unset; an empty or a relative XDG_CONFIG_HOME falls back to HOME/.config just as
    // an unset one does.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        if (value)
            setenv("XDG_CONFIG_HOME", value, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(platform::ConfigFolder(), home + "/.config") << (value ? value : "(unset)");
        EXPECT_EQ(platform::ReadSettingsValue("Quorvin/Player", "Output path"), "/from/home");
    }
}

TEST_F(Settings, DocumentsFolder)
{
    const std::string dirs = config + "/user-dirs.dirs";
    EXPECT_EQ(platform::DocumentsFolder(), home + "/Documents");  // no user-dirs.dirs

    struct Case {
        const char* file;
        std::string folder;
    } cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home + "/Papers"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
        {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", home + "/Unquoted"},
        {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n", "/second"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home + "/Documents"},
        {"XDG_DOCUMENTS_DIR=\"\"\n", home + "/Documents"},
    };
    // $HOME is expanded, quotes and a trailing slash are dropped, the last of repeated lines wins,
    // and a missing or empty entry gives HOME/Documents.
    for (const Case& c : cases) {
        Write(dirs, c.file);
        EXPECT_EQ(platform::DocumentsFolder(), c.folder) << c.file;
    }

    // The documents folder follows HOME.
    std::filesystem::remove(dirs);
    setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ(platform::DocumentsFolder(), "/elsewhere/Documents");
}

}  // namespace
