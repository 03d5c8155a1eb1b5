/*
 * Serves a multipart/form-data body for one file as a read-only, unbuffered QIODevice: a header
 * block naming field "file", the file's bytes read from disk on demand, then a closing boundary.
 * One position, fInternalPosition, runs across all three parts. readData loops over ReadPart,
 * which copies from whichever part that position falls in, and reports progress through
 * fOnSendData, whose handler can abort. The file's size is fixed at construction, and a read fails
 * if the file shrinks or grows meanwhile.
 */
#include "uQDVMultipartStream.h"

#include "uExceptions.h"

#include <QFileInfo>
#include <QRandomGenerator>

TQVDMultiPartFileStream::TQVDMultiPartFileStream(const QString& aContentFilePath, QObject* parent)
    : QIODevice(parent), fContentStream(aContentFilePath) {
    if (!fContentStream.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw EFileError(
            QStringLiteral("Cannot open file \"%1\". %2")
                .arg(QFileInfo(aContentFilePath).absoluteFilePath(), fContentStream.errorString()));
    }
    fContentSize = fContentStream.size();
    FBoundary = NewBoundary();
    const QByteArray boundary = FBoundary.toLatin1();
    // The file name is escaped so that a quote or line break in it cannot end the quoted value or
    // the header line early.
    fHeaderStream = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                    EscapedFileName(QFileInfo(aContentFilePath).fileName()) + "\"\r\n" +
                    "Content-Type: application/octet-stream\r\n" + "\r\n";
    // The leading CRLF ends the file's bytes before the closing boundary, which carries the extra
    // "--".
    fFooterStream = "\r\n--" + boundary + "--\r\n";
    fHeaderSize = fHeaderStream.size();
    fFooterSize = fFooterStream.size();
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

TQVDMultiPartFileStream::~TQVDMultiPartFileStream() = default;

QString TQVDMultiPartFileStream::ContentTypeValue() const {
    return QStringLiteral("multipart/form-data; boundary=") + FBoundary;
}

QString TQVDMultiPartFileStream::NewBoundary() {
    // Each value is below 2^31 and padded to 8 hex digits, so the two give 16 uppercase hex
    // characters after the fixed prefix.
    auto hex = [] {
        return QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(2147483647u), 8, 16,
                                        QLatin1Char('0'));
    };
    return QStringLiteral("-------JXV-Boundary--") + (hex() + hex()).toUpper();
}

// Only quote, CR and LF are replaced; for example a"b.txt becomes a%22b.txt, and every other byte
// passes as UTF-8.
QByteArray TQVDMultiPartFileStream::EscapedFileName(const QString& fileName) {
    QByteArray result = fileName.toUtf8();
    result.replace('"', "%22");
    result.replace('\r', "%0D");
    result.replace('\n', "%0A");
    return result;
}

// Only offset 0 is accepted. The start rewinds the file and clears EOF, the end jumps past the
// footer and sets EOF, and soCurrent just reports the position.
qint64 TQVDMultiPartFileStream::Seek(qint64 Offset, TSeekOrigin Origin) {
    if (Offset != 0) {
        throw Exception(QStringLiteral("Seek not allowed"));
    }
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        if (fInternalPosition != 0) {
            fInternalPosition = 0;
            fContentStream.seek(0);
            fFlagEOF = false;
        }
        break;
    case TSeekOrigin::soEnd:
        if (fInternalPosition != GetSize()) {
            fInternalPosition = GetSize();
            fContentStream.seek(fContentSize);
            fFlagEOF = true;
        }
        break;
    case TSeekOrigin::soCurrent:
        break;
    }
    return fInternalPosition;
}

bool TQVDMultiPartFileStream::seek(qint64 pos) {
    // Only the two positions Seek supports pass; QIODevice::seek afterwards keeps Qt's own
    // position in step with fInternalPosition.
    if (pos != 0 && pos != GetSize()) {
        setErrorString(QStringLiteral("Seek not allowed"));
        return false;
    }
    Seek(0, pos == 0 ? TSeekOrigin::soBeginning : TSeekOrigin::soEnd);
    return QIODevice::seek(pos);
}

