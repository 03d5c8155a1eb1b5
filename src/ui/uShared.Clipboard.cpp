/*
 * Reads and writes the clipboard as text, and raises EQDVExpectedError with the translated
 * clipboarderror text when there is no clipboard or a written text does not stay on it.
 */
#include "uShared.Clipboard.h"

#include "uGlobals.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

QClipboard* ClipboardOrRaise() {
    // Null when the running application is not a QGuiApplication, or there is none, because only a
    // GUI application has a clipboard.
    QClipboard* clipboard =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard) {
        throw EQDVExpectedError(GetLanguageManager()->GetTranslatedText2(QStringLiteral("clipboarderror")));
    }
    return clipboard;
}

} // namespace

void TuSharedClipboard::QDVSetCliboardAsText(const QString& aText) {
    QClipboard* clipboard = ClipboardOrRaise();
    clipboard->setText(aText);
    // The desktop may refuse us the clipboard: read back what it holds now.
    if (clipboard->text() != aText) {
        throw EQDVExpectedError(GetLanguageManager()->GetTranslatedText2(QStringLiteral("clipboarderror")));
    }
}

QString TuSharedClipboard::QDVGetCliboardAsText() {
    return ClipboardOrRaise()->text();
}
