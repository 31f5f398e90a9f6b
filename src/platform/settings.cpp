#include "platform/settings.h"

#include "platform/utf8.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A key as QSettings writes it into the file: '\' separates levels, %XX is a Latin-1 character and
// %UXXXX a UTF-16 unit. Returned with '/' between levels.
std::string UnescapeKey(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            out += '/';
        } else if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            AppendUtf8(out, static_cast<uint32_t>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else if (c == '%' && i + 5 < s.size() && s[i + 1] == 'U' && HexValue(s[i + 2]) >= 0 &&
                   HexValue(s[i + 3]) >= 0 && HexValue(s[i + 4]) >= 0 && HexValue(s[i + 5]) >= 0) {
            uint32_t cp = 0;
            for (int k = 2; k <= 5; ++k)
                cp = cp * 16 + static_cast<uint32_t>(HexValue(s[i + k]));
            AppendUtf8(out, cp);
            i += 5;
        } else {
            out += c;
        }
    }
    return out;
}

// Levels separated by single slashes, none at either end: how QSettings normalises a key.
std::string NormaliseKey(const std::string& key)
{
    std::string out;
    for (char c : key) {
        if (c == '/' && (out.empty() || out.back() == '/'))
            continue;
        out += c;
    }
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

// The strings of a value as QSettings writes it: quoted parts are taken as they are, unquoted parts
// lose the blanks at their ends, ',' outside quotes separates list items, ';' outside quotes starts a
// comment, and C-like backslash escapes stand for characters anywhere.
std::vector<std::string> UnescapeValue(const std::string& raw)
{
    std::vector<std::string> items;
    std::string current;
    std::string blanks;  // unquoted blanks, kept only if more text follows
    bool quoted = false;
    bool started = false;  // the item has text (or an opening quote)
    auto put = [&](const std::string& text) {
        if (started)
            current += blanks;
        blanks.clear();
        current += text;
        started = true;
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            put("");
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < raw.size()) {
            const char e = raw[++i];
            std::string text;
            switch (e) {
            case 'a': text = "\a"; break;
            case 'b': text = "\b"; break;
            case 'f': text = "\f"; break;
            case 'n': text = "\n"; break;
            case 'r': text = "\r"; break;
            case 't': text = "\t"; break;
            case 'v': text = "\v"; break;
            case 'x': {
                uint32_t cp = 0;
                while (i + 1 < raw.size() && HexValue(raw[i + 1]) >= 0 && cp < 0x10000)
                    cp = cp * 16 + static_cast<uint32_t>(HexValue(raw[++i]));
                AppendUtf8(text, cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    uint32_t cp = static_cast<uint32_t>(e - '0');
                    while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7' && cp < 0x1000)
                        cp = cp * 8 + static_cast<uint32_t>(raw[++i] - '0');
                    AppendUtf8(text, cp);
                } else {
                    text = std::string(1, e);  // \" \' \? \\ \; \, and anything else: the character itself
                }
            }
            put(text);
        } else if (quoted) {
            put(std::string(1, c));
        } else if (c == ',') {
            items.push_back(current);
            current.clear();
            blanks.clear();
            started = false;
        } else if (c == ';') {
            break;
        } else if (IsBlank(c)) {
            if (started)
                blanks += c;
        } else {
            put(std::string(1, c));
        }
    }
    items.push_back(current);
    return items;
}

std::string ValueString(const std::string& raw)
{
    const std::vector<std::string> items = UnescapeValue(raw);
    if (items.size() != 1)
        return "";  // a list
    const std::string& s = items[0];
    // QSettings marks values that are not plain strings with a leading '@' and doubles a leading '@'
    // of a string.
    if (s.rfind("@@", 0) == 0)
        return s.substr(1);
    if (s.rfind("@ByteArray(", 0) == 0 && s.back() == ')')
        return s.substr(11, s.size() - 12);
    if (!s.empty() && s[0] == '@')
        return "";
    return s;
}

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

}  // namespace

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string ConfigFolder()
{
    // Relative values are not valid for the XDG variables and are ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(config))
        return config;
    return Join(HomeFolder(), ".config");
}

std::string DataFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (IsAbsolute(data))
        return data;
    return Join(Join(HomeFolder(), ".local"), "share");
}

std::string CacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (IsAbsolute(cache))
        return cache;
    return Join(HomeFolder(), ".cache");
}

std::string DocumentsFolder()
{
    std::ifstream in(Join(ConfigFolder(), "user-dirs.dirs"));
    std::string value;
    std::string line;
    // Lines look like: XDG_DOCUMENTS_DIR="$HOME/Documents"
    const std::string prefix = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(prefix, 0) != 0)
            continue;
        value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
    }
    if (value.empty())
        return Join(HomeFolder(), "Documents");
    if (value.rfind("$HOME", 0) == 0) {
        std::string home = HomeFolder();
        if (home.size() > 1 && home.back() == '/')
            home.pop_back();
        value = home + value.substr(5);
    }
    if (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

std::string SettingsFilePath()
{
    return Join(ConfigFolder(), "Quorvin/Quorvin.conf");
}

std::string ReadSettingsValue(const std::string& group, const std::string& key)
{
    return ReadIniString(SettingsFilePath(), group + "/" + key);
}

std::string ReadIniString(const std::string& filePath, const std::string& key)
{
    std::ifstream in(filePath);
    if (!in)
        return "";
    const std::string wanted = NormaliseKey(key);
    std::string section;
    std::string result;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        if (text[0] == '[') {
            const size_t close = text.find(']');
            const std::string name = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // [General] holds the keys of one level; a group really called "General" is written "%General".
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
            if (lower == "general")
                section.clear();
            else if (name == "%General")
                section = "General";
            else
                section = UnescapeKey(name);
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = UnescapeKey(Trim(text.substr(0, eq)));
        const std::string full = NormaliseKey(section.empty() ? name : section + "/" + name);
        if (full == wanted)
            result = ValueString(text.substr(eq + 1));  // a later line of the same key wins
    }
    return result;
}

}  // namespace platform
