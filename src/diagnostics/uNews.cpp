/*
 * Fetches the service's news for this program version on a worker thread, publishes it as the
 * shared current reminder and decides whether the user has already read it. Whether news counts as
 * read rests on the MD5 of the text for the interface language, compared with the digest kept in
 * the setup INI file. An unread text is reported to the main thread through a queued call to
 * NewsHooks().UnreadNews. Later, p_MarkAsRead writes the digest so that the same text is not
 * reported again.
 */
#include "uNews.h"

#include "QDV.APIS.ResponseTypes.h"
#include "uAPISLibrary.h"
#include "uGlobalQDVLog.h"
#include "uQueuedCall.h"
#include "uSettings.Folders.h"
#include "uSettings.Language.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Crypto.h"
#include "uShared.System.h"
#include "uSharedValue.h"
#include "uThreadEx.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// Set on the reminder thread, read on the main thread.
TSharedValue<std::shared_ptr<TReminder>>& currentReminder() {
    // A function-local static is built on first use, so the worker thread and the main thread
    // share one holder without depending on the order in which globals are set up.
    static TSharedValue<std::shared_ptr<TReminder>> reminder;
    return reminder;
}

const QString cSection = QStringLiteral("reminders64");
const QString cHash = QStringLiteral("hash");

} // namespace

std::shared_ptr<TReminder> CurrentReminder() {
    return currentReminder().Get();
}

void SetCurrentReminder(std::shared_ptr<TReminder> aReminder) {
    currentReminder().Set(std::move(aReminder));
}

TNewsHooks& NewsHooks() {
    static TNewsHooks hooks;
    return hooks;
}

TReminder::TReminder(std::unique_ptr<TAPIGetReminderResult> aValue) : ReminderValue(std::move(aValue)) {}

TReminder::~TReminder() = default;

void TReminder::p_GetInstanceInThread() {
    TAnonymousThread::CreateAndStart(QStringLiteral("Reminder"), [](TAnonymousThread&) {
        // The local test file is read only when the test switch is on and the file exists;
        // otherwise the news comes from the reminder URL.
        const QString testFile = GetSettings()->Folders()->StartFolder() + QStringLiteral("/QDV-news.api");
        std::unique_ptr<TAPIGetReminderResult> document;
        // News that cannot be fetched (no network, an error status, a broken
        // document) is no fault of the program: the next showing tries again.
        try {
            if (GetSettings()->TEST_PARAMS().UseTestNews && QFile::exists(testFile)) {
                document = TQDVCommonRequestsLib::GetReminderFromFile(testFile);
            } else {
                const QString url = GetSettings()->URLs()->URL_Reminder();
                document = TQDVCommonRequestsLib::GetReminder(
                    QString(url).replace(QStringLiteral("%s"), s_GetProgramVersion(1, false)));
            }
        } catch (const std::exception& e) {
            if (QDV_DEBUG) {
                GetGlobalLogger()->qdvSendDebug(QStringLiteral("News not fetched: ") +
                                                RemoveLineBreaks(QString::fromUtf8(e.what())));
            }
            return;
        }
        if (!document) {
            return;
        }
        // The reminder is published before its read state is checked, so the main thread sees
        // WasRead as true until p_CheckIfRead clears it.
        auto reminder = std::make_shared<TReminder>(std::move(document));
        SetCurrentReminder(reminder);
        reminder->p_CheckIfRead();
    });
}

QString TReminder::ReminderText() const {
    if (!ReminderValue) {
        return {};
    }
    // Text 410 is trimmed and upper-cased before the comparison, so " cz" and "Cz" both select the
    // Czech text; any other value falls back to English.
    const QString language = GetLanguageManager()->GetTranslatedText(410).trimmed().toUpper();
    auto pick = [&language](const QString& en, const QString& cz, const QString& sk, const QString& pl) {
        if (language == QLatin1String("CZ")) {
            return cz;
        }
        if (language == QLatin1String("SK")) {
            return sk;
        }
        if (language == QLatin1String("PL")) {
            return pl;
        }
        return en;
    };
    // When the document has highlights, they always win, even if their text for the chosen
    // language is empty.
    if (const TAPIReminderHighlights* h = ReminderValue->highlights.get()) {
        return pick(h->EN, h->CZ, h->SK, h->PL);
    }
    return pick(ReminderValue->EN, ReminderValue->CZ, ReminderValue->SK, ReminderValue->PL);
}

QString TReminder::p_GetDigest() const {
    const QString text = ReminderText();
    // An empty text gives an empty digest, so both p_CheckIfRead and p_MarkAsRead do nothing with
    // it.
    return text.isEmpty() ? QString() : MD5Hex(text);
}

void TReminder::p_CheckIfRead() {
    // Until the comparison is done the news counts as read; this is also the state left for an
    // empty text, which is never reported.
    fWasRead = true;
    const QString digest = p_GetDigest();
    if (digest.isEmpty()) {
        return;
    }
    QString stored;
    {
        // The INI access is scoped to this block so that it is released before any hook is queued.
        TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, false);
        stored = ini->ReadString(cSection, cHash, QString());
    }
    if (stored == digest) {
        return;
    }
    fWasRead = false;
    // The hook is queued to the application object, so UnreadNews runs on the main thread and not
    // on the worker that calls this method.
    PostQueuedCall(QCoreApplication::instance(), [] {
        if (NewsHooks().UnreadNews) {
            NewsHooks().UnreadNews();
        }
    });
}

void TReminder::p_MarkAsRead() {
    const QString digest = p_GetDigest();
    // Nothing is written when the news is already read, so a text that was never reported leaves
    // the INI untouched.
    if (fWasRead || digest.isEmpty()) {
        return;
    }
    TIniAccess ini(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupINI, true);
    ini->WriteString(cSection, cHash, digest);
    // The INI is closed before the flag is set, so fWasRead only turns true once the digest has
    // been stored.
    ini.Close();
    fWasRead = true;
}
