#pragma once

// The texts of the error dialogs in the interface language: three resources
// ("etf_en", "etf_cz", "etf_sk"), UTF-16 with a byte-order mark, one entry a
// line: a message type's name directly followed by the number of one line
// of its text, "=" and the text in double quotes.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The name=value entries of a resource, in order.
QStringList LoadCrashTextResource(const QString& aResourceName);
// The message types' texts of a resource's entries: for each type whose
// line 0 exists, that line and the following lines 1, 2, ... as long as they
// exist, joined by CR LF; each value loses its surrounding double quotes
// (only when it is longer than one character and both ends are one).
QHash<QString, QString> CrashTextsFromEntries(const QStringList& aEntries);
QString UnquoteCrashText(const QString& aValue);

// Loads the texts of the interface language over the built-in English ones
// and restarts the freeze detection; also after the language changed.
// Raises EFileError when a resource cannot be read.
void TranslateCrashReporter();
// The resource of a language index (0 English, 1 Czech, 2 Slovak).
QString CrashTextResourceName(int aLanguageIndex);
// The text of a message type in the current language; the English text
// where the language has none; the type's name for an unknown type.
QString CrashText(const QString& aMessageType);
