/*
 * Formats sizes, percentages, durations and quoted texts for display, parses numbers and dates
 * typed by users, and turns names into file names that can be created inside a given folder. Sizes
 * are rounded exactly in 128-bit integer arithmetic, half to even, with trailing zeros stripped,
 * rather than through floating point. s_SafeFilePath chains s_SanitizeFileName, which blanks
 * reserved and invisible characters and cuts names to 255 UTF-8 bytes, with s_IsPathInsideFolder,
 * which also follows symbolic links. The other helpers are independent one-step string, list and
 * date routines.
 */
#include "uShared.Format.h"

#include "JXV.LIB.ObjectList.h"
#include "uExceptions.h"
#include "uIniFile.h"
#include "uSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace {

// With the decimals the size functions pass (at most 2), a 64-bit magnitude times 10^decimals
// stays far below 2^128.
__extension__ using TUInt128 = unsigned __int128;

constexpr quint64 PowerOfTen(int decimals) {
    quint64 result = 1;
    for (int i = 0; i < decimals; ++i) {
        result *= 10;
    }
    return result;
}

// value / unit scaled by 10^decimals, rounded half to even, exactly.
qint64 RoundedRatio(qint64 value, quint64 unit, int decimals) {
    const bool negative = value < 0;
    // Subtracting from 0 in unsigned arithmetic keeps the magnitude of the most negative qint64,
    // which signed negation could not.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    const TUInt128 scaled = static_cast<TUInt128>(magnitude) * PowerOfTen(decimals);
    TUInt128 quotient = scaled / unit;
    const TUInt128 twiceRemainder = (scaled % unit) * 2;
    // Example for unit 1000 and 1 decimal: 1250 scales to 12500, giving 12 remainder 500. That is
    // an exact tie and 12 is even, so it stays at "1.2". 1350 gives 13 remainder 500; 13 is odd,
    // so it becomes 14, "1.4".
    if (twiceRemainder > unit || (twiceRemainder == unit && (quotient & 1) != 0)) {
        ++quotient;
    }
    const auto result = static_cast<qint64>(quotient);
    return negative ? -result : result;
}

// A number held as value / 10^decimals, without trailing zeros.
QString FormatScaled(qint64 scaled, int decimals) {
    const quint64 scale = PowerOfTen(decimals);
    const quint64 magnitude = scaled < 0 ? 0 - static_cast<quint64>(scaled) : static_cast<quint64>(scaled);
    // Example with 2 decimals: 150 splits into "1" and "50", trimmed to "1.5". 5 gives "0" and
    // "05", so "0.05". 100 leaves an empty fraction and prints "1".
    QString text = QString::number(magnitude / scale);
    QString fraction = QString::number(magnitude % scale).rightJustified(decimals, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0'))) {
        fraction.chop(1);
    }
    if (!fraction.isEmpty()) {
        text += QLatin1Char('.') + fraction;
    }
    return scaled < 0 ? QLatin1Char('-') + text : text;
}

QString SizeText(qint64 value, quint64 unit, int decimals, const char* unitName) {
    return FormatScaled(RoundedRatio(value, unit, decimals), decimals) + QLatin1Char(' ') +
           QLatin1String(unitName);
}

} // namespace

QString s_FormatSizeDecimal(qint64 value) {
    static constexpr struct {
        quint64 Unit;
        int Decimals;
        const char* Name;
    } ranges[] = {{1000000000000000ULL, 2, "PB"},
                  {1000000000000ULL, 2, "TB"},
                  {1000000000ULL, 2, "GB"},
                  {1000000ULL, 1, "MB"},
                  {1000ULL, 1, "kB"}};
    // Units are tried from largest down, and the first one the value reaches wins. 999999 bytes
    // rounds to 10000 tenths of a kB and prints "1000 kB". A negative value passes no range and is
    // shown in bytes.
    for (const auto& range : ranges) {
        if (value >= 0 && static_cast<quint64>(value) >= range.Unit) {
            return SizeText(value, range.Unit, range.Decimals, range.Name);
        }
    }
    // With unit 1 the fraction is always zero, so bytes print as a whole number, e.g. "512 B".
    return SizeText(value, 1, 1, "B");
}

