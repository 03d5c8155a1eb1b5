#include "uIniFile.h"

#include "uExceptions.h"
#include "uShared.LocalPath.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::function<void()>& beforeReplaceHook() {
    static std::function<void()> hook;
    return hook;
}

QString singleLine(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0x2028) || c == QChar(0x2029) ||
            c == QChar(0x85) || c == QChar(0x0B) || c == QChar(0x0C)) {
            c = QLatin1Char(' ');
        }
    }
    return result;
}

// A key must not hold "=" either: the reader splits at the first one.
QString safeKey(const QString& key) {
    QString result = singleLine(key).trimmed();
    result.replace(QLatin1Char('='), QLatin1Char('_'));
    return result;
}

QString safeSectionName(const QString& name) {
    QString result = singleLine(name).trimmed();
    result.replace(QLatin1Char(']'), QLatin1Char(')'));
    return result;
}

// The key of the indexes: two names are equal exactly when they compare
// equal ignoring letter case, as the reading rules compare them.
QString folded(QString name) {
    return std::move(name).toCaseFolded();
}

// A section of up to this many keys is searched in order: an entry of a
// list has about a dozen, and an index per section would cost more.
constexpr size_t cKeysSearchedInOrder = 24;

bool parseInt64(const QString& text, qint64& value) {
    const QString t = text.trimmed();
    bool ok = false;
    if (t.startsWith(QLatin1Char('$'))) {
        value = t.mid(1).toLongLong(&ok, 16);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        value = t.mid(2).toLongLong(&ok, 16);
    } else {
        value = t.toLongLong(&ok, 10);
    }
    return ok;
}

} // namespace

QString DecodeTextWithBom(const QByteArray& bytes, bool* clean) {
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    // Past our own mark, a UTF-8 text keeps a second one as a character.
    QStringConverter::Flags flags = QStringConverter::Flag::ConvertInitialBom;
    qsizetype mark = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        mark = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        flags = QStringConverter::Flag::Default;
        mark = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        flags = QStringConverter::Flag::Default;
        mark = 2;
    }
    // The whole file at once: a character cut off at its end is an error too.
    QStringDecoder decode(encoding, flags | QStringConverter::Flag::Stateless);
    QString text = decode(QByteArrayView(bytes).sliced(mark));
    if (clean) {
        // Qt's UTF-16 decoder drops an odd last byte without an error.
        const bool cutUnit = encoding != QStringConverter::Utf8 && (bytes.size() - mark) % 2 != 0;
        *clean = !decode.hasError() && !cutUnit;
    }
    return text;
}

// ---- reading --------------------------------------------------------------------------

