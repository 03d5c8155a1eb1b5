/*
 * Tests request signing: the request target taken from a URL, the checksum over the target and the
 * timestamp, the rounding of the timestamp with the server-time offset, and the order of the
 * signed headers. The pure parts use FCredentials; the end-to-end tests use the stored credentials
 * and a real client on every stack. SendSigned signs a request, lets one header be overwritten and
 * sends it, and the emulator's journal entry then shows whether it accepted the signature.
 */
#include "Emulator.h"
#include "HttpTestSupport.h"
#include "TestSupport.h"
#include "uServerTime.h"
#include "uSettings.Language.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.HTTP.h"
#include "uShared.Signing.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

#include <memory>

// Checksums below were computed by the emulator's own check (Python, MD5 of
// the windows-1250 bytes), not by this program's code.
class TestSigning : public QObject {
    Q_OBJECT

    const TAPICredentials FCredentials{QStringLiteral("app-token-1"), QStringLiteral("secret-2"),
                                       QLatin1Char('|')};
    TTestHome FHome;
    std::unique_ptr<TEmulator> FEmulator;

    struct TAnswer {
        int Status = 0;
        QJsonObject Body;
        QJsonObject Entry; // the emulator's journal entry of the request
        // The timestamps signing could give: the clock before and after it,
        // less the difference it subtracted.
        qint64 EarliestStamp = 0;
        qint64 LatestStamp = 0;

        // The timestamp exactly as the emulator received it.
        qint64 Stamp() const { return JournalHeader(Entry, "x-timestamp").toLongLong(); }
        // True when the sent stamp lies between the two bounds taken around signing, so it was
        // made with the offset in force at that moment.
        bool StampFromSigning() const { return Stamp() >= EarliestStamp && Stamp() <= LatestStamp; }
    };

    // Signs a GET of the path with a client of the stack, lets `tamper` change
    // the signed headers, and sends it.
    TAnswer SendSigned(int impl, const QString& path,
                       const std::function<void(IqdvHttpRequest&)>& tamper = nullptr) {
        // Clearing first makes the journal's last entry this request.
        FEmulator->ClearJournal();
        UseStack(impl);
        const IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
        const QString url = FEmulator->BaseUrl() + path;
        TAnswer answer;
        const int diff = GetSettings()->APISManager()->GetApiTimeDiff();
        // Reading the clock before and after SignAPIRequest bounds the stamp it can have set, even
        // across a second boundary.
        answer.EarliestStamp = s_APITimestamp(QDateTime::currentMSecsSinceEpoch(), diff);
        SignAPIRequest(client.get(), url, QString(), QString());
        answer.LatestStamp = s_APITimestamp(QDateTime::currentMSecsSinceEpoch(), diff);
        if (tamper) {
            // Tampering runs after signing, so the changed header replaces a signed one.
            tamper(*client->Request());
        }
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        client->Get(url, &body);
        answer.Status = client->Response()->ResponseCode();
        answer.Body = QJsonDocument::fromJson(body.data()).object();
        const QJsonArray journal = FEmulator->Journal();
        // Entry stays empty if the request never reached the emulator.
        if (!journal.isEmpty()) {
            answer.Entry = journal.last().toObject();
        }
        return answer;
    }

    static qint64 Now() { return QDateTime::currentSecsSinceEpoch(); }

private slots:
    void initTestCase() {
        FEmulator = std::make_unique<TEmulator>();
        UseEmulator(*FEmulator);
        TSettings::Instance();
        // Measured once up front, so that signing never waits for it.
        InstallServerDateProbe();
        WarmUpStacks(*FEmulator);
        // Measured synchronously here and checked as ready, so signing uses a known offset.
        GetSettings()->APISManager()->p_MeasureApiTimeDiff();
        QVERIFY(GetSettings()->APISManager()->ApiTimeDiffReady());
    }
    void cleanupTestCase() {
        TSettings::ReleaseInstance();
        FEmulator.reset();
    }