QString s_FormatCredit(qint64 credit) {
    // A negative credit shows only a dash.
    return credit < 0 ? QStringLiteral("-") : s_FormatSizeDecimal(credit);
}

QString s_FormatSize(qint64 value, qint32 base) {
    if (base < 2) {
        throw EArgumentOutOfRangeException();
    }
    // Only base 1024 picks the binary unit names; every other base, 1000 included, uses the
    // decimal ones.
    const bool binary = base == 1024;
    const auto b = static_cast<qint64>(base);
    const qint64 b2 = b * b;
    // b³ past the 64-bit range is never reached.
    const qint64 b3 =
        b2 > std::numeric_limits<qint64>::max() / b ? std::numeric_limits<qint64>::max() : b2 * b;
    // Negative values are all below b and are shown in bytes.
    if (value < b) {
        return SizeText(value, 1, 1, "B");
    }
    if (value < b2) {
        return SizeText(value, static_cast<quint64>(b), 1, binary ? "KiB" : "kB");
    }
    // When b³ was clamped, every value from b² upward is shown in this middle unit. Below 10 units
    // the text keeps two decimals, from 10 on one: 15.25 MiB ties and rounds to even, "15.2 MiB".
    if (value < b3 || b3 == std::numeric_limits<qint64>::max()) {
        return SizeText(value, static_cast<quint64>(b2), value / b2 >= 10 ? 1 : 2, binary ? "MiB" : "MB");
    }
    return SizeText(value, static_cast<quint64>(b3), 2, binary ? "GiB" : "GB");
}

QString s_FormatPercent(double value, int decimals) {
    // Clamping keeps the precision a valid to_chars argument. The buffer holds the longest fixed
    // double, about 309 integer digits, plus 20 decimals.
    decimals = qBound(0, decimals, 20);
    // to_chars rounds the exact binary value, ties to even, whatever the locale.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // Zeros are trimmed only after a decimal point, so "100" keeps its own; 12.50 with 2 decimals
    // becomes "12.5%".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    // A small negative value that rounds to zero, e.g. -0.004 with 2 decimals, would otherwise
    // read "-0%".
    if (text == QLatin1String("-0")) {
        text = QStringLiteral("0");
    }
    return text + QLatin1Char('%');
}

QString s_GroupThousands(const QString& digits) {
    QString result;
    const qsizetype length = digits.length();
    for (qsizetype i = 0; i < length; ++i) {
        result += digits.at(i);
        // Groups are counted from the right: a space follows each digit that has a multiple of
        // three digits after it.
        if ((length - i - 1) % 3 == 0) {
            result += QLatin1Char(' ');
        }
    }
    return result;
}

