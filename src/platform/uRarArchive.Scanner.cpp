/*
 * Reads a RAR archive's block headers without unpacking anything and fills a Result with its
 * entries, volume flags, comment and encryption details. Scan finds the signature with
 * FindSignature, at offset 0 or within the MaxStubSize bytes after it, then hands a windowed
 * Reader to ScanRar4 or ScanRar5. Each of these walks from header to header until an end block, a
 * damaged or cut header, or encrypted headers stop it. Header fields are read through a Cursor
 * bounded by that header, and sizes added to offsets go through AddSize, so lengths taken from the
 * file cannot push reads past it. NextVolumeName works out the file name of the following volume
 * under either naming scheme.
 */
#include "uRarArchive.Scanner.h"

#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>

#include <botan/hash.h>

#include <limits>
#include <memory>

namespace RarScan {

namespace {

const QByteArray Rar4Signature = QByteArrayLiteral("Rar!\x1A\x07\x00");
const QByteArray Rar5Signature = QByteArrayLiteral("Rar!\x1A\x07\x01\x00");

// Botan's final() returns the digest and resets the object, so the one kept instance starts each
// sum fresh. The four digest bytes are joined most significant first into the number the headers
// store.
quint32 Crc32(const char* data, qint64 size) {
    // One per thread, kept: a listing checks a checksum per entry.
    thread_local const std::unique_ptr<Botan::HashFunction> crc =
        Botan::HashFunction::create_or_throw("CRC32");
    crc->update(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
    const auto sum = crc->final(); // big-endian
    return (quint32(sum[0]) << 24) | (quint32(sum[1]) << 16) | (quint32(sum[2]) << 8) | quint32(sum[3]);
}

// Reads exactly the bytes asked for, or nothing when they are not all there.
// Headers lie close together, so reads go through a window of the file kept
// in memory: a listing costs few system calls however many entries it has.
class Reader {
public:
    // The size is taken once, so a file that grows during a scan is still read only up to its size
    // at construction.
    explicit Reader(QIODevice& device) : FDevice(device), FSize(device.size()) {}

    qint64 Size() const { return FSize; }

    QByteArray At(qint64 offset, qint64 size) {
        // Written as offset > FSize - size rather than offset + size > FSize so that a huge size
        // read from a header cannot overflow. Example: FSize 100, offset 95, size 7 gives 95 > 93,
        // so the read is refused.
        if (offset < 0 || size <= 0 || offset > FSize - size) {
            return {};
        }
        // A request wholly inside the window is served from memory. Otherwise the window is
        // reloaded from the requested offset with at least WindowSize bytes, so the next headers
        // usually land in it. Example: a 40-byte header at 1000 loads bytes from 1000 onward, and
        // the next header at 1040 is then a hit.
        if (offset < FWindowStart || offset + size > FWindowStart + FWindow.size()) {
            if (!FDevice.seek(offset)) {
                return {};
            }
            FWindow = FDevice.read(qMax(size, WindowSize));
            FWindowStart = offset;
            // Clearing the window on a short read stops the next call from taking the partial
            // bytes for the region at FWindowStart.
            if (FWindow.size() < size) {
                FWindow.clear();
                return {};
            }
        }
        return FWindow.mid(offset - FWindowStart, size);
    }

private:
    static constexpr qint64 WindowSize = 64 * 1024;
    QIODevice& FDevice;
    const qint64 FSize;
    QByteArray FWindow;
    qint64 FWindowStart = 0;
};

// A bounded cursor over one header's bytes: every read past the end sets
// `failed` and yields zero, so a short or lying header cannot reach outside.
class Cursor {
public:
    // An end of -1 means the whole array. The cursor keeps only a reference, so the array must
    // outlive it.
    explicit Cursor(const QByteArray& bytes, qint64 begin = 0, qint64 end = -1)
        : FBytes(bytes), FPos(begin), FEnd(end < 0 ? bytes.size() : end) {}

    // Little-endian with count at most 8. Example: bytes 34 12 with count 2 give 0x1234. When too
    // few bytes are left, the position jumps to the end, so every later read fails as well.
    quint64 Le(int count) {
        if (FEnd - FPos < count) {
            failed = true;
            FPos = FEnd;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < count; ++i) {
            value |= quint64(quint8(FBytes[FPos + i])) << (8 * i);
        }
        FPos += count;
        return value;
    }
    // RAR5's variable-length integer: seven bits a byte, at most ten bytes.
    quint64 VInt() {
        quint64 value = 0;
        // The low seven bits come first and a clear top bit ends the number. Example: bytes 0x85
        // 0x01 give 5 | (1 << 7) = 133. Running out of bytes, or ten bytes that all have the top
        // bit set, sets failed. Unlike Le, the position stays where the reading stopped.
        for (int shift = 0; shift < 70; shift += 7) {
            if (FPos >= FEnd) {
                break;
            }
            const quint8 byte = quint8(FBytes[FPos++]);
            value |= quint64(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        failed = true;
        return 0;
    }
    QByteArray Bytes(quint64 count) {
        // The comparison is unsigned, so any count from the file, however large, is refused before
        // mid is reached.
        if (quint64(FEnd - FPos) < count) {
            failed = true;
            FPos = FEnd;
            return {};
        }
        const QByteArray part = FBytes.mid(FPos, qsizetype(count));
        FPos += qint64(count);
        return part;
    }
    qint64 Pos() const { return FPos; }
    qint64 Left() const { return FEnd - FPos; }

    bool failed = false;

private:
    const QByteArray& FBytes;
    qint64 FPos;
    qint64 FEnd;
};

// Adds without overflow; false when the sum would not fit.
bool AddSize(qint64 a, quint64 b, qint64& sum) {
    // Compares b with the room left above a. When it does not fit, sum is left untouched, so
    // callers must not use it after a false return.
    if (b > quint64(std::numeric_limits<qint64>::max() - a)) {
        return false;
    }
    sum = a + qint64(b);
    return true;
}

QString DecodeLegacyName(const QByteArray& bytes) {
    // Names without the Unicode flag are in the packer's code page; UTF-8 is
    // the usual case on current systems, anything else is shown byte for byte.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The stateless decoder reports errors only after it has seen all the bytes. The Latin-1
    // fallback maps each byte to one character, so no byte is lost from the name.
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// RAR4's packed Unicode name: the plain name, a zero byte, then UTF-16 code
// units packed against the plain name with two flag bits each.
QString DecodePackedUnicodeName(const QByteArray& field, qsizetype zero) {
    const QByteArray plain = field.left(zero);
    const qsizetype end = field.size();
    qsizetype pos = zero + 1;
    QString name;
    const qsizetype limit = field.size(); // at most one code unit per byte of the field
    // A field that ends right at the zero byte has no packed part, so only the plain name is
    // decoded.
    if (pos >= end) {
        return DecodeLegacyName(plain);
    }
    // The first byte after the zero is the high byte that modes 1 and 3 share.
    const quint8 high = quint8(field[pos++]);
    quint8 flags = 0;
    int flagBits = 0;
    // Positions past the end of the plain name read as zero, so a run can be longer than the plain
    // name.
    auto plainByte = [&](qsizetype index) { return index < plain.size() ? quint8(plain[index]) : quint8(0); };
    while (pos < end && name.size() < limit) {
        // Each flag byte holds four two-bit modes, read from the top pair down. A flag byte that
        // is the last byte of the field ends decoding.
        if (flagBits == 0) {
            flags = quint8(field[pos++]);
            flagBits = 8;
            if (pos >= end) {
                break;
            }
        }
        flagBits -= 2;
        // Mode 0 takes one byte as a code unit with a zero high byte. Mode 1 takes one byte under
        // the shared high byte. Mode 2 takes two bytes, little-endian. Mode 3 copies a run from
        // the plain name, starting at the current length of the decoded name.
        switch ((flags >> flagBits) & 3) {
        case 0:
            name.append(QChar(quint8(field[pos++])));
            break;
        case 1:
            name.append(QChar(char16_t((high << 8) | quint8(field[pos++]))));
            break;
        case 2:
            // A code unit cut off by the end of the field ends decoding, and the name keeps what
            // was decoded so far.
            if (pos + 1 >= end) {
                pos = end;
                break;
            }
            name.append(QChar(char16_t(quint8(field[pos]) | (quint8(field[pos + 1]) << 8))));
            pos += 2;
            break;
        default: {
            const quint8 length = quint8(field[pos++]);
            quint8 correction = 0;
            quint8 highByte = 0;
            if (length & 0x80) {
                if (pos >= end) {
                    break;
                }
                correction = quint8(field[pos++]);
                highByte = high;
            }
            // The run length is the low seven bits plus two. With the top bit set, each plain byte
            // gets the correction added and the shared high byte. Example: length 0x81 with
            // correction 0 copies three plain bytes under the high byte.
            for (int n = (length & 0x7F) + 2; n > 0 && name.size() < limit; --n) {
                const quint8 low = quint8(plainByte(name.size()) + correction);
                name.append(QChar(char16_t((highByte << 8) | low)));
            }
            break;
        }
        }
    }
    return name;
}

// Comment data stops at its first zero byte, is decoded like a legacy name and has surrounding
// whitespace trimmed.
QString TextOf(const QByteArray& bytes) {
    QByteArray text = bytes;
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0) {
        text.truncate(zero);
    }
    return DecodeLegacyName(text).trimmed();
}

// ---- RAR 1.5-4.x ----------------------------------------------------------------

enum : quint16 {
    // Main, file and end headers reuse the same bit values for different meanings, so each
    // constant is tested only against the header type it is named for.
    Rar4MainVolume = 0x0001,
    Rar4MainLocked = 0x0004,
    Rar4MainSolid = 0x0008,
    Rar4MainNewNaming = 0x0010,
    Rar4MainPassword = 0x0080,
    Rar4MainFirstVolume = 0x0100,
    Rar4FileSplitBefore = 0x0001,
    Rar4FileSplitAfter = 0x0002,
    Rar4FilePassword = 0x0004,
    Rar4FileSolid = 0x0010,
    Rar4FileDirectoryMask = 0x00E0,
    Rar4FileLarge = 0x0100,
    Rar4FileUnicode = 0x0200,
    Rar4LongBlock = 0x8000,
    Rar4EndNextVolume = 0x0001,
};

enum : quint8 {
    Rar4MainHead = 0x73,
    Rar4FileHead = 0x74,
    Rar4NewSubHead = 0x7A,
    Rar4EndHead = 0x7B,
    Rar4HostMsDos = 0,
    Rar4HostOs2 = 1,
    Rar4HostWindows = 2,
    Rar4HostUnix = 3,
    Rar4HostBeOs = 5,
    Rar4MethodStored = 0x30,
};

constexpr quint32 UnixTypeMask = 0170000;
constexpr quint32 UnixDirectory = 0040000;
constexpr quint32 UnixLink = 0120000;
constexpr quint32 WindowsDirectory = 0x10;
constexpr quint32 WindowsReparsePoint = 0x400;

// The fields a RAR4 file or sub-block header shares.
struct Rar4File {
    Entry entry;
    quint8 method = 0;
    bool ok = false;
};

// Fields sit at fixed places after the seven base bytes: sizes, host, CRC, time, version, method,
// name length and attributes. With Rar4FileLarge, the high halves of both sizes follow, and then
// the name. Any short read, or a size beyond the qint64 range, leaves ok false.
Rar4File ParseRar4File(const QByteArray& header, quint16 flags) {
    Rar4File file;
    Cursor c(header, 7);
    quint64 packed = c.Le(4);
    quint64 unpacked = c.Le(4);
    const quint8 host = quint8(c.Le(1));
    file.entry.crc = quint32(c.Le(4));
    file.entry.hasCrc = true;
    c.Le(4); // time
    c.Le(1); // version
    file.method = quint8(c.Le(1));
    const quint64 nameSize = c.Le(2);
    const quint32 attributes = quint32(c.Le(4));
    if (flags & Rar4FileLarge) {
        packed |= c.Le(4) << 32;
        unpacked |= c.Le(4) << 32;
    }
    const QByteArray nameField = c.Bytes(nameSize);
    if (c.failed || packed > quint64(std::numeric_limits<qint64>::max()) ||
        unpacked > quint64(std::numeric_limits<qint64>::max())) {
        return file;
    }
    Entry& e = file.entry;
    e.packedSize = qint64(packed);
    e.unpackedSize = qint64(unpacked);
    const qsizetype zero = nameField.indexOf('\0');
    // With the Unicode flag, a zero byte splits the plain name from the packed one. Without a zero
    // byte, the whole field is read as UTF-8.
    if ((flags & Rar4FileUnicode) && zero >= 0) {
        e.name = DecodePackedUnicodeName(nameField, zero);
    } else if (flags & Rar4FileUnicode) {
        e.name = QString::fromUtf8(nameField);
    } else {
        e.name = DecodeLegacyName(nameField);
    }
    // Backslashes become slashes so that names from any host use one separator.
    e.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool unixHost = host == Rar4HostUnix || host == Rar4HostBeOs;
    const bool windowsHost = host == Rar4HostMsDos || host == Rar4HostOs2 || host == Rar4HostWindows;
    // A file counts as a directory when all the bits of Rar4FileDirectoryMask are set, or when its
    // host's attributes say so. Unix-like hosts are read by file type bits, the DOS family by
    // attribute bits.
    e.directory = (flags & Rar4FileDirectoryMask) == Rar4FileDirectoryMask ||
                  (unixHost && (attributes & UnixTypeMask) == UnixDirectory) ||
                  (windowsHost && (attributes & WindowsDirectory));
    e.link = (unixHost && (attributes & UnixTypeMask) == UnixLink) ||
             (windowsHost && (attributes & WindowsReparsePoint));
    e.encrypted = flags & Rar4FilePassword;
    e.solid = flags & Rar4FileSolid;
    e.stored = file.method == Rar4MethodStored;
    e.splitBefore = flags & Rar4FileSplitBefore;
    e.splitAfter = flags & Rar4FileSplitAfter;
    file.ok = true;
    return file;
}

// Each block starts with seven bytes: a two-byte checksum, the type, two-byte flags and a two-byte
// header size.
void ScanRar4(Reader& device, qint64 pos, Result& result) {
    const qint64 fileSize = device.Size();
    while (!result.endSeen) {
        const QByteArray base = device.At(pos, 7);
        if (base.isEmpty()) {
            // A cut file: what came before stands.
            result.broken = true;
            return;
        }
        Cursor b(base, 2);
        const quint8 type = quint8(b.Le(1));
        const quint16 flags = quint16(b.Le(2));
        const qint64 headerSize = qint64(b.Le(2));
        // A size below seven cannot even hold the base bytes, so it counts as damage.
        const QByteArray header = headerSize >= 7 ? device.At(pos, headerSize) : QByteArray();
        if (header.isEmpty()) {
            result.broken = true;
            return;
        }
        // Only known block types are checked: the low 16 bits of a CRC32 over everything after the
        // stored sum are compared with that sum.
        const bool checked =
            type == Rar4MainHead || type == Rar4FileHead || type == Rar4NewSubHead || type == Rar4EndHead;
        if (checked &&
            (Crc32(header.constData() + 2, headerSize - 2) & 0xFFFF) != quint16(Cursor(header).Le(2))) {
            result.broken = true;
            return;
        }
        // next starts at the end of the header. File blocks and long blocks then move it past
        // their data.
        qint64 next = pos + headerSize;
        switch (type) {
        case Rar4MainHead:
            result.volume = flags & Rar4MainVolume;
            // An archive that is not a volume is treated as a first volume.
            result.firstVolume = !result.volume || (flags & Rar4MainFirstVolume);
            result.newVolumeNaming = flags & Rar4MainNewNaming;
            result.solid = flags & Rar4MainSolid;
            result.locked = flags & Rar4MainLocked;
            if (flags & Rar4MainPassword) {
                // Everything after this header is encrypted.
                result.headerEncrypted = true;
                return;
            }
            break;
        case Rar4FileHead:
        case Rar4NewSubHead: {
            Rar4File file = ParseRar4File(header, flags);
            if (!file.ok) {
                result.broken = true;
                return;
            }
            // The entry is appended even when its data runs past the end of the file, so the
            // listing shows it before the scan stops as broken.
            file.entry.dataOffset = next;
            const bool fits = AddSize(next, quint64(file.entry.packedSize), next);
            file.entry.dataCut = !fits || next > fileSize;
            if (type == Rar4FileHead) {
                result.entries.append(file.entry);
            } else if (file.entry.name == QLatin1String("CMT") && file.entry.stored &&
                       !file.entry.encrypted && !file.entry.dataCut) {
                result.comment =
                    TextOf(device.At(file.entry.dataOffset, qMin(file.entry.packedSize, MaxCommentSize)));
            }
            if (file.entry.dataCut) {
                result.broken = true;
                return;
            }
            break;
        }
        case Rar4EndHead:
            result.endSeen = true;
            result.moreVolumes = flags & Rar4EndNextVolume;
            break;
        default:
            // Unknown blocks with Rar4LongBlock carry a four-byte data size right after the base
            // bytes. Without that flag, they are skipped by their header size alone.
            if (flags & Rar4LongBlock) {
                Cursor extra(header, 7);
                const quint64 added = extra.Le(4);
                if (extra.failed || !AddSize(next, added, next)) {
                    result.broken = true;
                    return;
                }
            }
            break;
        }
        pos = next;
    }
}

// ---- RAR 5.0 ------------------------------------------------------------------

enum : quint64 {
    Rar5MainHead = 1,
    Rar5FileHead = 2,
    Rar5ServiceHead = 3,
    Rar5CryptHead = 4,
    Rar5EndHead = 5,
    Rar5HasExtra = 0x0001,
    Rar5HasData = 0x0002,
    Rar5SplitBefore = 0x0008,
    Rar5SplitAfter = 0x0010,
    Rar5MainVolume = 0x0001,
    Rar5MainVolumeNumber = 0x0002,
    Rar5MainSolid = 0x0004,
    Rar5MainLocked = 0x0010,
    Rar5FileDirectory = 0x0001,
    Rar5FileTime = 0x0002,
    Rar5FileCrc = 0x0004,
    Rar5FileSizeUnknown = 0x0008,
    Rar5CompressionSolid = 0x0040,
    Rar5CompressionMethodMask = 0x0380,
    Rar5HostUnix = 1,
    Rar5ExtraCrypt = 0x01,
    Rar5ExtraRedirect = 0x05,
    Rar5CryptHasCheck = 0x0001,
    Rar5EndMoreVolumes = 0x0001,
};

// The records of a file header's extra area.
void ReadRar5Extra(const QByteArray& header, qint64 begin, qint64 end, Entry& entry) {
    Cursor c(header, begin, end);
    while (c.Left() > 0 && !c.failed) {
        // Each record is a size followed by that many bytes, beginning with the record's type. A
        // zero or oversized size stops the reading, but flags already set stay.
        const quint64 size = c.VInt();
        if (c.failed || size == 0 || size > quint64(c.Left())) {
            return;
        }
        const qint64 recordEnd = c.Pos() + qint64(size);
        // The record gets its own cursor ending at recordEnd, so its type cannot run into the next
        // record. The outer cursor then skips exactly size bytes.
        Cursor record(header, c.Pos(), recordEnd);
        const quint64 type = record.VInt();
        if (type == Rar5ExtraCrypt) {
            entry.encrypted = true;
        } else if (type == Rar5ExtraRedirect) {
            entry.link = true;
        }
        c.Bytes(size);
    }
}

// Continues the caller's cursor after the common header fields. The name must end at or before
// extraBegin, where the extra area starts. The packed size and the data offset are set by the
// caller.
bool ParseRar5File(const QByteArray& header, Cursor& c, qint64 extraBegin, quint64 headerFlags, Entry& e) {
    const quint64 fileFlags = c.VInt();
    const quint64 unpacked = c.VInt();
    const quint64 attributes = c.VInt();
    if (fileFlags & Rar5FileTime) {
        c.Le(4);
    }
    if (fileFlags & Rar5FileCrc) {
        e.crc = quint32(c.Le(4));
        e.hasCrc = true;
    }
    const quint64 compression = c.VInt();
    const quint64 host = c.VInt();
    const quint64 nameSize = c.VInt();
    const QByteArray name = c.Bytes(nameSize);
    if (c.failed || c.Pos() > extraBegin || unpacked > quint64(std::numeric_limits<qint64>::max())) {
        return false;
    }
    e.name = QString::fromUtf8(name);
    e.unpackedSize = qint64(unpacked);
    e.sizeUnknown = fileFlags & Rar5FileSizeUnknown;
    e.directory = fileFlags & Rar5FileDirectory;
    e.solid = compression & Rar5CompressionSolid;
    // Compression method bits of zero mean the data is stored.
    e.stored = (compression & Rar5CompressionMethodMask) == 0;
    e.splitBefore = headerFlags & Rar5SplitBefore;
    e.splitAfter = headerFlags & Rar5SplitAfter;
    // Any host other than Unix has its attributes read the Windows way.
    if (host == Rar5HostUnix) {
        e.link = (attributes & UnixTypeMask) == UnixLink;
    } else {
        e.link = attributes & WindowsReparsePoint;
    }
    ReadRar5Extra(header, extraBegin, header.size(), e);
    return true;
}

// Each block is a CRC32, the header size as a variable-length integer, then that many header
// bytes. The checksum covers the size field together with the header.
void ScanRar5(Reader& device, qint64 pos, Result& result) {
    const qint64 fileSize = device.Size();
    while (!result.endSeen) {
        // CRC32, then the header's size as a variable-length integer of at
        // most three bytes.
        const QByteArray lead = device.At(pos, qMin<qint64>(7, fileSize - pos));
        Cursor l(lead);
        const quint32 crc = quint32(l.Le(4));
        const qint64 sizeStart = l.Pos();
        const quint64 size = l.VInt();
        const qint64 sizeLength = l.Pos() - sizeStart;
        // Example: a lead whose fifth byte is 0x23 has a one-byte size, so the header spans 1 + 35
        // bytes from pos + 4. MaxHeaderSize keeps one bad size from causing a large read.
        if (lead.isEmpty() || l.failed || size == 0 || sizeLength > 3 || qint64(size) > MaxHeaderSize) {
            result.broken = true;
            return;
        }
        const QByteArray header = device.At(pos + 4, sizeLength + qint64(size));
        if (header.isEmpty() || Crc32(header.constData(), header.size()) != crc) {
            result.broken = true;
            return;
        }
        // The common fields are type and flags, then the extra size and data size only when their
        // flags are set.
        Cursor c(header, sizeLength);
        const quint64 type = c.VInt();
        const quint64 flags = c.VInt();
        const quint64 extraSize = (flags & Rar5HasExtra) ? c.VInt() : 0;
        const quint64 dataSize = (flags & Rar5HasData) ? c.VInt() : 0;
        if (c.failed || extraSize > quint64(header.size())) {
            result.broken = true;
            return;
        }
        // The extra area fills the last extraSize bytes of the header.
        const qint64 extraBegin = header.size() - qint64(extraSize);
        // Data follows the header, and next is its end. Overflow is checked here, before any case
        // uses it.
        const qint64 dataOffset = pos + 4 + header.size();
        qint64 next = 0;
        if (!AddSize(dataOffset, dataSize, next)) {
            result.broken = true;
            return;
        }
        switch (type) {
        case Rar5MainHead: {
            const quint64 archiveFlags = c.VInt();
            const quint64 number = (archiveFlags & Rar5MainVolumeNumber) ? c.VInt() : 0;
            result.volume = archiveFlags & Rar5MainVolume;
            // The first volume is one with no volume number, or with number zero.
            result.firstVolume = !result.volume || number == 0;
            result.solid = archiveFlags & Rar5MainSolid;
            result.locked = archiveFlags & Rar5MainLocked;
            break;
        }
        case Rar5CryptHead: {
            c.VInt(); // version
            const quint64 cryptFlags = c.VInt();
            // The KDF count, salt and password check are kept for later use. A short crypt header
            // clears the salt and check but still marks the headers as encrypted.
            result.kdfCount = int(c.Le(1));
            result.salt = c.Bytes(16);
            if (cryptFlags & Rar5CryptHasCheck) {
                result.passwordCheck = c.Bytes(12);
            }
            if (c.failed) {
                result.salt.clear();
                result.passwordCheck.clear();
            }
            // Everything after this header is encrypted.
            result.headerEncrypted = true;
            return;
        }
        case Rar5FileHead:
        case Rar5ServiceHead: {
            Entry e;
            if (!ParseRar5File(header, c, extraBegin, flags, e)) {
                result.broken = true;
                return;
            }
            e.dataOffset = dataOffset;
            e.packedSize = qint64(dataSize);
            // Unlike RAR4, the packed size is the data size from the common header, and next
            // already lies past it.
            e.dataCut = next > fileSize;
            if (type == Rar5FileHead) {
                result.entries.append(e);
            } else if (e.name == QLatin1String("CMT") && e.stored && !e.encrypted && !e.dataCut) {
                result.comment = TextOf(device.At(e.dataOffset, qMin(e.packedSize, MaxCommentSize)));
            }
            if (e.dataCut) {
                result.broken = true;
                return;
            }
            break;
        }
        case Rar5EndHead:
            result.endSeen = true;
            result.moreVolumes = c.VInt() & Rar5EndMoreVolumes;
            break;
        default:
            break; // unknown blocks are skipped by their sizes
        }
        pos = next;
    }
}

// Where the signature starts: at 0, or inside a self-extracting stub.
qint64 FindSignature(QIODevice& device, Format& format) {
    if (!device.seek(0)) {
        return -1;
    }
    // The usual case first: the signature at the start.
    QByteArray head = device.read(Rar5Signature.size());
    // The bytes read serve both signature tests.
    if (head.startsWith(Rar5Signature)) {
        format = Format::Rar5;
        return 0;
    }
    if (head.startsWith(Rar4Signature)) {
        format = Format::Rar4;
        return 0;
    }
    // Otherwise up to MaxStubSize more bytes are searched. When both signatures appear, the
    // earlier one wins, and RAR5 wins a tie.
    head += device.read(MaxStubSize);
    const qsizetype at4 = head.indexOf(Rar4Signature);
    const qsizetype at5 = head.indexOf(Rar5Signature);
    if (at5 >= 0 && (at4 < 0 || at5 <= at4)) {
        format = Format::Rar5;
        return at5;
    }
    if (at4 >= 0) {
        format = Format::Rar4;
        return at4;
    }
    return -1;
}

} // namespace

Result Scan(QIODevice& device) {
    Result result;
    Format format = Format::None;
    const qint64 at = FindSignature(device, format);
    // With no signature, the Result keeps its defaults, format included.
    if (at < 0) {
        return result;
    }
    result.format = format;
    result.signatureOffset = at;
    Reader reader(device);
    if (format == Format::Rar4) {
        // Headers start right after the signature.
        ScanRar4(reader, at + Rar4Signature.size(), result);
    } else {
        ScanRar5(reader, at + Rar5Signature.size(), result);
    }
    return result;
}

QString NextVolumeName(const QString& path, bool newNaming) {
    const QFileInfo info(path);
    // The folder keeps its trailing separator, so it can be joined to the new name directly.
    // Either scheme returns an empty string when the name does not fit it.
    const QString folder = path.left(path.size() - info.fileName().size());
    const QString name = info.fileName();
    if (newNaming) {
        // The last group of digits before the extension counts up, keeping
        // its width.  Looked for by hand: a name that is not UTF-8 (its stray
        // bytes kept as lone surrogates) is no subject for a regular expression.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = name.left(dot < 0 ? name.size() : dot);
        qsizetype end = base.size();
        while (end > 0 && !base.at(end - 1).isDigit()) {
            --end;
        }
        qsizetype start = end;
        while (start > 0 && base.at(start - 1).isDigit()) {
            --start;
        }
        if (start == end) {
            return {};
        }
        const QString digits = base.mid(start, end - start);
        bool ok = false;
        const qulonglong value = digits.toULongLong(&ok);
        if (!ok) {
            return {};
        }
        // Example: part09.rar gives part10.rar, and part99.rar gives part100.rar, because
        // rightJustified pads but never truncates.
        const QString next = QString::number(value + 1).rightJustified(digits.size(), QLatin1Char('0'));
        return folder + name.left(start) + next + name.mid(end);
    }
    // name.rar, name.r00 ... name.r99, name.s00 ...
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || name.size() - dot != 4) {
        return {};
    }
    const QString ext = name.mid(dot + 1);
    QString next;
    if (ext.compare(QLatin1String("rar"), Qt::CaseInsensitive) == 0) {
        next = QStringLiteral("r00");
    } else {
        bool ok = false;
        const int value = ext.mid(1).toInt(&ok);
        if (!ok || !ext.at(0).isLetter()) {
            return {};
        }
        // Example: name.rar gives name.r00, name.r05 gives name.r06, and name.r99 gives name.s00.
        const QChar letter = value == 99 ? QChar(ext.at(0).unicode() + 1) : ext.at(0);
        next = letter + QString::number((value + 1) % 100).rightJustified(2, QLatin1Char('0'));
    }
    return folder + name.left(dot + 1) + next;
}

} // namespace RarScan
