/*
 * Builds RAR4 and RAR5 archives in memory from entries whose bytes are stored as given. Each
 * format has three builders. A block writer prefixes a checksum over the header bytes. A
 * file-block writer turns an Entry's fields into header bits and fields. A top-level builder emits
 * the stub, signature, main block, optional comment, entries and end block in that order. Recorder
 * hooks a TRarArchive's callbacks into string lists that tests compare, and the remaining helpers
 * write files and supply fixed test data.
 */
#include "RarTestArchives.h"

#include "uShared.LocalPath.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <botan/hash.h>

#include <fcntl.h>

namespace RarTestArchives {

namespace {

// Botan yields the four checksum bytes most significant first; they are reassembled into one
// integer, so callers can write it with PutLE or keep its low 16 bits.
quint32 Crc32(const QByteArray& bytes) {
    const auto crc = Botan::HashFunction::create_or_throw("CRC32");
    crc->update(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    const auto sum = crc->final(); // big-endian
    return (quint32(sum[0]) << 24) | (quint32(sum[1]) << 16) | (quint32(sum[2]) << 8) | quint32(sum[3]);
}

// Writes the lowest bytes of value, least significant first, and drops higher bits: PutLE(out,
// 0x12345, 2) appends 0x45 then 0x23.
void PutLE(QByteArray& out, quint64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A negative declaredSize means the header states the real data length; a test sets another value
// to claim a size the stored bytes do not have.
qint64 DeclaredSize(const Entry& entry) {
    return entry.declaredSize >= 0 ? entry.declaredSize : entry.data.size();
}

// ---- RAR4 -------------------------------------------------------------------

// A block: CRC16 (low half of the CRC32 of what follows it), type, flags,
// size, then the type's fields.
QByteArray Rar4Block(quint8 type, quint16 flags, const QByteArray& fields) {
    // The size field counts the whole block: 7 fixed bytes (2 checksum, 1 type, 2 flags, 2 size)
    // plus the fields, so an empty field list gives 7.
    QByteArray body;
    body.append(static_cast<char>(type));
    PutLE(body, flags, 2);
    PutLE(body, static_cast<quint64>(fields.size() + 7), 2);
    body.append(fields);
    QByteArray block;
    // The checksum covers type through fields but not itself, so it is computed over body and then
    // prepended.
    PutLE(block, Crc32(body) & 0xFFFF, 2);
    block.append(body);
    return block;
}

QByteArray Rar4FileBlock(quint8 type, const Entry& entry, bool solid) {
    // A Unicode name without a zero byte in it is read as UTF-8.
    const QByteArray name = entry.name.toUtf8();
    // The UTF-8 length equals the UTF-16 length only when every character is ASCII: "a.txt" is 5
    // against 5, while "é.txt" is 6 bytes against 5 units, which sets the Unicode flag.
    const bool unicode = name.size() != entry.name.size();
    quint16 flags = 0x8000;
    if (entry.splitBefore) {
        flags |= 0x0001;
    }
    if (entry.splitAfter) {
        flags |= 0x0002;
    }
    if (entry.encrypted) {
        flags |= 0x0004;
    }
    if (solid) {
        flags |= 0x0010;
    }
    if (entry.directory) {
        flags |= 0x00E0;
    }
    if (unicode) {
        flags |= 0x0200;
    }
    // Sizes above 32 bits do not fit the 4-byte field, so this flag adds high halves after the
    // attributes; the low field keeps only the lower 32 bits, because PutLE drops the rest.
    const bool large = DeclaredSize(entry) > 0xFFFFFFFFLL;
    if (large) {
        flags |= 0x0100;
    }
    quint32 attributes = 0;
    if (entry.windowsHost) {
        attributes = entry.directory ? 0x10 : 0x20;
    } else if (entry.directory) {
        attributes = 040755;
    } else if (entry.symlink) {
        attributes = 0120777;
    } else {
        attributes = 0100644;
    }
    QByteArray fields;
    // The packed size is the real stored length and the unpacked size is the declared one, so the
    // two differ when a test overrides declaredSize.
    PutLE(fields, static_cast<quint64>(entry.data.size()), 4);
    PutLE(fields, static_cast<quint64>(DeclaredSize(entry)), 4);
    fields.append(static_cast<char>(entry.windowsHost ? 2 : 3)); // host: Windows / Unix
    PutLE(fields, Crc32(entry.data), 4);
    PutLE(fields, 0x5A8E3100, 4);           // a DOS time in 2025
    fields.append(static_cast<char>(29));   // version needed to unpack
    fields.append(static_cast<char>(0x30)); // stored
    PutLE(fields, static_cast<quint64>(name.size()), 2);
    PutLE(fields, attributes, 4);
    if (large) {
        PutLE(fields, 0, 4); // high half of the packed size
        PutLE(fields, quint64(DeclaredSize(entry)) >> 32, 4);
    }
    fields.append(name);
    // The stored bytes follow their header directly, and their length equals the packed size
    // written above.
    return Rar4Block(type, flags, fields) + entry.data;
}

// ---- RAR5 -------------------------------------------------------------------

void PutVInt(QByteArray& out, quint64 value) {
    // Writes seven bits per byte, lowest group first, with the high bit set while more bytes
    // follow; do-while writes one byte even for zero. For example, 300 (0x12C) gives 0xAC then
    // 0x02.
    do {
        quint8 byte = value & 0x7F;
        value >>= 7;
        if (value != 0) {
            byte |= 0x80;
        }
        out.append(static_cast<char>(byte));
    } while (value != 0);
}

// A block: CRC32 of the rest, the header's size, then type, flags, the extra
// area's and data's sizes when present, the type's fields and the extra area.
QByteArray Rar5Block(quint64 type, quint64 flags, const QByteArray& fields, const QByteArray& extra = {},
                     const QByteArray& data = {}, bool hasData = false) {
    QByteArray header;
    PutVInt(header, type);
    if (!extra.isEmpty()) {
        flags |= 0x0001;
    }
    // A header may declare a data area that is empty: hasData forces the flag, and the size
    // written is then zero.
    if (hasData || !data.isEmpty()) {
        flags |= 0x0002;
    }
    PutVInt(header, flags);
    if (!extra.isEmpty()) {
        PutVInt(header, static_cast<quint64>(extra.size()));
    }
    if (flags & 0x0002) {
        PutVInt(header, static_cast<quint64>(data.size()));
    }
    header.append(fields);
    header.append(extra);
    QByteArray sized;
    // The size counts what follows it, and the checksum covers the size and everything after it
    // except the data, which is appended outside the checksummed part.
    PutVInt(sized, static_cast<quint64>(header.size()));
    sized.append(header);
    QByteArray block;
    PutLE(block, Crc32(sized), 4);
    block.append(sized);
    return block + data;
}

// An extra-area record: its size covers the type and the body but not the size field itself.
QByteArray Rar5Record(quint64 type, const QByteArray& body) {
    QByteArray typed;
    PutVInt(typed, type);
    typed.append(body);
    QByteArray record;
    PutVInt(record, static_cast<quint64>(typed.size()));
    return record + typed;
}

QByteArray Rar5FileBlock(quint64 type, const Entry& entry, bool solid) {
    quint64 headerFlags = 0;
    if (entry.splitBefore) {
        headerFlags |= 0x0008;
    }
    if (entry.splitAfter) {
        headerFlags |= 0x0010;
    }
    const QByteArray name = entry.name.toUtf8();
    QByteArray fields;
    PutVInt(fields, (entry.directory ? 0x0001 : 0) | 0x0004); // CRC32 present
    // The unpacked size is the declared one, while Rar5Block takes the data-area size from the
    // stored bytes, so an overridden declaredSize makes them differ.
    PutVInt(fields, static_cast<quint64>(DeclaredSize(entry)));
    PutVInt(fields, entry.directory ? 040755 : (entry.symlink ? 0120777 : 0100644));
    PutLE(fields, Crc32(entry.data), 4);
    PutVInt(fields, solid ? 0x40 : 0); // version 0, stored, solid bit
    PutVInt(fields, 1);                // host: Unix
    PutVInt(fields, static_cast<quint64>(name.size()));
    fields.append(name);
    QByteArray extra;
    if (entry.encrypted) {
        QByteArray crypt;
        PutVInt(crypt, 0);                    // AES-256
        PutVInt(crypt, 0);                    // no check value
        crypt.append(static_cast<char>(15));  // log2 of the iteration count
        crypt.append(QByteArray(32, '\x5A')); // salt and IV
        extra.append(Rar5Record(0x01, crypt));
    }
    if (entry.symlink) {
        // A link's target goes into the redirection record, and the block then declares an empty
        // data area, so the target is not stored again after the header.
        const QByteArray target = entry.data;
        QByteArray redirect;
        PutVInt(redirect, 1); // Unix symbolic link
        PutVInt(redirect, 0);
        PutVInt(redirect, static_cast<quint64>(target.size()));
        redirect.append(target);
        extra.append(Rar5Record(0x05, redirect));
        return Rar5Block(type, headerFlags, fields, extra, {}, true);
    }
    // Every file header declares a data area, empty or not, as packers write it.
    return Rar5Block(type, headerFlags, fields, extra, entry.data, true);
}

} // namespace

QByteArray BuildRar4(const QList<Entry>& entries, const Options& options) {
    // Any stub bytes come first, so the signature starts at the stub's length rather than at
    // offset zero.
    QByteArray out = options.sfxStub;
    out.append(QByteArray::fromHex("526172211a0700"));
    quint16 mainFlags = 0;
    if (options.volume) {
        mainFlags |= 0x0001 | 0x0010; // volume, new naming
        if (options.firstVolume) {
            mainFlags |= 0x0100;
        }
    }
    if (options.solid) {
        mainFlags |= 0x0008;
    }
    if (options.headerEncrypted) {
        mainFlags |= 0x0080;
    }
    out.append(Rar4Block(0x73, mainFlags, QByteArray(6, '\0')));
    // With header encryption only filler bytes follow the main block; the comment, entries and end
    // block are not written.
    if (options.headerEncrypted) {
        // What follows is readable only with the key: stand-in bytes.
        out.append(QByteArray(64, '\x3C'));
        return out;
    }
    if (!options.comment.isEmpty()) {
        Entry comment;
        comment.name = QStringLiteral("CMT");
        comment.data = options.comment.toUtf8();
        // The comment is written like a file entry named CMT, with its UTF-8 text as data, but
        // under its own block type instead of the entries' 0x74.
        out.append(Rar4FileBlock(0x7A, comment, false));
    }
    // Only entries after the first carry the solid mark: in a solid archive of two entries, the
    // first is written with solid false and the second with true.
    bool first = true;
    for (const Entry& entry : entries) {
        out.append(Rar4FileBlock(0x74, entry, options.solid && !first));
        first = false;
    }
    QByteArray endFields;
    // Only a volume that is not the last flags its end block as followed by another volume; a
    // single archive gets flags 0.
    const quint16 endFlags = options.volume && !options.lastVolume ? 0x0001 : 0;
    out.append(Rar4Block(0x7B, endFlags, endFields));
    return out;
}

QByteArray BuildRar5(const QList<Entry>& entries, const Options& options) {
    QByteArray out = options.sfxStub;
    out.append(QByteArray::fromHex("526172211a070100"));
    // An encryption header takes the place of the main block, and only filler bytes follow it, so
    // nothing else in the archive is written.
    if (options.headerEncrypted) {
        QByteArray fields;
        PutVInt(fields, 0);                    // AES-256
        PutVInt(fields, 0);                    // no check value
        fields.append(static_cast<char>(15));  // log2 of the iteration count
        fields.append(QByteArray(16, '\x11')); // salt
        out.append(Rar5Block(4, 0, fields));
        out.append(QByteArray(64, '\x3C')); // encrypted headers
        return out;
    }
    quint64 archiveFlags = 0;
    if (options.volume) {
        archiveFlags |= 0x0001;
    }
    if (options.solid) {
        archiveFlags |= 0x0004;
    }
    QByteArray mainFields;
    PutVInt(mainFields, archiveFlags);
    // The archive's own flags travel in the fields; the block flags passed are zero, and Rar5Block
    // adds no extra or data bits because neither is given.
    out.append(Rar5Block(1, 0, mainFields));
    if (!options.comment.isEmpty()) {
        Entry comment;
        comment.name = QStringLiteral("CMT");
        comment.data = options.comment.toUtf8();
        // The comment is built like a file entry named CMT under block type 3, while the entries
        // use type 2.
        out.append(Rar5FileBlock(3, comment, false));
    }
    bool first = true;
    for (const Entry& entry : entries) {
        out.append(Rar5FileBlock(2, entry, options.solid && !first));
        first = false;
    }
    QByteArray endFields;
    PutVInt(endFields, options.volume && !options.lastVolume ? 0x0001 : 0);
    out.append(Rar5Block(5, 0, endFields));
    return out;
}

QByteArray Build(Format format, const QList<Entry>& entries, const Options& options) {
    return format == Format::Rar4 ? BuildRar4(entries, options) : BuildRar5(entries, options);
}

bool WriteArchive(const QString& path, const QByteArray& bytes) {
    // By the path's bytes: a name that is not UTF-8 is written as that name.
    const int fd = ::open(s_LocalPathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    QFile file;
    // AutoCloseHandle hands the descriptor to QFile, which closes it when file is destroyed; a
    // short write counts as failure.
    return file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
           file.write(bytes) == bytes.size();
}

QString FixtureFolder() {
    // KAVRIN_SOURCE_DIR is a string literal joined to the rest at compile time, so the path points
    // into the source tree, not the build folder.
    return QStringLiteral(KAVRIN_SOURCE_DIR "/tests/platform/data/rar");
}

void AddFormatRows() {
    QTest::addColumn<int>("format");
    // The column holds an int, not the enum, so a test fetches an int and casts it back to Format.
    QTest::newRow("RAR4") << int(Format::Rar4);
    QTest::newRow("RAR5") << int(Format::Rar5);
}

QByteArray TinyPng() {
    return QByteArray::fromHex(
        "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73"
        "0000001049444154789c63f8cfc000440c100a001fee03fd8b5f14d40000000049454e44ae426082");
}

Recorder::Recorder(TRarArchive& archive) {
    // The values of TRAROperation are used as indices into this array, so its order must match
    // that enum's order.
    static const char* const operations[] = {"dll", "open", "close", "list", "extract", "test"};
    // The callbacks capture this, so the Recorder must outlive every call the archive makes to
    // them.
    archive.OnError = [this](int code, TRAROperation operation) {
        codes.append(QStringLiteral("%1:%2").arg(QLatin1String(operations[operation])).arg(code));
    };
    archive.OnListFile = [this](const TRARFileItem& item) {
        QString line = QStringLiteral("%1 %2").arg(item.FileNameW).arg(item.UnCompressedSize);
        line += item.Encrypted ? QStringLiteral(" E") : QString();
        line += item.Directory ? QStringLiteral(" D") : QString();
        line += item.Locked ? QStringLiteral(" L") : QString();
        listed.append(line);
    };
    archive.OnPasswordRequired = [this](bool header, const QString& fileName, QString& password) {
        asked.append((header ? QStringLiteral("header:") : QStringLiteral("entry:")) + fileName);
        password = passwordAnswer;
        // A null answer returns false, which cancels, while an empty but non-null string is passed
        // on as an empty password.
        return !passwordAnswer.isNull();
    };
    archive.OnNextVolumeRequired = [this](const QString& required, QString& chosen) {
        asked.append(QStringLiteral("volume:") + QFileInfo(required).fileName());
        chosen = volumeAnswer;
        return !volumeAnswer.isNull();
    };
}

int Recorder::CodeOf(const QString& operation) const {
    // The search runs from the newest code backwards, so after "open:0" then "open:11",
    // CodeOf("open") gives 11; the colon keeps one name from matching another that starts with it.
    for (qsizetype i = codes.size() - 1; i >= 0; --i) {
        if (codes[i].startsWith(operation + QLatin1Char(':'))) {
            return codes[i].mid(operation.size() + 1).toInt();
        }
    }
    return -1;
}

} // namespace RarTestArchives
