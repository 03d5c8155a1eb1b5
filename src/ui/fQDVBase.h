#pragma once

#include "uGlobals.h"
#include "uShared.Forms.h"

#include <QAction>
#include <QEvent>
#include <QObject>
#include <QShowEvent>
#include <QWidget>

#include <functional>

// The action list every window of the program carries: one action,
// actbaseSubmitSuggestion (Ctrl+Alt+S), which asks the crash reporter for
// its suggestion form.
class TQDVBaseActions : public QObject {
    Q_OBJECT

public:
    explicit TQDVBaseActions(QWidget* form);

    // Gives the action its caption from the language file.
    void p_SetStrings();
    // Raises the suggestion pseudo-error with text 632 to whoever handles it.
    void actbaseSubmitSuggestionExecute();

    QAction* actbaseSubmitSuggestion;
};

// HOOK until the crash reporter exists: it receives the suggestion
// pseudo-error (a Qt event handler must not let an exception escape) and
// opens its suggestion form.  Without one the request is written to the
// debug log.  An empty handler restores that.
using TSubmitSuggestionHandler = std::function<void(const EQDVSubmitSuggestionPseudoError&)>;
void SetSubmitSuggestionHandler(TSubmitSuggestionHandler aHandler);

// The base of every window of the program (QMainWindow for the main window,
// QDialog for the dialogs).  Qt already scales for the screen, so the base
// adds only the shared actions.  Windows override p_SetStrings to put their
// texts on them and call the base's.
template <class TForm> class TfrmQDVBase : public TForm {
public:
    explicit TfrmQDVBase(QWidget* parent = nullptr, Qt::WindowFlags flags = {})
        : TForm(parent, flags), BaseActions(new TQDVBaseActions(this)) {
        BaseActions->p_SetStrings();
    }

    virtual void p_SetStrings() { BaseActions->p_SetStrings(); }

    TQDVBaseActions* const BaseActions;

protected:
    // A window larger than its screen (a large scale factor, a small screen)
    // is shrunk onto it, so no button ends up out of reach.
    void showEvent(QShowEvent* event) override {
        TForm::showEvent(event);
        if (!event->spontaneous()) {
            s_FitToScreen(this);
        }
    }
    // A language change (the settings dialog sends one to every window)
    // puts the texts of the new language on the window at once.
    void changeEvent(QEvent* event) override {
        TForm::changeEvent(event);
        if (event->type() == QEvent::LanguageChange) {
            p_SetStrings();
        }
    }
};
