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

QString DecodeTextWithBom(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        auto decode = QStringDecoder(QStringDecoder::Utf16LE);
        return decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        auto decode = QStringDecoder(QStringDecoder::Utf16BE);
        return decode(bytes.mid(2));
    }
    return QString::fromUtf8(bytes);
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
    SetText(DecodeTextWithBom(file.readAll()));
    FModified = false;
}

void TMemIniFile::SetText(const QString& text) {
    FSections.clear();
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
            current->Values.emplace_back(line.toString(), QString());
        } else {
            current->Values.emplace_back(line.left(eq).trimmed().toString(),
                                         line.mid(eq + 1).trimmed().toString());
        }
    }
    FModified = true;
}

TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) {
    for (Section& s : FSections) {
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0) {
            return &s;
        }
    }
    return nullptr;
}

const TMemIniFile::Section* TMemIniFile::FindSection(const QString& name) const {
    return const_cast<TMemIniFile*>(this)->FindSection(name);
}

TMemIniFile::Section& TMemIniFile::AddSection(const QString& name) {
    if (Section* existing = FindSection(name)) {
        return *existing;
    }
    FSections.push_back(Section{name, {}});
    return FSections.back();
}

QString TMemIniFile::ReadString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    if (const Section* s = FindSection(section)) {
        for (const auto& [name, value] : s->Values) {
            if (name.compare(key, Qt::CaseInsensitive) == 0) {
                return value;
            }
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
    const QString text = singleLine(value).trimmed();
    FModified = true;
    for (auto& [n, v] : s.Values) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            v = text;
            return;
        }
    }
    s.Values.emplace_back(name, text);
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
    if (const Section* s = FindSection(section)) {
        for (const auto& entry : s->Values) {
            if (entry.first.compare(key, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return false;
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
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        if (it->Name.compare(section, Qt::CaseInsensitive) == 0) {
            FSections.erase(it);
            FModified = true;
            return;
        }
    }
}

void TMemIniFile::DeleteKey(const QString& section, const QString& key) {
    if (Section* s = FindSection(section)) {
        for (auto it = s->Values.begin(); it != s->Values.end(); ++it) {
            if (it->first.compare(key, Qt::CaseInsensitive) == 0) {
                s->Values.erase(it);
                FModified = true;
                return;
            }
        }
    }
}

void TMemIniFile::Clear() {
    FSections.clear();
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
    file.write("\xEF\xBB\xBF");
    file.write(ToText().toUtf8());
    if (beforeReplaceHook()) {
        beforeReplaceHook()();
    }
    if (!file.commit()) {
        throw EFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, file.errorString()));
    }
    FModified = false;
}
