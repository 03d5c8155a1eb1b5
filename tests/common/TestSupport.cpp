#include "TestSupport.h"

#include <QDir>
#include <QStandardPaths>

TTestHome::TTestHome() {
    QDir(FDir.path()).mkpath(QStringLiteral("config"));
    QDir(FDir.path()).mkpath(QStringLiteral("data"));
    QDir(FDir.path()).mkpath(QStringLiteral("cache"));
    qputenv("XDG_CONFIG_HOME", ConfigFolder().toUtf8());
    qputenv("XDG_DATA_HOME", (FDir.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (FDir.path() + QStringLiteral("/cache")).toUtf8());
    QStandardPaths::setTestModeEnabled(false);
}

QString TTestHome::ConfigFolder() const {
    return FDir.path() + QStringLiteral("/config");
}