QString s_SecondsToTimeStr(qint32 seconds) {
    // Hours are not wrapped at 24: 90061 seconds gives "25:01:01".
    if (seconds <= 0) {
        return QStringLiteral("0:00:00");
    }
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QDateTime s_CombineDateTime(const QDateTime& a, const QDateTime& b) {
    QDateTime result = a;
    // The date, and the time spec, come from a; only the time of day is taken from b.
    result.setTime(b.time());
    return result;
}

bool s_InRange(qint32 value, qint32 low, qint32 high) {
    return low <= value && value <= high;
}

bool s_TryStrToInt64(const QString& text, qint64& value) {
    const QString trimmed = text.trimmed();
    // Empty text and text whose last character is not a digit are refused before conversion. On
    // any failure value keeps what it held.
    if (trimmed.isEmpty() || trimmed.back() < QLatin1Char('0') || trimmed.back() > QLatin1Char('9')) {
        return false;
    }
    bool ok = false;
    const qint64 converted = trimmed.toLongLong(&ok, 10);
    if (ok) {
        value = converted;
    }
    return ok;
}

qint64 s_ReadIniInt64(const TMemIniFile& ini, const QString& section, const QString& key,
                      qint64 defaultValue) {
    qint64 value = 0;
    // A missing entry and one that is not a whole decimal number both give the default.
    return s_TryStrToInt64(ini.ReadString(section, key, QString()), value) ? value : defaultValue;
}

QString s_IfThen(bool flag, const QString& a, const QString& b) {
    return flag ? a : b;
}

QString s_ReverseString(const QString& text) {
    QString result = text;
    std::reverse(result.begin(), result.end());
    return result;
}

QString s_QuoteStr(const QString& text) {
    QString inner = text;
    // Inner quotes are doubled: a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString s_DequoteStr(const QString& text) {
    // Only the outer pair is removed and the inside is returned as it stands; a lone '"' is left
    // unchanged.
    if (text.length() > 1 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        return text.mid(1, text.length() - 2);
    }
    return text;
}

QString s_ComposeKey(const QString& text, int number) {
    return QStringLiteral("%1:%2").arg(text).arg(number);
}

int s_CountOccurrences(const QString& part, const QString& text, bool ignoreCase) {
    if (part.isEmpty() || text.isEmpty()) {
        return 0;
    }
    // Matches do not overlap, since the search resumes after each one: "aa" counts once in "aaa".
    const QString needle = ignoreCase ? part.toLower() : part;
    const QString haystack = ignoreCase ? text.toLower() : text;
    int count = 0;
    for (qsizetype at = haystack.indexOf(needle); at >= 0;
         at = haystack.indexOf(needle, at + needle.length())) {
        ++count;
    }
    return count;
}

QString s_ReplaceInvalidFileNameChars(const QString& text) {
    // Each character Windows reserves in file names becomes a space.
    static const QString invalid = QStringLiteral("\\/:*?\"<>|");
    QString result = text;
    for (QChar& c : result) {
        if (invalid.contains(c)) {
            c = QLatin1Char(' ');
        }
    }
    return result;
}

QString s_NewGUIDString(bool removeBraces) {
    return QUuid::createUuid().toString(removeBraces ? QUuid::WithoutBraces : QUuid::WithBraces).toLower();
}

QString s_EnumName(tHTTPClientImplementation value, const QString& prefix) {
    const QString name = value == tHTTPClientImplementation::httpWinOS ? QStringLiteral("httpWinOS")
                                                                       : QStringLiteral("httpIndy");
    // Only the prefix's length matters: it is the number of leading characters cut, and its
    // content is never compared. A four-character prefix turns "httpWinOS" into "WinOS".
    return name.mid(prefix.length());
}

int s_SplitBySet(const QString& text, const QString& separators, QStringList& list, bool dropEmpty,
                 bool quoteAware) {
    list.clear();
    int added = 0;
    QString part;
    auto addPart = [&] {
        if (!(dropEmpty && part.isEmpty())) {
            list.append(part);
            ++added;
        }
        part.clear();
    };
    bool inQuotes = false;
    for (const QChar c : text) {
        // A quote toggles the quoted state and stays in the part; separators inside quotes are
        // kept. For example, a,"b,c",d split at ',' gives a, "b,c" and d.
        if (quoteAware && c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
        }
        if (inQuotes || !separators.contains(c)) {
            part += c;
        } else {
            addPart();
        }
    }
    // The text after the last separator is always offered, so empty text yields one empty part
    // unless dropEmpty is set. The result counts only the parts actually added.
    addPart();
    return added;
}

void s_PrependStrings(TStringList& list, const TStringList& source) {
    for (int i = 0; i < source.Count(); ++i) {
        // Inserting at rising positions puts the source's entries, each with its object, ahead of
        // the list's own entries in their original order.
        list.Insert(i, source[i]);
        list.SetObject(i, source.Objects(i));
    }
}

// ---- local file names ------------------------------------------------------

namespace {

constexpr int MaxFileNameBytes = 255;
constexpr int MaxKeptExtensionBytes = 32;

int Utf8Length(const QString& text) {
    return static_cast<int>(text.toUtf8().size());
}

QString CutToBytes(const QString& name) {
    if (Utf8Length(name) <= MaxFileNameBytes) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 means a leading dot, as in ".profile", belongs to the stem.
    QString extension = dot > 0 ? name.mid(dot) : QString();
    // With the over-long extension cleared, the stem is the whole name and is cut from its end.
    if (Utf8Length(extension) > MaxKeptExtensionBytes) {
        extension.clear();
    }
    QString stem = name.left(name.length() - extension.length());
    // Example: a 300-byte name ending in ".mp4" loses characters from the end of its stem until
    // the stem plus ".mp4" fit in 255 bytes.
    while (!stem.isEmpty() && Utf8Length(stem) + Utf8Length(extension) > MaxFileNameBytes) {
        // Never leave half of a surrogate pair behind.
        stem.chop(stem.length() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
    }
    return stem + extension;
}

} // namespace

QString s_SanitizeFileName(const QString& name) {
    QString result = s_ReplaceInvalidFileNameChars(name);
    // Format characters are blanked too: a right-to-left override or isolate
    // shows "f\u202Etxt.exe" as "fexe.txt".  The joiners stay: scripts and
    // emoji need them, and they reorder nothing.
    auto hidden = [](char32_t c) {
        const QChar::Category category = QChar::category(c);
        return category == QChar::Other_Control ||
               (category == QChar::Other_Format && c != 0x200C && c != 0x200D);
    };
    // A surrogate pair is read as one code point, so characters outside the basic plane are tested
    // and blanked as a whole. Replacing a pair by one space shortens the text, and the loop goes
    // on from the same index.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const bool pair =
            result.at(i).isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate();
        const char32_t c =
            pair ? QChar::surrogateToUcs4(result.at(i), result.at(i + 1)) : char32_t(result.at(i).unicode());
        if (hidden(c)) {
            result.replace(i, pair ? 2 : 1, QLatin1Char(' '));
        } else if (pair) {
            ++i;
        }
    }
    // Trimming after the blanking also drops blanked characters at either end.
    result = result.trimmed();
    // Empty, "." and ".." would name the folder itself or its parent.
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String("..")) {
        return QStringLiteral("_");
    }
    return CutToBytes(result);
}