namespace {

bool IsAsciiSpace(char aByte) {
    return aByte == ' ' || (aByte >= '\t' && aByte <= '\r');
}

// The UTF-8 forms of the characters beyond ASCII that Qt's trimming takes
// as blanks (QChar::isSpace): the lines are trimmed as Qt trims text.
constexpr std::array<std::string_view, 18> cWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80"};
constexpr std::string_view cMediumMathSpace = "\xE2\x81\x9F";

qsizetype WideSpaceAt(QByteArrayView aText, bool aAtEnd) {
    const auto matches = [&](std::string_view aSpace) {
        const auto size = static_cast<qsizetype>(aSpace.size());
        return aText.size() >= size &&
               (aAtEnd ? aText.last(size) : aText.first(size)) == QByteArrayView(aSpace.data(), size);
    };
    for (const std::string_view space : cWideSpaces) {
        if (matches(space)) {
            return static_cast<qsizetype>(space.size());
        }
    }
    return matches(cMediumMathSpace) ? static_cast<qsizetype>(cMediumMathSpace.size()) : 0;
}

QByteArrayView Trimmed(QByteArrayView aText) {
    for (;;) {
        const qsizetype before = aText.size();
        while (!aText.isEmpty() && IsAsciiSpace(aText.front())) {
            aText = aText.sliced(1);
        }
        while (!aText.isEmpty() && IsAsciiSpace(aText.back())) {
            aText.chop(1);
        }
        if (!aText.isEmpty() && static_cast<unsigned char>(aText.front()) >= 0x80) {
            aText = aText.sliced(WideSpaceAt(aText, false));
        }
        if (!aText.isEmpty() && static_cast<unsigned char>(aText.back()) >= 0x80) {
            aText.chop(WideSpaceAt(aText, true));
        }
        if (aText.size() == before) {
            return aText;
        }
    }
}

// Control characters have no place in a line of ours (a tab may).
bool HoldsControlCharacter(QByteArrayView aLine) {
    for (const char c : aLine) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsAscii(QByteArrayView aBytes) {
    for (const char c : aBytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

QByteArrayView IniTextBytes(const QByteArray& aFileBytes, QByteArray& aConverted, bool* aClean) {
    if (aFileBytes.startsWith("\xFF\xFE") || aFileBytes.startsWith("\xFE\xFF")) {
        aConverted = s_LocalPathBytes(DecodeTextWithBom(aFileBytes, aClean));
        return aConverted;
    }
    if (aClean) {
        *aClean = true;
    }
    // UTF-8: bytes that are no UTF-8 stay as they are.
    return QByteArrayView(aFileBytes).sliced(aFileBytes.startsWith("\xEF\xBB\xBF") ? 3 : 0);
}

bool ScanIniText(QByteArrayView aText, const std::function<void(QByteArrayView aName)>& aSection,
                 const std::function<void(QByteArrayView aName, QByteArrayView aValue)>& aValue) {
    bool whole = true;
    // False before the first header and under a damaged one: the keys
    // there belong to no section.
    bool inSection = false;
    const char* const end = aText.data() + aText.size();
    const char* pos = aText.data();
    while (pos < end) {
        // A line ends at CR, LF or both; no byte of a longer UTF-8 form is either.
        const char* lineEnd = pos;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') {
            ++lineEnd;
        }
        const QByteArrayView line = Trimmed(QByteArrayView(pos, lineEnd - pos));
        pos = lineEnd;
        if (pos < end && *pos == '\r') {
            ++pos;
        }
        if (pos < end && *pos == '\n') {
            ++pos;
        }
        if (line.isEmpty() || line.front() == ';') {
            continue;
        }
        const bool header = line.front() == '[';
        if (HoldsControlCharacter(line) || (header && line.back() != ']')) {
            whole = false;
            inSection = inSection && !header;
            continue;
        }
        if (header) {
            inSection = true;
            aSection(Trimmed(line.sliced(1, line.size() - 2)));
            continue;
        }
        if (!inSection) {
            // Text before the first header, or the keys of a damaged one.
            whole = false;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            aValue(line, QByteArrayView());
        } else {
            aValue(Trimmed(line.first(eq)), Trimmed(line.sliced(eq + 1)));
        }
    }
    return whole;
}

TMemIniFile::TMemIniFile(QString fileName) : FFileName(std::move(fileName)) {
    Load();
}

void TMemIniFile::SetBeforeReplaceHook(std::function<void()> hook) {
    beforeReplaceHook() = std::move(hook);
}

void TMemIniFile::Load() {
    QFile file(FFileName);
    if (FFileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return; // a missing file reads as empty
    }
    const QByteArray bytes = file.readAll();
    QByteArray converted;
    bool clean = true;
    Parse(IniTextBytes(bytes, converted, &clean));
    FDamaged = FDamaged || !clean;
    FModified = false;
}

void TMemIniFile::SetText(const QString& text) {
    Parse(s_LocalPathBytes(text));
    FModified = true;
}

void TMemIniFile::Parse(QByteArrayView aText) {
    FSections.clear();
    FSectionIndex.clear();
    FPool.clear();
    FPoolUnused = 0;
    // A long file has a section every few lines: the index is made big
    // enough at once (a bracket may stand in a value too, so rather more).
    FSectionIndex.reserve(std::count(aText.begin(), aText.end(), '['));
    // None before the first header: the scan passes keys over until one.
    Section* current = nullptr;
    const bool whole = ScanIniText(
        aText, [&](QByteArrayView aName) { current = &AddSection(s_LocalPathFromBytes(aName)); },
        [&](QByteArrayView aName, QByteArrayView aValue) {
            const Span name = KeepBytes(aName);
            AddValue(*current, name, KeepBytes(aValue));
        });
    FDamaged = !whole;
}

TMemIniFile::Span TMemIniFile::Keep(QStringView text) {
    const Span span{FPool.size(), text.size()};
    FPool.append(text);
    return span;
}

TMemIniFile::Span TMemIniFile::KeepBytes(QByteArrayView aBytes) {
    // Names and most values are ASCII: widened in place, without a decode.
    if (IsAscii(aBytes)) {
        const Span span{FPool.size(), aBytes.size()};
        FPool.append(QLatin1String(aBytes.data(), aBytes.size()));
        return span;
    }
    return Keep(s_LocalPathFromBytes(aBytes));
}

void TMemIniFile::Forget(qsizetype length) {
    FPoolUnused += length;
}

void TMemIniFile::CompactPool() {
    // Rewrites cost pool room: once most of it is unused, the texts in use
    // move to a new pool.
    if (FPoolUnused < 4096 || FPoolUnused < FPool.size() / 2) {
        return;
    }
    QString pool;
    pool.reserve(FPool.size() - FPoolUnused);
    const auto move = [&](Span& span) {
        const Span moved{pool.size(), span.Len};
        pool.append(View(span));
        span = moved;
    };
    for (Section& section : FSections) {
        move(section.Name);
        for (Entry& entry : section.Values) {
            move(entry.Name);
            move(entry.Value);
        }
    }
    FPool = std::move(pool);
    FPoolUnused = 0;
}

TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) {
    const auto found = FSectionIndex.constFind(folded(name));
    return found == FSectionIndex.constEnd() ? nullptr : &**found;
}

const TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) const {
    return const_cast<TMemIniFile*>(this)->FindSection(name);
}

TMemIniFile::Section& TMemIniFile::AddSection(QStringView name) {
    QString key = folded(name.toString());
    const auto found = FSectionIndex.constFind(key);
    if (found != FSectionIndex.constEnd()) {
        return **found;
    }
    FSections.push_back(Section{Keep(name), {}, nullptr});
    FSectionIndex.insert(std::move(key), std::prev(FSections.end()));
    return FSections.back();
}

size_t TMemIniFile::FirstOfName(const Section& section, QStringView key) const {
    if (section.Keys) {
        return section.Keys->value(folded(key.toString()), section.Values.size());
    }
    for (size_t i = 0; i < section.Values.size(); ++i) {
        const QStringView name = View(section.Values[i].Name);
        // Names equal ignoring case have the same length.
        if (name.size() == key.size() && name.compare(key, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return section.Values.size();
}

const TMemIniFile::Entry* TMemIniFile::FindValue(const Section& section, QStringView key) const {
    const size_t found = FirstOfName(section, key);
    return found == section.Values.size() ? nullptr : &section.Values[found];
}

TMemIniFile::Entry* TMemIniFile::FindValue(Section& section, QStringView key) {
    const size_t found = FirstOfName(section, key);
    return found == section.Values.size() ? nullptr : &section.Values[found];
}

void TMemIniFile::IndexKeys(Section& section) const {
    section.Keys = std::make_unique<KeyIndex>();
    section.Keys->reserve(static_cast<qsizetype>(section.Values.size()));
    for (size_t i = 0; i < section.Values.size(); ++i) {
        // The first of each name counts.
        QString name = folded(Text(section.Values[i].Name));
        if (!section.Keys->contains(name)) {
            section.Keys->insert(std::move(name), i);
        }
    }
}

void TMemIniFile::AddValue(Section& section, Span name, Span value) {
    const bool repeated = FindValue(section, View(name)) != nullptr;
    section.Values.push_back(Entry{name, value});
    if (repeated) {
        return; // the first one keeps counting
    }
    if (section.Keys) {
        section.Keys->insert(folded(Text(name)), section.Values.size() - 1);
    } else if (section.Values.size() > cKeysSearchedInOrder) {
        IndexKeys(section);
    }
}

QString TMemIniFile::ReadString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    if (const Section* s = FindSection(section)) {
        if (const Entry* entry = FindValue(*s, key)) {
            return Text(entry->Value);
        }
    }
    return defaultValue;
}

int TMemIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    return IntegerOf(ReadString(section, key, QString()), defaultValue);
}

int TMemIniFile::IntegerOf(const QString& text, int defaultValue) {
    qint64 value = 0;
    if (!parseInt64(text, value) || value < INT_MIN || value > INT_MAX) {
        return defaultValue;
    }
    return static_cast<int>(value);
}

qint64 TMemIniFile::ReadInt64(const QString& section, const QString& key, qint64 defaultValue) const {
    qint64 value = 0;
    return parseInt64(ReadString(section, key, QString()), value) ? value : defaultValue;
}

bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double TMemIniFile::ReadFloat(const QString& section, const QString& key, double defaultValue) const {
    bool ok = false;
    const double value = ReadString(section, key, QString()).trimmed().toDouble(&ok);
    return ok ? value : defaultValue;
}

void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Section& s = AddSection(safeSectionName(section));
    const QString name = safeKey(key);
    // Blanks around the value stay until the file is read again.
    const QString text = singleLine(value);
    FModified = true;
    if (Entry* entry = FindValue(s, name)) {
        if (View(entry->Value) != text) {
            Forget(entry->Value.Len);
            entry->Value = Keep(text);
            CompactPool();
        }
        return;
    }
    const Span nameSpan = Keep(name);
    AddValue(s, nameSpan, Keep(text));
}

void TMemIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteInt64(const QString& section, const QString& key, qint64 value) {
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::WriteFloat(const QString& section, const QString& key, double value) {
    WriteString(section, key, QString::number(value, 'g', 17));
}

bool TMemIniFile::SectionExists(const QString& section) const {
    return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const {
    const Section* s = FindSection(section);
    return s && FindValue(*s, key);
}

QStringList TMemIniFile::ReadSections() const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(FSections.size()));
    for (const Section& s : FSections) {
        names.append(Text(s.Name));
    }
    return names;
}

QStringList TMemIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    if (const Section* s = FindSection(section)) {
        for (const Entry& entry : s->Values) {
            keys.append(Text(entry.Name));
        }
    }
    return keys;
}

