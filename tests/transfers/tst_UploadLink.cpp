#include "UploadTestSupport.h"
#include "uQuestionBroker.h"
#include "uUpload.Batch.h"
#include "uUpload.Hooks.h"
#include "uUpload.h"

#include <QThread>
#include <QtTest>

#include <mutex>

// The upload link of a batch over both HTTP stacks: one link for the
// batch's posts while it stays valid, the captcha round the service may
// demand first, and the refusals the round must survive.
class TestUploadLink : public QObject {
    Q_OBJECT

    TSeededService FService;
    QList<TCaptchaQuestion> FQuestions;
    // What the answerer does when the box is shown; solving by default.
    std::function<void(const TCaptchaQuestion&)> FOnQuestion;
    std::mutex FAnalyticsMutex;
    QStringList FAnalytics;

    TEmulator& Emu() { return FService.Emu(); }

    static TUploadOptionsRecord AliceOptions() {
        TUploadOptionsRecord options;
        options.uoptTargetAccount = QStringLiteral("alice");
        return options;
    }
    // A batch with two registered uploads in the upload list, so its log
    // lines have somewhere to go.
    static TUploadBatchPtr NewBatch() {
        const TUploadBatchPtr batch = T2018UploadBatch::CreateFromOptions(AliceOptions());
        for (int n = 0; n < 2; ++n) {
            auto upload = std::make_shared<TUploadClass>();
            upload->SetUpOptions(AliceOptions());
            batch->RegisterUpload(upload);
            GetUploadList().Add(upload);
        }
        return batch;
    }
    // The link as an upload thread asks for it, while this thread serves the
    // questions.
    static QString GetLink(const TUploadBatchPtr& aBatch,
                           const T2018UploadBatch::TStopRequested& aStop = {}) {
        QString url;
        std::atomic<bool> done{false};
        std::unique_ptr<QThread> worker(QThread::create([&] {
            url = aBatch->p_GetUploadURL(aStop);
            done = true;
        }));
        worker->start();
        if (!QTest::qWaitFor([&] { return done.load(); }, 60000)) {
            qFatal("the link request did not end");
        }
        worker->wait();
        return url;
    }
    // The requests of the link and captcha routes: "METHOD path status".
    QStringList LinkJournal() {
        QStringList lines;
        for (const QJsonValue& value : Emu().Journal()) {
            const QJsonObject entry = value.toObject();
            const QString path = entry.value("path").toString();
            if (path.startsWith("/v5/upload/link") || path.startsWith("/v5/captcha")) {
                lines.append(QStringLiteral("%1 %2 %3")
                                 .arg(entry.value("method").toString(), path)
                                 .arg(entry.value("status").toInt()));
            }
        }
        return lines;
    }
    QList<QJsonObject> LinkRequestBodies() {
        QList<QJsonObject> bodies;
        for (const QJsonValue& value : Emu().Journal()) {
            const QJsonObject entry = value.toObject();
            if (entry.value("path").toString() == "/v5/upload/link") {
                bodies.append(QJsonDocument::fromJson(entry.value("body").toString().toUtf8()).object());
            }
        }
        return bodies;
    }
    static QString TokenOf(const TCaptchaQuestion& aQuestion) {
        return QUrl(aQuestion.LinkURL).path().section(QLatin1Char('/'), -1);
    }
    static QStringList LogLines(const TUploadPtr& aUpload) {
        TTransferTerminal& terminal = aUpload->Terminal();
        terminal.ReadLock();
        const QStringList lines = terminal._MSG().ToStringList();
        terminal.ReadUnlock();
        return lines;
    }
    QStringList Analytics() {
        std::lock_guard lock(FAnalyticsMutex);
        return FAnalytics;
    }
    void SolveCaptcha(const TCaptchaQuestion& aQuestion) {
        Emu().Control("POST", QStringLiteral("apis/captcha/%1/solve").arg(TokenOf(aQuestion)));
    }

private slots:
    void initTestCase() {
        QVERIFY(StartAliceService(FService));
        TQuestionBroker::Instance()->SetAnswerer(
            TQuestionBroker::qkCaptcha, [this](const TQuestionBroker::TQuestion& q) {
                const auto question = q.Subject.value<TCaptchaQuestion>();
                FQuestions.append(question);
                FOnQuestion(question);
                return 1;
            });
        UploadHooks().AnalyticsEvent = [this](const QString& action, qint64 value) {
            std::lock_guard lock(FAnalyticsMutex);
            FAnalytics.append(QStringLiteral("%1 %2").arg(action).arg(value));
        };
    }
    void cleanupTestCase() {
        UploadHooks() = TUploadHooks();
        GetUploadList().Clear();
        FService.Stop();
    }
    void init() {
        FService.Reset();
        FQuestions.clear();
        FOnQuestion = [this](const TCaptchaQuestion& question) { SolveCaptcha(question); };
        {
            std::lock_guard lock(FAnalyticsMutex);
            FAnalytics.clear();
        }
        GetUploadList().Clear();
    }

