#pragma once

#include "uRarArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Small RAR archives made on the fly for the archive reader's tests: every
// entry is stored (not compressed), so its bytes can be chosen freely, and the
// flags, names and sizes can say things that a real packer never writes.
namespace RarTestArchives {

enum class Format { Rar4, Rar5 };

struct Entry {
    QString name;             // written as given (a RAR4 archive made on Windows uses '\\')
    QByteArray data;          // the stored bytes; a link's target for a link entry
    qint64 declaredSize = -1; // the unpacked size the header states; -1 = data.size()
    bool directory = false;
    bool symlink = false;
    bool encrypted = false;   // flagged as encrypted (RAR5: an encryption record); data left as given
    bool splitBefore = false; // data continues from the previous volume
    bool splitAfter = false;  // data continues in the next volume
    bool windowsHost = false; // RAR4: made on Windows, names use '\\'
};

struct Options {
    bool solid = false;
    bool volume = false;
    bool firstVolume = true;
    bool lastVolume = true;
    bool headerEncrypted = false; // RAR4: flag and unreadable headers; RAR5: encryption header
    QString headerPassword;       // RAR5: the password its check value is made from
    QString comment;              // stored comment
    QByteArray sfxStub;           // bytes before the signature (a self-extracting stub)
};

QByteArray Build(Format format, const QList<Entry>& entries, const Options& options = {});
QByteArray BuildRar4(const QList<Entry>& entries, const Options& options = {});
QByteArray BuildRar5(const QList<Entry>& entries, const Options& options = {});

// Writes bytes to a file (made anew) by its path's bytes (see
// uShared.LocalPath.h); false when that fails.
bool WriteArchive(const QString& path, const QByteArray& bytes);

// The folder of the archives taken from libarchive's tests.
QString FixtureFolder();

// A test table of one column "format" (int of Format) with a row per format.
void AddFormatRows();

// A small PNG picture (2 x 2 pixels) for picture entries.
QByteArray TinyPng();

// Records what a reader reports through its callbacks.  Passwords and volume
// names to answer with are set beforehand; a null answer cancels.
struct Recorder {
    explicit Recorder(TRarArchive& archive);

    QStringList codes;                          // "operation:code" in order, e.g. "open:0"
    QStringList listed;                         // "name size" plus " E" encrypted, " D" folder, " L" locked
    QStringList asked;                          // "header:<file>" / "entry:<file>" / "volume:<file name>"
    QString passwordAnswer;                     // null = cancel
    QString volumeAnswer;                       // null = cancel
    int CodeOf(const QString& operation) const; // the last code of that step, -1 when none
};

} // namespace RarTestArchives
