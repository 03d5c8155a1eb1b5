#pragma once

#include "uUpload.h"

#include <QList>
#include <QString>

class TMemIniFile;

// The upload list file "uploads.dat": upload n (0, 1, ... in list order) is
// section "n".  Reading stops at the first missing section number.  The file
// carries no transfer counters and no batch object: a run starts afresh and
// finds its batch again by "batchid" and its file in the batch by
// "batchfileid".
class TUploadListFile {
public:
    TUploadListFile() = delete;

    // The entries of the file, in order.  A damaged entry (no path, an
    // unknown status) is passed over with a debug line; the others load.
    static QList<TUploadPtr> Read(const TMemIniFile& aIni);
    // Replaces the whole content with the list.
    static void Write(TMemIniFile& aIni, const QList<TUploadPtr>& aList);
};
