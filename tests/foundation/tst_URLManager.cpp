/*
 * Checks how TURLManager builds each service address from a default host set plus a fixed path,
 * and how two sources can replace it: entries in the test parameters' URL section, and the
 * ServiceHostVariable environment variable. Each test writes TTestParams into the shared settings
 * object, then reads addresses through GetSettings()->URLs(). init and cleanup clear the host
 * variable, and cleanup releases the settings instance, so every test starts from the defaults. A
 * malformed host in the variable is expected to throw when an address is requested.
 */
#include "TestSupport.h"
#include "uSettings.URLs.h"
#include "uSettings.h"

#include <QtTest>

#include <functional>

using TAddress = std::function<QString(const TURLManager&)>;
// Registers the std::function type so a QTest data column can carry each manager accessor as a row
// value.
Q_DECLARE_METATYPE(TAddress)

class TestURLManager : public QObject {
    Q_OBJECT

    TTestHome FHome;

    // Looked up on every call rather than stored, because cleanup releases the settings instance
    // between tests.
    static TURLManager* urls() { return GetSettings()->URLs(); }

    // Reads the current parameters, changes only these two fields and writes the whole set back,
    // so the other test parameters keep their values while the URL section is replaced outright.
    static void setTestParams(bool useTestUrls, const QStringList& urlSection) {
        TTestParams params = GetSettings()->TEST_PARAMS();
        params.UseTestURLS = useTestUrls;
        params.URL_Section = urlSection;
        GetSettings()->SetTEST_PARAMS(params);
    }

private Q_SLOTS:
    // Clears any host override inherited from the shell so the first checks see the default hosts.
    void init() { qunsetenv(TURLManager::ServiceHostVariable); }
    void cleanup() {
        qunsetenv(TURLManager::ServiceHostVariable);
        // A fresh settings instance per test keeps one test's parameters from leaking into the
        // next.
        TSettings::ReleaseInstance();
    }

    void addresses_data() {
        QTest::addColumn<TAddress>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("hostPart");
        QTest::addColumn<QString>("path");
        auto row = [](const char* name, TAddress address, const char* host, const char* path) {
            QTest::newRow(name) << address << QString::fromLatin1(name) << QString::fromLatin1(host)
                                << QString::fromLatin1(path);
        };
        row("GC_URL_APIS_MySession", &TURLManager::URL_APIS_MySession, "api", "/v5/me");
        // The %s placeholders are expected verbatim: the manager returns the pattern without
        // filling it.
        row("GC_URL_APIS_FolderFiles", &TURLManager::URL_APIS_FolderFiles, "api",
            "/v6/user/%s/folder/%s/file-list");
        row("GC_URL_APIS_PrivateUploadBatchFileList", &TURLManager::URL_APIS_PrivateUploadBatchFileList,
            "api", "/v7/upload-batch/private/%s/file-list");
        // An empty path means the root address is just the scheme and the API host.
        row("GC_URL_APIS_Root", &TURLManager::URL_APIS_Root, "api", "");
        // This key begins with a lowercase c; analyticsKeyBeginsWithC shows that the name without
        // it is not read.
        row("cGC_URL_GoogleAnalyticsCollect", &TURLManager::URL_GoogleAnalyticsCollect, "analytics",
            "/collect");
        row("GC_URL_IP", &TURLManager::URL_IP, "ip", "/json?fields=query");
        row("GC_URL_Podminky", &TURLManager::URL_Podminky, "web", "/podminky/vseobecne-smluvni-podminky");
        row("GC_URL_Reminder", &TURLManager::URL_Reminder, "static",
            "/content/QDV64/Reminder/QDV-news-%s.json");
        row("GC_URL_SpeedTestServers", &TURLManager::URL_SpeedTestServers, "download", "/speedtest.json");
        row("GC_URL_UpdateInstallFile", &TURLManager::URL_UpdateInstallFile, "static",
            "/content/QDV64/Kavrin_Uploader(x64)-setup.exe");
    }