QStringList TMemIniFile::ReadSectionValues(const QString& section) const {
    QStringList lines;
    if (const Section* s = FindSection(section)) {
        for (const Entry& entry : s->Values) {
            lines.append(Text(entry.Name) + QLatin1Char('=') + Text(entry.Value));
        }
    }
    return lines;
}

void TMemIniFile::EraseSection(const QString& section) {
    const auto found = FSectionIndex.constFind(folded(section));
    if (found == FSectionIndex.constEnd()) {
        return;
    }
    const Section& erased = **found;
    Forget(erased.Name.Len);
    for (const Entry& entry : erased.Values) {
        Forget(entry.Name.Len + entry.Value.Len);
    }
    FSections.erase(*found);
    FSectionIndex.erase(found);
    FModified = true;
    CompactPool();
}

void TMemIniFile::DeleteKey(const QString& section, const QString& key) {
    Section* s = FindSection(section);
    if (!s) {
        return;
    }
    const size_t found = FirstOfName(*s, key);
    if (found == s->Values.size()) {
        return;
    }
    Forget(s->Values[found].Name.Len + s->Values[found].Value.Len);
    s->Values.erase(s->Values.begin() + static_cast<qsizetype>(found));
    FModified = true;
    // The keys after it moved, and a later key of the same name now counts.
    if (s->Keys) {
        IndexKeys(*s);
    }
    CompactPool();
}

