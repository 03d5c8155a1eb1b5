/*
 * Installs Qt's own qtbase translation for the program's language. The one translator it installed
 * is kept in a function-local static, so the next call can remove it before loading another.
 */
#include "uQtTranslations.h"

#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace {

std::unique_ptr<QTranslator>& InstalledTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

QString QtLanguageCode(TSuportedLanguagesEnum aLanguage) {
    switch (aLanguage) {
    case TSuportedLanguagesEnum::lngCZ:
        return QStringLiteral("cs");
    case TSuportedLanguagesEnum::lngSK:
        return QStringLiteral("sk");
    case TSuportedLanguagesEnum::lngEN:
        // English uses Qt's untranslated texts; the empty code makes UseQtTranslations install
        // nothing and report success.
        break;
    }
    return {};
}

} // namespace

bool UseQtTranslations() {
    std::unique_ptr<QTranslator>& installed = InstalledTranslator();
    if (installed) {
        // The old translator goes first, so a switch back to English, or a failed load, leaves no
        // translation of the previous language installed.
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString code = QtLanguageCode(GetLanguageManager()->CurrentSupportedLanguage());
    if (code.isEmpty()) {
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_") + code, folder)) {
        GetGlobalLogger()->qdvSendDebugWarning(QStringLiteral("Qt translation qtbase_") + code +
                                               QStringLiteral(" not found in ") + folder);
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}
