#pragma once

#include "uSharedValue.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class TSettings;

// The interface language as far as the program adapts to it (web links,
// request language, news).
enum class TSuportedLanguagesEnum { lngEN, lngCZ, lngSK };

// The texts of the user interface from the language file beside the program:
// UTF-8, first line "[language]", then lines of a key (a number or a name),
// "=" and the text.  "\CRLF;" in a text stands for a line break.  Texts are
// read from any thread; a reload swaps the whole table at once.
class TLanguageManager {
public:
    explicit TLanguageManager(TSettings* master);

    // (Re)loads LanguageFile from the program folder.
    void LoadLanguageFile();

    // The text of a numeric or named key; "<?>" when it is missing or empty.
    QString GetTranslatedText(int Index) const;
    QString GetTranslatedText2(const QString& TextName) const;

    TSuportedLanguagesEnum CurrentSupportedLanguage() const;

    // The lines of the loaded file.
    QStringList LanguageItems() const;

    KAVRIN_PROPERTY(QString, LanguageFile)

public:
    bool LanguageFileValid() const;

private:
    struct TTable {
        QStringList Lines;
        QHash<QString, QString> Texts; // key in lower case -> raw text
        bool Valid = false;
    };
    std::shared_ptr<const TTable> Table() const { return FTable.Get(); }

    TSettings* MasterSettings;
    TSharedValue<std::shared_ptr<const TTable>> FTable;
};
