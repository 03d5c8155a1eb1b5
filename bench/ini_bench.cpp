// Loads and saves INI files through the program's memory INI file and prints
// the times.  Run by bench/ini_load.py.
//
//   ini_bench file PATH   load PATH, read every key of every section, save it
//   ini_bench settings    make the settings object (which loads setup.ini from
//                         the user data folder under XDG_CONFIG_HOME) and save
//                         the settings into it
//
// Prints one line "sections=N keys=N load=S lookup=S save=S" (seconds).

#include "uIniFile.h"
#include "uSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

double Seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

int BenchFile(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    TMemIniFile ini(path);
    const double load = Seconds(timer);

    timer.restart();
    const QStringList sections = ini.ReadSections();
    qsizetype keys = 0;
    qsizetype found = 0;
    for (const QString& section : sections) {
        for (const QString& key : ini.ReadSection(section)) {
            ++keys;
            found += ini.ValueExists(section, key) ? 1 : 0;
        }
    }
    const double lookup = Seconds(timer);
    if (found != keys) {
        std::fprintf(stderr, "a key was not found\n");
        return 1;
    }

    timer.restart();
    ini.UpdateFile(true);
    const double save = Seconds(timer);
    std::printf("sections=%lld keys=%lld load=%.4f lookup=%.4f save=%.4f\n",
                static_cast<long long>(sections.size()), static_cast<long long>(keys), load, lookup, save);
    return 0;
}

int BenchSettings() {
    QElapsedTimer timer;
    timer.start();
    TSettings* settings = TSettings::Instance();
    const double load = Seconds(timer);
    timer.restart();
    settings->p_SaveToINI();
    const double save = Seconds(timer);
    std::printf("sections=0 keys=0 load=%.4f lookup=0 save=%.4f\n", load, save);
    TSettings::ReleaseInstance();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("file")) {
        return BenchFile(args.at(2));
    }
    if (args.size() == 2 && args.at(1) == QLatin1String("settings")) {
        return BenchSettings();
    }
    std::fprintf(stderr, "usage: ini_bench file PATH | ini_bench settings\n");
    return 2;
}
