/*
 * Reads and writes single string settings under group/key, through a fresh user-scope QSettings on
 * each call, and finds the documents folder.
 */
#include "platform/qt/qt_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString FullKey(const QString& group, const QString& key)
{
    // An empty group leaves the key at the top level instead of giving it a leading '/'.
    return group.isEmpty() ? key : group + '/' + key;
}

}  // namespace

QString ReadSettingString(const QString& group, const QString& key)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorvin", "Quorvin");
    return settings.value(FullKey(group, key)).toString();
}

bool WriteSettingString(const QString& group, const QString& key, const QString& value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorvin", "Quorvin");
    settings.setValue(FullKey(group, key), value);
    // sync writes at once, so status reports a failed write to the caller.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString DocumentsFolderPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    QDir().mkpath(folder);
    return folder;
}