    void addresses() {
        QFETCH(TAddress, address);
        QFETCH(QString, key);
        QFETCH(QString, hostPart);
        QFETCH(QString, path);
        const TServiceHosts hosts = TURLManager::DefaultServiceHosts();
        // Any hostPart not matched earlier falls through to Download, which covers the "download"
        // row.
        const QString host = hostPart == "api"         ? hosts.API
                             : hostPart == "analytics" ? hosts.Analytics
                             : hostPart == "ip"        ? hosts.IPLookup
                             : hostPart == "web"       ? hosts.WebCZ
                             : hostPart == "static"    ? hosts.Static
                                                       : hosts.Download;
        const QString defaultAddress = "https://" + host + path;

        // Without test URLs the section is ignored.
        setTestParams(false, {key + "=https://other.example/x"});
        // With UseTestURLS false, even a well-formed entry for this key has no effect.
        QCOMPARE(address(*urls()), defaultAddress);

        // An empty value keeps the default; a value replaces it untrimmed;
        // names ignore letter case.
        setTestParams(true, {key + "="});
        QCOMPARE(address(*urls()), defaultAddress);
        // An upper-case key still matches, and the trailing space survives into the result.
        setTestParams(true, {key.toUpper() + "=https://other.example/x "});
        QCOMPARE(address(*urls()), QStringLiteral("https://other.example/x "));

        // One host for the whole set; a single key still wins over it.
        qputenv(TURLManager::ServiceHostVariable, "127.0.0.1:8443");
        setTestParams(false, {});
        QCOMPARE(address(*urls()), "https://127.0.0.1:8443" + path);
        // A per-key entry beats the host variable.
        setTestParams(true, {key + "=https://other.example/x"});
        QCOMPARE(address(*urls()), QStringLiteral("https://other.example/x"));
    }

    void analyticsKeyBeginsWithC() {
        setTestParams(true, {"GC_URL_GoogleAnalyticsCollect=https://wrong.example/collect"});
        QCOMPARE(urls()->URL_GoogleAnalyticsCollect(),
                 "https://" + TURLManager::DefaultServiceHosts().Analytics + "/collect");
    }

    // These pages are not built from the service hosts, so the override never reaches them.
    void socialPagesIgnoreTheHostSet() {
        qputenv(TURLManager::ServiceHostVariable, "127.0.0.1:8443");
        QVERIFY(!urls()->URL_Facebook().contains("127.0.0.1"));
        QVERIFY(!urls()->URL_Twitter().contains("127.0.0.1"));
    }

    void hostOverrideSources() {
        // test.ini's key counts only with test URLs on; the variable wins.
        setTestParams(false, {"GC_SERVICE_HOST=127.0.0.2:1000"});
        QCOMPARE(urls()->ServiceHosts().API, TURLManager::DefaultServiceHosts().API);
        setTestParams(true, {"GC_SERVICE_HOST=127.0.0.2:1000"});
        QCOMPARE(urls()->ServiceHosts().API, QStringLiteral("127.0.0.2:1000"));
        // The variable beats the section's GC_SERVICE_HOST, and the host comes back lower-cased:
        // "Localhost:2000" becomes "localhost:2000".
        qputenv(TURLManager::ServiceHostVariable, "Localhost:2000");
        const TServiceHosts hosts = urls()->ServiceHosts();
        QCOMPARE(hosts.API, QStringLiteral("localhost:2000"));
        QCOMPARE(hosts.IPLookup, QStringLiteral("localhost:2000"));
        // With an override, Allowed() returns 12 entries that are all the same host.
        QCOMPARE(hosts.Allowed(), QStringList(12, QStringLiteral("localhost:2000")));
        const QStringList defaults = TURLManager::DefaultServiceHosts().Allowed();
        // The default set has 12 distinct hosts, so the override collapses them all onto one.
        QCOMPARE(QSet<QString>(defaults.begin(), defaults.end()).size(), 12);
    }

    // Four rejected shapes: a trailing path, user info before the host, a non-numeric port and a
    // scheme prefix.
    void badHostOverrideRaises_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("path") << QByteArray("127.0.0.1:8443/x");
        QTest::newRow("user-info") << QByteArray("kavrin.cz@127.0.0.1");
        QTest::newRow("port") << QByteArray("127.0.0.1:port");
        QTest::newRow("scheme") << QByteArray("https://127.0.0.1");
    }

    void badHostOverrideRaises() {
        QFETCH(QByteArray, value);
        qputenv(TURLManager::ServiceHostVariable, value);
        // The failure surfaces when an address is requested, not when the variable is set.
        QVERIFY_THROWS_EXCEPTION(Exception, urls()->URL_APIS_MySession());
    }
};

QTEST_GUILESS_MAIN(TestURLManager)
#include "tst_URLManager.moc"
