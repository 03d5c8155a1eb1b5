#pragma once

#include "uUpload.h"

#include <QList>
#include <QString>

class TIniTextWriter;

// The upload list file "uploads.dat": upload n (0, 1, ... in list order) is
// section "n".  Every section named by a number is read, in the order of
// the numbers, so a damaged section costs only its own entry.  The file
// carries no transfer counters and no batch object: a run starts afresh and
// finds its batch again by "batchid" and its file in the batch by
// "batchfileid".
class TUploadListFile {
public:
    TUploadListFile() = delete;

    // The entries of the file, in order.  A damaged entry (no path, an
    // unknown status) is passed over with a debug line; the others load.
    // What was passed over makes the file not whole (*aWhole), so it is kept aside
    // before it is replaced.
    static QList<TUploadPtr> Read(const QByteArray& aFileBytes, bool* aWhole = nullptr);
    // The whole file's text for the list (any thread: the records are read
    // through their own locks).
    static void Write(TIniTextWriter& aIni, const QList<TUploadPtr>& aList);
};
