#pragma once

#include <QString>
#include <QTemporaryDir>

// Points the XDG folders of this process at a fresh temporary folder, so a
// test never reads or writes the user's own settings.
class TTestHome {
public:
    TTestHome();
    QString Path() const { return FDir.path(); }
    QString ConfigFolder() const;

private:
    QTemporaryDir FDir;
};
