#pragma once

// The packed report: the report and its attachments in one ZIP archive with
// the reporter's password, ready for sending.

#include "uCrashReport.h"

#include <QString>
#include <QStringList>

// Packs the files (each under its own name) into aZipPath, encrypted with
// aPassword (ZipCrypto, which every unzip tool reads) unless it is empty.
// Raises EFileError when a file cannot be read or the archive not written.
void PackFilesToZip(const QStringList& aFiles, const QString& aZipPath, const QString& aPassword);

// A packed report in a private temporary folder that lives as long as the
// object.
class TPackedCrashReport {
public:
    // Writes the report and the environment's attachments into a new
    // folder and packs them.  An oversized debug log is cut to its newest
    // part until the archive fits the upload limit.  Main thread (the
    // download logs belong to it).  Raises EFileError when packing fails.
    explicit TPackedCrashReport(const TCrashReport& aReport);
    ~TPackedCrashReport();
    TPackedCrashReport(const TPackedCrashReport&) = delete;
    TPackedCrashReport& operator=(const TPackedCrashReport&) = delete;

    const QString& ZipPath() const { return FZipPath; }
    // The files packed, by their names in the archive.
    QStringList PackedNames() const;
    // Moves the archive into aFolder (to keep it after a failed sending);
    // its new path, or empty.
    QString KeepIn(const QString& aFolder);

private:
    QString FFolder;
    QString FZipPath;
    QStringList FFiles;
};
