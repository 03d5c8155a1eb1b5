/*
 * Converts between Qt's UTF-16 text and bytes in a named code page through iconv, with the code
 * page in effect taken from the settings when iconv knows it and the default otherwise. Both
 * directions go through OpenAndConvert, which opens a descriptor that TConverter closes, and
 * Convert, which loops over iconv, growing the output as needed. Where iconv refuses input,
 * Convert drops input by a direction-specific skip rule and writes a replacement instead. Text
 * that the code page cannot hold becomes '?', and undefined bytes become U+FFFD.
 */
#include "uCodePage.h"

#include "uExceptions.h"
#include "uSettings.h"

#include <cerrno>
#include <iconv.h>

namespace {

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// Host byte order lets the buffer from QString::utf16() go to iconv unchanged, and lets iconv's
// output be read back directly as QChar units.
constexpr const char* Utf16Host = "UTF-16LE";
#else
constexpr const char* Utf16Host = "UTF-16BE";
#endif

constexpr char AnsiReplacement = '?';
constexpr char16_t TextReplacement = 0xFFFD;

// One iconv conversion descriptor, closed when it goes out of scope.
class TConverter {
public:
    TConverter(const QByteArray& to, const QByteArray& from)
        : FHandle(iconv_open(to.constData(), from.constData())) {}
    ~TConverter() {
        if (Valid()) {
            iconv_close(FHandle);
        }
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    // iconv_open reports failure as (iconv_t)-1, so the destructor closes only a descriptor that
    // really opened.
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return FHandle; }

private:
    iconv_t FHandle;
};

// An empty name is refused before iconv is asked; otherwise the name is known when a descriptor
// from host UTF-16 into it can be opened.
bool KnownCodePage(const QString& codePage) {
    return !codePage.isEmpty() && TConverter(codePage.toLatin1(), Utf16Host).Valid();
}

// Runs the whole input through the converter.  `skip` tells how many input
// bytes to drop at a position iconv refuses, and `replacement` what to write
// instead.
template <class Skip>
QByteArray Convert(iconv_t handle, const char* data, size_t size, Skip skip, const QByteArray& replacement) {
    QByteArray out;
    // Starts with room for the input size plus 16 bytes, at least 16; for example, 10 input bytes
    // give 26 bytes. Any further growth happens only through room on E2BIG.
    out.resize(qMax<qsizetype>(16, static_cast<qsizetype>(size) + 16));
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    qsizetype used = 0;
    // Grows to the larger of double the size and used + needed; for example, size 26, used 20 and
    // needed 26 give max(52, 46) = 52.
    auto room = [&](qsizetype needed) {
        if (out.size() - used < needed) {
            out.resize(qMax(out.size() * 2, used + needed));
        }
    };
    for (;;) {
        // Recomputed on every pass because a resize may have moved the buffer.
        char* dst = out.data() + used;
        size_t outLeft = static_cast<size_t>(out.size() - used);
        // A null input flushes the shift state of stateful encodings.
        const size_t result = inLeft ? iconv(handle, &in, &inLeft, &dst, &outLeft)
                                     : iconv(handle, nullptr, nullptr, &dst, &outLeft);
        // Taken from how far iconv moved dst, on failure as well, because iconv keeps what it
        // converted before it stopped.
        used = dst - out.data();
        // A successful call that consumed all input ends the loop; one with input left goes around
        // again.
        if (result != static_cast<size_t>(-1)) {
            if (!inLeft) {
                break;
            }
            continue;
        }
        // The output is full, so room at least doubles the buffer and the next call resumes where
        // iconv stopped.
        if (errno == E2BIG) {
            room(out.size());
        } else if ((errno == EILSEQ || errno == EINVAL) && inLeft) {
            const size_t drop = qMin(skip(in, inLeft), inLeft);
            in += drop;
            inLeft -= drop;
            room(replacement.size());
            memcpy(out.data() + used, replacement.constData(), static_cast<size_t>(replacement.size()));
            used += replacement.size();
        } else {
            // Any other error, or a refusal with no input left, ends the conversion with the errno
            // number in the message.
            throw Exception(QStringLiteral("Text conversion failed (%1)").arg(errno));
        }
    }
    // Cuts off the spare room, keeping only bytes iconv or a replacement wrote.
    out.truncate(used);
    return out;
}

QByteArray OpenAndConvert(const QByteArray& to, const QByteArray& from, const QString& codePage,
                          const char* data, size_t size, auto skip, const QByteArray& replacement) {
    // The descriptor lives for this one call and is closed on return or on either exception.
    TConverter converter(to, from);
    if (!converter.Valid()) {
        throw Exception(QStringLiteral("Unknown code page \"%1\"").arg(codePage));
    }
    return Convert(converter.Handle(), data, size, skip, replacement);
}

} // namespace

// Runs on every conversion, so a changed setting applies to the next one; a blank, unknown or
// absent setting falls back to DefaultAnsiCodePage.
QString s_AnsiCodePage() {
    if (const TSettings* settings = TSettings::AccessInstance(0)) {
        const QString configured = settings->AnsiCodePage().trimmed();
        if (KnownCodePage(configured)) {
            return configured;
        }
    }
    return QString::fromLatin1(DefaultAnsiCodePage);
}

QByteArray s_TextToAnsi(const QString& text) {
    return s_TextToCodePage(text, s_AnsiCodePage());
}

QString s_AnsiToText(const QByteArray& bytes) {
    return s_CodePageToText(bytes, s_AnsiCodePage());
}

// Empty text returns before iconv is opened, so an unknown code page raises nothing for empty
// text.
QByteArray s_TextToCodePage(const QString& text, const QString& codePage) {
    if (text.isEmpty()) {
        return {};
    }
    // A character iconv refuses is one UTF-16 unit, or two for a whole
    // surrogate pair; either way it becomes one replacement byte.
    auto skip = [](const char* at, size_t left) -> size_t {
        // A pair needs four bytes; a high surrogate in the last two bytes, or one followed by a
        // non-low unit such as 'A', drops only two.
        if (left >= 4) {
            char16_t first, second;
            memcpy(&first, at, 2);
            memcpy(&second, at + 2, 2);
            if (QChar::isHighSurrogate(first) && QChar::isLowSurrogate(second)) {
                return 4;
            }
        }
        return 2;
    };
    // The byte count is twice text.size(), because size counts UTF-16 units.
    return OpenAndConvert(codePage.toLatin1(), Utf16Host, codePage,
                          reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2,
                          skip, QByteArray(1, AnsiReplacement));
}

// Empty bytes return before iconv is opened, so an unknown code page raises nothing here either.
QString s_CodePageToText(const QByteArray& bytes, const QString& codePage) {
    if (bytes.isEmpty()) {
        return {};
    }
    const char16_t replacement = TextReplacement;
    // Each refused byte is skipped alone and yields one U+FFFD, given as the two bytes of a
    // host-order char16_t.
    const QByteArray utf16 = OpenAndConvert(
        Utf16Host, codePage.toLatin1(), codePage, bytes.constData(), static_cast<size_t>(bytes.size()),
        [](const char*, size_t) -> size_t { return 1; },
        QByteArray(reinterpret_cast<const char*>(&replacement), 2));
    // Halves the byte count into UTF-16 units; for example, 6 bytes become 3 QChars.
    return QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
}
