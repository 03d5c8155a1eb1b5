#pragma once

#include <QString>

class TSettings;

// Every folder and file name the program uses.
class TFoldersManager {
public:
    explicit TFoldersManager(TSettings* master);

    // Folder of the running program file.
    QString StartFolder() const;
    // "$XDG_CONFIG_HOME/Kavrin File Manager", created when missing.
    QString UserAppDataFolder() const;
    QString UserAppDataFile(const QString& aFileName) const;

private:
    TSettings* MasterSettings;
};
