// The user's folders and the program's settings as the GUI's toolkit keeps them on Linux, read without
// the toolkit so that the command-line tool finds the same places: what CSIDL_PERSONAL and the registry
// value under the program's key were to the Windows program. The GUI writes its settings with QSettings
// (organisation and application "Quorvin", user scope, INI format); the folders follow
// QStandardPaths.
#pragma once

#include <string>

namespace platform {

// $HOME, or the user's entry in the password database when it is not set.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it holds an absolute path, else HOME/.config.
std::string ConfigFolder();

// $XDG_CACHE_HOME when it holds an absolute path, else HOME/.cache (QStandardPaths' generic cache
// location): for data the program can make again.
std::string CacheFolder();

// $XDG_DATA_HOME when it holds an absolute path, else HOME/.local/share (QStandardPaths' generic data
// location): for what the user makes and keeps.
std::string DataFolder();

// The user's documents folder: XDG_DOCUMENTS_DIR from CONFIG/user-dirs.dirs (a leading "$HOME" stands
// for the home folder; the last such line counts), else HOME/Documents. The folder may not exist.
std::string DocumentsFolder();

// CONFIG/Quorvin/Quorvin.conf: where the GUI's settings are stored.
std::string SettingsFilePath();

// The string value of group/key in the GUI's settings file; empty when the file, the key or a string
// value is missing. The group may have several levels ("Quorvin/Player").
std::string ReadSettingsValue(const std::string& group, const std::string& key);

// The string value of a key ("A/B/name") in an INI file written by QSettings: the first level of the
// key is the section ([General] for keys of one level), the others are joined with '\' and characters
// outside letters, digits, '-', '_' and '.' are written as %XX (a space as %20). Values may be quoted
// and carry backslash escapes. A value that is a list of several strings, or not a string, gives "".
std::string ReadIniString(const std::string& filePath, const std::string& key);

}  // namespace platform
