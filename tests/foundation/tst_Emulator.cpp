// The service emulator as the other tests use it: started through TEmulator,
// spoken to over loopback HTTPS with Qt's own network stack.
#include "Emulator.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Result of one request as Send collects it: status, network error and body are copied out once
// the reply finishes, while headers are read later from the reply itself.
struct TAnswer {
    int Status = 0;
    QNetworkReply::NetworkError Error = QNetworkReply::NoError;
    QByteArray Body;
    QNetworkReply* Reply = nullptr; // headers; owned by the manager of the test
    // Needs an answer that Send filled in, since the header is read through Reply.
    QByteArray Header(const char* name) const { return Reply->rawHeader(name); }
};

} // namespace

class TestEmulator : public QObject {
    Q_OBJECT

private:
    // One emulator serves every test function; it is made in initTestCase and lives for the whole
    // run.
    std::unique_ptr<TEmulator> FEmulator;
    QNetworkAccessManager FManager;
    // TLS settings given to every request in Send; its CA list holds only the emulator's
    // certificates.
    QSslConfiguration FSsl;

    // Sends one request and blocks until it ends. A multipart body makes a POST whatever the verb,
    // HEAD goes through head(), and every other verb, GET included, goes through sendCustomRequest
    // with the given body.
    TAnswer Send(QNetworkRequest request, const QByteArray& verb = "GET", const QByteArray& body = {},
                 QHttpMultiPart* multipart = nullptr) {
        request.setSslConfiguration(FSsl);
        // Redirects are left to the test, so a 302 and its Location header reach the caller
        // instead of being followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = multipart        ? FManager.post(request, multipart)
                               : verb == "HEAD" ? FManager.head(request)
                                                : FManager.sendCustomRequest(request, verb, body);
        // The caller makes the multipart with new; parenting it to the reply frees it together
        // with the reply.
        if (multipart)
            multipart->setParent(reply);
        // Parenting the reply to the test object keeps it alive after Send returns, which Header
        // relies on.
        reply->setParent(this);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The spy is made after the request, and a reply that already finished never emits again,
        // so waiting is skipped then. The wait is at most 20 seconds; after a timeout the fields
        // below hold whatever the unfinished reply has.
        if (!reply->isFinished())
            finished.wait(20000);
        TAnswer answer;
        answer.Reply = reply;
        answer.Error = reply->error();
        // Zero when the reply carries no HTTP status, as when the connection fails before one
        // arrives.
        answer.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.Body = reply->readAll();
        return answer;
    }

    // GET with an optional raw Range header such as "bytes=2-5"; an empty range sends none.
    TAnswer Get(const QString& url, const QByteArray& range = {}) {
        QNetworkRequest request{QUrl(url)};
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        return Send(request);
    }

    // Newest journal entry; the journal must not be empty.
    static QJsonObject Last(const QJsonArray& journal) { return journal.last().toObject(); }