bool s_IsPathInsideFolder(const QString& folder, const QString& path) {
    // Both paths are made absolute and cleaned, so ".." steps are resolved textually before they
    // are compared.
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    auto inside = [](const QString& child, const QString& parent) {
        // The trailing '/' stops "/data2" from passing as inside "/data". The strict length test
        // means the folder is never inside itself.
        const QString prefix = parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
        return child.length() > prefix.length() && child.startsWith(prefix);
    };
    if (folder.isEmpty() || !inside(target, base)) {
        return false;
    }
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (realBase.isEmpty()) {
        return true; // nothing of the folder exists, so no link can lead out of it
    }
    // The deepest part of the path that exists (a dangling link counts).
    QString existing = target;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        existing = QFileInfo(existing).path();
    }
    const QString realExisting = QFileInfo(existing).canonicalFilePath();
    if (realExisting.isEmpty()) {
        return false;
    }
    // An existing target's real path must lie strictly below the real folder. When only an
    // ancestor exists, that ancestor may be the folder itself, because the missing rest holds no
    // link.
    return existing == target ? inside(realExisting, realBase)
                              : realExisting == realBase || inside(realExisting, realBase);
}

QString s_SafeFilePath(const QString& folder, const QString& name) {
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The sanitized name holds no path separator and is never "." or "..".
    const QString path = base + s_SanitizeFileName(name);
    if (!s_IsPathInsideFolder(folder, path)) {
        throw EFileError(
            QStringLiteral("The file \"%1\" would lie outside the folder \"%2\"").arg(path, folder));
    }
    return path;
}

