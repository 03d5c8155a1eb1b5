/*
 * Thin wrappers that show TfrmBoxInfo with an empty caption and a fixed box type. Only
 * s_ShowMessageWithCaption passes a caption, and only the message and question forms pass the
 * remembered-answer key.
 */
#include "uShared.Messages.h"

#include "fBoxInfo.h"

void s_ShowMessage(const QString& aText, const QString& aAnswerKey, bool aKeepAnswer) {
    TfrmBoxInfo::Show(aText, QString(), TBOXFormType::bftMsg, aAnswerKey, aKeepAnswer);
}

int s_ShowQuestion(const QString& aText, bool aWarning, const QString& aAnswerKey, bool aKeepAnswer) {
    // aWarning only picks the Yes/No box style; the result is whatever the box returns.
    return TfrmBoxInfo::Show(aText, QString(), aWarning ? TBOXFormType::bftYesNoWarn : TBOXFormType::bftYesNo,
                             aAnswerKey, aKeepAnswer);
}

void s_ShowWarning(const QString& aText) {
    TfrmBoxInfo::Show(aText, QString(), TBOXFormType::bftWarning);
}

void s_ShowError(const QString& aText) {
    TfrmBoxInfo::Show(aText, QString(), TBOXFormType::bftError);
}

int s_ShowMessageWithCaption(const QString& aText, const QString& aCaption) {
    return TfrmBoxInfo::Show(aText, aCaption, TBOXFormType::bftMsg);
}
