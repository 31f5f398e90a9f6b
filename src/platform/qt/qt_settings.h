// The program's settings on the GUI side: QSettings in user scope for organisation and application
// "Quorvin" (CONFIG/Quorvin/Quorvin.conf, INI syntax), the file that platform/settings.h reads without
// Qt. What the registry value "Output path" under the program's key was to the Windows program.
// GUI thread only.
#pragma once

#include <QString>

// The string value of group/key ("Quorvin/Player", "Output path"); empty when it is not set.
QString ReadSettingString(const QString& group, const QString& key);
// Stores value under group/key and writes the file at once; false when the file cannot be written.
bool WriteSettingString(const QString& group, const QString& key, const QString& value);

// The user's documents folder (QStandardPaths::DocumentsLocation), made when it does not exist yet.
QString DocumentsFolderPath();
