#include "uSettings.Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

TFoldersManager::TFoldersManager(TSettings* master) : MasterSettings(master) {}

QString TFoldersManager::StartFolder() const { return QCoreApplication::applicationDirPath(); }

QString TFoldersManager::UserAppDataFolder() const {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString folder = base + QStringLiteral("/Kavrin File Manager");
    if (QDir().mkpath(folder)) {
        return folder;
    }
    return StartFolder();
}

QString TFoldersManager::UserAppDataFile(const QString& aFileName) const {
    return UserAppDataFolder() + QLatin1Char('/') + aFileName;
}
