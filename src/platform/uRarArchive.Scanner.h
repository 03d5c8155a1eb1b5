#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

// Our own reader of RAR block headers (RAR 1.5-4.x and RAR 5.0).  It reads
// only headers: names, sizes, flags, where each entry's data lies, the archive
// flags and a stored comment.  Nothing it reads is trusted: every size is
// checked against the bytes that are there, every header's checksum is
// verified, and scanning stops at the first header that is cut or broken, so a
// partly written archive yields the entries before that point.
namespace RarScan {

enum class Format { None, Rar4, Rar5 };

struct Entry {
    QString name;            // '/' between folders, as written in the archive otherwise
    qint64 unpackedSize = 0; // as declared
    qint64 packedSize = 0;   // of this volume's part
    qint64 dataOffset = 0;   // in this volume
    quint32 crc = 0;         // of the unpacked data (of this part for a split entry in RAR4)
    bool hasCrc = false;
    bool sizeUnknown = false; // RAR5: the packer did not know the size
    bool directory = false;
    bool link = false; // symbolic or hard link, junction, file copy
    bool encrypted = false;
    bool solid = false;       // unpacking needs the entries before it
    bool stored = false;      // not compressed
    bool splitBefore = false; // data begins in the previous volume
    bool splitAfter = false;  // data goes on in the next volume
    bool dataCut = false;     // the file ends inside this entry's data
};

struct Result {
    Format format = Format::None;
    qint64 signatureOffset = 0; // bytes before the signature (a self-extracting stub)
    bool volume = false;
    bool firstVolume = true;
    bool newVolumeNaming = true; // name.partN.rar rather than name.rNN
    bool solid = false;
    bool locked = false;
    bool headerEncrypted = false;
    bool endSeen = false;     // the end-of-archive block was reached
    bool moreVolumes = false; // the end block says another volume follows
    bool broken = false;      // a header was cut or failed its checksum
    // RAR5 header encryption: what a password can be checked against.
    QByteArray salt;
    int kdfCount = 0;
    QByteArray passwordCheck; // 12 bytes: 8 check bytes and 4 bytes of their SHA-256
    QString comment;
    QList<Entry> entries;
};

// The largest header read, and the most of a comment shown.
inline constexpr qint64 MaxHeaderSize = 2 * 1024 * 1024;
inline constexpr qint64 MaxCommentSize = 64 * 1024;
// How far into a file a signature is looked for (self-extracting archives).
inline constexpr qint64 MaxStubSize = 1024 * 1024;

// Scans one volume from its start; the device must be open and seekable.
Result Scan(QIODevice& device);

// The name of the volume after this one ("a.part1.rar" -> "a.part2.rar",
// "a.rar" -> "a.r00" -> "a.r01"); empty when none can be formed.
QString NextVolumeName(const QString& path, bool newNaming);

} // namespace RarScan
