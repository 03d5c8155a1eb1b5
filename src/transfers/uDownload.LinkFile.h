#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// ".qdv" link-list files: plain text, one link per line.  A byte-order mark
// names UTF-8 or UTF-16; without one the text is UTF-8 when it is valid
// UTF-8, else the legacy single-byte code page (windows-1250 unless the
// settings name another).
class TLinkListFile {
public:
    TLinkListFile() = delete;

    // The lines of the file's bytes, line breaks of any kind.
    static QStringList DecodeLines(const QByteArray& aBytes);
    // The lines of the file; none when it cannot be read, is not a regular
    // file (a named pipe, a device: never waited on) or holds more than
    // aMaxSize bytes (nothing past aMaxSize + 1 bytes is read).
    static std::optional<QStringList> ReadLines(const QString& aFileName, qint64 aMaxSize, bool* aTooLarge,
                                                bool* aNotRegular = nullptr);
};
