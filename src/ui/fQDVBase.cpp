/*
 * Keeps one process-wide suggestion handler behind a mutex and ties the Ctrl+Alt+S action of each
 * window to it. SetSubmitSuggestionHandler swaps the handler under the lock. The action's slot
 * copies it under the same lock, then calls the copy, or writes the request to the debug log when
 * no handler is set.
 */
#include "fQDVBase.h"

#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uSettings.h"

#include <mutex>

namespace {

std::mutex handlerMutex;
TSubmitSuggestionHandler& submitSuggestionHandler() {
    static TSubmitSuggestionHandler handler;
    return handler;
}

} // namespace

void SetSubmitSuggestionHandler(TSubmitSuggestionHandler aHandler) {
    std::lock_guard lock(handlerMutex);
    submitSuggestionHandler() = std::move(aHandler);
}

TQDVBaseActions::TQDVBaseActions(QWidget* form) : QObject(form), actbaseSubmitSuggestion(new QAction(form)) {
    setObjectName(QStringLiteral("BaseActions"));
    actbaseSubmitSuggestion->setObjectName(QStringLiteral("actbaseSubmitSuggestion"));
    actbaseSubmitSuggestion->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    actbaseSubmitSuggestion->setShortcutContext(Qt::WindowShortcut);
    form->addAction(actbaseSubmitSuggestion);
    connect(actbaseSubmitSuggestion, &QAction::triggered, this,
            &TQDVBaseActions::actbaseSubmitSuggestionExecute);
}

void TQDVBaseActions::p_SetStrings() {
    actbaseSubmitSuggestion->setText(GetLanguageManager()->GetTranslatedText(631));
}

void TQDVBaseActions::actbaseSubmitSuggestionExecute() {
    const EQDVSubmitSuggestionPseudoError suggestion(GetLanguageManager()->GetTranslatedText(632));
    TSubmitSuggestionHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        // Copied so the handler runs outside the lock; a handler that called
        // SetSubmitSuggestionHandler would otherwise block on the non-recursive mutex.
        handler = submitSuggestionHandler();
    }
    if (handler) {
        handler(suggestion);
        return;
    }
    GetGlobalLogger()->qdvSendDebug(QStringLiteral("Suggestion form requested: ") + suggestion.Message());
}
