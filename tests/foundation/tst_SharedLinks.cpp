#include "TestSupport.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.Links.h"

#include <QtTest>

class TestSharedLinks : public QObject {
    Q_OBJECT

    TTestHome FHome;

    static void setAllowAll(bool on) {
        TTestParams params = GetSettings()->TEST_PARAMS();
        params.AllowAllURLS = on;
        GetSettings()->SetTEST_PARAMS(params);
    }

private Q_SLOTS:
    void init() { qunsetenv(TURLManager::ServiceHostVariable); }
    void cleanup() {
        qunsetenv(TURLManager::ServiceHostVariable);
        TSettings::ReleaseInstance();
    }

    void isAllowedURL_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("web host") << "https://kavrin.cz/file/abc/name" << true;
        QTest::newRow("subdomain") << "http://www.kavrin.sk/file/abc/" << true;
        QTest::newRow("sister service") << "https://quillet.pl/x" << true;
        QTest::newRow("upper case") << "HTTPS://WWW.KAVRIN.CZ/FILE" << true;
        QTest::newRow("with a port") << "https://kavrin.cz:8443/file" << true;
        QTest::newRow("trailing dot") << "https://kavrin.cz./file" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no scheme") << "kavrin.cz/file" << false;
        QTest::newRow("ftp") << "ftp://kavrin.cz/file" << false;
        QTest::newRow("in the path") << "https://evil.example/kavrin.cz/file" << false;
        QTest::newRow("in the query") << "https://evil.example/?u=https://kavrin.cz/" << false;
        QTest::newRow("in the fragment") << "https://evil.example/#kavrin.cz" << false;
        QTest::newRow("as a prefix") << "https://kavrin.cz.evil.example/file" << false;
        QTest::newRow("glued on") << "https://evilkavrin.cz/file" << false;
        QTest::newRow("in user-info") << "https://kavrin.cz@evil.example/file" << false;
        QTest::newRow("in user-info with port") << "https://kavrin.cz:443@evil.example/file" << false;
        QTest::newRow("user-info on the service") << "https://user:pw@kavrin.cz/file" << false;
        QTest::newRow("look-alike with a port") << "https://evil.example:443/kavrin.cz" << false;
        QTest::newRow("backslash") << "https://evil.example\\.kavrin.cz/" << false;
        QTest::newRow("backslash and at") << "https://kavrin.cz\\@evil.example/" << false;
        QTest::newRow("upper-case look-alike") << "HTTPS://KAVRIN.CZ.EVIL.EXAMPLE/" << false;
    }
    void isAllowedURL() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(s_IsAllowedURL(url), allowed);
    }

    void allowAllURLs() {
        setAllowAll(true);
        QVERIFY(s_IsAllowedURL(""));
        QVERIFY(s_IsAllowedURL("https://evil.example/"));
        // Credentials never follow the test switch.
        QVERIFY(!s_IsServiceURL("https://evil.example/"));
        QVERIFY(s_IsServiceURL("https://apis.kavrin.net/v5/me"));
    }

    void emulatorHostSet_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the emulator") << "https://127.0.0.1:8443/file/abc/" << true;
        QTest::newRow("another port") << "https://127.0.0.1:9999/file/abc/" << false;
        QTest::newRow("default port") << "https://127.0.0.1/file/abc/" << false;
        QTest::newRow("foreign loopback") << "https://127.0.0.2:8443/file/abc/" << false;
        QTest::newRow("built-in domain") << "https://kavrin.cz/file/abc/" << false;
        QTest::newRow("address as a suffix") << "https://1.127.0.0.1:8443/" << false;
    }
    void emulatorHostSet() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        qputenv(TURLManager::ServiceHostVariable, "127.0.0.1:8443");
        QCOMPARE(s_IsAllowedURL(url), allowed);
    }

    void addHttpToWWW_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("lower") << "www.kavrin.cz/x"
                               << "http://www.kavrin.cz/x";
        QTest::newRow("mixed case kept") << "WwW.Kavrin.cz"
                                         << "http://WwW.Kavrin.cz";
        QTest::newRow("later") << " www.kavrin.cz"
                               << " www.kavrin.cz";
        QTest::newRow("has scheme") << "https://www.kavrin.cz"
                                    << "https://www.kavrin.cz";
        QTest::newRow("short") << "www"
                               << "www";
    }
    void addHttpToWWW() {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(s_AddHttpToWWW(text), result);
    }

    void splitURL_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("base");
        QTest::newRow("file") << "https://kavrin.cz/file/abc/name.zip?x=1#top"
                              << "name.zip"
                              << "https://kavrin.cz/file/abc/";
        QTest::newRow("folder") << "https://kavrin.cz/file/abc/"
                                << ""
                                << "https://kavrin.cz/file/abc/";
        QTest::newRow("host only") << "http://kavrin.cz"
                                   << ""
                                   << "http://kavrin.cz/";
        QTest::newRow("port kept") << "https://127.0.0.1:8443/a/b"
                                   << "b"
                                   << "https://127.0.0.1:8443/a/";
        QTest::newRow("not http") << "ftp://kavrin.cz/a/b"
                                  << ""
                                  << "";
        QTest::newRow("escaped slash is no separator") << "http://kavrin.cz/dl/a%2Fb.txt"
                                                       << "a%2Fb.txt"
                                                       << "http://kavrin.cz/dl/";
        QTest::newRow("escaped blanks stay escaped") << "http://kavrin.cz/dl/a%20b/c%20d.txt"
                                                     << "c%20d.txt"
                                                     << "http://kavrin.cz/dl/a%20b/";
        QTest::newRow("escaped query and fragment marks") << "http://kavrin.cz/a%3Fb/c%23d?q=1"
                                                          << "c%23d"
                                                          << "http://kavrin.cz/a%3Fb/";
        QTest::newRow("typed blank becomes an escape") << "http://kavrin.cz/a b/c d.txt"
                                                       << "c%20d.txt"
                                                       << "http://kavrin.cz/a%20b/";
        QTest::newRow("letters beyond ASCII stay readable")
            << QStringLiteral("http://kavrin.cz/ž/žluť%20kůň.zip") << QStringLiteral("žluť%20kůň.zip")
            << QStringLiteral("http://kavrin.cz/ž/");
        QTest::newRow("escaped percent stays escaped") << "http://kavrin.cz/a%25b/c%25d"
                                                       << "c%25d"
                                                       << "http://kavrin.cz/a%25b/";
        QTest::newRow("not an address") << "http://[bad/a"
                                        << ""
                                        << "";
    }
    void splitURL() {
        QFETCH(QString, url);
        QFETCH(QString, document);
        QFETCH(QString, base);
        QString d = "stale", b = "stale";
        s_SplitURL(url, d, b);
        QCOMPARE(d, document);
        QCOMPARE(b, base);
    }

    void urlWithoutQuery_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("kept");
        QTest::newRow("signed link") << "https://n1.kavrin.cz/d/a.zip?token=secret&exp=1"
                                     << "https://n1.kavrin.cz/d/a.zip";
        QTest::newRow("fragment first") << "https://kavrin.cz/a#x?y"
                                        << "https://kavrin.cz/a";
        QTest::newRow("no query") << "https://kavrin.cz/a/"
                                  << "https://kavrin.cz/a/";
        QTest::newRow("not an address") << "a?b"
                                        << "a";
    }
    void urlWithoutQuery() {
        QFETCH(QString, url);
        QFETCH(QString, kept);
        QCOMPARE(s_URLWithoutQuery(url), kept);
    }

    void urlFolderName_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("two folders") << "https://kavrin.cz/file/Ab12cD/"
                                     << "Ab12cD";
        QTest::newRow("one folder") << "https://kavrin.cz/Ab12cD/?x=1"
                                    << "Ab12cD";
        QTest::newRow("file name") << "https://kavrin.cz/file/Ab12cD/name.zip"
                                   << "";
        QTest::newRow("root") << "https://kavrin.cz/"
                              << "";
        QTest::newRow("not http") << "ftp://kavrin.cz/file/Ab12cD/"
                                  << "";
        QTest::newRow("escaped slash inside the name") << "https://kavrin.cz/file/a%2Fb/"
                                                       << "a%2Fb";
        QTest::newRow("escaped blank inside the name") << "https://kavrin.cz/file/a%20b/"
                                                       << "a%20b";
    }
    void urlFolderName() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(s_GetURLFolderName(url), name);
    }

    void anchorAttribute_data() {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<QString>("value");
        const QString alert =
            "Done: <a href=\"file\" data=\"/home/u/say \"\"hi\"\" a>b.txt\">Open The File</a>"
            " <A HREF=\"remote\" DATA=\"https://kavrin.cz/x\">Web</A>";
        QTest::newRow("data with doubled quotes") << "file" << alert << "data"
                                                  << "/home/u/say \"hi\" a>b.txt";
        QTest::newRow("inner text") << "file" << alert << ""
                                    << "Open The File";
        QTest::newRow("upper-case anchor") << "remote" << alert << "data"
                                           << "https://kavrin.cz/x";
        QTest::newRow("missing href") << "other" << alert << "data"
                                      << "";
        QTest::newRow("missing attribute") << "remote" << alert << "title"
                                           << "";
        QTest::newRow("not closed") << "file"
                                    << "<a href=\"file\" data=\"abc"
                                    << "data"
                                    << "";
        QTest::newRow("no end tag") << "file"
                                    << "<a href=\"file\">text"
                                    << ""
                                    << "";
        QTest::newRow("ends the text") << "file"
                                       << "<a href=\"file\""
                                       << ""
                                       << "";
        QTest::newRow("name inside a value") << "file"
                                             << "<a href=\"file\" title=\"x data=&quot;\" data=\"real\">t</a>"
                                             << "data"
                                             << "real";
        QTest::newRow("longer name") << "file"
                                     << "<a href=\"file\" metadata=\"no\" data=\"yes\">t</a>"
                                     << "data"
                                     << "yes";
    }
    void anchorAttribute() {
        QFETCH(QString, href);
        QFETCH(QString, html);
        QFETCH(QString, attribute);
        QFETCH(QString, value);
        QCOMPARE(s_GetHTMLAnchorAttribute(href, html, attribute), value);
    }

    void linkify_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("none") << "plain text"
                              << "plain text";
        QTest::newRow("escaped") << "a <b> & \"c\""
                                 << "a &lt;b&gt; &amp; &quot;c&quot;";
        QTest::newRow("https then http") << "see https://a.cz/1 and http://b.cz/2 end"
                                         << "see <a href=\"https://a.cz/1\">https://a.cz/1</a> and <a "
                                            "href=\"http://b.cz/2\">http://b.cz/2</a> end";
        QTest::newRow("at the end") << "go HTTP://A.cz/x"
                                    << "go <a href=\"HTTP://A.cz/x\">HTTP://A.cz/x</a>";
        QTest::newRow("address escaped") << "http://a.cz/?a=1&b=\"2\""
                                         << "<a href=\"http://a.cz/?a=1&amp;b=&quot;2&quot;\">"
                                            "http://a.cz/?a=1&amp;b=&quot;2&quot;</a>";
        QTest::newRow("nested address")
            << "https://a.cz/?u=http://b.cz"
            << "<a href=\"https://a.cz/?u=http://b.cz\">https://a.cz/?u=http://b.cz</a>";
        QTest::newRow("control characters")
            << QString("\x01http://a.cz/\x02x\x1f")
            << QString("\x01<a href=\"http://a.cz/\">http://a.cz/</a>\x02x\x1f");
        QTest::newRow("line break ends it") << "http://a.cz/\nnext"
                                            << "<a href=\"http://a.cz/\">http://a.cz/</a>\nnext";
        QTest::newRow("bare scheme") << "http://"
                                     << "<a href=\"http://\">http://</a>";
    }
    void linkify() {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(s_LinkifyURLs(text), html);
    }

    void linkifyManyLinks() {
        QString text;
        QString html;
        // Each link after a control character: the codes 1 to 31 again and again.
        for (int i = 0; i < 40; ++i) {
            const QString address = QStringLiteral("https://kavrin.cz/%1").arg(i);
            const QChar control(1 + i % 31);
            text += control + address + " ";
            html += control + QStringLiteral("<a href=\"%1\">%1</a> ").arg(address);
        }
        QCOMPARE(s_LinkifyURLs(text), html);
    }
};

QTEST_GUILESS_MAIN(TestSharedLinks)
#include "tst_SharedLinks.moc"