void TMemIniFile::Clear() {
    FSections.clear();
    FSectionIndex.clear();
    FPool.clear();
    FPoolUnused = 0;
    FModified = true;
}

QString TMemIniFile::ToText() const {
    QString text;
    bool first = true;
    for (const Section& s : FSections) {
        if (!first) {
            text += QStringLiteral("\r\n");
        }
        first = false;
        text.append(QLatin1Char('[')).append(View(s.Name)).append(QLatin1String("]\r\n"));
        for (const Entry& entry : s.Values) {
            text.append(View(entry.Name)).append(QLatin1Char('=')).append(View(entry.Value));
            text.append(QLatin1String("\r\n"));
        }
    }
    return text;
}

void TMemIniFile::UpdateFile(bool force) {
    if (!FModified && !force) {
        return;
    }
    WriteFileDurably(FFileName, "\xEF\xBB\xBF" + s_LocalPathBytes(ToText()));
    FModified = false;
    // The file now holds what this object holds.
    FDamaged = false;
}

// ---- TIniTextWriter --------------------------------------------------------------------

TIniTextWriter::TIniTextWriter(TSink aSink, qsizetype aPieceSize)
    : FSink(std::move(aSink)), FPieceSize(aPieceSize) {
    // One buffer for every piece: a piece ends after the line that fills it.
    FBytes.reserve(FPieceSize + 1024);
}

