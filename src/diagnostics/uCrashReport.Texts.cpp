/*
 * Loads the error dialogs' texts from Qt resources and answers lookups by message type. Each
 * resource is decoded, split into name=value lines and grouped into one multi-line text per type.
 * Two immutable tables, English and the interface language, are held by shared pointers and
 * swapped under one mutex. Readers copy the pointers under the lock and read afterwards, so a swap
 * never disturbs a lookup in progress.
 */
#include "uCrashReport.Texts.h"

#include "uCrashReport.Environment.h"
#include "uCrashReport.Freeze.h"
#include "uExceptions.h"

#include <QFile>
#include <QStringDecoder>

#include <memory>
#include <mutex>

namespace {

std::mutex textsMutex;
std::shared_ptr<const QHash<QString, QString>> english;
std::shared_ptr<const QHash<QString, QString>> current;

std::shared_ptr<const QHash<QString, QString>> LoadTexts(const QString& aResourceName) {
    return std::make_shared<const QHash<QString, QString>>(
        CrashTextsFromEntries(LoadCrashTextResource(aResourceName)));
}

} // namespace

// The resource is decoded as UTF-16LE whatever its byte-order mark says, and a decoded U+FEFF at
// the start is dropped. Lines split on LF lose a trailing CR, and lines without '=' are discarded.
QStringList LoadCrashTextResource(const QString& aResourceName) {
    QFile file(QStringLiteral(":/kavrin/crashtexts/") + aResourceName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EFileError(QStringLiteral("Cannot read the resource %1").arg(aResourceName));
    }
    QStringDecoder decoder(QStringConverter::Utf16LE);
    QString text = decoder.decode(file.readAll());
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    QStringList entries;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString entry = line;
        if (entry.endsWith(QLatin1Char('\r'))) {
            entry.chop(1);
        }
        if (entry.contains(QLatin1Char('='))) {
            entries << entry;
        }
    }
    return entries;
}

QString UnquoteCrashText(const QString& aValue) {
    if (aValue.size() > 1 && aValue.startsWith(QLatin1Char('"')) && aValue.endsWith(QLatin1Char('"'))) {
        return aValue.mid(1, aValue.size() - 2);
    }
    return aValue;
}

QHash<QString, QString> CrashTextsFromEntries(const QStringList& aEntries) {
    QHash<QString, QString> values; // "<type><line>" -> value
    QStringList types;
    for (const QString& entry : aEntries) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        const QString name = entry.left(equals);
        values.insert(name, entry.mid(equals + 1));
        qsizetype digits = name.size();
        while (digits > 0 && name.at(digits - 1).isDigit()) {
            --digits;
        }
        if (digits < name.size() && !types.contains(name.left(digits))) {
            types << name.left(digits);
        }
    }
    QHash<QString, QString> texts;
    for (const QString& type : types) {
        if (!values.contains(type + QLatin1Char('0'))) {
            continue;
        }
        QString text = UnquoteCrashText(values.value(type + QLatin1Char('0')));
        for (int line = 1; values.contains(type + QString::number(line)); ++line) {
            text += QStringLiteral("\r\n") + UnquoteCrashText(values.value(type + QString::number(line)));
        }
        texts.insert(type, text);
    }
    return texts;
}

QString CrashTextResourceName(int aLanguageIndex) {
    switch (aLanguageIndex) {
    case 1:
        return QStringLiteral("etf_cz");
    case 2:
        return QStringLiteral("etf_sk");
    default:
        return QStringLiteral("etf_en");
    }
}

// Both tables are loaded before the lock is taken, so a resource that throws leaves the old tables
// in place. For English, the same table serves as both the current and the fallback table.
void TranslateCrashReporter() {
    const std::shared_ptr<IQdvELEnvironment> env = GetCrashReportEnvironment();
    const int language = env ? env->GetLanguageIndex() : 0;
    auto base = LoadTexts(CrashTextResourceName(0));
    auto chosen = language == 0 ? base : LoadTexts(CrashTextResourceName(language));
    {
        std::lock_guard lock(textsMutex);
        english = std::move(base);
        current = std::move(chosen);
    }
    RestartFreezeDetection();
}

// Lookup order is the current language, then English, then the type name itself. English is loaded
// on first use when TranslateCrashReporter has not yet run.
QString CrashText(const QString& aMessageType) {
    std::shared_ptr<const QHash<QString, QString>> texts;
    std::shared_ptr<const QHash<QString, QString>> fallback;
    {
        std::lock_guard lock(textsMutex);
        if (!english) {
            english = LoadTexts(CrashTextResourceName(0));
        }
        texts = current;
        fallback = english;
    }
    if (texts && texts->contains(aMessageType)) {
        return texts->value(aMessageType);
    }
    return fallback->value(aMessageType, aMessageType);
}