    // "Date" is written "... GMT" as HTTP wants it; Qt reads only the numeric zone.
    static QDateTime HttpDate(const TAnswer& answer) {
        QString text = QString::fromLatin1(answer.Header("Date"));
        // An absent Date header leaves an empty string, which parses to an invalid QDateTime that
        // the tests check for.
        text.replace(QStringLiteral(" GMT"), QStringLiteral(" +0000"));
        return QDateTime::fromString(text, Qt::RFC2822Date);
    }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>();
        FSsl = QSslConfiguration::defaultConfiguration();
        // setCaCertificates replaces the default CA list, so only certificates from the emulator's
        // CA file let the handshake succeed.
        FSsl.setCaCertificates(QSslCertificate::fromPath(FEmulator->CaFile()));
    }

    // Runs before every test function and each data row, so a row starts from the emulator's reset
    // state and not from what an earlier row set up.
    void init() { FEmulator->Control("POST", QStringLiteral("reset")); }

    void apiRootAnswersWithDate() {
        const TAnswer answer = Get(FEmulator->BaseUrl() + QStringLiteral("/"));
        QCOMPARE(answer.Error, QNetworkReply::NoError);
        QCOMPARE(answer.Status, 200);
        const QDateTime date = HttpDate(answer);
        QVERIFY(date.isValid());
        // Allows ten seconds either way between the emulator's clock and this one.
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 10);
    }

    void skewedDateFault() {
        // A skew of -65 puts the Date header 65 seconds in the past; the 60 to 70 window below
        // leaves room for request time and the one-second resolution of the header.
        FEmulator->SetFault(QStringLiteral("/"), {{QStringLiteral("date_skew"), -65}});
        const TAnswer answer = Get(FEmulator->BaseUrl() + QStringLiteral("/"));
        const QDateTime date = HttpDate(answer);
        const qint64 behind = date.secsTo(QDateTime::currentDateTimeUtc());
        QVERIFY2(behind >= 60 && behind <= 70, QByteArray::number(behind));
    }

    void journalRecordsRequests() {
        QNetworkRequest request{QUrl(FEmulator->BaseUrl() + QStringLiteral("/collect?v=1"))};
        request.setRawHeader("X-Probe", "42");
        Send(request, "POST", "payload");
        // The request's own entry is the newest, since Send waits for the answer before the
        // journal is read.
        const QJsonObject entry = Last(FEmulator->Journal());
        QCOMPARE(entry.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(entry.value(QStringLiteral("target")).toString(), QStringLiteral("/collect?v=1"));
        // The header went out as "X-Probe" and is looked up as "x-probe", so the journal keys
        // header names in lower case.
        QCOMPARE(
            entry.value(QStringLiteral("headers")).toObject().value(QStringLiteral("x-probe")).toString(),
            QStringLiteral("42"));
        QCOMPARE(entry.value(QStringLiteral("body")).toString(), QStringLiteral("payload"));
        // True because the request came over HTTPS.
        QCOMPARE(entry.value(QStringLiteral("tls")).toBool(), true);
        // Clearing must leave an empty journal at once.
        FEmulator->ClearJournal();
        QVERIFY(FEmulator->Journal().isEmpty());
    }

    // The checksum computed here independently of the emulator: MD5 over the
    // reversed path with its query, the timestamp, the token and the secret.
    void signingCheck_data() {
        // Each row spoils one input: an empty token means the configured app token, skew moves the
        // timestamp (minus one hour for the stale row), and spoilChecksum changes the first hex
        // digit. "error" is the value expected in the body's "error" field next to "code".
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("skew");
        QTest::addColumn<bool>("spoilChecksum");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        // A correct signature gets past the 401 check, and the emulator then answers this path
        // with 404.
        QTest::newRow("signed") << QString() << qint64(0) << false << 404 << 404;
        QTest::newRow("wrong token") << QStringLiteral("other") << qint64(0) << false << 401 << 40101;
        QTest::newRow("stale timestamp") << QString() << qint64(-3600) << false << 401 << 40102;
        QTest::newRow("wrong checksum") << QString() << qint64(0) << true << 401 << 40103;
    }

    void signingCheck() {
        QFETCH(QString, token);
        QFETCH(qint64, skew);
        QFETCH(bool, spoilChecksum);
        QFETCH(int, status);
        QFETCH(int, error);
        // Token, secret and separator are read from the emulator's config on every row, so the
        // test follows whatever the reset emulator holds.
        const QJsonObject config = FEmulator->Control("GET", QStringLiteral("config")).toObject();
        const QString appToken = config.value(QStringLiteral("app_token")).toString();
        const QString secret = config.value(QStringLiteral("secret")).toString();
        const QString sep = config.value(QStringLiteral("separator")).toString();
        if (token.isEmpty())
            token = appToken;
        const QString path = QStringLiteral("/v5/emulator-probe/x?offset=0&limit=500");
        // Seconds since the epoch shifted by the row's skew; the same string goes into the
        // checksum and into the X-Timestamp header.
        const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch() + skew);
        QString reversed = path;
        // The whole path is reversed with its query, e.g. "/ab?c=1" becomes "1=c?ba/".
        std::reverse(reversed.begin(), reversed.end());
        // The checksum always uses the configured app token, so in the "wrong token" row only the
        // X-Auth-Token header differs from a correct request.
        const QByteArray input = (reversed + sep + stamp + sep + appToken + sep + secret).toLatin1();
        QByteArray checksum = QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex();
        // Swapping the first character between '0' and '1' changes the digest in every case, since
        // the new character never equals the old one.
        if (spoilChecksum)
            checksum[0] = checksum[0] == '0' ? '1' : '0';

        QNetworkRequest request{QUrl(FEmulator->BaseUrl() + path)};
        request.setRawHeader("X-Auth-Token", token.toLatin1());
        request.setRawHeader("X-Timestamp", stamp.toLatin1());
        request.setRawHeader("X-Checksum", checksum);
        const TAnswer answer = Send(request);
        // In every row the body repeats the status in "code" and must carry a non-empty message.
        QCOMPARE(answer.Status, status);
        const QJsonObject body = QJsonDocument::fromJson(answer.Body).object();
        QCOMPARE(body.value(QStringLiteral("code")).toInt(), status);
        QCOMPARE(body.value(QStringLiteral("error")).toInt(), error);
        QVERIFY(!body.value(QStringLiteral("message")).toString().isEmpty());
    }

    void rangedDownload_data() {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<bool>("ignoreRange");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("body");
        // The file holds the 16 bytes "0123456789abcdef", so positions run from 0 to 15.
        QTest::newRow("whole") << QByteArray() << false << 200 << QByteArray()
                               << QByteArray("0123456789abcdef");
        QTest::newRow("inner") << QByteArray("bytes=2-5") << false << 206 << QByteArray("bytes 2-5/16")
                               << QByteArray("2345");
        // An open end runs to the last byte: "bytes=10-" gives 10 to 15, the six bytes "abcdef",
        // and "bytes 10-15/16".
        QTest::newRow("open end") << QByteArray("bytes=10-") << false << 206 << QByteArray("bytes 10-15/16")
                                  << QByteArray("abcdef");
        QTest::newRow("past the end")
            << QByteArray("bytes=16-20") << false << 416 << QByteArray("bytes */16") << QByteArray();
        // With the ignore_range fault the emulator answers as if no Range were sent.
        QTest::newRow("range ignored")
            << QByteArray("bytes=2-5") << true << 200 << QByteArray() << QByteArray("0123456789abcdef");
    }

    void rangedDownload() {
        QFETCH(QByteArray, range);
        QFETCH(bool, ignoreRange);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(QByteArray, body);
        const QString url = FEmulator->AddFile(QStringLiteral("my file.zip"), "0123456789abcdef");
        if (ignoreRange)
            FEmulator->SetFault(QStringLiteral("/download/*"), {{QStringLiteral("ignore_range"), true}});
        const TAnswer answer = Get(url, range);
        QCOMPARE(answer.Status, status);
        QCOMPARE(answer.Header("Content-Range"), contentRange);
        QCOMPARE(answer.Body, body);
        // Content-Disposition carries the plain name and a UTF-8 percent-encoded form where the
        // blank becomes %20; the 416 answer is not checked for it.
        if (status != 416)
            QCOMPARE(answer.Header("Content-Disposition"),
                     QByteArray("attachment; filename=\"my file.zip\"; filename*=UTF-8''my%20file.zip"));
    }

    void statusFaultActsOnce() {
        const QString url = FEmulator->AddFile(QStringLiteral("a.bin"), "abc");
        // "times" limits the fault to one request; the next request for the same file is served
        // normally.
        FEmulator->SetFault(QStringLiteral("/download/*"),
                            {{QStringLiteral("status"), 503}, {QStringLiteral("times"), 1}});
        QCOMPARE(Get(url).Status, 503);
        const TAnswer second = Get(url);
        QCOMPARE(second.Status, 200);
        QCOMPARE(second.Body, QByteArray("abc"));
    }

    void droppedConnection() {
        // 100000 bytes is far more than the 1000 after which the fault cuts the connection, so the
        // reply ends in an error with at most 1000 bytes read.
        const QString url = FEmulator->AddFile(QStringLiteral("b.bin"), QByteArray(100000, 'x'));
        FEmulator->SetFault(QStringLiteral("/download/*"), {{QStringLiteral("drop_after"), 1000}});
        const TAnswer answer = Get(url);
        QVERIFY(answer.Error != QNetworkReply::NoError);
        QVERIFY(answer.Body.size() <= 1000);
    }

    void redirectToForeignHost() {
        const QString url = FEmulator->AddFile(QStringLiteral("c.bin"), "abc");
        // Same path on the foreign base URL; it is percent-encoded whole below so its own ":", "/"
        // and "?" stay inside the "to" parameter.
        const QString foreign = QString(url).replace(FEmulator->BaseUrl(), FEmulator->ForeignBaseUrl());
        const TAnswer hop = Get(FEmulator->BaseUrl() + QStringLiteral("/redirect?to=") +
                                QString::fromLatin1(QUrl::toPercentEncoding(foreign)));
        QCOMPARE(hop.Status, 302);
        QCOMPARE(QString::fromLatin1(hop.Header("Location")), foreign);
        QCOMPARE(Get(foreign).Body, QByteArray("abc"));
        QCOMPARE(Last(FEmulator->Journal()).value(QStringLiteral("host")).toString(),
                 QStringLiteral("127.0.0.2"));
    }

    void multipartUpload() {
        // 300003 bytes, ending in "end" so a cut or shifted tail changes the MD5.
        const QByteArray data = QByteArray(300000, 'u') + "end";
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QVariant(QStringLiteral("form-data; name=\"file\"; filename=\"up.zip\"")));
        part.setBody(data);
        multipart->append(part);
        // Send posts the multipart and hands its ownership to the reply.
        const TAnswer answer =
            Send(QNetworkRequest{QUrl(FEmulator->BaseUrl() + QStringLiteral("/upload/t1"))}, "POST", {},
                 multipart);
        QCOMPARE(answer.Status, 200);
        // The MD5 is checked twice: in the upload answer and in the last record of the "uploads"
        // control listing, along with the part's file name and size.
        const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
        QCOMPARE(
            QJsonDocument::fromJson(answer.Body).object().value(QStringLiteral("md5")).toString().toLatin1(),
            md5);
        const QJsonObject upload =
            FEmulator->Control("GET", QStringLiteral("uploads")).toArray().last().toObject();
        const QJsonObject stored = upload.value(QStringLiteral("parts")).toArray().first().toObject();
        QCOMPARE(stored.value(QStringLiteral("filename")).toString(), QStringLiteral("up.zip"));
        QCOMPARE(stored.value(QStringLiteral("size")).toInt(), data.size());
        QCOMPARE(stored.value(QStringLiteral("md5")).toString().toLatin1(), md5);
    }

    void headNeedsCredentials_data() {
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QByteArray() << 401;
        QTest::newRow("wrong password") << QByteArray("owner:bad") << 401;
        QTest::newRow("owner") << QByteArray("owner:pw") << 200;
    }

    void headNeedsCredentials() {
        QFETCH(QByteArray, credentials);
        QFETCH(int, status);
        // Seeds one account, owner with password pw, then adds a 5000-byte file owned by it whose
        // "auth" value "head" asks for credentials on HEAD only, as the last check of every row
        // shows.
        FEmulator->Control(
            "POST", QStringLiteral("seed"),
            QJsonObject{{QStringLiteral("accounts"),
                         QJsonArray{QJsonObject{{QStringLiteral("login"), QStringLiteral("owner")},
                                                {QStringLiteral("password"), QStringLiteral("pw")}}}}});
        const QJsonObject file = FEmulator
                                     ->Control("POST", QStringLiteral("files"),
                                               QJsonObject{{QStringLiteral("name"), QStringLiteral("p.bin")},
                                                           {QStringLiteral("size"), 5000},
                                                           {QStringLiteral("owner"), QStringLiteral("owner")},
                                                           {QStringLiteral("auth"), QStringLiteral("head")}})
                                     .toObject();
        QNetworkRequest request{QUrl(file.value(QStringLiteral("download_url")).toString())};
        if (!credentials.isEmpty())
            request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
        const TAnswer head = Send(request, "HEAD");
        // Missing and wrong credentials both give 401; Content-Length 5000 is checked only on
        // success.
        QCOMPARE(head.Status, status);
        if (status == 200)
            QCOMPARE(head.Header("Content-Length"), QByteArray("5000"));
        // The ranged GETs go without credentials.
        QCOMPARE(Get(file.value(QStringLiteral("download_url")).toString(), "bytes=0-9").Status, 206);
    }

    void seededEmulator() {
        // A second emulator started from a seed file runs beside the shared one on its own port
        // and stops when it leaves scope.
        TEmulator seeded(QStringLiteral(KAVRIN_SOURCE_DIR "/tests/emulator/demo-seed.json"));
        QVERIFY(seeded.Port() != FEmulator->Port());
        const QJsonObject state = seeded.Control("GET", QStringLiteral("state")).toObject();
        QCOMPARE(state.value(QStringLiteral("accounts"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("login")),
                 QJsonValue(QStringLiteral("demo")));
        QCOMPARE(Get(seeded.BaseUrl() + QStringLiteral("/")).Status, 200);
    }

    void hostNameMismatchIsRefused() {
        const int port = FEmulator->Control("GET", QStringLiteral("health"))
                             .toObject()
                             .value(QStringLiteral("mismatch_port"))
                             .toInt();
        // The TLS handshake itself must fail, so no HTTP status arrives.
        const TAnswer answer = Get(QStringLiteral("https://127.0.0.3:%1/").arg(port));
        QCOMPARE(answer.Error, QNetworkReply::SslHandshakeFailedError);
    }

    void refusedControlCallThrows() {
        // Control must throw std::runtime_error when the emulator refuses a control call, here a
        // fault body whose only key is "x".
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            FEmulator->Control("POST", QStringLiteral("faults"), QJsonObject{{QStringLiteral("x"), 1}}));
    }
};

QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_Emulator.moc"
