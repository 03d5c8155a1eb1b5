/*
 * Drives the request library against an HTTP emulator, seeded from a JSON fixture, and checks both
 * what the emulator's journal recorded and what the library returned, raised or logged.
 * initTestCase builds the emulator, routes the settings to it and creates the settings singleton;
 * init resets the emulator before every test row. Rows built with StackRow repeat each network
 * test on every stack in AllStacks, and UseStack selects that stack before the calls. The helper
 * tests at the end call TAPILibBase's static functions directly and need no network.
 * cleanupTestCase releases the logger and the settings before destroying the emulator.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uAPISLibrary.h"
#include "uGlobalQDVLog.h"
#include "uSettings.Params.h"
#include "uSettings.URLs.h"
#include "uSettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The generic request routine against the emulator on both HTTP stacks:
// signed headers, request bodies, the mapping of error answers, error
// handlers and the debug log with its secrets masked.
class TestAPISRequest : public QObject {
    Q_OBJECT

    TTestHome FHome;
    // Holds the debug log file that StartLog points the global logger at; the directory and its
    // file are removed when the fixture is destroyed.
    QTemporaryDir FLogDir;
    // Created in initTestCase and destroyed last in cleanupTestCase; Emu() dereferences it, so it
    // must not be called before initTestCase has run.
    std::unique_ptr<TEmulator> FEmulator;

    TEmulator& Emu() { return *FEmulator; }
    // Static, so the capture-less lambda in signInRedirect can call it; it needs the settings
    // singleton that initTestCase creates.
    static TURLManager* URLs() { return GetSettings()->URLs(); }
    QString LogPath() const { return FLogDir.filePath(QStringLiteral("debug.log")); }

    // Starts an empty debug log.
    void StartLog() {
        TQDVGlobalLogger* log = GetGlobalLogger();
        // The path is switched while the logger is inactive, and logging restarts only once the
        // new path is set.
        log->SetActive(false);
        log->SetLogFilePath(LogPath());
        log->SetActive(true);
    }
    // The messages of the log since StartLog.
    QStringList LogMessages() {
        // Buffered entries must reach the file before it is read, or the last lines of an exchange
        // would be missing from the list.
        GetGlobalLogger()->Flush();
        QFile file(LogPath());
        // A log that was never written gives an empty list, so a size check fails instead of the
        // read throwing.
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList messages;
        // Entries are split on CR LF; the empty piece after the final break has fewer than three
        // fields and is dropped below.
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            // The first two tab-separated fields are a prefix and are dropped; the rest is
            // rejoined with tabs so a message containing tabs stays whole, e.g. "p\tq\tPut at url:
            // x" gives "Put at url: x".
            if (fields.size() >= 3) {
                messages << fields.mid(2).join(QLatin1Char('\t'));
            }
        }
        return messages;
    }

    // The message of what a call raised, "" when it returned.
    template <class F> static QString Raised(F aCall) {
        try {
            aCall();
        } catch (const EQDVApisException& e) {
            return QStringLiteral("apis: ") + e.Message();
        } catch (const Exception& e) {
            return QStringLiteral("other: ") + e.Message();
        }
        return QString();
    }

    // The journal entries for requests to this URL are looked up under the path "/v5/me" in the
    // tests below.
    QString MeURL() { return URLs()->URL_APIS_MySession(); }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>(
            QStringLiteral(KAVRIN_SOURCE_DIR "/tests/service/fixtures/apis_seed.json"));
        UseEmulator(*FEmulator);
        // Creates the settings singleton that GetSettings() and URLs() read; the API time
        // difference is measured once here, before any test's own calls.
        TSettings::Instance();
        GetSettings()->APISManager()->p_MeasureApiTimeDiff();
    }
    void cleanupTestCase() {
        // The logger is stopped and released, then the settings, and the emulator last.
        GetGlobalLogger()->SetActive(false);
        TQDVGlobalLogger::ReleaseInstance();
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }
    // Runs before every row, so the faults set and the journal sizes checked belong to the current
    // row only.
    void init() { Emu().Control("POST", QStringLiteral("reset")); }

    // ---- what goes on the wire ------------------------------------------------

    void signedHeaders_data() {
        QTest::addColumn<int>("impl");
        // One row per stack; the int column is handed to UseStack inside the test.
        for (auto impl : AllStacks) {
            StackRow(impl, "signed");
        }
    }
    // An API call carries exactly the signed headers the service checks; the
    // public-IP lookup, which is not the service, carries none of them.
    void signedHeaders() {
        QFETCH(int, impl);
        UseStack(impl);
        QVERIFY(TAPISessionLib::ObtainUserSession(MeURL(), QStringLiteral("alice-token")));
        const QJsonArray me = JournalOf(Emu(), QStringLiteral("/v5/me"));
        // Exactly one request reached the service endpoint, and the emulator found its signature
        // valid.
        QCOMPARE(me.size(), 1);
        QVERIFY(me.at(0).toObject().value(QStringLiteral("signature_ok")).toBool());
        // Only the x- headers are compared, sorted, against an exact list, so an extra or a
        // missing signed header fails; the journal gives header names in lower case.
        QStringList own;
        for (const QString& name : me.at(0).toObject().value(QStringLiteral("headers")).toObject().keys()) {
            if (name.startsWith(QLatin1String("x-"))) {
                own << name;
            }
        }
        own.sort();
        QCOMPARE(own, (QStringList{"x-accept-language", "x-auth-token", "x-checksum", "x-timestamp",
                                   "x-user-token"}));
        QCOMPARE(JournalHeader(me.at(0), "x-user-token"), QStringLiteral("alice-token"));
        QCOMPARE(JournalHeader(me.at(0), "content-type"), QStringLiteral("application/json"));
        QCOMPARE(JournalHeader(me.at(0), "accept"), QStringLiteral("application/json"));
        QCOMPARE(JournalHeader(me.at(0), "connection"), QStringLiteral("close"));

        // The lookup answers with the emulator's own local address.
        QCOMPARE(TQDVCommonRequestsLib::GetMyIP(URLs()->URL_IP()), QStringLiteral("127.0.0.1"));
        const QJsonArray ip = JournalOf(Emu(), QStringLiteral("/json"));
        QCOMPARE(ip.size(), 1);
        QVERIFY(ip.at(0).toObject().value(QStringLiteral("tls")).toBool());
        // None of the signing headers, nor the user token, may travel to a host that is not the
        // service.
        for (const QString& name : ip.at(0).toObject().value(QStringLiteral("headers")).toObject().keys()) {
            QVERIFY2(!name.startsWith(QLatin1String("x-")), qPrintable(name));
        }
    }

    void requestBody_data() {
        QTest::addColumn<int>("impl");
        for (auto impl : AllStacks) {
            StackRow(impl, "body");
        }
    }
    // The body is the JSON text and one CR LF, UTF-8 without a byte-order mark.
    void requestBody() {
        QFETCH(int, impl);
        UseStack(impl);
        TAPIFolderInsertEntity folder;
        // Non-ASCII letters and a slash make the body's UTF-8 encoding and JSON escaping visible
        // in the comparison below.
        folder.name = QStringLiteral("Žluťoučký / kůň");
        folder.parent_folder_slug = QStringLiteral("aliceroot");
        folder.visibility = ItemVisibilityEnum::private_;
        const auto made = TAPIPrivateFoldersLib::CreateFolder(
            TAPILibBase::FormatURL(URLs()->URL_APIS_FolderCreate(), {QStringLiteral("alice")}),
            QStringLiteral("alice-token"), folder);
        QVERIFY(made);
        QCOMPARE(made->name, folder.name);
        const QJsonArray posts = JournalOf(Emu(), QStringLiteral("/v5/user/alice/folder"));
        QCOMPARE(posts.size(), 1);
        // The journal keeps the body base64-encoded; it is decoded to the raw bytes that went on
        // the wire.
        const QByteArray body = QByteArray::fromBase64(
            posts.at(0).toObject().value(QStringLiteral("body_b64")).toString().toLatin1());
        // Expected bytes: the entity's JSON text in UTF-8 plus one CR LF; any re-encoding or extra
        // byte fails the comparison.
        QCOMPARE(body, ObjectToJsonString(folder).toUtf8() + "\r\n");
        QVERIFY(!body.startsWith("\xEF\xBB\xBF"));
    }

    // ---- answers --------------------------------------------------------------

    void errorAnswers_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("raised");
        for (auto impl : AllStacks) {
            // For listed status 401, a body that parses as the service's error gives "message
            // (Error: e, Code: c)"; an empty or null body gives "unknown error"; any other body
            // gives the generic "Error: Code = 401)".
            StackRow(impl, "listed, service body")
                << 401 << R"({"code":401,"error":7,"message":"Session expired"})"
                << "apis: Session expired (Error: 7, Code: 401)";
            StackRow(impl, "listed, empty body") << 401 << ""
                                                 << "apis: unknown error";
            StackRow(impl, "listed, null") << 401 << "null"
                                           << "apis: unknown error";
            StackRow(impl, "listed, error page") << 401 << "<html><body>Unauthorized</body></html>"
                                                 << "apis: Error: Code = 401)";
            StackRow(impl, "listed, an object of something else") << 401 << R"({"detail":"x"})"
                                                                  << "apis: Error: Code = 401)";
            // A status outside the list gets the generic text even though its body has the
            // service's error shape.
            StackRow(impl, "not listed") << 500 << R"({"code":500,"error":1,"message":"boom"})"
                                         << "apis: Error: Code = 500)";
            // The expected status with an empty body raises nothing; the test still checks that no
            // session results.
            StackRow(impl, "expected, empty body") << 200 << ""
                                                   << "";
        }
    }
    void errorAnswers() {
        QFETCH(int, impl);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, raised);
        UseStack(impl);
        // The emulator answers /v5/me with this row's status and body.
        Emu().SetFault(QStringLiteral("/v5/me"), {{"status", status}, {"body", body}});
        std::unique_ptr<TAPISession> session;
        QCOMPARE(Raised([&] {
                     session = TAPISessionLib::ObtainUserSession(MeURL(), QStringLiteral("alice-token"));
                 }),
                 raised);
        // In every row, the 200 row included, no session object is produced.
        QVERIFY(!session);
    }

    // ---- a hostile service -------------------------------------------------------

    void signInRedirect_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target");
        // 303 always continues as GET; any other status is followed, repeating the PUT, only for
        // the "same" target, and refused for every other target.
        QTest::addColumn<QByteArray>("secondMethod"); // empty: refused, nothing reaches the target
        for (auto impl : AllStacks) {
            for (const int status : {301, 302, 303, 307, 308}) {
                for (const QString target : {"same", "foreign", "port", "plain"}) {
                    // E.g. 302 to "port" gives "", so the PUT must be refused; 303 to "foreign"
                    // gives "GET".
                    const QByteArray second = status == 303                     ? "GET"
                                              : target == QLatin1String("same") ? "PUT"
                                                                                : "";
                    StackRow(impl, QStringLiteral("%1 to %2").arg(status).arg(target))
                        << status << target << second;
                }
            }
        }
    }
    // The sign-in's body (login and password) and its signature go only to
    // the address it was sent to: a redirect elsewhere is refused, or, when it
    // turns the request into a GET, followed without them.
    void signInRedirect() {
        QFETCH(int, impl);
        QFETCH(int, status);
        QFETCH(QString, target);
        QFETCH(QByteArray, secondMethod);
        UseStack(impl);
        const QString path = QStringLiteral("/v5/session");
        // The fault applies to one PUT only, so a PUT that follows to the same path reaches the
        // normal sign-in and succeeds.
        Emu().SetFault(path, {{"method", "PUT"},
                              {"times", 1},
                              {"status", status},
                              {"headers", QJsonObject{{"Location", RedirectBase(Emu(), target) + path}}}});
        const QString raised = Raised([] {
            TAPISessionLib::AuthenticateAndCreateNewUserSession(
                URLs()->URL_APIS_CreateSession(), QStringLiteral("alice"), QStringLiteral("al1ce-pa$$"));
        });
        const QJsonArray journal = JournalOf(Emu(), path);
        // One entry when the redirect is refused, two when it is followed.
        QCOMPARE(journal.size(), secondMethod.isEmpty() ? 1 : 2);
        // The first request did carry the password, so the redirect is answered only after the
        // credentials were sent.
        QVERIFY(JournalBody(journal.first()).contains("al1ce-pa$$"));
        if (secondMethod.isEmpty()) {
            // Refusal is not an APIS error; its message starts with this text.
            QVERIFY2(raised.startsWith(QLatin1String("other: Refused to send the request body")),
                     qPrintable(raised));
            return;
        }
        const QJsonValue second = journal.last();
        QCOMPARE(second.toObject().value(QStringLiteral("method")).toString().toLatin1(), secondMethod);
        // A repeated PUT carries the body again; a GET carries none.
        QCOMPARE(JournalBody(second).contains("al1ce-pa$$"), secondMethod == "PUT");
        const bool atOrigin = target == QLatin1String("same");
        // The signing headers are present at the origin and absent anywhere else.
        for (const char* header : {"x-auth-token", "x-timestamp", "x-checksum"}) {
            QVERIFY2(JournalHeader(second, header).isEmpty() != atOrigin, header);
        }
        // Followed at its origin, the sign-in still works.
        QCOMPARE(raised.isEmpty(), secondMethod == "PUT");
    }

    void answerLimit_data() {
        QTest::addColumn<int>("impl");
        // Switches between an answer that announces its size and a chunked one, which reveals its
        // size only while arriving.
        QTest::addColumn<bool>("chunked");
        for (auto impl : AllStacks) {
            StackRow(impl, "announced size") << false;
            StackRow(impl, "chunked") << true;
        }
    }
    // A listing of 256 MiB fails with the answer limit's error, without the
    // service getting to send it whole.
    void answerLimit() {
        QFETCH(int, impl);
        QFETCH(bool, chunked);
        UseStack(impl);
        // 256 MiB, that is 268,435,456 bytes.
        constexpr qint64 huge = 256 * 1024 * 1024;
        const QString url = TAPILibBase::FormatURL(URLs()->URL_APIS_FolderFiles(),
                                                   {QStringLiteral("alice"), QStringLiteral("photos")});
        // Faults are keyed by path, so the path is taken from the formatted URL.
        const QString path = QUrl(url).path();
        Emu().SetFault(path, {{"status", 200}, {"answer_size", huge}, {"chunked", chunked}});
        QCOMPARE(Raised([&] {
                     TAPIPrivateFoldersLib::GetFolderFiles(url, QStringLiteral("alice-token"), 0, 500);
                 }),
                 QStringLiteral("other: ") + qdvHTTP::AnswerTooLarge(qdvHTTP::ServiceAnswerLimit).Message());
        const qint64 sent = BodyBytesSent(Emu(), path);
        // Fewer than 128 MiB sent shows the client stopped reading well before the whole answer.
        QVERIFY2(sent >= 0 && sent < huge / 2, qPrintable(QString::number(sent)));
    }

    void handlers_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        for (auto impl : AllStacks) {
            // 401 is at position 0, so handler h0 runs.
            StackRow(impl, "first status, handled") << 401 << "handled 0";
            // 404 appears at positions 2 and 3; its first position, 2, selects h2.
            StackRow(impl, "listed twice, first position") << 404 << "handled 2";
            // 403 sits at position 1, where the handler is null, so the error is raised.
            StackRow(impl, "no handler at its position") << 403 << "apis: m (Error: 1, Code: 403)";
            // 409 is at position 4, past the three handlers, so the error is raised.
            StackRow(impl, "beyond the handler array") << 409 << "apis: m (Error: 1, Code: 409)";
        }
    }
    // Statuses {401, 403, 404, 404, 409} with handlers {h0, none, h2}.
    void handlers() {
        QFETCH(int, impl);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        UseStack(impl);
        Emu().SetFault(
            QStringLiteral("/v5/me"),
            {{"status", status}, {"body", QJsonObject{{"code", status}, {"error", 1}, {"message", "m"}}}});
        QString handled;
        const TAPILibBase::TInternalErrorHandlerDynArray handlers{
            [&](const QString& text) {
                // A "?" is appended when the text lacks "\"m\"", so this row matches only if the
                // handler receives the answer's body.
                handled = QStringLiteral("handled 0") + (text.contains("\"m\"") ? "" : "?");
            },
            nullptr, [&](const QString&) { handled = QStringLiteral("handled 2"); }};
        std::optional<QString> text;
        const QString raised = Raised([&] {
            // No request body, 200 as the expected status, then the list of statuses and the
            // handlers matched to it by position.
            text = TAPILibBase::ExecuteAPIRequestText(TAPIRequestMethod::armGet, MeURL(),
                                                      QStringLiteral("alice-token"), nullptr, 200,
                                                      {401, 403, 404, 404, 409}, handlers, QString(), true);
        });
        // A handled error raises nothing, so the handler's mark is compared; otherwise the raised
        // message is.
        QCOMPARE(raised.isEmpty() ? handled : raised, outcome);
        // Even a handled error returns no text.
        QVERIFY(!text);
    }

    // ---- the debug log ----------------------------------------------------------

    void debugLog_data() {
        QTest::addColumn<int>("impl");
        for (auto impl : AllStacks) {
            StackRow(impl, "log");
        }
    }
    // Six lines for an exchange, the request's password and the answer's
    // token masked; no secret reaches the log file at all.
    void debugLog() {
        QFETCH(int, impl);
        UseStack(impl);
        StartLog();
        const QString password = QStringLiteral("al1ce-pa$$");
        const auto session = TAPISessionLib::AuthenticateAndCreateNewUserSession(
            URLs()->URL_APIS_CreateSession(), QStringLiteral("alice"), password);
        QVERIFY(session);
        const QString url = URLs()->URL_APIS_CreateSession();
        const QStringList lines = LogMessages();
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.at(0), QStringLiteral("ENTERING Invoking HTTP"));
        QCOMPARE(lines.at(1), QStringLiteral("Put at url: ") + url);
        // The request's password is logged as "***" while the login is kept.
        QCOMPARE(lines.at(2), QStringLiteral(R"(Json In: {"login":"alice","password":"***"})"));
        QVERIFY2(lines.at(3).startsWith(QStringLiteral("Json Out: {")), qPrintable(lines.at(3)));
        // The answer is logged in a form with a space after the colon, and its token_id is masked.
        QVERIFY2(lines.at(3).contains(QStringLiteral(R"("token_id": "***")")), qPrintable(lines.at(3)));
        QCOMPARE(lines.at(4), QStringLiteral("Response Code: 201"));
        QCOMPARE(lines.at(5), QStringLiteral("EXITING Invoking HTTP"));

        // A link's query, the user token and upload tokens of a bulk request.
        std::unique_ptr<TAPICaptchaRequiredErrorResponse> captcha;
        TAPIUploadLinkCreateV1Entity link;
        link.user_login = QStringLiteral("alice");
        // The upload link returned here has a query, which is one of the secrets checked below.
        const auto granted = TAPIUploadBatchLib::CreateUploadLink(URLs()->URL_APIS_CreateUploadLink(),
                                                                  session->token_id, link, captcha);
        QVERIFY(granted);
        const QString query = QUrl(granted->upload_url).query();
        QVERIFY(!query.isEmpty());
        TAPISlugsRequest slugs;
        slugs.slugs << QStringLiteral("lake");
        // The upload token for slug "lake" is a secret that must appear only masked.
        slugs.upload_tokens.AddStringPair(QStringLiteral("lake"), QStringLiteral("b1:77"));
        TObjectList<TAPIFileUpdate> updates;
        auto privacy = std::make_shared<TAPIFileUpdatePrivacy>();
        privacy->privacy = FilePrivacyEnum::with_link;
        updates.Add(privacy);
        std::unique_ptr<TAPISlugsOperationFailedErrorResponse> failed;
        TAPIPrivateFilesLib::UpdateMultipleFiles(URLs()->URL_APIS_PrivateBulkUpdate(), session->token_id,
                                                 &slugs, &updates, failed, false);
        QVERIFY(!failed);

        GetGlobalLogger()->Flush();
        // The whole file is read, prefix fields included, so a secret anywhere in it is caught.
        QFile file(LogPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString all = QString::fromUtf8(file.readAll());
        for (const QString& secret : {password, session->token_id, query, QStringLiteral("b1:77")}) {
            QVERIFY2(!all.contains(secret), qPrintable(secret));
        }
        // The bulk request's upload tokens were logged, in masked form.
        QVERIFY(all.contains(QStringLiteral(R"("upload_tokens":{"lake":"***"})")));
    }

    void debugLogOfFailure_data() {
        QTest::addColumn<int>("impl");
        for (auto impl : AllStacks) {
            StackRow(impl, "refused");
        }
    }
    // A failed exchange: the first three lines and the error, no exit line.
    void debugLogOfFailure() {
        QFETCH(int, impl);
        UseStack(impl);
        StartLog();
        // Port 1 on the local host is expected to refuse the connection, so the error is not an
        // APIS error.
        const QString url = QStringLiteral("https://127.0.0.1:1/v5/me");
        QVERIFY(Raised([&] {
                    TAPISessionLib::ObtainUserSession(url, QStringLiteral("alice-token"));
                }).startsWith(QStringLiteral("other: ")));
        const QStringList lines = LogMessages();
        // Entering, URL, request body and error, with no exiting line after the failure.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(1), QStringLiteral("Get at url: ") + url);
        // A GET has no body, so the logged request JSON is empty.
        QCOMPARE(lines.at(2), QStringLiteral("Json In: "));
        QVERIFY(lines.at(3).startsWith(QStringLiteral("ERROR in Invoking HTTP: ")));
    }

    // ---- helpers ----------------------------------------------------------------

    void maskSecrets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        // The password's value contains an escaped quote; the whole string value, escape included,
        // is replaced.
        QTest::newRow("password") << "{\"login\":\"a\",\"password\":\"p\\\"w\"}"
                                  << R"({"login":"a","password":"***"})";
        // An empty password is masked too, and the spaces around the colon are kept.
        QTest::newRow("empty password stays empty-looking") << R"({"password" : ""})"
                                                            << R"({"password" : "***"})";
        QTest::newRow("token_id") << R"({"session":{},"token_id":"t1","token_validity_interval":3600})"
                                  << R"({"session":{},"token_id":"***","token_validity_interval":3600})";
        QTest::newRow("upload tokens") << R"({"slugs":["a","b"],"upload_tokens":{"a":"b:1","b":"b:2"}})"
                                       << R"({"slugs":["a","b"],"upload_tokens":{"a":"***","b":"***"}})";
        // Only the query after "?" of upload_url is masked, the path is kept; private_slug is
        // masked whole.
        QTest::newRow("upload link query")
            << "{\"upload_url\":\"https:\\/\\/h\\/upload\\/l1?upload_key=k&x=1\",\"private_slug\":\"b\"}"
            << "{\"upload_url\":\"https:\\/\\/h\\/upload\\/l1?***\",\"private_slug\":\"***\"}";
        QTest::newRow("private slug of a batch")
            << R"({"batch":{"id":3,"private_slug":"s3cr3t-slug","public_slug":"p1"}})"
            << R"({"batch":{"id":3,"private_slug":"***","public_slug":"p1"}})";
        // Field names match regardless of case.
        QTest::newRow("names in any case") << R"({"Password":"x","TOKEN_ID":"y"})"
                                           << R"({"Password":"***","TOKEN_ID":"***"})";
        // Only field names decide: a value that reads "password" stays, and a URL with a query
        // under another name stays.
        QTest::newRow("nothing secret") << R"({"name":"password","url":"https://h/?q=1"})"
                                        << R"({"name":"password","url":"https://h/?q=1"})";
        // Text that is not JSON is returned unchanged.
        QTest::newRow("not JSON") << "<html>password</html>"
                                  << "<html>password</html>";
    }
    void maskSecrets() {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(TAPILibBase::MaskSecrets(text), masked);
    }

    void maskURLSecrets_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("masked");
        // The path segment after "upload-batch/private/" is masked, in any API version, with later
        // segments and the query kept.
        QTest::newRow("private batch") << "https://h/v5/upload-batch/private/s3cr3t"
                                       << "https://h/v5/upload-batch/private/***";
        QTest::newRow("private batch's file list")
            << "https://h/v7/upload-batch/private/s3cr3t/file-list?page=2"
            << "https://h/v7/upload-batch/private/***/file-list?page=2";
        QTest::newRow("public batch") << "https://h/v5/upload-batch/public/p1"
                                      << "https://h/v5/upload-batch/public/p1";
        // Other paths that contain "private" are not changed.
        QTest::newRow("other address") << "https://h/v5/user/private/folder/x1"
                                       << "https://h/v5/user/private/folder/x1";
    }
    void maskURLSecrets() {
        QFETCH(QString, url);
        QFETCH(QString, masked);
        QCOMPARE(TAPILibBase::MaskURLSecrets(url), masked);
    }

    void formatURL_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("url");
        // Each %s is filled, in order, with its segment percent-encoded.
        QTest::newRow("plain") << "https://h/v5/user/%s/folder/%s" << QStringList{"bob", "x1"}
                               << "https://h/v5/user/bob/folder/x1";
        // "/", "?", "#", space and "%" are all encoded, so a segment can neither add a path level
        // nor start a query or fragment.
        QTest::newRow("reserved characters")
            << "https://h/v5/user/%s/folder/%s" << QStringList{"a/b?c#d", "e f%g"}
            << "https://h/v5/user/a%2Fb%3Fc%23d/folder/e%20f%25g";
        // Non-ASCII characters are encoded as their UTF-8 bytes.
        QTest::newRow("non-ASCII") << "https://h/v5/captcha/%s" << QStringList{QStringLiteral("ž")}
                                   << "https://h/v5/captcha/%C5%BE";
        // The comma is encoded as well, so a comma-separated list stays one segment.
        QTest::newRow("a list of slugs is one segment")
            << "https://h/%s/sizes" << QStringList{"a,b"} << "https://h/a%2Cb/sizes";
    }
    void formatURL() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, segments);
        QFETCH(QString, url);
        // FormatURL takes a braced list, so the column's one or two segments are unpacked by hand.
        const QString out = segments.size() == 1
                                ? TAPILibBase::FormatURL(pattern, {segments.at(0)})
                                : TAPILibBase::FormatURL(pattern, {segments.at(0), segments.at(1)});
        QCOMPARE(out, url);
    }

    void responseText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Empty bytes give an empty string, with no break added.
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("one line") << QByteArray("{}") << "{}\r\n";
        // A lone LF, a lone CR and CR LF each become one CR LF, and a final break is added when
        // missing.
        QTest::newRow("LF and CR breaks") << QByteArray("a\nb\rc\r\n") << "a\r\nb\r\nc\r\n";
        QTest::newRow("UTF-8 byte-order mark")
            << QByteArray("\xEF\xBB\xBF\xC5\xBE") << QStringLiteral("ž\r\n");
        // The length is given because of the embedded NUL; the byte-order mark selects UTF-16 and
        // is dropped.
        QTest::newRow("UTF-16 byte-order mark") << QByteArray("\xFF\xFEz\0", 4) << "z\r\n";
        // Each of the four breaks becomes its own CR LF, so empty lines are kept, and a final CR
        // LF follows "b".
        QTest::newRow("blank lines kept") << QByteArray("a\n\n\r\rb") << "a\r\n\r\n\r\n\r\nb\r\n";
        // A text that already ends in a break gets no second one.
        QTest::newRow("only a break") << QByteArray("\r\n") << "\r\n";
    }
    void responseText() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(TAPILibBase::ReadResponseText(bytes), text);
    }

    // An answer is read from its bytes as its text reads: a byte-order mark
    // decides the encoding, bytes that are not UTF-8 read as replacement
    // characters.
    void responseBody_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("UTF-8") << QByteArray("{\"message\":\"\xC5\xBE\"}") << QStringLiteral("ž");
        QTest::newRow("UTF-8 byte-order mark")
            << QByteArray("\xEF\xBB\xBF{\"message\":\"\xC5\xBE\"}") << QStringLiteral("ž");
        const QString json = QStringLiteral("{\"message\":\"ž\"}");
        QTest::newRow("UTF-16 little-endian")
            << QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE)(json)
            << QStringLiteral("ž");
        QTest::newRow("UTF-16 big-endian")
            << QByteArray("\xFE\xFF") + QStringEncoder(QStringConverter::Utf16BE)(json)
            << QStringLiteral("ž");
        // The literal is split because a hex escape takes every hex digit that follows it, and "b"
        // would otherwise become part of "\xFF".
        QTest::newRow("not UTF-8") << QByteArray("{\"message\":\"a\xFF"
                                                 "b\"}")
                                   << QStringLiteral("a\uFFFDb");
        // Mixed line breaks inside the JSON do not stop it from parsing.
        QTest::newRow("lines") << QByteArray("{\n\"message\":\r\"x\"\r\n}\n") << QStringLiteral("x");
    }
    void responseBody() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const TAPIResponseBody body(bytes);
        // The body object's text must match ReadResponseText for the same bytes.
        QCOMPARE(body.Text(), TAPILibBase::ReadResponseText(bytes));
        // The body is parsed as a single object, and only its message is compared.
        const auto result = TAPILibBase::ParseResponse<TAPISlugError>(body, TAPIResultParseMode::rpmObject);
        QVERIFY(result.Object);
        QCOMPARE(result.Object->message, message);
    }

    void requestJson() {
        // Empty text gives empty bytes, with no break appended.
        QCOMPARE(TAPILibBase::WriteRequestJson(QString()), QByteArray());
        QCOMPARE(TAPILibBase::WriteRequestJson(QStringLiteral("{\"a\":\"ž\"}")),
                 QByteArray("{\"a\":\"\xC5\xBE\"}\r\n"));
        // An LF inside the text becomes CR LF, and one CR LF ends the body.
        QCOMPARE(TAPILibBase::WriteRequestJson(QStringLiteral("{\n}")), QByteArray("{\r\n}\r\n"));
    }

    void jsonArray() {
        const auto list = TAPILibBase::JsonArrayToObjectList<TAPISlugError>(
            QStringLiteral(R"([{"code":1,"message":"a"},{"code":2}])"));
        // An element without "message" still parses; Items is indexed from 0, so index 1 is the
        // second element.
        QCOMPARE(list->Count(), 2);
        QCOMPARE(list->Items(1)->code, 2);
        // An array element that is not an object, and a top level that is not an array, both throw
        // EJXVJsonError.
        QVERIFY_THROWS_EXCEPTION(EJXVJsonError,
                                 TAPILibBase::JsonArrayToObjectList<TAPISlugError>(QStringLiteral("[1]")));
        QVERIFY_THROWS_EXCEPTION(EJXVJsonError,
                                 TAPILibBase::JsonArrayToObjectList<TAPISlugError>(QStringLiteral("{}")));
    }
};

// Runs the tests with a core application and no GUI; the moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAPISRequest)
#include "tst_APISRequest.moc"