qint64 TQVDMultiPartFileStream::Write(const char* Buffer, qint64 Count) {
    Q_UNUSED(Buffer);
    if (Count <= 0) {
        return 0;
    }
    throw Exception(QStringLiteral("Write not allowed"));
}

qint64 TQVDMultiPartFileStream::writeData(const char* data, qint64 maxSize) {
    Q_UNUSED(data);
    if (maxSize <= 0) {
        return 0;
    }
    setErrorString(QStringLiteral("Write not allowed"));
    return -1;
}

qint64 TQVDMultiPartFileStream::Fail(const QString& text) {
    // The kept text makes every later readData return -1 at once.
    fFailure = text;
    setErrorString(text);
    return -1;
}

// Copies at most count bytes from the one part the position falls in and leaves advancing the
// position to the caller; with a 100-byte header at position 90, a request for 50 gets only the
// last 10 header bytes.
qint64 TQVDMultiPartFileStream::ReadPart(char* buffer, qint64 count) {
    const qint64 contentEnd = fHeaderSize + fContentSize;
    if (fInternalPosition < fHeaderSize) {
        const qint64 n = std::min(count, fHeaderSize - fInternalPosition);
        memcpy(buffer, fHeaderStream.constData() + fInternalPosition, static_cast<size_t>(n));
        return n;
    }
    if (fInternalPosition < contentEnd) {
        // Never past the size the body announced.
        const qint64 wanted = std::min(count, contentEnd - fInternalPosition);
        const qint64 n = fContentStream.read(buffer, wanted);
        if (n < 0) {
            return Fail(QStringLiteral("Cannot read file \"%1\". %2")
                            .arg(fContentStream.fileName(), fContentStream.errorString()));
        }
        if (n == 0) {
            return Fail(QStringLiteral("The file \"%1\" became shorter while it was being sent")
                            .arg(fContentStream.fileName()));
        }
        // At the announced end, one extra byte read shows whether the file grew past its size.
        if (fInternalPosition + n == contentEnd) {
            char probe;
            if (fContentStream.read(&probe, 1) > 0) {
                return Fail(QStringLiteral("The file \"%1\" grew while it was being sent")
                                .arg(fContentStream.fileName()));
            }
        }
        return n;
    }
    const qint64 offset = fInternalPosition - contentEnd;
    const qint64 n = std::max<qint64>(0, std::min(count, fFooterSize - offset));
    if (n > 0) {
        memcpy(buffer, fFooterStream.constData() + offset, static_cast<size_t>(n));
    }
    // A short return marks the footer's end; a request that ends exactly on it sets EOF only on
    // the next call, which returns 0.
    if (n < count) {
        fFlagEOF = true;
    }
    return n;
}

qint64 TQVDMultiPartFileStream::readData(char* data, qint64 maxSize) {
    if (fAbortFlag) {
        return 0;
    }
    if (!fFailure.isEmpty()) {
        return -1;
    }
    // The handler hears the size before the first byte and the position after each call, and can
    // set fAbortFlag to stop.
    if (fInternalPosition == 0 && fOnSendData) {
        fOnSendData(*this, GetSize(), 0, fAbortFlag);
        if (fAbortFlag) {
            return 0;
        }
    }
    qint64 total = 0;
    while (!fFlagEOF && maxSize > 0) {
        // Pieces of at most StepSize are read, crossing part borders, until EOF or the caller's
        // buffer is full.
        const qint64 n = ReadPart(data + total, std::min(maxSize, StepSize));
        if (n < 0) {
            return -1;
        }
        fInternalPosition += n;
        total += n;
        maxSize -= n;
    }
    if (fOnSendData) {
        fOnSendData(*this, GetSize(), fInternalPosition, fAbortFlag);
    }
    return total;
}
