#include "uNews.Gui.h"

#include "fMain.Hooks.h"
#include "uNews.h"
#include "uSettings.h"
#include "uShared.Links.h"
#include "uShared.Messages.h"

void InstallNewsHooks() {
    TMainFormHooks& hooks = MainFormHooks();
    hooks.StartNews = [] { TReminder::p_GetInstanceInThread(); };
    hooks.NewsExists = [] { return CurrentReminder() != nullptr; };
}

void ShowNewsReminder() {
    const std::shared_ptr<TReminder> reminder = CurrentReminder();
    if (!reminder) {
        return;
    }
    reminder->p_MarkAsRead();
    QString text = reminder->ReminderText();
    // Plain text is escaped and its web addresses linked; a text that
    // brings its own links is shown as it is (the box opens web links only).
    if (!text.toLower().contains(QStringLiteral("<a href=\""))) {
        text = s_LinkifyURLs(text);
    }
    s_ShowMessageWithCaption(text, s_LangText(420));
}
