/*
 * Loads the interface texts from the chosen language file in the program folder and answers text
 * lookups from them. LoadLanguageFile builds a new table of lines, lower-cased keys and a validity
 * flag, then installs it with a single Set. A reader that already holds the old shared pointer
 * keeps a consistent table. Lookups normalise the key the same way the loader does.
 */
#include "uSettings.Language.h"

#include "uSettings.Folders.h"
#include "uSettings.h"

#include <QFile>
#include <QRegularExpression>

// Starts with an empty table, so lookups before the first load give "<?>" and LanguageFileValid is
// false.
TLanguageManager::TLanguageManager(TSettings* master)
    : FLanguageFile(QStringLiteral("cestina.lng")), MasterSettings(master),
      FTable(std::make_shared<const TTable>()) {}

void TLanguageManager::LoadLanguageFile() {
    auto table = std::make_shared<TTable>();
    QFile file(MasterSettings->Folders()->StartFolder() + QLatin1Char('/') + LanguageFile());
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        // Drops a UTF-8 byte order mark so that it does not sit in front of "[language]" and fail
        // the validity check.
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            bytes.remove(0, 3);
        }
        QString text = QString::fromUtf8(bytes);
        // One trailing line break is cut so the split does not add an empty last line:
        // "a\r\nb\r\n" gives "a" and "b".
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(text.endsWith(QLatin1String("\r\n")) ? 2 : 1);
        }
        if (!text.isEmpty()) {
            table->Lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        }
    }
    // An unreadable file leaves Lines empty and marks the table invalid, and that empty table
    // still replaces the previous one.
    table->Valid = !table->Lines.isEmpty() && table->Lines.first().trimmed().compare(
                                                  QLatin1String("[language]"), Qt::CaseInsensitive) == 0;
    // The first line of a key wins, as in a lookup through the lines.
    for (const QString& line : std::as_const(table->Lines)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' or with '=' first, which would give an empty key, including the
        // "[language]" header. The text after '=' is kept untrimmed.
        if (eq > 0) {
            const QString key = line.left(eq).trimmed().toLower();
            if (!table->Texts.contains(key)) {
                table->Texts.insert(key, line.mid(eq + 1));
            }
        }
    }
    FTable.Set(std::move(table));
}

QString TLanguageManager::GetTranslatedText(int Index) const {
    return GetTranslatedText2(QString::number(Index));
}

QString TLanguageManager::GetTranslatedText2(const QString& TextName) const {
    static const QRegularExpression lineBreak(QStringLiteral("\\\\CRLF;"),
                                              QRegularExpression::CaseInsensitiveOption);
    // The key is trimmed and lower-cased like the loader's keys, so " Title " finds "title=".
    QString text = Table()->Texts.value(TextName.trimmed().toLower());
    text.replace(lineBreak, QStringLiteral("\r\n"));
    return text.isEmpty() ? QStringLiteral("<?>") : text;
}

TSuportedLanguagesEnum TLanguageManager::CurrentSupportedLanguage() const {
    const QString file = LanguageFile();
    // Any file other than these two names, compared without regard to case, counts as English.
    if (file.compare(QLatin1String("cestina.lng"), Qt::CaseInsensitive) == 0) {
        return TSuportedLanguagesEnum::lngCZ;
    }
    if (file.compare(QLatin1String("slovencina.lng"), Qt::CaseInsensitive) == 0) {
        return TSuportedLanguagesEnum::lngSK;
    }
    return TSuportedLanguagesEnum::lngEN;
}

QStringList TLanguageManager::LanguageItems() const {
    return Table()->Lines;
}

bool TLanguageManager::LanguageFileValid() const {
    return Table()->Valid;
}