    void requestTarget_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("target");
        // The target is the path and query with no scheme, host, port or fragment; a bare "?" is
        // dropped, a URL with only a host gives "/", escapes are written in upper case, %41 is
        // sent as A, and non-ASCII text and spaces become UTF-8 escapes.
        QTest::newRow("plain path") << "https://api.example/v6/user/42/folder/7/file-list"
                                    << "/v6/user/42/folder/7/file-list";
        QTest::newRow("query") << "https://api.example:8443/v6/user/42/folder/7/file-list?offset=0&limit=100"
                               << "/v6/user/42/folder/7/file-list?offset=0&limit=100";
        QTest::newRow("empty query") << "https://api.example/v6/a/?"
                                     << "/v6/a/";
        QTest::newRow("host only") << "https://api.example"
                                   << "/";
        QTest::newRow("fragment") << "https://api.example/v6/a?x=1#part"
                                  << "/v6/a?x=1";
        QTest::newRow("escapes kept, unreserved ones decoded as sent")
            << "https://api.example/v6/file/a%2fb/%41?q=%2F%41"
            << "/v6/file/a%2Fb/A?q=%2FA";
        QTest::newRow("non-ASCII as UTF-8 escapes")
            << QStringLiteral("https://api.example/v6/file/a%2Fb/žluťoučký kůň?name=é x")
            << "/v6/file/a%2Fb/%C5%BElu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88?name=%C3%A9%20x";
    }
    void requestTarget() {
        QFETCH(QString, url);
        QFETCH(QString, target);
        QCOMPARE(s_APIRequestTarget(url), target);
    }

    void checksum_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("checksum");
        // Each checksum is for its target, signed at 1700000000 with FCredentials.
        QTest::newRow("plain path") << "/v6/user/42/folder/7/file-list"
                                    << "539d938bc2f4605a2c3b6df5a6e2e01b";
        QTest::newRow("query") << "/v6/user/42/folder/7/file-list?offset=0&limit=100"
                               << "9ad1b0ac3ebe275663cd7dda92509d4f";
        QTest::newRow("percent escapes")
            << "/v6/file/a%2Fb/%C5%BElu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88?name=%C3%A9%20x"
            << "97382b1b1398c1ec5e917352d21216ea";
        // The same checksum appears as X-Checksum in the headers test, which also signs "/" at
        // 1700000000.
        QTest::newRow("one character") << "/"
                                       << "b6b4a21b54925fca72c631ee63cb1495";
    }
    void checksum() {
        QFETCH(QString, target);
        QFETCH(QString, checksum);
        QCOMPARE(s_APIChecksum(target, 1700000000, FCredentials), checksum);
    }

    // The secret and separator are part of the input, in the code page.
    void checksumOfOtherCredentials() {
        // A non-ASCII secret and a different separator must change the result.
        const TAPICredentials other{QStringLiteral("app"), QStringLiteral("sečret"), QLatin1Char(';')};
        QCOMPARE(s_APIChecksum("/v6/x", 1700000000, other), "33800ece185b8cdd358b52ca6a24d894");
    }

    void timestamp_data() {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<int>("diff");
        QTest::addColumn<qint64>("timestamp");
        // Milliseconds round to whole seconds, with an exact half going to the even second: .499
        // goes down, .501 goes up, 1700000001.5 becomes 1700000002, and 1700000002.5 stays at
        // 1700000002.
        QTest::newRow("below half") << Q_INT64_C(1700000000499) << 0 << Q_INT64_C(1700000000);
        QTest::newRow("above half") << Q_INT64_C(1700000000501) << 0 << Q_INT64_C(1700000001);
        QTest::newRow("half to even, up") << Q_INT64_C(1700000001500) << 0 << Q_INT64_C(1700000002);
        QTest::newRow("half to even, down") << Q_INT64_C(1700000002500) << 0 << Q_INT64_C(1700000002);
        // The offset is subtracted: 1700000000 - 64 = 1699999936, and 1700000000 - (-30) =
        // 1700000030.
        QTest::newRow("local clock ahead") << Q_INT64_C(1700000000000) << 64 << Q_INT64_C(1699999936);
        QTest::newRow("local clock behind") << Q_INT64_C(1700000000000) << -30 << Q_INT64_C(1700000030);
    }
    void timestamp() {
        QFETCH(qint64, msecs);
        QFETCH(int, diff);
        QFETCH(qint64, timestamp);
        QCOMPARE(s_APITimestamp(msecs, diff), timestamp);
    }

    void sameSecondSameSignature() {
        // 100 ms and 450 ms both round to 1700000000, and both minus 3 give the same stamp, hence
        // the same headers.
        const qint64 t1 = s_APITimestamp(Q_INT64_C(1700000000100), 3);
        const qint64 t2 = s_APITimestamp(Q_INT64_C(1700000000450), 3);
        QCOMPARE(t1, t2);
        QCOMPARE(s_APISignedHeaders("/v6/a", t1, FCredentials, "u", "", TSuportedLanguagesEnum::lngEN),
                 s_APISignedHeaders("/v6/a", t2, FCredentials, "u", "", TSuportedLanguagesEnum::lngEN));
    }

    void headers_data() {
        QTest::addColumn<QString>("userToken");
        QTest::addColumn<QString>("uploadToken");
        QTest::addColumn<TSuportedLanguagesEnum>("language");
        QTest::addColumn<QStringList>("tail"); // headers after the checksum, "name=value"
        QTest::newRow("no tokens, English") << ""
                                            << "" << TSuportedLanguagesEnum::lngEN << QStringList();
        QTest::newRow("user token, Czech") << "ut"
                                           << "" << TSuportedLanguagesEnum::lngCZ
                                           << QStringList{"X-User-Token=ut", "X-Accept-Language=cs-CZ"};
        QTest::newRow("both tokens, Slovak")
            << "ut"
            << "upt" << TSuportedLanguagesEnum::lngSK
            << QStringList{"X-User-Token=ut", "X-Upload-Token=upt", "X-Accept-Language=sk-SK"};
        QTest::newRow("upload token only")
            << ""
            << "upt" << TSuportedLanguagesEnum::lngEN << QStringList{"X-Upload-Token=upt"};
    }
    void headers() {
        QFETCH(QString, userToken);
        QFETCH(QString, uploadToken);
        QFETCH(TSuportedLanguagesEnum, language);
        QFETCH(QStringList, tail);
        const TAPIHeaderList headers =
            s_APISignedHeaders("/", 1700000000, FCredentials, userToken, uploadToken, language);
        QStringList texts;
        for (const auto& [name, value] : headers) {
            texts << name + QLatin1Char('=') + value;
        }
        // Five fixed headers always come first, in this order. Then come the user token and the
        // upload token, each only when it is set, and last X-Accept-Language, which is only sent
        // for a language other than English.
        const QStringList head{"Content-Type=application/json", "Accept=application/json",
                               "X-Auth-Token=app-token-1", "X-Timestamp=1700000000",
                               "X-Checksum=b6b4a21b54925fca72c631ee63cb1495"};
        QCOMPARE(texts, head + tail);
    }

    // The stored defaults decipher to the credentials the emulator expects.
    void storedCredentials() {
        // Checks the stored defaults against the values the emulator expects.
        const TAPICredentials credentials = s_APICredentials();
        QCOMPARE(credentials.AppToken, "kfm-app-5d0c7e2a9b1f4836a4e8c2d1f7b3a960");
        QCOMPARE(credentials.ChecksumSecret, "kfm-sig-3e8b1a6f0c2d4e97b5a1c8d3f2e6a470");
        QCOMPARE(credentials.Separator, QLatin1Char('|'));
    }

    void emulatorAccepts_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("path");
        for (const tHTTPClientImplementation impl : AllStacks) {
            // No route exists under /v6/signing-check, so the emulator only judges the signature.
            StackRow(impl, "plain path") << "/v6/signing-check/42/folder/7/file-list";
            StackRow(impl, "query") << "/v6/signing-check/42/folder/7/file-list?offset=0&limit=100";
            StackRow(impl, "escapes and non-ASCII")
                << "/v6/signing-check/a%2Fb/k%C5%AF%C5%88%20x?name=%C3%A9&q=%2F";
        }
    }
    void emulatorAccepts() {
        QFETCH(int, impl);
        QFETCH(QString, path);
        const TAnswer answer = SendSigned(impl, path);
        // No such route: that answer comes only after the signature was accepted.
        QCOMPARE(answer.Status, 404);
        QCOMPARE(answer.Entry.value("signature_ok").toBool(), true);
        // The stamp the emulator got must be the one signing produced.
        QVERIFY2(answer.StampFromSigning(), qPrintable(QString::number(answer.Stamp())));
        QCOMPARE(JournalHeader(answer.Entry, "content-type"), "application/json");
        QCOMPARE(JournalHeader(answer.Entry, "accept"), "application/json");
        // SendSigned signs with an empty user token, so no such header is sent.
        QCOMPARE(JournalHeader(answer.Entry, "x-user-token"), QString());
    }

    void emulatorRefuses_data() {
        QTest::addColumn<int>("impl");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("error");
        for (const tHTTPClientImplementation impl : AllStacks) {
            // Each row overwrites one signed header after signing, and expects its own error code
            // in the body.
            StackRow(impl, "wrong token") << "X-Auth-Token"
                                          << "kfm-app-00000000000000000000000000000000" << 40101;
            StackRow(impl, "stale timestamp") << "X-Timestamp" << QString::number(Now() - 3600) << 40102;
            StackRow(impl, "wrong checksum") << "X-Checksum"
                                             << "00000000000000000000000000000000" << 40103;
        }
    }
    void emulatorRefuses() {
        QFETCH(int, impl);
        QFETCH(QString, header);
        QFETCH(QString, value);
        QFETCH(int, error);
        const TAnswer answer =
            SendSigned(impl, "/v6/signing-check/7/file-list?offset=0&limit=100",
                       [&](IqdvHttpRequest& request) { request.SetCustomHeader(header, value); });
        QCOMPARE(answer.Status, 401);
        QCOMPARE(answer.Body.value("error").toInt(), error);
        QCOMPARE(answer.Entry.value("signature_ok").toBool(), false);
    }

    // A service clock far ahead makes our time stale until the measured
    // difference is subtracted.
    void serverTimeDifferenceApplied() {
        const int ahead = 1000;
        // The service clock runs 1000 s ahead, which makes a stamp built with the old offset look
        // stale.
        FEmulator->Control("PUT", "config", QJsonObject{{"clock_offset", ahead}});
        // The destructor runs even when a compare returns early; it puts the clock back and
        // measures again, so later tests sign with a fitting offset.
        struct Restore {
            TEmulator& emulator;
            ~Restore() {
                emulator.Control("PUT", "config", QJsonObject{{"clock_offset", 0}});
                GetSettings()->APISManager()->p_MeasureApiTimeDiff();
            }
        } restore{*FEmulator};
        // One stack is enough, since the stacks only carry the request.
        const int impl = static_cast<int>(tHTTPClientImplementation::httpIndy);

        // Signed with the offset measured before the shift, the request is refused as stale.
        TAnswer answer = SendSigned(impl, "/v6/signing-check");
        QCOMPARE(answer.Status, 401);
        QCOMPARE(answer.Body.value("error").toInt(), 40102);

        // The next signed request is accepted, which shows signing subtracts this newly measured
        // offset.
        const TMeasuredTimeDiff measured = MeasureServerTimeDiff();
        QVERIFY2(TimeDiffFitsRoundTrip(measured.Diff, ahead, measured.ElapsedMs),
                 qPrintable(QStringLiteral("%1 after %2 ms").arg(measured.Diff).arg(measured.ElapsedMs)));
        answer = SendSigned(impl, "/v6/signing-check");
        QCOMPARE(answer.Status, 404);
        QCOMPARE(answer.Entry.value("signature_ok").toBool(), true);
        QVERIFY2(answer.StampFromSigning(), qPrintable(QString::number(answer.Stamp())));
    }
};

QTEST_GUILESS_MAIN(TestSigning)
#include "tst_Signing.moc"
