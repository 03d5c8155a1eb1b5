#pragma once

#include "uDownload.Views.h"
#include "uDownload.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// What a download's local file looked like when the list was loaded, its
// path's bytes asked: a regular file, or a link to one.
struct TLocalFileLook {
    // The hash of the path looked at (the download's expected file location
    // then): a look at a list's files keeps no copy of their paths.
    size_t LocationHash = 0;
    bool IsFile = false;
    // The bytes of the file, else 0.
    qint64 Size = 0;
};

TLocalFileLook LookAtLocalFile(const QString& aLocation);
// Whether the look was taken at this path.
bool LookedAt(const TLocalFileLook& aLook, const QString& aLocation);

// The entries of "downloads.dat"; an unreadable file gives none (logged),
// a damaged one the entries that read (the file is kept aside).
QList<TDownloadPtr> ReadDownloadListFile();

// What the read ahead of the download list made: its entries and their rows.
struct TDownloadListRead {
    QList<TDownloadPtr> Downloads;
    TDownloadListModel::TPreparedRows Rows;
};

// Reading the download list on a worker while the main window is made: at
// start the list file, its rows and its entries' local files are what takes
// longest, and none of it needs the window.  While the rows are made, a
// second worker looks at the entries' local files (without one, the first
// looks at them after the rows).  Main thread only.
namespace TDownloadListReadAhead {
// Starts reading, once the settings are loaded.
void Start();
// Waits until the entries and rows are made and hands them over; none when
// no read was started or it was taken already (the caller reads the file).
std::optional<TDownloadListRead> Take();
// The looks at the local files of the entries handed over, keyed by the
// downloads' identities: the main thread looks at those the workers have not
// reached yet, then the workers are let go.  Empty when nothing was read ahead.
QHash<quint64, TLocalFileLook> TakeLooks();
// A read no window took (the program ends while starting) is let go.
void Discard();
} // namespace TDownloadListReadAhead
