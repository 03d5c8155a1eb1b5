#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

class TMemIniFile;
class TStringList;
enum class tHTTPClientImplementation;

// Stateless routines that turn numbers, sizes, durations and texts into the
// forms the program shows, stores or sends.  Safe from any thread.  Decimal
// separators are always "."; a value that is rounded goes half to even.

// Size in powers of 1000: "999 B", "1 kB", "1.5 MB", "2.35 GB".
QString s_FormatSizeDecimal(qint64 value);
// An account's credit as s_FormatSizeDecimal shows it; "-" while the service
// has not told it (an account not signed in holds a negative credit).
QString s_FormatCredit(qint64 credit);
// Size in powers of the base; base 1024 names the units KiB, MiB, GiB.
// Raises EArgumentOutOfRangeException for a base below 2.
QString s_FormatSize(qint64 value, qint32 base);
// The value rounded to that many decimals, then "%": "12.5%".
QString s_FormatPercent(double value, int decimals);
// Groups of three from the right, each followed by a blank: "1 234 567 ".
QString s_GroupThousands(const QString& digits);
// "h:mm:ss" with unbounded hours; 0 or fewer seconds give "0:00:00".
QString s_SecondsToTimeStr(qint32 seconds);
// The day of A with the time of day of B.
QDateTime s_CombineDateTime(const QDateTime& a, const QDateTime& b);
bool s_InRange(qint32 value, qint32 low, qint32 high);
// True (and the value set) when the trimmed text ends with a digit and is a
// whole signed 64-bit decimal number.
bool s_TryStrToInt64(const QString& text, qint64& value);
// A day as users type it: three numbers with any separators ("1.2.2030",
// "01.02.30", "1/2/2030"), day, month and year in the order of the locale's
// short date format; a year of one or two digits lies within 50 years of
// today; four digits first read as year, month, day.  Invalid otherwise.
QDate s_ReadUserDate(const QString& text, const QLocale& locale);
// The key as a signed 64-bit number; the default when missing or not a number.
qint64 s_ReadIniInt64(const TMemIniFile& ini, const QString& section, const QString& key,
                      qint64 defaultValue);

QString s_IfThen(bool flag, const QString& a, const QString& b);
// UTF-16 units in reverse order (the request signature depends on exactly this).
QString s_ReverseString(const QString& text);
// Double quotes doubled, the whole in double quotes.
QString s_QuoteStr(const QString& text);
// One enclosing pair of double quotes removed; inner doubled quotes stay.
QString s_DequoteStr(const QString& text);
// "text:number", the key of a file within an upload batch.
QString s_ComposeKey(const QString& text, int number);
// Non-overlapping occurrences; 0 when either text is empty.
int s_CountOccurrences(const QString& part, const QString& text, bool ignoreCase);
// Each of \ / : * ? " < > | becomes a blank.
QString s_ReplaceInvalidFileNameChars(const QString& text);
// A new GUID in lower case, in braces or (36 characters) without them.
QString s_NewGUIDString(bool removeBraces);
// "httpIndy" or "httpWinOS" less as many leading characters as the prefix has.
QString s_EnumName(tHTTPClientImplementation value, const QString& prefix);
// Splits the text at any of the separator characters into the (cleared)
// list; quote aware, a double quote toggles quoting and stays in the part.
// Returns the number of parts added.
int s_SplitBySet(const QString& text, const QString& separators, QStringList& list, bool dropEmpty,
                 bool quoteAware);
// Inserts the source's lines with their objects before the list's first line.
void s_PrependStrings(TStringList& list, const TStringList& source);

// The one way a name that came from the service, an archive or a file
// becomes a local file name: the characters of s_ReplaceInvalidFileNameChars,
// control characters and format characters (bidirectional overrides and
// isolates, marks; not the joiners) become blanks, blanks at both ends go, "." and ".."
// (and an empty result) become "_", and the name is cut to 255 UTF-8 bytes,
// keeping a short extension.
QString s_SanitizeFileName(const QString& name);
// True when the path lies strictly inside the folder, also after resolving
// the links of what exists of it.
bool s_IsPathInsideFolder(const QString& folder, const QString& path);
// The folder joined with the sanitised name; raises EFileError when the
// result would still lie outside the folder (a link on the way).
QString s_SafeFilePath(const QString& folder, const QString& name);

class TuSharedUtility {
public:
    // The service's document name of a file name: US-ASCII without
    // diacritics, lower case, each run of other characters one "-", none at
    // the start: "Příliš žluťoučký kůň.txt" -> "prilis-zlutoucky-kun-txt".
    static QByteArray FileNameToKavrinDocumentName(const QString& text);
};
