#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Local file names are bytes on Linux, and not every name is UTF-8.  A byte
// that is not part of a valid UTF-8 sequence is kept in a QString as a lone
// low surrogate U+DC80 + (byte - 0x80) and turned back into that byte here,
// so such a path survives the program's strings and the INI files byte for
// byte.  Qt's own conversions would replace it with U+FFFD for good.

// The text of the bytes: valid UTF-8 as usual, stray bytes escaped.
QString s_LocalPathFromBytes(QByteArrayView aBytes);
// The bytes of the text: escaped bytes as themselves, the rest as UTF-8.
QByteArray s_LocalPathBytes(const QString& aPath);
// True when the text holds an escaped byte (Qt's file classes cannot reach
// such a path: use the bytes with the system's calls).
bool s_HasEscapedBytes(const QString& aText);
// The "file://" address of the local path, the path made absolute: an
// escaped byte stays that byte (percent-encoded), where QUrl::fromLocalFile
// would name another file.
QUrl s_LocalFileUrl(const QString& aPath);