    // One link serves the batch's posts while it stays valid more than half
    // an hour; then a new one is asked for the same batch.
    void linkReuse_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("validity");
        QTest::addColumn<int>("requests");
        for (auto impl : AllStacks) {
            StackRow(impl, "valid two hours") << 7200 << 1;
            StackRow(impl, "valid 31 minutes") << 31 * 60 << 1;
            StackRow(impl, "valid 29 minutes") << 29 * 60 << 2;
        }
    }
    void linkReuse() {
        QFETCH(int, impl);
        QFETCH(int, validity);
        QFETCH(int, requests);
        UseStack(impl);
        Emu().SetFault("/v5/upload/link", {{"validity", validity}});
        const TUploadBatchPtr batch = NewBatch();
        const QString first = GetLink(batch);
        QVERIFY(first.startsWith(Emu().BaseUrl() + "/upload/"));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsInUse);
        QVERIFY(!batch->BatchID().isEmpty());
        const QString second = GetLink(batch);
        QVERIFY(!second.isEmpty());
        QCOMPARE(second == first, requests == 1);

        const QList<QJsonObject> bodies = LinkRequestBodies();
        QCOMPARE(bodies.size(), requests);
        QCOMPARE(bodies[0].value("user_login").toString(), QStringLiteral("alice"));
        QVERIFY(!bodies[0].contains("private_slug"));
        if (requests == 2) {
            QCOMPARE(bodies[1].value("private_slug").toString(), batch->BatchID());
        }
        QVERIFY(FQuestions.isEmpty());
    }

    // The service wants a captcha: the user is shown its address, solves it,
    // the status is asked once and the link is asked for again.
    void captchaRound_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("forced");
        for (auto impl : AllStacks) {
            StackRow(impl, "service demands") << false;
            StackRow(impl, "test switch forces") << true;
        }
    }
    void captchaRound() {
        QFETCH(int, impl);
        QFETCH(bool, forced);
        UseStack(impl);
        TTestParams testParams = GetSettings()->TEST_PARAMS();
        testParams.ForceUploadCaptcha = forced;
        GetSettings()->SetTEST_PARAMS(testParams);
        if (!forced) {
            Emu().SetFault("/v5/upload/link", {{"captcha", true}});
        }
        const TUploadBatchPtr batch = NewBatch();
        const QString url = GetLink(batch);
        QVERIFY(url.startsWith(Emu().BaseUrl() + "/upload/"));

        QCOMPARE(FQuestions.size(), 1);
        const QString token = batch->CaptchaToken();
        QVERIFY(!token.isEmpty());
        QCOMPARE(FQuestions[0].LinkURL, Emu().BaseUrl() + "/captcha/" + token);
        QVERIFY(FQuestions[0].Text.contains(FQuestions[0].LinkURL));
        QCOMPARE(LinkJournal(),
                 (QStringList{"POST /v5/upload/link 401", "POST /v5/captcha/" + token + "/url 201",
                              "GET /v5/captcha/" + token + " 200", "POST /v5/upload/link 201"}));
        const QList<QJsonObject> bodies = LinkRequestBodies();
        QCOMPARE(bodies[0].value("force_captcha").toBool(), forced);
        QCOMPARE(bodies[1].value("captcha_token").toString(), token);
        QVERIFY(!bodies[1].value("force_captcha").toBool());
        testParams.ForceUploadCaptcha = false;
        GetSettings()->SetTEST_PARAMS(testParams);
        QCOMPARE(Analytics(), (QStringList{"Upload Captcha requested -1", "Upload Captcha validated -1"}));
        QVERIFY(batch->CaptchaValidated());
        QVERIFY(!batch->WaitingForCaptcha());
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsInUse);
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            QVERIFY(LogLines(upload).contains("The service asks for a captcha before the upload"));
        }

        // The next post of the batch uses the same link without a question.
        QCOMPARE(GetLink(batch), url);
        QCOMPARE(FQuestions.size(), 1);
    }

    // While one upload of a batch waits for the user, the batch's other
    // uploads wait for its outcome and use the same link; other batches go on.
    void otherUploadsWhileWaiting_data() { AddStackRows("waiting"); }
    void otherUploadsWhileWaiting() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/v5/upload/link", {{"captcha", true}, {"times", 1}});
        const TUploadBatchPtr waiting = NewBatch();
        const TUploadBatchPtr other = NewBatch();
        std::atomic<bool> sameBatchDone{false};
        QString sameBatchLink;
        std::unique_ptr<QThread> sameBatch;
        QString otherLink;
        FOnQuestion = [&](const TCaptchaQuestion& question) {
            sameBatch.reset(QThread::create([&] {
                sameBatchLink = waiting->p_GetUploadURL({});
                sameBatchDone = true;
            }));
            sameBatch->start();
            otherLink = GetLink(other);
            QVERIFY(!sameBatchDone.load());
            SolveCaptcha(question);
        };
        const QString link = GetLink(waiting);
        QVERIFY(!link.isEmpty());
        QVERIFY(!otherLink.isEmpty() && otherLink != link);
        QTRY_VERIFY_WITH_TIMEOUT(sameBatchDone.load(), 30000);
        sameBatch->wait();
        QCOMPARE(sameBatchLink, link);
        QCOMPARE(FQuestions.size(), 1);
    }

    // The user closes the box without solving: nothing is granted and the
    // next post of the batch shows the same address again without asking
    // the service for it.
    void captchaNotSolved_data() { AddStackRows("not solved"); }
    void captchaNotSolved() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/v5/upload/link", {{"captcha", true}});
        FOnQuestion = [](const TCaptchaQuestion&) {};
        const TUploadBatchPtr batch = NewBatch();
        QVERIFY(GetLink(batch).isEmpty());
        QVERIFY(LogLines(GetUploadList().Items().first()).contains("The captcha was not solved"));
        QVERIFY(GetLink(batch).isEmpty());
        QCOMPARE(FQuestions.size(), 2);
        QCOMPARE(FQuestions[1].LinkURL, FQuestions[0].LinkURL);
        const QString token = batch->CaptchaToken();
        QCOMPARE(LinkJournal(),
                 (QStringList{"POST /v5/upload/link 401", "POST /v5/captcha/" + token + "/url 201",
                              "GET /v5/captcha/" + token + " 200", "GET /v5/captcha/" + token + " 200"}));
        QCOMPARE(batch->BatchStatus(), TUploadBatchStatus::bsNew);
    }

    // Only an https verification address is offered as a link; any other
    // stays text in the box.
    void captchaAddressKinds_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("link");
        for (auto impl : AllStacks) {
            StackRow(impl, "https") << "https://127.0.0.1/captcha/c1" << true;
            StackRow(impl, "plain http") << "http://127.0.0.1/captcha/c1" << false;
            StackRow(impl, "script") << "javascript:alert(1)" << false;
        }
    }
    void captchaAddressKinds() {
        QFETCH(int, impl);
        QFETCH(QString, address);
        QFETCH(bool, link);
        UseStack(impl);
        Emu().SetFault("/v5/upload/link", {{"captcha", true}});
        Emu().SetFault("/v5/captcha/*/url", {{"status", 201}, {"body", QJsonObject{{"url", address}}}});
        FOnQuestion = [](const TCaptchaQuestion&) {};
        const TUploadBatchPtr batch = NewBatch();
        QVERIFY(GetLink(batch).isEmpty());
        QCOMPARE(FQuestions.size(), 1);
        QCOMPARE(FQuestions[0].LinkURL, link ? address : QString());
        QVERIFY(FQuestions[0].Text.contains(address));
    }

    // A second demand within one batch (the solved captcha admitted one link,
    // which ran out): the user sees the new address, not the solved one.
    void secondDemand_data() { AddStackRows("second demand"); }
    void secondDemand() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/v5/upload/link", {{"captcha", true}, {"validity", 60}});
        const TUploadBatchPtr batch = NewBatch();
        QVERIFY(!GetLink(batch).isEmpty());
        const QString firstToken = batch->CaptchaToken();
        QVERIFY(!GetLink(batch).isEmpty());
        const QString secondToken = batch->CaptchaToken();
        QVERIFY(secondToken != firstToken);
        QCOMPARE(FQuestions.size(), 2);
        QCOMPARE(TokenOf(FQuestions[0]), firstToken);
        QCOMPARE(TokenOf(FQuestions[1]), secondToken);
        QVERIFY(LinkJournal().contains("POST /v5/captcha/" + secondToken + "/url 201"));
        QCOMPARE(LinkRequestBodies().size(), 4);
    }

    // An expired session is refused with a 401 that names no captcha: no box,
    // a line in the log, and the accounts sign in anew.
    // The same for 401 answers that carry no captcha body or one without
    // its token.
    void notAuthorised_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QJsonValue>("body"); // of a forced 401; none: the session really expired
        for (auto impl : AllStacks) {
            StackRow(impl, "expired session") << QJsonValue();
            StackRow(impl, "empty answer") << QJsonValue("");
            StackRow(impl, "captcha data without token") << QJsonValue(QJsonObject{
                {"code", 401}, {"error", 30021}, {"message", "Captcha required"}, {"data", QJsonObject{}}});
            StackRow(impl, "captcha data null")
                << QJsonValue(QJsonObject{{"code", 401}, {"error", 30021}, {"data", QJsonValue::Null}});
        }
    }
    void notAuthorised() {
        QFETCH(int, impl);
        QFETCH(QJsonValue, body);
        UseStack(impl);
        const QString oldToken = GetAccounts()->p_GetUser_Token_ID("alice");
        if (body.isUndefined()) {
            Emu().Control("DELETE", "apis/sessions");
        } else {
            Emu().SetFault("/v5/upload/link", {{"status", 401}, {"body", body}, {"times", 1}});
        }
        const TUploadBatchPtr batch = NewBatch();
        QVERIFY(GetLink(batch).isEmpty());
        QVERIFY(FQuestions.isEmpty());
        QVERIFY(batch->CaptchaToken().isEmpty());
        QCOMPARE(LinkJournal(), QStringList{"POST /v5/upload/link 401"});
        const QStringList lines = LogLines(GetUploadList().Items().first());
        QVERIFY2(lines.size() == 1 && lines[0].startsWith("The upload link could not be obtained: "),
                 qPrintable(lines.join('\n')));

        const auto signedInAnew = [&] {
            const QString token = GetAccounts()->p_GetUser_Token_ID("alice");
            return !GetAccounts()->UserTokenIdThreadRunning() && !token.isEmpty() && token != oldToken;
        };
        QTRY_VERIFY_WITH_TIMEOUT(signedInAnew(), 30000);
        QVERIFY(!GetLink(batch).isEmpty());
    }

    // The upload is stopped while its captcha box is open: the wait ends
    // without an answer and nothing more is asked of the service.
    void stoppedWhileWaiting_data() { AddStackRows("stopped"); }
    void stoppedWhileWaiting() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/v5/upload/link", {{"captcha", true}});
        const TUploadBatchPtr batch = NewBatch();
        std::atomic<bool> stopped{false};
        std::atomic<bool> done{false};
        QString url = QStringLiteral("not set");
        FOnQuestion = [&](const TCaptchaQuestion&) {
            // The batch view draws the waiting batch meanwhile, without its lock.
            QVERIFY(batch->WaitingForCaptcha());
            QCOMPARE(batch->BatchStatusLabel(),
                     QStringLiteral(
                         "<B><FONT bgcolor=\"#FFFF00\" color=\"#FF0000\" > Waiting for captcha </FONT></B>"));
            QVERIFY(!batch->BatchDetailInfo().isEmpty());
            // The user stops the upload from the list while the box is open.
            stopped = true;
            QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 30000));
        };
        std::unique_ptr<QThread> worker(QThread::create([&] {
            url = batch->p_GetUploadURL([&] { return stopped.load(); });
            done = true;
        }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
        worker->wait();
        QVERIFY(url.isEmpty());
        QCOMPARE(FQuestions.size(), 1);
        QVERIFY(!batch->WaitingForCaptcha());
        QVERIFY(!batch->CaptchaValidated());
        const QString token = batch->CaptchaToken();
        QCOMPARE(LinkJournal(),
                 (QStringList{"POST /v5/upload/link 401", "POST /v5/captcha/" + token + "/url 201"}));
        QCOMPARE(Analytics(), QStringList{"Upload Captcha requested -1"});
    }

    // A link granted for another batch is logged and never used, also not
    // by the batch's next post.
    void batchIdMismatch_data() { AddStackRows("mismatch"); }
    void batchIdMismatch() {
        QFETCH(int, impl);
        UseStack(impl);
        Emu().SetFault("/v5/upload/link", {{"validity", 60}});
        const TUploadBatchPtr batch = NewBatch();
        QVERIFY(!GetLink(batch).isEmpty());
        const QString slug = batch->BatchID();
        const QJsonObject other{
            {"private_slug", "someone-else"},
            {"upload_url", Emu().BaseUrl() + "/upload/other?upload_key=1"},
            {"validity_interval", 7200},
            {"valid_until", QDateTime::currentDateTimeUtc().addSecs(7200).toString(Qt::ISODate)}};
        Emu().SetFault("/v5/upload/link", {{"status", 201}, {"body", other}, {"times", 1}});
        QVERIFY(GetLink(batch).isEmpty());
        for (const TUploadPtr& upload : GetUploadList().Items()) {
            QVERIFY(LogLines(upload).contains("The upload link could not be obtained: Batch ID mismatch"));
        }
        Emu().ClearFaults();
        const QString renewed = GetLink(batch);
        QVERIFY(renewed.startsWith(Emu().BaseUrl() + "/upload/"));
        QCOMPARE(batch->BatchID(), slug);
        QCOMPARE(LinkRequestBodies().size(), 3);
    }
};

QTEST_MAIN(TestUploadLink)
#include "tst_UploadLink.moc"
