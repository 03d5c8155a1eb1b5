// ".qdv" link-list files.
#include "uDownload.LinkFile.h"

#include "uAccounts.h"
#include "uCodePage.h"
#include "uDownload.Queue.h"
#include "uGlobalQDVLog.h"
#include "uIniFile.h"
#include "uRegularFile.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// The UTF-8, UTF-16 little-endian and UTF-16 big-endian byte-order marks.
bool HasByteOrderMark(const QByteArray& aBytes) {
    return aBytes.startsWith("\xEF\xBB\xBF") || aBytes.startsWith("\xFF\xFE") ||
           aBytes.startsWith("\xFE\xFF");
}

} // namespace

QStringList TLinkListFile::DecodeLines(const QByteArray& aBytes) {
    bool clean = true;
    QString text = DecodeTextWithBom(aBytes, &clean);
    // The code-page fallback applies only without a mark. With a mark, the decoded text is kept
    // even when some bytes were invalid.
    if (!clean && !HasByteOrderMark(aBytes)) {
        text = s_AnsiToText(aBytes);
    }
    // "\r\n" comes first in the alternation, so a CRLF is one break rather than two. "a\r\nb"
    // gives ["a", "b"], and a trailing break yields an empty last line.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\n|\\r"));
    return text.split(lineBreak);
}

std::optional<QStringList> TLinkListFile::ReadLines(const QString& aFileName, qint64 aMaxSize,
                                                    bool* aTooLarge, bool* aNotRegular) {
    // Both flags start false, so the caller can read them on every return path.
    if (aTooLarge) {
        *aTooLarge = false;
    }
    if (aNotRegular) {
        *aNotRegular = false;
    }
    QFile file;
    const TRegularFileOpen opened = OpenRegularFile(file, aFileName);
    if (opened == TRegularFileOpen::Failed) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("Link list file not read: %1: %2").arg(aFileName, qt_error_string(errno)));
        return std::nullopt;
    }
    if (opened == TRegularFileOpen::NotRegular) {
        GetGlobalLogger()->qdvSendDebugError(
            QStringLiteral("Link list file not a regular file: %1").arg(aFileName));
        if (aNotRegular) {
            *aNotRegular = true;
        }
        return std::nullopt;
    }
    // One byte past the limit is enough to tell an oversized file without reading all of it. With
    // aMaxSize 10, an 11-byte file reads 11 bytes, and 11 > 10 makes it too large.
    const QByteArray bytes = file.read(aMaxSize + 1);
    if (bytes.size() > aMaxSize) {
        if (aTooLarge) {
            *aTooLarge = true;
        }
        return std::nullopt;
    }
    return DecodeLines(bytes);
}

std::optional<QStringList> TuDownload::DOWN_ReadLinksFile(const QString& pFileName) {
    bool tooLarge = false;
    bool notRegular = false;
    std::optional<QStringList> lines =
        TLinkListFile::ReadLines(pFileName, cMaxLinkFileSize, &tooLarge, &notRegular);
    // Only the size and not-regular cases tell the user; a failed open is just logged by
    // ReadLines.
    if (tooLarge) {
        ShowDownloadMessage(s_LangText(387));
    }
    if (notRegular) {
        ShowDownloadMessage(s_LangText(QStringLiteral("linkfilenotregular")));
    }
    return lines;
}

TAddLinksResult TuDownload::DOWN_AddLinksOfFile(const QStringList& aLines) {
    return DOWN_AddLinks(aLines, GetAccounts()->p_GetFirstUsername(), tWhenDownloadItemAddedAction::wdaNone,
                         false);
}

TAddLinksResult TuDownload::DOWN_KeepLinksOfFile(const QStringList& aLines) {
    const QString account = GetAccounts()->p_GetFirstUsername();
    // Unlike DOWN_AddLinksOfFile, no account means nothing is added and the result is empty.
    if (account.isEmpty()) {
        return {};
    }
    return AddLinksOfAccount(aLines, account, tWhenDownloadItemAddedAction::wdaNone, false);
}

TAddLinksResult TuDownload::DOWN_LoadLinksFromFile(const QString& pFileName) {
    const std::optional<QStringList> lines = DOWN_ReadLinksFile(pFileName);
    // An unreadable file adds nothing and gives the empty result.
    return lines ? DOWN_AddLinksOfFile(*lines) : TAddLinksResult{};
}
