#include "uIniFile.h"

#include "uExceptions.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <climits>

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
QString folded(const QString& name) {
    return name.toCaseFolded();
}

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
    SetText(DecodeTextWithBom(file.readAll(), &FReadWhole));
    FModified = false;
}

void TMemIniFile::SetText(const QString& text) {
    FSections.clear();
    FSectionIndex.clear();
    FKeyIndex.clear();
    Section* current = nullptr;
    const auto lines = QStringView(text).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QStringView raw : lines) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = &AddSection(line.mid(1, line.size() - 2).trimmed().toString());
            continue;
        }
        if (!current) {
            continue;
        }
        const auto eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            AddValue(*current, line.toString(), QString());
        } else {
            AddValue(*current, line.left(eq).trimmed().toString(), line.mid(eq + 1).trimmed().toString());
        }
    }
    FModified = true;
}

TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) {
    const auto found = FSectionIndex.constFind(folded(name));
    return found == FSectionIndex.constEnd() ? nullptr : &**found;
}

const TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) const {
    return const_cast<TMemIniFile*>(this)->FindSection(name);
}

TMemIniFile::Section& TMemIniFile::AddSection(const QString& name) {
    if (Section* existing = FindSection(name)) {
        return *existing;
    }
    FSections.push_back(Section{name, {}, false});
    FSectionIndex.insert(folded(name), std::prev(FSections.end()));
    return FSections.back();
}

const TMemIniFile::Entry* TMemIniFile::FindValue(const Section& section, const QString& key) const {
    const auto found = FKeyIndex.constFind({&section, folded(key)});
    return found == FKeyIndex.constEnd() ? nullptr : &**found;
}

TMemIniFile::Entry* TMemIniFile::FindValue(Section& section, const QString& key) {
    return const_cast<Entry*>(FindValue(std::as_const(section), key));
}

void TMemIniFile::AddValue(Section& section, QString name, QString value) {
    KeyOfSection key{&section, folded(name)};
    section.Values.emplace_back(std::move(name), std::move(value));
    if (FKeyIndex.contains(key)) {
        section.RepeatedNames = true; // the first one keeps counting
    } else {
        FKeyIndex.insert(std::move(key), std::prev(section.Values.end()));
    }
}

QString TMemIniFile::ReadString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    if (const Section* s = FindSection(section)) {
        if (const Entry* entry = FindValue(*s, key)) {
            return entry->second;
        }
    }
    return defaultValue;
}

int TMemIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    qint64 value = 0;
    if (!parseInt64(ReadString(section, key, QString()), value) || value < INT_MIN || value > INT_MAX) {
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
    QString text = singleLine(value);
    FModified = true;
    if (Entry* entry = FindValue(s, name)) {
        entry->second = std::move(text);
        return;
    }
    AddValue(s, name, std::move(text));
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
    for (const Section& s : FSections) {
        names.append(s.Name);
    }
    return names;
}

QStringList TMemIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    if (const Section* s = FindSection(section)) {
        for (const auto& entry : s->Values) {
            keys.append(entry.first);
        }
    }
    return keys;
}

QStringList TMemIniFile::ReadSectionValues(const QString& section) const {
    QStringList lines;
    if (const Section* s = FindSection(section)) {
        for (const auto& [name, value] : s->Values) {
            lines.append(name + QLatin1Char('=') + value);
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
    for (const Entry& entry : erased.Values) {
        FKeyIndex.remove({&erased, folded(entry.first)});
    }
    FSections.erase(*found);
    FSectionIndex.erase(found);
    FModified = true;
}

void TMemIniFile::DeleteKey(const QString& section, const QString& key) {
    Section* s = FindSection(section);
    if (!s) {
        return;
    }
    const KeyOfSection name{s, folded(key)};
    const auto found = FKeyIndex.find(name);
    if (found == FKeyIndex.end()) {
        return;
    }
    const Entries::iterator next = s->Values.erase(*found);
    FKeyIndex.erase(found);
    FModified = true;
    // A later key of the same name now counts.
    if (s->RepeatedNames) {
        for (auto it = next; it != s->Values.end(); ++it) {
            if (folded(it->first) == name.second) {
                FKeyIndex.insert(name, it);
                break;
            }
        }
    }
}

void TMemIniFile::Clear() {
    FSections.clear();
    FSectionIndex.clear();
    FKeyIndex.clear();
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
        text += QLatin1Char('[') + s.Name + QStringLiteral("]\r\n");
        for (const auto& [name, value] : s.Values) {
            text += name + QLatin1Char('=') + value + QStringLiteral("\r\n");
        }
    }
    return text;
}

void TMemIniFile::UpdateFile(bool force) {
    if (!FModified && !force) {
        return;
    }
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FFileName, file.errorString()));
    }
    // A short write (a full disk, a file-size limit) is never renamed over
    // the whole file: QSaveFile would commit the cut file when only its
    // final flush failed.
    const QByteArray text = ToText().toUtf8();
    if (file.write("\xEF\xBB\xBF", 3) != 3 || file.write(text) != text.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw EFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, error));
    }
    if (beforeReplaceHook()) {
        beforeReplaceHook()();
    }
    if (!file.commit()) {
        throw EFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, file.errorString()));
    }
    FModified = false;
}
