#pragma once

#include "uDownload.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

class TIniTextWriter;

// The download list file "downloads.dat": for download n (0, 1, ... in list
// order) section "n" holds the entry and section "DFI<n>" the remembered
// file size.  Every section named by a number is read, in the order of the
// numbers, so a damaged section costs only its own entry.  Entries of
// accounts no longer in the accounts store are kept like any other, so
// removing an account never loses its downloads.
class TDownloadListFile {
public:
    TDownloadListFile() = delete;

    // The entries of the file, in order.  A damaged entry (no link, an
    // unknown status) is passed over with a debug line; the others load.
    // What was passed over, and a section that is none of the list's, mark
    // the file not whole (*aWhole), so it is kept aside before it is replaced.
    static QList<TDownloadPtr> Read(const QByteArray& aFileBytes, bool* aWhole = nullptr);
    // The whole file's text for the list (any thread: the records are read
    // through their own locks).
    static void Write(TIniTextWriter& aIni, const QList<TDownloadPtr>& aList);

    // Dates and times are written as "yyyy-MM-dd" and "HH:mm:ss"; older
    // files hold the user's short date and time formats ("13.12.2026",
    // "9:05:03"), which are read too.  Invalid when neither reads.
    static QDate ReadDate(const QString& aText);
    static QTime ReadTime(const QString& aText);
    static QString DateText(const QDate& aDate);
    static QString TimeText(const QTime& aTime);
};
