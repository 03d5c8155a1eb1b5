#pragma once

#include "uDownload.h"

#include <QList>
#include <QString>

// Helpers of the tests of the download record and its workers.

// One line of a download's transfer log.
struct TLogLine {
    int Kind = 0;
    bool Expert = false;
    QString Msg;
    QString Value;
};

// The lines of the download's transfer log, read under its lock.
inline QList<TLogLine> TerminalLines(const TDownloadClass& download) {
    TTransferTerminal& terminal = download.fvTerminal();
    TJXVReadGuard guard(&terminal);
    QList<TLogLine> lines;
    for (int i = 0; i < terminal.LineCount(); ++i) {
        lines.append({terminal._ERR()[i].toInt(), terminal._EXPERT()[i] == QLatin1String("1"),
                      terminal._MSG()[i], terminal._STATUS()[i]});
    }
    return lines;
}

// A new download in the download list.
inline TDownloadPtr AddListedDownload(const QString& url, const QString& account) {
    auto download = std::make_shared<TDownloadClass>();
    download->fvURL.Set(url);
    download->fvAccount.Set(account);
    GetDownloadList().append(download);
    return download;
}