void TIniTextWriter::WriteString(const QString& aSection, const QString& aKey, const QString& aValue) {
    if (FFirst || aSection != FSection) {
        if (!FFirst) {
            FBytes += "\r\n";
        }
        FFirst = false;
        FSection = aSection;
        FBytes += '[';
        if (!AppendPlain(aSection, u']')) {
            FBytes += s_LocalPathBytes(safeSectionName(aSection));
        }
        FBytes += "]\r\n";
    }
    if (!AppendPlain(aKey, u'=')) {
        FBytes += s_LocalPathBytes(safeKey(aKey));
    }
    FBytes += '=';
    if (!AppendPlain(aValue)) {
        FBytes += s_LocalPathBytes(singleLine(aValue));
    }
    FBytes += "\r\n";
    if (FSink && FBytes.size() >= FPieceSize) {
        Flush();
    }
}

bool TIniTextWriter::AppendPlain(const QString& aText, std::optional<char16_t> aNameStop) {
    // Nearly every name and value of a list is short printable ASCII, which
    // goes in byte for byte: no copy made safe, no conversion.  A name with
    // a blank (trimmed) or the character that would end it is made safe
    // the long way.
    constexpr qsizetype cShort = 256;
    if (aText.size() > cShort) {
        return false;
    }
    std::array<char, cShort> plain{};
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i].unicode();
        const bool printable = c >= 0x20 && c < 0x7F;
        if (!printable || (aNameStop && (c == u' ' || c == *aNameStop))) {
            return false;
        }
        plain[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    FBytes.append(plain.data(), aText.size());
    return true;
}

void TIniTextWriter::WriteInteger(const QString& aSection, const QString& aKey, int aValue) {
    WriteString(aSection, aKey, QString::number(aValue));
}

void TIniTextWriter::WriteInt64(const QString& aSection, const QString& aKey, qint64 aValue) {
    WriteString(aSection, aKey, QString::number(aValue));
}

void TIniTextWriter::WriteBool(const QString& aSection, const QString& aKey, bool aValue) {
    WriteString(aSection, aKey, aValue ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray TIniTextWriter::Bytes() const {
    return FBytes;
}

void TIniTextWriter::Flush() {
    if (FSink && !FBytes.isEmpty()) {
        FSink(FBytes);
        // Emptied, its capacity kept for the next piece.
        FBytes.resize(0);
    }
}

// ---- durable writing -------------------------------------------------------------------

namespace {

// A rename is durable only once the folder that holds the name is synced.
bool SyncFolderOf(const QString& aPath) {
    const QByteArray folder = QFile::encodeName(QFileInfo(aPath).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

void WriteFileDurably(const QString& aPath, const QByteArray& aBytes, const TAroundReplace& aAroundReplace) {
    WriteFileDurably(
        aPath, [&aBytes](const auto& write) { write(aBytes); }, aAroundReplace);
}

void WriteFileDurably(const QString& aPath, const TByteWriter& aWriteBytes,
                      const TAroundReplace& aAroundReplace) {
    // Not committed, the new file is removed when this object goes, also
    // when a writer raises.
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(aPath, file.errorString()));
    }
    const auto notWritten = [&] {
        const QString error = file.errorString();
        file.cancelWriting();
        throw EFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(aPath, error));
    };
    aWriteBytes([&](QByteArrayView piece) {
        if (file.write(piece.data(), piece.size()) != piece.size()) {
            notWritten();
        }
    });
    // The data reaches the disk before the name points at it.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        notWritten();
    }
    if (beforeReplaceHook()) {
        beforeReplaceHook()();
    }
    bool committed = false;
    const auto replace = [&] { committed = file.commit(); };
    if (aAroundReplace) {
        aAroundReplace(replace);
    } else {
        replace();
    }
    if (!committed) {
        throw EFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(aPath, file.errorString()));
    }
    if (!SyncFolderOf(aPath)) {
        throw EFileError(QStringLiteral("Cannot sync the folder of \"%1\"").arg(aPath));
    }
}
