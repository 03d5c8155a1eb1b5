// Byte-exact local paths: stray bytes as lone low surrogates.
#include "uShared.LocalPath.h"

#include <QDir>

namespace {

// A stray byte b is stored as 0xDC00 + b. Bytes below 0x80 are always valid UTF-8, so only U+DC80
// to U+DCFF occur, the range IsEscapedByte tests.
constexpr char16_t cEscapeBase = 0xDC00;

bool IsEscapedByte(char16_t aUnit) {
    return aUnit >= 0xDC80 && aUnit <= 0xDCFF;
}

// Length of the valid UTF-8 sequence at aPos, 0 when there is none.
int ValidSequenceLength(const unsigned char* aData, qsizetype aPos, qsizetype aSize) {
    const unsigned char lead = aData[aPos];
    int length = 0;
    char32_t min = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte sets the length and the smallest value that length may carry. A
        // continuation byte or a 0xF8+ byte as lead gives 0.
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (aPos + length > aSize) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = aData[aPos + i];
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Example: E2 82 AC builds 0x20AC, which is at least 0x800, so the length is 3. C0 80
        // builds 0, below 0x80, so it is an overlong form and gives 0.
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not valid.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

QString s_LocalPathFromBytes(QByteArrayView aBytes) {
    // Nearly every text is UTF-8 throughout: one decode, no copies.
    if (aBytes.isValidUtf8()) {
        return QString::fromUtf8(aBytes);
    }
    const auto* data = reinterpret_cast<const unsigned char*>(aBytes.constData());
    const qsizetype size = aBytes.size();
    QString text;
    text.reserve(size);
    qsizetype pos = 0;
    while (pos < size) {
        // Runs of valid UTF-8 go through Qt's decoder in one piece.
        qsizetype runEnd = pos;
        int length = 0;
        // Collects valid sequences up to the first bad byte. After the run, exactly one byte is
        // escaped and the scan repeats.
        while (runEnd < size && (length = ValidSequenceLength(data, runEnd, size)) > 0) {
            runEnd += length;
        }
        if (runEnd > pos) {
            text += QString::fromUtf8(aBytes.constData() + pos, runEnd - pos);
            pos = runEnd;
        }
        if (pos < size) {
            // Example: byte 0xFF becomes U+DCFF.
            text += QChar(char16_t(cEscapeBase + data[pos]));
            ++pos;
        }
    }
    return text;
}

QByteArray s_LocalPathBytes(const QString& aPath) {
    if (!s_HasEscapedBytes(aPath)) {
        return aPath.toUtf8();
    }
    QByteArray bytes;
    // Three UTF-8 bytes per UTF-16 unit is the most any unit needs.
    bytes.reserve(aPath.size() * 3);
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            bytes += QStringView(aPath).mid(runStart, end - runStart).toUtf8();
        }
    };
    for (qsizetype i = 0; i < aPath.size(); ++i) {
        const char16_t unit = aPath.at(i).unicode();
        // A low surrogate right after a high one is half of a real character and goes out as UTF-8
        // with its run.
        const bool pairedLow = i > 0 && QChar::isHighSurrogate(aPath.at(i - 1).unicode());
        if (IsEscapedByte(unit) && !pairedLow) {
            flushRun(i);
            // Gives back the byte 0x80 to 0xFF.
            bytes += char(unit - cEscapeBase);
            runStart = i + 1;
        }
    }
    flushRun(aPath.size());
    return bytes;
}

bool s_HasEscapedBytes(const QString& aText) {
    for (qsizetype i = 0; i < aText.size(); ++i) {
        // The same pairing rule as in s_LocalPathBytes, so the two agree on which units are bytes.
        if (IsEscapedByte(aText.at(i).unicode()) && (i == 0 || !aText.at(i - 1).isHighSurrogate())) {
            return true;
        }
    }
    return false;
}

QUrl s_LocalFileUrl(const QString& aPath) {
    // Made absolute as text: QFileInfo would turn an escaped byte into U+FFFD.
    const QString absolute =
        QDir::cleanPath(QDir::isAbsolutePath(aPath) ? aPath : QDir::currentPath() + QLatin1Char('/') + aPath);
    if (!s_HasEscapedBytes(absolute)) {
        return QUrl::fromLocalFile(absolute);
    }
    // Every byte other than "/" and unreserved ASCII becomes %XX, so byte 0xFF reads "%FF".
    return QUrl::fromEncoded("file://" + s_LocalPathBytes(absolute).toPercentEncoding("/"), QUrl::StrictMode);
}
