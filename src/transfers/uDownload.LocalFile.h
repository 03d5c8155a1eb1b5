#pragma once

#include <QString>

// The download engine's own file, reached through the path's bytes (see
// uShared.LocalPath.h): a folder or name that is not UTF-8 is the same file
// for every step of a run and of the next one.  Qt's file classes would
// turn such a name into another one.

// What lstat tells of a path; a link is not followed.
struct TLocalFileState {
    bool Exists = false;
    bool Regular = false;
    bool Link = false;
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = 0;
};
TLocalFileState LocalFileState(const QString& aPath);

// The size of a regular file at the path; 0 for none (as s_GetFileSize).
qint64 LocalFileSize(const QString& aPath);

// The digest (SHA-256, hex) of a regular file's last bytes before aEnd,
// at most cTailDigestBytes of them: evidence that a file is the one a run
// made that survives a new device number (a remount) or a new inode (a
// restore).  Empty when aEnd is not above 0 or the bytes cannot be read.
inline constexpr qint64 cTailDigestBytes = 65536;
QByteArray LocalFileTailDigest(const QString& aPath, qint64 aEnd);
// The same of a file open for reading: the file a run holds open, whatever
// has been put at its path since.
QByteArray OpenFileTailDigest(int aFd, qint64 aEnd);

// Removes the file (never a folder); true when it is gone.
bool RemoveLocalFile(const QString& aPath);

// Makes the folder and the folders above it; true when it exists.
bool MakeLocalFolder(const QString& aPath);

// The name part of a path (the text after its last "/").
QString LocalFileName(const QString& aPath);
