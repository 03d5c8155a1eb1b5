#include "uDownload.FileExists.h"

#include "uDownload.Hooks.h"
#include "uQuestionBroker.h"
#include "uSettings.h"

namespace {

TFileExistsAction ToFileExistsAction(int aValue) {
    switch (aValue) {
    case int(TFileExistsAction::feaResume):
        return TFileExistsAction::feaResume;
    case int(TFileExistsAction::feaOverwrite):
        return TFileExistsAction::feaOverwrite;
    case int(TFileExistsAction::feaChangeName):
        return TFileExistsAction::feaChangeName;
    default:
        return TFileExistsAction::feaCancel;
    }
}

// The setting holds 0 for "ask the user", else the answer plus 1.
TFileExistsAction ChosenAnswer(const TDownloadPtr& aDownload) {
    const int setting = GetSettings()->DownloadConflictAction();
    if (setting >= 1 && setting <= 4) {
        return ToFileExistsAction(setting - 1);
    }
    const auto& dialog = DownloadHooks().ShowFileExistsDialog;
    // Without the dialog the question ends as the closed dialog would.
    return dialog ? dialog(aDownload) : TFileExistsAction::feaCancel;
}

} // namespace

TFileExistsAction AskFileExists(const TDownloadPtr& aDownload, const std::function<bool()>& aStopRequested) {
    TQuestionBroker::TQuestion question;
    question.Kind = TQuestionBroker::qkFileExists;
    question.Subject = QVariant::fromValue(aDownload->Id());
    question.DefaultAnswer = int(TFileExistsAction::feaCancel);
    const int answer = TQuestionBroker::Instance()->Ask(
        question, [&aStopRequested] { return AppClosing.load() || (aStopRequested && aStopRequested()); });
    return ToFileExistsAction(answer);
}

void RegisterDefaultFileExistsAnswerer() {
    TQuestionBroker::Instance()->SetAnswerer(
        TQuestionBroker::qkFileExists, [](const TQuestionBroker::TQuestion& aQuestion) {
            // A download removed while its worker waited gets no new name; a
            // run stopped meanwhile gets no dialog (its worker may not have
            // seen the stop yet).
            const TDownloadPtr download = FindDownloadById(aQuestion.Subject.toULongLong());
            if (!download || !download->fvWantDownload.load()) {
                return aQuestion.DefaultAnswer;
            }
            return int(download->p_ProcessFileExists(ChosenAnswer(download)));
        });
}
