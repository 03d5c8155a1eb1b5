#pragma once

#include "uShared.MessageString.h"

#include <QString>

// The message routines every window uses; each shows the message box
// TfrmBoxInfo.  Texts are HTML: text from the service or a file goes in
// through s_BoxText.  A box with an answer key answers a remembered answer
// without showing anything.  Main thread only.

void s_ShowMessage(const QString& aText, const QString& aAnswerKey = QString(), bool aKeepAnswer = false);
// mrYes (6) when the user said yes; mrNo (7) or mrCancel (2) otherwise.
int s_ShowQuestion(const QString& aText, bool aWarning = false, const QString& aAnswerKey = QString(),
                   bool aKeepAnswer = false);
void s_ShowWarning(const QString& aText);
void s_ShowError(const QString& aText);
int s_ShowMessageWithCaption(const QString& aText, const QString& aCaption);
