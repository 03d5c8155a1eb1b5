/*
 * Exercises IqdvHTTPClient on every stack in AllStacks against the TEmulator's loopback HTTPS
 * server, and inspects what the server saw through its request journal. Client stores the chosen
 * stack in the settings and asks a factory for a client. Faults set with SetFault and keyed by
 * path shape each answer, and a test then compares the client's response, exceptions and received
 * bytes with the journal entries. init clears faults and the journal, points KAVRIN_CA_FILE at the
 * emulator's CA and removes any proxy, so each test starts with a direct client that trusts the
 * emulator. The shared file data.bin of 300000 pattern bytes, stored once in initTestCase, is the
 * body of most downloads.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uQDVHTTPClient.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.HTTP.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

// Lets QJsonObject serve as a column type in the _data tables of silenceTimesOut, brokenTransfer,
// answerFraming and strayAnswerNotTaken.
Q_DECLARE_METATYPE(QJsonObject)

// Both HTTP stacks against the emulator over loopback HTTPS: verbs, error
// statuses, redirects and credentials, time-outs, TLS, proxy, progress
// events and Disconnect.
class TestHTTPClient : public QObject {
    Q_OBJECT

    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;
    QString FFileUrl;  // a stored file of FFileContent
    QString FFilePath; // its path on the service
    // The 300000 pattern bytes held by FFileUrl, compared with whole and partial downloads.
    QByteArray FFileContent;

    TEmulator& Emu() { return *FEmulator; }
    // Appends a path, which may carry a query, to the emulator's HTTPS base address.
    QString Url(const QString& path) const { return FEmulator->BaseUrl() + path; }

    // Turns a data column's int back into the stack enum.
    static tHTTPClientImplementation Impl(int value) { return static_cast<tHTTPClientImplementation>(value); }
    // True only for httpIndy; the tests use it where the stacks differ, such as exceptions for
    // error statuses, ClearRequest and reuse after Disconnect.
    static bool IsCurl(int impl) { return Impl(impl) == tHTTPClientImplementation::httpIndy; }

    // A client of the stack from the routine that raises for error statuses
    // on the libcurl stack (or, defaultClient, from the one that never does).
    static IqdvHTTPClientPtr Client(int impl, bool defaultClient = true,
                                    TqdvHTTPClientType type = TqdvHTTPClientType::hctDefault) {
        // The factories read the stack from the settings, so it is set before each client is made.
        GetSettings()->SetHTTPClientImplementation(Impl(impl));
        IqdvHTTPClientPtr client = defaultClient ? CreateDefaultHTTPClient() : CreateHTTPClient(type);
        // The factories give null for an unknown implementation; qFatal stops the whole run, since
        // every caller here needs a client.
        if (!client) {
            qFatal("no client");
        }
        return client;
    }

    static QString RedirectPath(const QString& to, int status = 302) {
        return QStringLiteral("/redirect?status=%1&to=%2")
            .arg(status)
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(to)));
    }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>();
        UseEmulator(*FEmulator);
        TSettings::Instance();
        // 300000 bytes is more than one read, so progress events come more than once.
        FFileContent = PatternBytes(300000);
        FFileUrl = Emu().AddFile(QStringLiteral("data.bin"), FFileContent);
        // The path alone serves as the journal and fault key.
        FFilePath = QUrl(FFileUrl).path();
    }

    void cleanupTestCase() {
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }

    void init() {
        Emu().ClearFaults();
        Emu().ClearJournal();
        // The client trusts the emulator's certificate through this variable; unknownCARefused
        // empties it.
        qputenv("KAVRIN_CA_FILE", Emu().CaFile().toUtf8());
        // An empty TProxy removes the proxy that the proxy test sets in the shared settings.
        GetSettings()->SetPROXY(TProxy());
    }

    // ---- verbs ------------------------------------------------------------

    void verbs_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("textForm");
        for (auto impl : AllStacks) {
            StackRow(impl, "GET") << QByteArray("GET") << QByteArray() << false;
            StackRow(impl, "HEAD") << QByteArray("HEAD") << QByteArray() << false;
            // The "text answer" rows use the overloads that return the answer as a string instead
            // of writing it to a stream.
            StackRow(impl, "POST, text answer") << QByteArray("POST") << QByteArray("{\"a\":1}\r\n") << true;
            StackRow(impl, "POST into a stream") << QByteArray("POST") << QByteArray("x=1") << false;
            // An empty but non-null body: it is sent with content-length 0, unlike the null body
            // of GET, HEAD and DELETE without body.
            StackRow(impl, "POST empty body") << QByteArray("POST") << QByteArray("") << true;
            StackRow(impl, "PUT, text answer") << QByteArray("PUT") << QByteArray("put body") << true;
            StackRow(impl, "PUT into a stream") << QByteArray("PUT") << QByteArray("put body 2") << false;
            StackRow(impl, "PATCH") << QByteArray("PATCH") << QByteArray("{\"name\":\"x\"}") << false;
            // A null body selects the Delete overload without a source.
            StackRow(impl, "DELETE without body") << QByteArray("DELETE") << QByteArray() << false;
            StackRow(impl, "DELETE with body")
                << QByteArray("DELETE") << QByteArray("{\"slugs\":[1]}") << false;
        }
    }
    void verbs() {
        QFETCH(int, impl);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(bool, textForm);
        // Non-ASCII characters check that a text answer is decoded as UTF-8.
        const QString answer = QStringLiteral("answer žluťoučký");
        // The wildcard rule answers any /verbs/ path with 200 and this body.
        Emu().SetFault(QStringLiteral("/verbs/*"), {{"status", 200}, {"body", answer}});
        IqdvHTTPClientPtr client = Client(impl);
        client->Request()->SetContentType(QStringLiteral("application/json"));
        const QString url = Url(QStringLiteral("/verbs/one?x=1"));

        // A null body opens as an empty read buffer.
        QBuffer source(&body);
        source.open(QIODevice::ReadOnly);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        QString text;
        if (verb == "GET") {
            client->Get(url, &dest);
        } else if (verb == "HEAD") {
            client->Head(url);
        } else if (verb == "POST") {
            // The void cast makes both branches of the conditional void; the string overload fills
            // text, the stream overload fills dest.
            textForm ? void(text = client->Post(url, &source)) : client->Post(url, &source, &dest);
        } else if (verb == "PUT") {
            textForm ? void(text = client->Put(url, &source)) : client->Put(url, &source, &dest);
        } else if (verb == "PATCH") {
            client->Patch(url, &source, &dest);
        } else if (body.isNull()) {
            client->Delete(url, &dest);
        } else {
            client->Delete(url, &source, &dest);
        }

        QCOMPARE(client->Response()->ResponseCode(), 200);
        // With no redirect, URL() reports the requested address, query included.
        QCOMPARE(client->URL(), url);
        if (verb != "HEAD") {
            QCOMPARE(textForm ? text : QString::fromUtf8(dest.data()), answer);
        }
        const QJsonArray journal = JournalOf(Emu(), QStringLiteral("/verbs/*"));
        QCOMPARE(journal.size(), 1);
        const QJsonObject entry = journal[0].toObject();
        QCOMPARE(entry.value("method").toString().toLatin1(), verb);
        QCOMPARE(entry.value("target").toString(), QStringLiteral("/verbs/one?x=1"));
        // The journal holds the sent body in base64; a null body compares equal to the empty
        // decoded array.
        QCOMPARE(QByteArray::fromBase64(entry.value("body_b64").toString().toLatin1()), body);
        if (!body.isNull()) {
            // A body, even an empty one, is sent with its exact length, 0 for the empty POST.
            QCOMPARE(JournalHeader(entry, "content-length"), QString::number(body.size()));
        } else {
            // Without a body the request carries no content-length header at all.
            QCOMPARE(JournalHeader(entry, "content-length"), QString());
        }
        // What every client of the program sends.
        QCOMPARE(JournalHeader(entry, "connection"), QStringLiteral("close"));
        QCOMPARE(JournalHeader(entry, "user-agent"), GetSettings()->ProgramParams()->UserAgent());
        QCOMPARE(JournalHeader(entry, "content-type"), QStringLiteral("application/json"));
        // No Expect header, so the body goes out without waiting for an interim answer.
        QVERIFY(JournalHeader(entry, "expect").isEmpty());
        // The emulator marks the request as received over TLS.
        QVERIFY(entry.value("tls").toBool());
    }

    // ---- error statuses ---------------------------------------------------

    void errorStatus_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("defaultClient");
        for (auto impl : AllStacks) {
            StackRow(impl, "CreateHTTPClient") << false;
            StackRow(impl, "CreateDefaultHTTPClient") << true;
        }
    }
    void errorStatus() {
        QFETCH(int, impl);
        QFETCH(bool, defaultClient);
        Emu().SetFault(QStringLiteral("/missing"), {{"status", 404}, {"body", "no such thing"}});
        IqdvHTTPClientPtr client = Client(impl, defaultClient);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // Only the httpIndy client from CreateHTTPClient raises for a 404; the default client
        // returns the status.
        const bool raises = IsCurl(impl) && !defaultClient;
        try {
            // When no exception comes, the error body is written to dest like any answer.
            client->Get(Url(QStringLiteral("/missing")), &dest);
            QVERIFY(!raises);
        } catch (const EqdvHTTPProtocolException& e) {
            QVERIFY(raises);
            QCOMPARE(e.ErrorCode(), 404);
            QCOMPARE(e.ErrorMessage(), QStringLiteral("no such thing"));
        }
        QCOMPARE(client->Response()->ResponseCode(), 404);
        // When the client raises, nothing of the error body reaches dest.
        QCOMPARE(QString::fromUtf8(dest.data()), raises ? QString() : QStringLiteral("no such thing"));
        // ResponseText differs by stack: the status line on httpIndy, the body on the other.
        QCOMPARE(client->ResponseText(),
                 IsCurl(impl) ? QStringLiteral("HTTP/1.1 404 Not Found") : QStringLiteral("no such thing"));
    }

    // ---- redirects --------------------------------------------------------

    void redirects_data() {
        QTest::addColumn<int>("impl");
        // "port" is a redirect to the same host on another port, which also counts as a foreign
        // origin here.
        QTest::addColumn<QString>("target");   // where the redirect points: same, foreign, plain
        QTest::addColumn<bool>("credentials"); // whether the second hop may carry them
        for (auto impl : AllStacks) {
            StackRow(impl, "same host") << "same" << true;
            StackRow(impl, "foreign host") << "foreign" << false;
            StackRow(impl, "plain http") << "plain" << false;
            StackRow(impl, "other port") << "port" << false;
        }
    }
    void redirects() {
        QFETCH(int, impl);
        QFETCH(QString, target);
        QFETCH(bool, credentials);
        // The same file, reached through the base that RedirectBase gives for the target kind.
        const QString finalUrl = RedirectBase(Emu(), target) + FFilePath;
        IqdvHTTPClientPtr client = Client(impl);
        // A non-ASCII password, sent as UTF-8 in the Basic header.
        client->SetBasicAuthentication(QStringLiteral("jan"), QStringLiteral("heslo ř"),
                                       QStringLiteral("utf-8"));
        client->Request()->SetCustomHeader(QStringLiteral("X-User-Token"), QStringLiteral("user-token-1"));
        client->Request()->SetCustomHeader(QStringLiteral("X-Auth-Token"), QStringLiteral("app-token"));
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // The first request goes to /redirect, which answers with a redirect to finalUrl.
        client->Get(Url(RedirectPath(finalUrl)), &dest);

        QCOMPARE(client->Response()->ResponseCode(), 200);
        QCOMPARE(dest.data(), FFileContent);
        // After a followed redirect URL() reports the final address, not the first.
        QCOMPARE(client->URL(), finalUrl);
        // Content-Disposition comes from the final answer, which names data.bin.
        QVERIFY(client->ResponseContentDisposition().contains(QStringLiteral("data.bin")));

        const QJsonArray first = JournalOf(Emu(), QStringLiteral("/redirect"));
        const QJsonArray second = JournalOf(Emu(), FFilePath);
        QCOMPARE(first.size(), 1);
        QCOMPARE(second.size(), 1);
        // The first hop always carries the Basic credentials and the user token.
        QCOMPARE(JournalHeader(first[0], "authorization"),
                 QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("jan:heslo ř").toBase64()));
        QCOMPARE(JournalHeader(first[0], "x-user-token"), QStringLiteral("user-token-1"));
        // The second hop carries credentials only for the same host; the foreign, plain and port
        // rows drop them.
        QCOMPARE(!JournalHeader(second[0], "authorization").isEmpty(), credentials);
        QCOMPARE(!JournalHeader(second[0], "x-user-token").isEmpty(), credentials);
        // The signature is a credential too.
        QCOMPARE(!JournalHeader(second[0], "x-auth-token").isEmpty(), credentials);
        // The user agent goes on every hop, credentials or not.
        QCOMPARE(JournalHeader(second[0], "user-agent"), GetSettings()->ProgramParams()->UserAgent());
    }

    // A credential never goes over plain http, not even on the first hop.
    void noCredentialsOverPlainHttp_data() { AddStackRows("plain"); }
    void noCredentialsOverPlainHttp() {
        QFETCH(int, impl);
        IqdvHTTPClientPtr client = Client(impl);
        client->SetBasicAuthentication(QStringLiteral("jan"), QStringLiteral("heslo"),
                                       QStringLiteral("utf-8"));
        client->Request()->SetCustomHeader(QStringLiteral("X-Upload-Token"), QStringLiteral("up-1"));
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // The plain http foreign address, requested directly without any redirect.
        client->Get(Emu().PlainForeignBaseUrl() + FFilePath, &dest);
        QCOMPARE(client->Response()->ResponseCode(), 200);
        const QJsonArray journal = JournalOf(Emu(), FFilePath);
        QCOMPARE(journal.size(), 1);
        // Neither the Basic credentials nor the custom token header is sent.
        QVERIFY(JournalHeader(journal[0], "authorization").isEmpty());
        QVERIFY(JournalHeader(journal[0], "x-upload-token").isEmpty());
    }

    void redirectMethods_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("secondMethod");
        QTest::addColumn<bool>("bodyAgain");
        for (auto impl : AllStacks) {
            // 302 and 303 turn a POST into a GET without a body; 307 and 308 repeat the POST with
            // its body.
            StackRow(impl, "POST, 302") << 302 << QByteArray("GET") << false;
            StackRow(impl, "POST, 303") << 303 << QByteArray("GET") << false;
            StackRow(impl, "POST, 307") << 307 << QByteArray("POST") << true;
            StackRow(impl, "POST, 308") << 308 << QByteArray("POST") << true;
        }
    }
    void redirectMethods() {
        QFETCH(int, impl);
        QFETCH(int, status);
        QFETCH(QByteArray, secondMethod);
        QFETCH(bool, bodyAgain);
        Emu().SetFault(QStringLiteral("/target"), {{"status", 200}, {"body", "done"}});
        IqdvHTTPClientPtr client = Client(impl);
        QByteArray body("posted body");
        QBuffer source(&body);
        source.open(QIODevice::ReadOnly);
        // The answer of the final hop, "done", is what Post returns.
        QCOMPARE(client->Post(Url(RedirectPath(Url(QStringLiteral("/target")), status)), &source),
                 QStringLiteral("done"));
        const QJsonArray journal = JournalOf(Emu(), QStringLiteral("/target"));
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal[0].toObject().value("method").toString().toLatin1(), secondMethod);
        QCOMPARE(QByteArray::fromBase64(journal[0].toObject().value("body_b64").toString().toLatin1()),
                 bodyAgain ? body : QByteArray());
    }

    void redirectNotFollowed_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<bool>("defaultClient");
        for (auto impl : AllStacks) {
            StackRow(impl, "CreateHTTPClient") << false;
            StackRow(impl, "CreateDefaultHTTPClient") << true;
        }
    }
    void redirectNotFollowed() {
        QFETCH(int, impl);
        QFETCH(bool, defaultClient);
        IqdvHTTPClientPtr client = Client(impl, defaultClient);
        // The redirect answer itself becomes the response.
        client->SetHandleRedirects(false);
        const QString url = Url(RedirectPath(FFileUrl));
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // As in errorStatus, only the httpIndy client from CreateHTTPClient raises, here with code
        // 302.
        const bool raises = IsCurl(impl) && !defaultClient;
        try {
            client->Get(url, &dest);
            QVERIFY(!raises);
        } catch (const EqdvHTTPProtocolException& e) {
            QVERIFY(raises);
            QCOMPARE(e.ErrorCode(), 302);
        }
        QCOMPARE(client->Response()->ResponseCode(), 302);
        // The Location header can be read from the response that was not followed.
        QCOMPARE(client->Response()->HeaderValue(QStringLiteral("location")), FFileUrl);
        QCOMPARE(client->URL(), url);
        // The redirect target was never requested.
        QCOMPARE(JournalOf(Emu(), FFilePath).size(), 0);
    }

    void redirectLoopEnds_data() { AddStackRows("loop"); }
    void redirectLoopEnds() {
        QFETCH(int, impl);
        // /loop redirects to itself, so following never reaches another answer.
        Emu().Control("POST", QStringLiteral("redirects"),
                      QJsonObject{{"from", "/loop"}, {"to", Url(QStringLiteral("/loop"))}});
        IqdvHTTPClientPtr client = Client(impl);
        client->Head(Url(QStringLiteral("/loop")));
        // The client stops following and returns the last 302, without an exception.
        QCOMPARE(client->Response()->ResponseCode(), 302);
        // The first request plus RedirectLimit follow-ups.
        QCOMPARE(JournalOf(Emu(), QStringLiteral("/loop")).size(), qdvHTTP::RedirectLimit + 1);
    }

    // A request body goes only to the first request's origin: a redirect
    // elsewhere drops it (the request goes on as a GET) or, for a request
    // that carries credentials, is refused.
    void redirectBodyStaysAtOrigin_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("uploadToken");
        // An empty value marks a refused redirect: an EqdvHTTPError and no request to the landing
        // address.
        QTest::addColumn<QByteArray>("secondMethod"); // empty: refused, nothing reaches the target
        QTest::addColumn<bool>("bodyAgain");
        for (auto impl : AllStacks) {
            StackRow(impl, "PUT, 307 to another host") << QByteArray("PUT") << 307 << "foreign"
                                                       << "" << QByteArray("GET") << false;
            StackRow(impl, "PUT, 302 to another port") << QByteArray("PUT") << 302 << "port"
                                                       << "" << QByteArray("GET") << false;
            StackRow(impl, "POST, 308 to plain http") << QByteArray("POST") << 308 << "plain"
                                                      << "" << QByteArray("GET") << false;
            // A request with an upload token that is redirected to another origin is refused
            // instead of going on as a GET.
            StackRow(impl, "DELETE with a token, 307 to another host")
                << QByteArray("DELETE") << 307 << "foreign"
                << "up-1" << QByteArray() << false;
            StackRow(impl, "PATCH with a token, 308 to another port") << QByteArray("PATCH") << 308 << "port"
                                                                      << "up-1" << QByteArray() << false;
            // A same-origin 308 repeats the PATCH with its body and token.
            StackRow(impl, "PATCH with a token, 308 to the same origin")
                << QByteArray("PATCH") << 308 << "same"
                << "up-1" << QByteArray("PATCH") << true;
        }
    }
    void redirectBodyStaysAtOrigin() {
        QFETCH(int, impl);
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(QString, target);
        QFETCH(QString, uploadToken);
        QFETCH(QByteArray, secondMethod);
        QFETCH(bool, bodyAgain);
        const QString landing = RedirectBase(Emu(), target) + QStringLiteral("/landing");
        // /jump answers with the row's status and a Location pointing at the landing address.
        Emu().SetFault(QStringLiteral("/jump"),
                       {{"status", status}, {"headers", QJsonObject{{"Location", landing}}}});
        Emu().SetFault(QStringLiteral("/landing"), {{"status", 200}, {"body", "landed"}});
        IqdvHTTPClientPtr client = Client(impl);
        // An empty token value leaves out the header, as the X-Gone check in requestHeaders shows
        // for an empty value.
        client->Request()->SetCustomHeader(QStringLiteral("X-Upload-Token"), uploadToken);
        QByteArray body("{\"upload_token\":\"up-1\",\"slugs\":[1]}");
        QBuffer source(&body);
        source.open(QIODevice::ReadOnly);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        const QString url = Url(QStringLiteral("/jump"));
        // Picks the body-carrying overload of each verb, always with a destination stream.
        const auto send = [&] {
            if (verb == "PUT") {
                client->Put(url, &source, &dest);
            } else if (verb == "POST") {
                client->Post(url, &source, &dest);
            } else if (verb == "PATCH") {
                client->Patch(url, &source, &dest);
            } else {
                client->Delete(url, &source, &dest);
            }
        };
        if (secondMethod.isEmpty()) {
            // The refused redirect raises EqdvHTTPError out of the request call.
            QVERIFY_THROWS_EXCEPTION(EqdvHTTPError, send());
        } else {
            send();
            QCOMPARE(dest.data(), QByteArray("landed"));
        }

        // The first request always reached /jump once.
        QCOMPARE(JournalOf(Emu(), QStringLiteral("/jump")).size(), 1);
        const QJsonArray second = JournalOf(Emu(), QStringLiteral("/landing"));
        QCOMPARE(second.size(), secondMethod.isEmpty() ? 0 : 1);
        if (!second.isEmpty()) {
            QCOMPARE(second[0].toObject().value("method").toString().toLatin1(), secondMethod);
            // The body and the upload token reach the landing address only together, and only in
            // the same-origin row.
            QCOMPARE(JournalBody(second[0]), bodyAgain ? body : QByteArray());
            QCOMPARE(JournalHeader(second[0], "x-upload-token"), bodyAgain ? uploadToken : QString());
        }
    }

    // ---- answer and header limits -----------------------------------------

    // An answer over the client's limit fails without being read whole: the
    // announced size is refused before the body, a body without one as soon
    // as it passes the limit.
    void answerLimit_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<bool>("redirect"); // the answer is a redirect to a small file
        // 1 MiB. Only an answer of exactly this size fits; one byte more fails.
        constexpr qint64 limit = 1024 * 1024;
        constexpr qint64 huge = 256 * 1024 * 1024;
        for (auto impl : AllStacks) {
            StackRow(impl, "at the limit") << limit << false << true << false;
            StackRow(impl, "at the limit, chunked") << limit << true << true << false;
            StackRow(impl, "one byte over") << limit + 1 << false << false << false;
            StackRow(impl, "one byte over, chunked") << limit + 1 << true << false << false;
            StackRow(impl, "256 MiB") << huge << false << false << false;
            StackRow(impl, "256 MiB, chunked") << huge << true << false << false;
            // The 256 MiB answer is itself a 302 to the small file, and it still fails, so the
            // redirect's own body counts against the limit.
            StackRow(impl, "redirect of 256 MiB, chunked") << huge << true << false << true;
        }
    }
    void answerLimit() {
        QFETCH(int, impl);
        QFETCH(qint64, size);
        QFETCH(bool, chunked);
        QFETCH(bool, fits);
        QFETCH(bool, redirect);
        constexpr qint64 limit = 1024 * 1024;
        // The emulator generates an answer of the given size, announced by content-length or sent
        // chunked without one.
        QJsonObject fault{{"status", 200}, {"answer_size", size}, {"chunked", chunked}};
        if (redirect) {
            fault.insert("status", 302);
            fault.insert("headers", QJsonObject{{"Location", FFileUrl}});
        }
        Emu().SetFault(QStringLiteral("/big"), fault);
        IqdvHTTPClientPtr client = Client(impl);
        // The limit is set on the client and read back unchanged.
        client->SetMaxAnswerSize(limit);
        QCOMPARE(client->MaxAnswerSize(), limit);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        if (fits) {
            client->Get(Url(QStringLiteral("/big")), &dest);
            // An answer at the limit arrives whole, 1048576 bytes.
            QCOMPARE(dest.data().size(), size);
            return;
        }
        try {
            client->Get(Url(QStringLiteral("/big")), &dest);
            QFAIL("an answer over the limit was taken");
        } catch (const EqdvHTTPTooLarge& e) {
            // The error message is the one AnswerTooLarge builds for this limit.
            QCOMPARE(e.Message(), qdvHTTP::AnswerTooLarge(limit).Message());
        }
        // No more than the limit is ever written to dest.
        QVERIFY(dest.data().size() <= limit);
        // The rest was not read: the connection was dropped with at most
        // half of a large answer sent (socket buffers and Qt's own take some).
        const qint64 sent = BodyBytesSent(Emu(), QStringLiteral("/big"));
        // For 1 MiB + 1 the bound is limit + 1 (1048577), since half the size is smaller; for 256
        // MiB it is 128 MiB.
        QVERIFY2(sent >= 0 && sent <= std::max(size / 2, limit + 1), qPrintable(QString::number(sent)));
    }

    // Header blocks within the common limits pass on both stacks; larger
    // ones fail alike on both.
    void headerLimit_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("lineSize");
        QTest::addColumn<bool>("fits");
        for (auto impl : AllStacks) {
            // 31 lines of 8000 bytes (248000) fit and 33 (264000) do not, so the block limit lies
            // between them.
            StackRow(impl, "just under the block limit") << 31 << 8000 << true;
            StackRow(impl, "just over the block limit") << 33 << 8000 << false;
            StackRow(impl, "90 headers") << 90 << 100 << true;
            // 90 headers pass and 101 fail.
            StackRow(impl, "101 headers") << 101 << 100 << false;
            // A single line of 102399 bytes fits; 102400 bytes already fails.
            StackRow(impl, "a line just under its limit") << 1 << 100 * 1024 - 1 << true;
            StackRow(impl, "a line at its limit") << 1 << 100 * 1024 << false;
            StackRow(impl, "a line far over its limit") << 1 << 1024 * 1024 << false;
            // 1024 lines of 8192 bytes, 8 MiB in all.
            StackRow(impl, "8 MiB of headers") << 1024 << 8192 << false;
        }
    }
    void headerLimit() {
        QFETCH(int, impl);
        QFETCH(int, lines);
        QFETCH(int, lineSize);
        QFETCH(bool, fits);
        // The rule adds filler header lines of the given count and size to the shared file's
        // answer.
        Emu().SetFault(FFilePath, {{"header_lines", lines}, {"header_line_size", lineSize}});
        IqdvHTTPClientPtr client = Client(impl);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        if (fits) {
            client->Get(FFileUrl, &dest);
            QCOMPARE(client->Response()->ResponseCode(), 200);
            // The first filler's value is lineSize - 14 characters long, 7986 for an 8000-byte
            // line.
            QCOMPARE(client->Response()->HeaderValue(QStringLiteral("X-Filler-0")).size(), lineSize - 14);
            QCOMPARE(dest.data(), FFileContent);
            return;
        }
        try {
            client->Get(FFileUrl, &dest);
            QFAIL("an answer with headers over the limit was taken");
        } catch (const EqdvHTTPTooLarge& e) {
            // Both stacks raise the same HeadersTooLarge message.
            QCOMPARE(e.Message(), qdvHTTP::HeadersTooLarge().Message());
        }
        // No body was written, since the headers were refused first.
        QCOMPARE(dest.data(), QByteArray());
        // No response was taken, so the code stays 0.
        QCOMPARE(client->Response()->ResponseCode(), 0);
    }

    // ---- time-outs -------------------------------------------------------

    void silenceTimesOut_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("received");
        for (auto impl : AllStacks) {
            StackRow(impl, "stall mid-body")
                << QJsonObject{{"stall_after", 20000}, {"stall_ms", 30000}} << 20000;
            // The server waits 3 seconds before answering at all.
            StackRow(impl, "no answer yet") << QJsonObject{{"delay_ms", 3000}} << 0;
        }
    }
    void silenceTimesOut() {
        QFETCH(int, impl);
        QFETCH(QJsonObject, fault);
        QFETCH(int, received);
        Emu().SetFault(FFilePath, fault);
        // The download client type, whose read time-out is set below.
        IqdvHTTPClientPtr client = Client(impl, false, TqdvHTTPClientType::hctDownload);
        // 300 ms of silence is enough for a time-out in both rows.
        client->SetReadTimeout(300);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(EqdvHTTPTimeout, client->Get(FFileUrl, &dest));
        // Exactly the bytes before the silence were kept: 20000 in the stall row, none in the
        // delay row.
        QCOMPARE(dest.data(), FFileContent.left(received));
    }

    // A transfer that breaks off is a failure, never a short success.
    void brokenTransfer_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QJsonObject>("fault");
        for (auto impl : AllStacks) {
            StackRow(impl, "closed mid-body") << QJsonObject{{"drop_after", 5000}};
            StackRow(impl, "reset mid-body") << QJsonObject{{"drop_after", 5000}, {"reset", true}};
            StackRow(impl, "no answer") << QJsonObject{{"hangup", true}};
            // The body ends 10 bytes short of the announced length.
            StackRow(impl, "body shorter than announced") << QJsonObject{{"content_length_delta", 10}};
        }
    }
    void brokenTransfer() {
        QFETCH(int, impl);
        QFETCH(QJsonObject, fault);
        Emu().SetFault(FFilePath, fault);
        IqdvHTTPClientPtr client = Client(impl);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        try {
            client->Get(FFileUrl, &dest);
            QFAIL("a broken transfer ended as a success");
        } catch (const EqdvHTTPProtocolException&) {
            QFAIL("a broken transfer came as a status");
        } catch (const EqdvHTTPError&) {
        }
    }

    // The read time-out bounds a silence, never the whole transfer, and a
    // slow answer well above the low-speed limit is no time-out either.
    void slowTransferIsNoTimeout_data() { AddStackRows("slow"); }
    void slowTransferIsNoTimeout() {
        QFETCH(int, impl);
        IqdvHTTPClientPtr client = Client(impl);
        // 700 ms is less than the whole transfer takes (10 chunks, 120 ms apart) but more than any
        // gap between chunks.
        client->SetReadTimeout(700);
        // 1000 bytes every 120 ms is about 8300 bytes a second, against 100 a second in
        // dribbleTimesOut under the same SetLowSpeedLimit(1000, 500).
        client->SetLowSpeedLimit(1000, 500);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // 10 chunks of 1000 bytes, 10000 bytes in all.
        client->Get(Url(QStringLiteral("/slow?chunks=10&chunk_size=1000&interval_ms=120")), &dest);
        QCOMPARE(client->Response()->ResponseCode(), 200);
        QCOMPARE(dest.data().size(), 10000);
    }

    // A server that sends a little now and then, never silent for the read
    // time-out, ends under the low-speed limit as a time-out.
    void dribbleTimesOut_data() { AddStackRows("dribble"); }
    void dribbleTimesOut() {
        QFETCH(int, impl);
        // 10 bytes every 100 ms: the whole 10000 bytes would take 100 seconds.
        const QString path = QStringLiteral("/slow?chunks=1000&chunk_size=10&interval_ms=100");
        IqdvHTTPClientPtr client = Client(impl, false, TqdvHTTPClientType::hctDownload);
        // No gap reaches 2000 ms, so only the low-speed limit can end the transfer.
        client->SetReadTimeout(2000);
        client->SetLowSpeedLimit(1000, 500);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(EqdvHTTPTimeout, client->Get(Url(path), &dest));
        // Fewer than 1000 bytes arrived before it ended.
        QVERIFY(dest.data().size() < 1000);
    }

    // ---- TLS ---------------------------------------------------------------

    void unknownCARefused_data() { AddStackRows("no test CA"); }
    void unknownCARefused() {
        QFETCH(int, impl);
        // With no CA file the emulator's certificate is not trusted.
        qputenv("KAVRIN_CA_FILE", "");
        IqdvHTTPClientPtr client = Client(impl);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        try {
            client->Get(FFileUrl, &dest);
            QFAIL("a server with an unknown CA was accepted");
        } catch (const EqdvHTTPProtocolException&) {
            QFAIL("a TLS failure came as a status");
        } catch (const EqdvHTTPError&) {
        }
        // No response was received, so the code stays 0.
        QCOMPARE(client->Response()->ResponseCode(), 0);
        // The server saw no request.
        QCOMPARE(JournalOf(Emu(), FFilePath).size(), 0);
    }

    // ---- proxy ---------------------------------------------------------------

    // A proxy's credentials go with the first request to it: the first
    // CONNECT of an https request, the request itself for plain http.
    void proxy_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("plain");
        for (auto impl : AllStacks) {
            StackRow(impl, "with credentials") << "proxyuser"
                                               << "proxy heslo" << false;
            StackRow(impl, "without credentials") << ""
                                                  << "" << false;
            StackRow(impl, "plain http with credentials") << "proxyuser"
                                                          << "proxy heslo" << true;
            StackRow(impl, "plain http without credentials") << ""
                                                             << "" << true;
        }
    }
    void proxy() {
        QFETCH(int, impl);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, plain);
        TProxy proxy;
        // The emulator itself acts as the proxy.
        proxy.Server = QStringLiteral("127.0.0.1");
        proxy.Port = Emu().Port();
        proxy.Username = user;
        proxy.Password = password;
        GetSettings()->SetPROXY(proxy);
        const QString tunnel = Emu().ForeignBaseUrl().mid(8);
        if (!user.isEmpty()) {
            // With credentials, the CONNECT rule checks user:password as the proxy authentication.
            Emu().SetFault(tunnel, {{"method", "CONNECT"}, {"proxy_auth", user + ':' + password}});
        }
        IqdvHTTPClientPtr client = Client(impl);
        // The client takes its proxy from the settings.
        QCOMPARE(client->ProxyParams()->Server(), proxy.Server);
        QCOMPARE(client->ProxyParams()->Port(), proxy.Port);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // The foreign address behind the proxy, as https through a tunnel or as plain http.
        const QString url = (plain ? Emu().PlainForeignBaseUrl() : Emu().ForeignBaseUrl()) + FFilePath;
        client->Get(url, &dest);
        QCOMPARE(client->Response()->ResponseCode(), 200);
        QCOMPARE(dest.data(), FFileContent);

        // The expected header is Basic with the UTF-8 of user:password, or nothing for the rows
        // without credentials.
        const QString expected =
            user.isEmpty()
                ? QString()
                : QStringLiteral("Basic ") + QString::fromLatin1((user + ':' + password).toUtf8().toBase64());
        const QJsonArray gets = JournalOf(Emu(), FFilePath);
        QCOMPARE(gets.size(), 1);
        // The request reached the foreign host through the proxy.
        QCOMPARE(gets[0].toObject().value("host").toString(), QStringLiteral("127.0.0.2"));
        const QJsonArray connects = JournalOf(Emu(), tunnel);
        if (plain) {
            QVERIFY(connects.isEmpty());
            // For plain http the proxy gets the absolute URL as the target, with the credentials
            // on the request itself.
            QCOMPARE(gets[0].toObject().value("target").toString(), url);
            QCOMPARE(JournalHeader(gets[0], "proxy-authorization"), expected);
            return;
        }
        // Without waiting for a 407.
        QVERIFY(!connects.isEmpty());
        QCOMPARE(connects.first().toObject().value("method").toString(), QStringLiteral("CONNECT"));
        QCOMPARE(JournalHeader(connects.first(), "proxy-authorization"), expected);
        // The tunnel was opened on the first CONNECT.
        QCOMPARE(connects.first().toObject().value("status").toInt(), 200);
        // Nothing of the proxy reaches the server behind the tunnel.
        QVERIFY(JournalHeader(gets[0], "proxy-authorization").isEmpty());
    }

    // ---- factories -----------------------------------------------------------

    void factoryTimeouts_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("connect");
        QTest::addColumn<int>("read");
        using T = TqdvHTTPClientType;
        const auto indy = tHTTPClientImplementation::httpIndy;
        const auto qt = tHTTPClientImplementation::httpWinOS;
        // On httpIndy the connect and read time-outs both follow the settings: 31000 for uploads,
        // 12000 for downloads.
        StackRow(indy, "hctUpload") << int(T::hctUpload) << 31000 << 31000;
        // The other stack uses 10000 for connecting and the setting for reading.
        StackRow(qt, "hctUpload") << int(T::hctUpload) << 10000 << 31000;
        StackRow(indy, "hctDownload") << int(T::hctDownload) << 12000 << 12000;
        StackRow(qt, "hctDownload") << int(T::hctDownload) << 10000 << 12000;
        // hctUploadLimit is 5000 for reading on both stacks, and also for connecting on httpIndy.
        StackRow(indy, "hctUploadLimit") << int(T::hctUploadLimit) << 5000 << 5000;
        StackRow(qt, "hctUploadLimit") << int(T::hctUploadLimit) << 10000 << 5000;
        StackRow(indy, "hctCredit") << int(T::hctCredit) << 10000 << 10000;
        StackRow(qt, "hctUserID") << int(T::hctUserID) << 10000 << 10000;
    }
    void factoryTimeouts() {
        QFETCH(int, impl);
        QFETCH(int, type);
        QFETCH(int, connect);
        QFETCH(int, read);
        TSettings* settings = GetSettings();
        // The values that the upload and download rows expect.
        settings->SetupHTTP_Timeout(31000);
        settings->SetdownHTTP_Timeout(12000);
        const auto pType = static_cast<TqdvHTTPClientType>(type);
        IqdvHTTPClientPtr client = Client(impl, false, pType);
        QCOMPARE(client->ConnectTimeout(), connect);
        QCOMPARE(client->ReadTimeout(), read);
        // Each client is named after its type.
        QCOMPARE(client->Name(), HTTPClientTypeName(pType));
        QVERIFY(client->HandleRedirects());
        // Every factory client asks for "connection: close" and carries the program's user agent.
        QCOMPARE(client->Request()->GetCustomHeader(QStringLiteral("connection")), QStringLiteral("close"));
        QCOMPARE(client->Request()->UserAgent(), settings->ProgramParams()->UserAgent());
    }

    void noClientForUnknownImplementation() {
        // 2 names neither stack.
        UseStack(2);
        // Both factories give null instead of a client.
        QVERIFY(!CreateHTTPClient(TqdvHTTPClientType::hctDefault));
        QVERIFY(!CreateDefaultHTTPClient());
    }

    // ---- request headers -------------------------------------------------------

    void requestHeaders_data() { AddStackRows("headers"); }
    void requestHeaders() {
        QFETCH(int, impl);
        IqdvHTTPClientPtr client = Client(impl);
        IqdvHttpRequestPtr request = client->Request();
        request->SetCustomHeader(QStringLiteral("X-One"), QStringLiteral("1"));
        // Header names ignore case: "x-one" replaces "X-One", and "X-ONE" reads the 2.
        request->SetCustomHeader(QStringLiteral("x-one"), QStringLiteral("2"));
        request->SetCustomHeader(QStringLiteral("X-Gone"), QStringLiteral("3"));
        // An empty value removes the header.
        request->SetCustomHeader(QStringLiteral("X-Gone"), QString());
        // Bytes 10 to 19, ten bytes from offset 10.
        request->SetRange(QStringLiteral("bytes=%1-%2").arg(10).arg(19));
        request->SetAccept(QStringLiteral("text/plain"));
        QCOMPARE(client->Request()->GetCustomHeader(QStringLiteral("X-ONE")), QStringLiteral("2"));
        // A value holding CR LF is refused with an Exception, and no X-Injected header goes out.
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 request->SetCustomHeader(QStringLiteral("X-Bad"), "a\r\nX-Injected: 1"));

        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        client->Get(FFileUrl, &dest);
        // The range is answered with 206, the ten bytes and "bytes 10-19/300000".
        QCOMPARE(client->Response()->ResponseCode(), 206);
        QCOMPARE(dest.data(), FFileContent.mid(10, 10));
        QCOMPARE(client->Response()->HeaderValue(QStringLiteral("content-range")),
                 QStringLiteral("bytes 10-19/%1").arg(FFileContent.size()));
        const QJsonArray journal = JournalOf(Emu(), FFilePath);
        QCOMPARE(JournalHeader(journal[0], "x-one"), QStringLiteral("2"));
        QVERIFY(JournalHeader(journal[0], "x-gone").isEmpty());
        QVERIFY(JournalHeader(journal[0], "x-injected").isEmpty());
        QCOMPARE(JournalHeader(journal[0], "accept"), QStringLiteral("text/plain"));

        // The libcurl stack forgets the request's headers; the Qt stack keeps them.
        client->ClearRequest();
        QCOMPARE(client->Request()->Range().isEmpty(), IsCurl(impl));
        QCOMPARE(client->Request()->GetCustomHeader(QStringLiteral("X-One")).isEmpty(), IsCurl(impl));
        // The user agent survives ClearRequest on both stacks.
        QCOMPARE(client->Request()->UserAgent(), GetSettings()->ProgramParams()->UserAgent());
    }

    // Basic authentication also makes the request's charset "utf-8", which
    // goes with a content type that names none.
    void basicAuthenticationCharset_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("sent");
        for (auto impl : AllStacks) {
            // A content type without a charset gets "; charset=utf-8" on the wire.
            StackRow(impl, "JSON") << "application/json"
                                   << "application/json; charset=utf-8";
            // A content type that names its own charset goes out unchanged.
            StackRow(impl, "own charset") << "text/plain; charset=windows-1250"
                                          << "text/plain; charset=windows-1250";
            // No content type means no content-type header at all.
            StackRow(impl, "no content type") << ""
                                              << "";
        }
    }
    void basicAuthenticationCharset() {
        QFETCH(int, impl);
        QFETCH(QString, contentType);
        QFETCH(QString, sent);
        Emu().SetFault(QStringLiteral("/verbs/*"), {{"status", 200}, {"body", "ok"}});
        IqdvHTTPClientPtr client = Client(impl);
        client->Request()->SetContentType(contentType);
        // The charset named here is "ascii", yet the credentials below are UTF-8.
        client->SetBasicAuthentication(QStringLiteral("jan"), QStringLiteral("heslo ř"),
                                       QStringLiteral("ascii"));
        QByteArray body("{}");
        QBuffer source(&body);
        source.open(QIODevice::ReadOnly);
        QCOMPARE(client->Post(Url(QStringLiteral("/verbs/charset")), &source), QStringLiteral("ok"));
        const QJsonArray journal = JournalOf(Emu(), QStringLiteral("/verbs/*"));
        QCOMPARE(journal.size(), 1);
        // The charset is added only in what was sent.
        QCOMPARE(JournalHeader(journal[0], "content-type"), sent);
        // The credentials are in UTF-8 whatever charset the caller names.
        QCOMPARE(JournalHeader(journal[0], "authorization"),
                 QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("jan:heslo ř").toBase64()));
        // What the caller set stays as it was.
        QCOMPARE(client->Request()->ContentType(), contentType);
    }

    // ---- events, Connected and Disconnect ----------------------------------------

    void progressEvents_data() { AddStackRows("download"); }
    void progressEvents() {
        QFETCH(int, impl);
        IqdvHTTPClientPtr client = Client(impl);
        // A new client is not connected before its first request.
        QVERIFY(!client->Connected());
        TWorkRecorder events;
        // The recorder receives the client's progress handlers.
        events.Attach(client);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        client->Get(FFileUrl, &dest);
        constexpr int read = int(TqdvHTTPClientWorkMode::hcwmRead);
        // The work begins with the whole size, 300000 bytes, and its last count reaches the same.
        QCOMPARE(events.Begin[read], qint64(FFileContent.size()));
        QCOMPARE(events.Last[read], qint64(FFileContent.size()));
        // More than one progress call for a 300000-byte body, and exactly one end.
        QVERIFY(events.Works[read] > 1);
        QCOMPARE(events.Ends[read], 1);
        QVERIFY(events.Monotonic);
        QVERIFY(events.ConnectedInWork);
        // The recorder also checked that counts never went down, that the client was connected
        // during the work and that each call came from this client.
        QVERIFY(events.RightSender);

        // Without handlers nothing is called.
        client->SetOnWork({});
        client->SetOnWorkBegin({});
        client->SetOnWorkEnd({});
        events = TWorkRecorder();
        client->Get(FFileUrl, &dest);
        QCOMPARE(events.Works[read], 0);
    }

    // Whatever the buffer settings ask for, the download and upload clients
    // move bodies whole (the libcurl stack uses them only above its own
    // sizes, and libcurl caps the largest).
    void transferBufferSettings_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<int>("buffer");
        for (auto impl : AllStacks) {
            StackRow(impl, "1 KiB") << 1024;
            StackRow(impl, "64 KiB") << 64 * 1024;
            StackRow(impl, "beyond libcurl's limits") << 64 * 1024 * 1024;
        }
    }
    void transferBufferSettings() {
        QFETCH(int, impl);
        QFETCH(int, buffer);
        TSettings* settings = GetSettings();
        // Puts the buffer settings back even when a check returns early; members start in
        // declaration order, so Settings is set before Down and Up read from it.
        struct TRestore {
            TSettings* Settings;
            int Down = Settings->downHTTPBuffer();
            int Up = Settings->upHTTPBuffer();
            ~TRestore() {
                Settings->SetdownHTTPBuffer(Down);
                Settings->SetupHTTPBuffer(Up);
            }
        } restore{settings};
        // The same size is asked for downloads and uploads.
        settings->SetdownHTTPBuffer(buffer);
        settings->SetupHTTPBuffer(buffer);

        IqdvHTTPClientPtr download = Client(impl, false, TqdvHTTPClientType::hctDownload);
        TWorkRecorder events;
        events.Attach(download);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        download->Get(FFileUrl, &dest);
        QCOMPARE(dest.data(), FFileContent);
        // The download's progress reaches the full 300000 bytes whatever buffer size was asked
        // for.
        QCOMPARE(events.Last[int(TqdvHTTPClientWorkMode::hcwmRead)], qint64(FFileContent.size()));

        Emu().SetFault(QStringLiteral("/verbs/*"), {{"status", 200}, {"body", "ok"}});
        IqdvHTTPClientPtr upload = Client(impl, false, TqdvHTTPClientType::hctUpload);
        QBuffer source(&FFileContent);
        source.open(QIODevice::ReadOnly);
        QCOMPARE(upload->Post(Url(QStringLiteral("/verbs/up")), &source), QStringLiteral("ok"));
        const QJsonArray journal = JournalOf(Emu(), QStringLiteral("/verbs/*"));
        QCOMPARE(journal.size(), 1);
        // The whole 300000-byte upload reached the server.
        QCOMPARE(QByteArray::fromBase64(journal[0].toObject().value("body_b64").toString().toLatin1()),
                 FFileContent);
    }

    // A consumer slower than the network holds the server back: while the
    // first progress event is being handled, the client does not go on
    // reading the body into memory, so the server cannot finish sending it.
    void slowConsumerHoldsTheServerBack_data() { AddStackRows("slow consumer"); }
    void slowConsumerHoldsTheServerBack() {
        QFETCH(int, impl);
        // Far more than the socket buffers and the client's own can hold.
        constexpr qint64 size = 48 * 1024 * 1024;
        // The emulator generates the file from seed 7 and answers with its download address and
        // its MD5.
        const QJsonObject file = Emu()
                                     .Control("POST", QStringLiteral("files"),
                                              QJsonObject{{"name", "slow.bin"}, {"size", size}, {"seed", 7}})
                                     .toObject();
        const QString path = QUrl(file.value(QStringLiteral("download_url")).toString()).path();
        IqdvHTTPClientPtr client = Client(impl, false, TqdvHTTPClientType::hctDownload);
        bool serverDone = false;
        bool held = false;
        qint64 last = 0;
        // Runs on the request's thread; only the first call with a count above 0 waits.
        client->SetOnWork([&](IqdvHTTPClient&, TqdvHTTPClientWorkMode, qint64 count) {
            last = count;
            if (count == 0 || held) {
                return;
            }
            held = true;
            // Not a condition the client can meet: the window only bounds
            // how long a client that buffers everything has to show it.
            QDeadlineTimer window(2000);
            // Polls the journal every 50 ms for up to two seconds, for the body_sent mark the
            // emulator adds when it has finished sending.
            while (!serverDone && !window.hasExpired()) {
                const QJsonArray entries = JournalOf(Emu(), path);
                serverDone =
                    !entries.isEmpty() && entries.last().toObject().contains(QStringLiteral("body_sent"));
                QThread::msleep(50);
            }
        });
        // The 48 MiB go to a temporary file.
        QTemporaryFile dest;
        QVERIFY(dest.open());
        client->Get(file.value(QStringLiteral("download_url")).toString(), &dest);
        QVERIFY(held);
        // The server had not finished while the handler waited.
        QVERIFY2(!serverDone, "the whole body was taken while the consumer held the first piece");
        // The last progress count is the full 48 MiB.
        QCOMPARE(last, size);
        QCOMPARE(dest.size(), size);
        QVERIFY(dest.seek(0));
        QCryptographicHash md5(QCryptographicHash::Md5);
        QVERIFY(md5.addData(&dest));
        // The file's MD5 matches the emulator's, so the held transfer went on without loss.
        QCOMPARE(QString::fromLatin1(md5.result().toHex()), file.value(QStringLiteral("md5")).toString());
    }

    void uploadEventsOnCurl() {
        // Upload progress is checked on httpIndy only.
        IqdvHTTPClientPtr client = Client(int(tHTTPClientImplementation::httpIndy));
        Emu().SetFault(QStringLiteral("/verbs/*"), {{"status", 200}, {"body", "ok"}});
        TWorkRecorder events;
        events.Attach(client);
        QBuffer source(&FFileContent);
        source.open(QIODevice::ReadOnly);
        QCOMPARE(client->Post(Url(QStringLiteral("/verbs/up")), &source), QStringLiteral("ok"));
        constexpr int write = int(TqdvHTTPClientWorkMode::hcwmWrite);
        QCOMPARE(events.Begin[write], qint64(FFileContent.size()));
        // The write work begins with the 300000 bytes to send, reaches them and ends once.
        QCOMPARE(events.Last[write], qint64(FFileContent.size()));
        QCOMPARE(events.Ends[write], 1);
    }

    void disconnectFromHandler_data() { AddStackRows("handler"); }
    void disconnectFromHandler() {
        QFETCH(int, impl);
        // The stall applies to one request only (times 1), so the second request below is answered
        // in full.
        Emu().SetFault(FFilePath, {{"stall_after", 20000}, {"stall_ms", 30000}, {"times", 1}});
        IqdvHTTPClientPtr client = Client(impl);
        // A read time-out of 30 seconds outlasts the stall, so only Disconnect can end the request
        // early.
        client->SetReadTimeout(30000);
        client->SetOnWork([](IqdvHTTPClient& sender, TqdvHTTPClientWorkMode, qint64 count) {
            if (count > 0) {
                // Disconnect is called from inside the client's own progress handler.
                sender.Disconnect(true);
            }
        });
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // The request ends as EqdvHTTPAborted, having kept at most the 20000 bytes sent before the
        // stall.
        QVERIFY_THROWS_EXCEPTION(EqdvHTTPAborted, client->Get(FFileUrl, &dest));
        QVERIFY(dest.data().size() <= 20000);
        QVERIFY(!client->Connected());

        // The libcurl client takes the next request; the Qt client stays stopped.
        client->SetOnWork({});
        // Clearing the buffer and moving back to 0 lets the second download start at offset 0.
        dest.buffer().clear();
        dest.seek(0);
        if (IsCurl(impl)) {
            client->Get(FFileUrl, &dest);
            QCOMPARE(dest.data(), FFileContent);
        } else {
            // On the other stack every later request is aborted as well.
            QVERIFY_THROWS_EXCEPTION(EqdvHTTPAborted, client->Get(FFileUrl, &dest));
        }
    }

    void disconnectFromAnotherThread_data() { AddStackRows("thread"); }
    void disconnectFromAnotherThread() {
        QFETCH(int, impl);
        // 1000 bytes, then 30 seconds of silence; the read time-out below outlasts it.
        Emu().SetFault(FFilePath, {{"stall_after", 1000}, {"stall_ms", 30000}});
        IqdvHTTPClientPtr client = Client(impl);
        client->SetReadTimeout(30000);
        std::atomic<bool> stop{false};
        // Waits until the client is connected, then disconnects it from this thread; stop ends the
        // wait when Get has failed first.
        std::thread stopper([&] {
            while (!client->Connected() && !stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            client->Disconnect(true);
        });
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        bool aborted = false;
        try {
            client->Get(FFileUrl, &dest);
        } catch (const EqdvHTTPAborted&) {
            aborted = true;
        } catch (...) {
            stop = true;
            stopper.join();
            throw;
        }
        stop = true;
        stopper.join();
        QVERIFY(aborted);
        // Whatever arrived before the abort is the start of the file.
        QVERIFY(FFileContent.startsWith(dest.data()));
    }

    // A client made and used on a worker thread runs its request there.
    void onWorkerThread_data() { AddStackRows("worker"); }
    void onWorkerThread() {
        QFETCH(int, impl);
        // The stack is chosen on the main thread before the worker makes its client.
        GetSettings()->SetHTTPClientImplementation(Impl(impl));
        QByteArray received;
        int code = 0;
        QString failure;
        // The worker's exception ends up in failure, and the results are read only after the wait.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            try {
                IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
                QBuffer dest;
                dest.open(QIODevice::WriteOnly);
                client->Get(FFileUrl, &dest);
                received = dest.data();
                code = client->Response()->ResponseCode();
            } catch (const Exception& e) {
                failure = e.Message();
            }
        }));
        worker->start();
        QVERIFY(worker->wait(30000));
        QCOMPARE(failure, QString());
        QCOMPARE(code, 200);
        QCOMPARE(received, FFileContent);
    }

    // A body framed by its length, in chunks or by the server closing the
    // connection arrives whole, and the client's next request is answered
    // as well (on the kept connection or a new one).
    void answerFraming_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QJsonObject>("fault");
        for (auto impl : AllStacks) {
            // date_skew 0 leaves the normal answer framed by Content-Length.
            StackRow(impl, "length") << QJsonObject{{"date_skew", 0}};
            StackRow(impl, "chunked") << QJsonObject{{"chunked", true}};
            StackRow(impl, "until closed") << QJsonObject{{"no_content_length", true}};
        }
    }
    void answerFraming() {
        QFETCH(int, impl);
        QFETCH(QJsonObject, fault);
        Emu().SetFault(FFilePath, fault);
        IqdvHTTPClientPtr client = Client(impl);
        // An empty Connection value drops the default "close", so the connection may be kept.
        client->Request()->SetCustomHeader(QStringLiteral("Connection"), {});
        for (int i = 0; i < 2; ++i) {
            QBuffer dest;
            dest.open(QIODevice::WriteOnly);
            client->Get(FFileUrl, &dest);
            QCOMPARE(client->Response()->ResponseCode(), 200);
            const IqdvHttpResponsePtr response = client->Response();
            // The answer's framing headers match the row: chunked has no Content-Length, and
            // "until closed" has neither.
            QCOMPARE(response->HeaderValue(QStringLiteral("Transfer-Encoding")) == QLatin1String("chunked"),
                     fault.contains(QLatin1String("chunked")));
            QCOMPARE(response->HeaderValue(QStringLiteral("Content-Length")).isEmpty(),
                     fault.contains(QLatin1String("chunked")) ||
                         fault.contains(QLatin1String("no_content_length")));
            QCOMPARE(dest.data().size(), FFileContent.size());
            QVERIFY(dest.data() == FFileContent);
        }
        // Both requests reached the server.
        QCOMPARE(JournalOf(Emu(), FFilePath).size(), 2);
    }

    // A client's connection serves its next requests, also when they run on
    // other threads, and the client may be freed on yet another; a kept
    // connection the server has closed meanwhile is replaced without an error.
    void connectionKeptAcrossRequests_data() { AddStackRows("kept"); }
    void connectionKeptAcrossRequests() {
        QFETCH(int, impl);
        // Any Qt warning during the test fails it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        IqdvHTTPClientPtr client = Client(impl);
        client->Request()->SetCustomHeader(QStringLiteral("Connection"), {});
        QList<QByteArray> received;
        QString failure;
        // Records a failure rather than throwing, since it also runs on worker threads.
        const auto get = [&] {
            try {
                QBuffer dest;
                dest.open(QIODevice::WriteOnly);
                client->Get(FFileUrl, &dest);
                received.append(dest.data());
            } catch (const Exception& e) {
                failure = e.Message();
            }
        };
        // The first two requests each run on a thread of their own, which ends before the next
        // starts.
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QThread> worker(QThread::create(get));
            worker->start();
            QVERIFY(worker->wait(30000));
            QCOMPARE(failure, QString());
        }
        get();
        // The fourth request's first attempt is hung up on once.
        Emu().SetFault(FFilePath, {{"hangup", true}, {"times", 1}});
        get();
        QCOMPARE(failure, QString());
        // The client is freed on the main thread, after requests made on two other threads.
        client.reset();

        // Four requests and four whole bodies.
        QCOMPARE(received, QList<QByteArray>(4, FFileContent));
        QList<int> connections;
        for (const QJsonValue& entry : JournalOf(Emu(), FFilePath)) {
            connections.append(entry.toObject().value(QStringLiteral("connection")).toInt());
        }
        // Three answers on one connection, the hung-up request on it too,
        // then that request again on a new one.
        QCOMPARE(connections.size(), 5);
        // The first four journal entries, the hung-up attempt included, share one connection.
        QCOMPARE(QSet<int>(connections.begin(), connections.begin() + 4).size(), 1);
        // The fifth entry, the repeated request, came on a new connection.
        QVERIFY(connections[4] != connections[0]);
    }

    // Bytes that came on a kept connection before the next request are no
    // answer to it: such a connection is closed and the request goes on a
    // new one, whether the stray bytes look like the answer asked for or not,
    // and whether they came apart, in the same TLS record as the answer's
    // end (then they wait in the TLS layer, not in the socket), or only the
    // stray answer's head so and its body after the next request.
    void strayAnswerNotTaken_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("firstRange");
        QTest::addColumn<QString>("secondRange");
        QTest::addColumn<QJsonObject>("push");
        // The stray answer is pushed at once, 300 ms later, in the same TLS record as the answer's
        // end, or only its head there.
        const QJsonObject atOnce{{"push_answer", 0}};
        const QJsonObject later{{"push_answer", 300}};
        const QJsonObject withTheEnd{{"push_answer", true}, {"push_with_end", true}};
        const QJsonObject headWithTheEnd{
            {"push_answer", true}, {"push_with_end", true}, {"push_body_later", true}};
        for (auto impl : AllStacks) {
            for (const auto& [when, push] : {std::pair{", at once", atOnce},
                                             {", later", later},
                                             {", in the answer's last record", withTheEnd},
                                             {", its head in the answer's last record", headWithTheEnd}}) {
                StackRow(impl, QStringLiteral("the next range") + QLatin1String(when))
                    << "bytes=0-999"
                    << "bytes=1000-1999" << push;
                StackRow(impl, QStringLiteral("a long range") + QLatin1String(when))
                    << "bytes=0-99999"
                    << "bytes=100000-199999" << push;
                // Empty ranges ask for the whole file twice.
                StackRow(impl, QStringLiteral("the whole file") + QLatin1String(when)) << ""
                                                                                       << "" << push;
            }
        }
    }
    void strayAnswerNotTaken() {
        QFETCH(int, impl);
        QFETCH(QString, firstRange);
        QFETCH(QString, secondRange);
        QFETCH(QJsonObject, push);
        IqdvHTTPClientPtr client = Client(impl, false, TqdvHTTPClientType::hctDownload);
        client->Request()->SetCustomHeader(QStringLiteral("Connection"), {});
        const auto get = [&](const QString& range) {
            // An empty range asks for the whole file.
            client->Request()->SetRange(range);
            QBuffer dest;
            dest.open(QIODevice::WriteOnly);
            client->Get(FFileUrl, &dest);
            return dest.data();
        };
        const auto part = [&](const QString& range) {
            if (range.isEmpty()) {
                return FFileContent;
            }
            const QStringList bounds = range.mid(6).split(QLatin1Char('-'));
            // "bytes=0-999" gives mid(0, 1000); "bytes=100000-199999" gives mid(100000, 100000).
            return FFileContent.mid(bounds[0].toInt(), bounds[1].toInt() - bounds[0].toInt() + 1);
        };
        // Only the first answer is followed by the stray one.
        push.insert(QStringLiteral("times"), 1);
        Emu().SetFault(FFilePath, push);
        QCOMPARE(get(firstRange), part(firstRange));
        // The unasked answer has been written before the next request goes.
        QTRY_VERIFY_WITH_TIMEOUT(
            JournalOf(Emu(), FFilePath).at(0).toObject().value(QStringLiteral("pushed")).toBool(), 10000);
        QCOMPARE(get(secondRange), part(secondRange));
        // 206 for a range, 200 for the whole file.
        QCOMPARE(client->Response()->ResponseCode(), secondRange.isEmpty() ? 200 : 206);
        const QJsonArray gets = JournalOf(Emu(), FFilePath);
        QCOMPARE(gets.size(), 2);
        // The second request went on a new connection.
        QVERIFY(gets.at(0).toObject().value(QStringLiteral("connection")) !=
                gets.at(1).toObject().value(QStringLiteral("connection")));
    }

    void refusedConnection_data() { AddStackRows("refused"); }
    void refusedConnection() {
        QFETCH(int, impl);
        IqdvHTTPClientPtr client = Client(impl);
        QBuffer dest;
        dest.open(QIODevice::WriteOnly);
        // Port 1 on loopback: nothing listens there.
        QVERIFY_THROWS_EXCEPTION(EqdvHTTPError, client->Get(QStringLiteral("https://127.0.0.1:1/x"), &dest));
        // A file URL is refused as an EqdvHTTPError.
        QVERIFY_THROWS_EXCEPTION(EqdvHTTPError, client->Get(QStringLiteral("file:///etc/passwd"), &dest));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestHTTPClient)
#include "tst_HTTPClient.moc"