// ---- document names ----------------------------------------------------------

namespace {

// Letters that carry no decomposable accent but have an obvious ASCII form.
char BestFitLetter(char32_t c) {
    static constexpr std::pair<char32_t, char> letters[] = {
        {U'ł', 'l'}, {U'Ł', 'L'}, {U'đ', 'd'}, {U'Đ', 'D'}, {U'ø', 'o'}, {U'Ø', 'O'}, {U'ı', 'i'}};
    for (const auto& [letter, ascii] : letters) {
        if (letter == c) {
            return ascii;
        }
    }
    return '?';
}

QByteArray ToAsciiBestFit(const QString& text) {
    QByteArray result;
    // NFKD splits an accented letter into its base letter and non-spacing marks. The marks are
    // dropped and the base kept, so "é" gives "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    for (const char32_t c : decomposed.toUcs4()) {
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (QChar::category(c) != QChar::Mark_NonSpacing) {
            // Other non-ASCII characters go through the small table; anything not in it becomes
            // '?'.
            result += BestFitLetter(c);
        }
    }
    return result;
}

} // namespace

QByteArray TuSharedUtility::FileNameToKavrinDocumentName(const QString& text) {
    const QByteArray ascii = ToAsciiBestFit(text).toLower();
    QByteArray result;
    // Each run of characters other than ASCII digits and letters becomes one '-', and no '-'
    // starts the result, though one may end it: "Żółw ł!" gives "zolw-l-".
    for (const char c : ascii) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            result += c;
        } else if (!result.isEmpty() && !result.endsWith('-')) {
            result += '-';
        }
    }
    return result;
}

QDate s_ReadUserDate(const QString& text, const QLocale& locale) {
    static const QRegularExpression numbers(
        QStringLiteral("^\\s*(\\d{1,4})\\D+(\\d{1,4})\\D+(\\d{1,4})\\s*$"));
    const QRegularExpressionMatch match = numbers.match(text);
    if (!match.hasMatch()) {
        return {};
    }
    const QString parts[] = {match.captured(1), match.captured(2), match.captured(3)};
    int dayAt = 0;
    int monthAt = 1;
    int yearAt = 2;
    // A four-digit first number is read in year, month, day order, whatever the locale.
    if (parts[0].size() == 4) {
        yearAt = 0;
        dayAt = 2;
    } else {
        // The order of the locale's short format; day, month, year without one.
        const QString format = locale.dateFormat(QLocale::ShortFormat);
        const qsizetype d = format.indexOf(QLatin1Char('d'));
        const qsizetype m = format.indexOf(QLatin1Char('M'));
        const qsizetype y = format.indexOf(QLatin1Char('y'));
        if (d >= 0 && m >= 0 && y >= 0) {
            // Each position is the number of the other two letters found earlier in the format.
            // For "M/d/yy", M at 0, d at 2 and y at 4 give month 0, day 1 and year 2.
            dayAt = int(d > m) + int(d > y);
            monthAt = int(m > d) + int(m > y);
            yearAt = int(y > d) + int(y > m);
        }
    }
    const QString& yearText = parts[yearAt];
    // A three-digit year is refused.
    if (yearText.size() == 3) {
        return {};
    }
    int year = yearText.toInt();
    if (yearText.size() <= 2) {
        const int now = QDate::currentDate().year();
        // A one- or two-digit year is placed within 50 years before and 49 after the current year.
        // If the current year ends in 24, "75" would be 51 years ahead, so it moves back a
        // century; "30" is 6 years ahead and stays.
        year += now - now % 100;
        if (year > now + 49) {
            year -= 100;
        } else if (year < now - 50) {
            year += 100;
        }
    }
    // An impossible month or day gives an invalid QDate rather than an error.
    return QDate(year, parts[monthAt].toInt(), parts[dayAt].toInt());
}
