#include "uSettings.URLs.h"

#include "uSettings.h"

#include <QUrl>

// Holds only the twelve link domains; API, Static, Download, Analytics and IPLookup are left out,
// so hosts the program contacts are not in this list.
QStringList TServiceHosts::Allowed() const {
    return {Brand,       WebCZ,       WebSK,        WebINT,    Bremmik,   QuilletOnCZ,
            QuilletOnSK, QuilletOnPL, QuilletOnINT, QuilletCZ, QuilletSK, QuilletPL};
}

// Returns a fresh value on each call; ServiceHosts overwrites its own copy, never these literals.
TServiceHosts TURLManager::DefaultServiceHosts() {
    TServiceHosts hosts;
    hosts.Brand = QStringLiteral("kavr.in");
    hosts.WebCZ = QStringLiteral("kavrin.cz");
    hosts.WebSK = QStringLiteral("kavrin.sk");
    hosts.WebINT = QStringLiteral("kavrin.net");
    hosts.Bremmik = QStringLiteral("bremmik.pl");
    hosts.QuilletOnCZ = QStringLiteral("quillet.kavrin.cz");
    hosts.QuilletOnSK = QStringLiteral("quillet.kavrin.sk");
    hosts.QuilletOnPL = QStringLiteral("quillet.bremmik.pl");
    hosts.QuilletOnINT = QStringLiteral("quillet.kavrin.net");
    hosts.QuilletCZ = QStringLiteral("quillet.cz");
    hosts.QuilletSK = QStringLiteral("quillet.sk");
    hosts.QuilletPL = QStringLiteral("quillet.pl");
    hosts.API = QStringLiteral("apis.kavrin.net");
    hosts.Static = QStringLiteral("static.kavrin.net");
    hosts.Download = QStringLiteral("download.kavrin.net");
    hosts.Analytics = QStringLiteral("analytics.kavrin.net");
    hosts.IPLookup = QStringLiteral("ip.kavrin.net");
    return hosts;
}

namespace {

// "host" or "host:port", lower case; raises for anything else, so that a
// mistyped override never sends the program to some other server.
QString CheckedAuthority(const QString& value, const QString& origin) {
    // Trimming first means " Test.Local:8443 " is accepted; the result is lower-cased at the end,
    // giving "test.local:8443".
    const QString text = value.trimmed();
    // The scheme prefix lets QUrl parse the text as an authority, and StrictMode makes QUrl reject
    // characters the URL grammar does not allow.
    const QUrl url(QStringLiteral("https://") + text, QUrl::StrictMode);
    // QUrl would read "host/x", "host?q", "host#f" or "user@host" as valid URLs with a path,
    // query, fragment or user info, so these separators are refused outright, as is empty text.
    const bool plain = !text.isEmpty() && !text.contains(QLatin1Char('/')) &&
                       !text.contains(QLatin1Char('?')) && !text.contains(QLatin1Char('#')) &&
                       !text.contains(QLatin1Char('@'));
    // A port that is not a number makes the URL invalid, and text such as ":443" leaves the host
    // empty; either way this throws.
    if (!plain || !url.isValid() || url.host().isEmpty()) {
        throw Exception(QStringLiteral("Invalid service host \"%1\" in %2").arg(value, origin));
    }
    return url.authority(QUrl::FullyEncoded).toLower();
}

} // namespace

TServiceHosts TURLManager::ServiceHosts() const {
    QString overrideHost;
    // A non-blank variable wins outright: test.ini is not consulted, and a bad variable raises
    // instead of falling back to test.ini.
    const QString variable = qEnvironmentVariable(ServiceHostVariable);
    if (!variable.trimmed().isEmpty()) {
        overrideHost = CheckedAuthority(variable, QLatin1String(ServiceHostVariable));
    } else {
        // TestValue is empty unless use_test_urls is on, so this override needs that switch; the
        // environment variable does not.
        const QString value = TestValue(QLatin1String(ServiceHostKey));
        if (!value.isEmpty()) {
            overrideHost = CheckedAuthority(value, QStringLiteral("test.ini"));
        }
    }
    TServiceHosts hosts = DefaultServiceHosts();
    // All seventeen entries, link domains included, become the same authority, so one loopback
    // port can serve every host.
    if (!overrideHost.isEmpty()) {
        for (QString* host : {&hosts.Brand, &hosts.WebCZ, &hosts.WebSK, &hosts.WebINT, &hosts.Bremmik,
                              &hosts.QuilletOnCZ, &hosts.QuilletOnSK, &hosts.QuilletOnPL, &hosts.QuilletOnINT,
                              &hosts.QuilletCZ, &hosts.QuilletSK, &hosts.QuilletPL, &hosts.API, &hosts.Static,
                              &hosts.Download, &hosts.Analytics, &hosts.IPLookup}) {
            *host = overrideHost;
        }
    }
    return hosts;
}

QString TURLManager::TestValue(const QString& key) const {
    // The test parameters are read again for each address, so a change to them takes effect on the
    // next address built.
    const TTestParams params = MasterSettings->TEST_PARAMS();
    if (!params.UseTestURLS) {
        return {};
    }
    // Only the requested key is trimmed. The line's own name is compared as written, without
    // regard to case, so "gc_url_ip=x" matches but "GC_URL_IP =x" does not.
    const QString name = key.trimmed();
    // The first matching line wins; a line without "=" is skipped.
    for (const QString& line : params.URL_Section) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals >= 0 && line.left(equals).compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(equals + 1);
        }
    }
    return {};
}

QString TURLManager::GetURL(const QString& Default, const QString& Key) const {
    // An empty test value counts as absent, so a line like "GC_URL_IP=" cannot blank an address.
    const QString value = TestValue(Key);
    return value.isEmpty() ? Default : value;
}

// host is a pointer to a member of TServiceHosts, so this one helper serves every host field.
QString TURLManager::HostURL(QString TServiceHosts::*host, const char* path, const char* key) const {
    return GetURL(QStringLiteral("https://") + ServiceHosts().*host + QLatin1String(path),
                  QLatin1String(key));
}

// clang-format off
QString TURLManager::URL_APIS_CaptchaStatus() const { return HostURL(&TServiceHosts::API, "/v5/captcha/%s", "GC_URL_APIS_CaptchaStatus"); }
QString TURLManager::URL_APIS_CaptchaURL() const { return HostURL(&TServiceHosts::API, "/v5/captcha/%s/url", "GC_URL_APIS_CaptchaURL"); }
QString TURLManager::URL_APIS_CreateSession() const { return HostURL(&TServiceHosts::API, "/v5/session", "GC_URL_APIS_CreateSession"); }
QString TURLManager::URL_APIS_CreateUploadLink() const { return HostURL(&TServiceHosts::API, "/v5/upload/link", "GC_URL_APIS_CreateUploadLink"); }
QString TURLManager::URL_APIS_FileCapability() const { return HostURL(&TServiceHosts::API, "/v5/user/%s/files/%s/capabilities", "GC_URL_APIS_FileCapability"); }
QString TURLManager::URL_APIS_Folder() const { return HostURL(&TServiceHosts::API, "/v5/user/%s/folder/%s", "GC_URL_APIS_Folder"); }
QString TURLManager::URL_APIS_FolderCreate() const { return HostURL(&TServiceHosts::API, "/v5/user/%s/folder", "GC_URL_APIS_FolderCreate"); }
QString TURLManager::URL_APIS_FolderFiles() const { return HostURL(&TServiceHosts::API, "/v6/user/%s/folder/%s/file-list", "GC_URL_APIS_FolderFiles"); }
QString TURLManager::URL_APIS_FolderFolders() const { return HostURL(&TServiceHosts::API, "/v5/user/%s/folder/%s/folder-list", "GC_URL_APIS_FolderFolders"); }
QString TURLManager::URL_APIS_FolderSizes() const { return HostURL(&TServiceHosts::API, "/v5/user/%s/folder/%s/folder-sizes", "GC_URL_APIS_FolderSizes"); }
QString TURLManager::URL_APIS_MySession() const { return HostURL(&TServiceHosts::API, "/v5/me", "GC_URL_APIS_MySession"); }
QString TURLManager::URL_APIS_PrivateBulkDelete() const { return HostURL(&TServiceHosts::API, "/v5/file-list/private", "GC_URL_APIS_PrivateBulkDelete"); }
QString TURLManager::URL_APIS_PrivateBulkUpdate() const { return HostURL(&TServiceHosts::API, "/v6/file-list/private", "GC_URL_APIS_PrivateBulkUpdate"); }
QString TURLManager::URL_APIS_PrivateFile() const { return HostURL(&TServiceHosts::API, "/v6/file/%s/private", "GC_URL_APIS_PrivateFile"); }
QString TURLManager::URL_APIS_PrivateUploadBatch() const { return HostURL(&TServiceHosts::API, "/v5/upload-batch/private/%s", "GC_URL_APIS_PrivateUploadBatch"); }
QString TURLManager::URL_APIS_PrivateUploadBatchFileList() const { return HostURL(&TServiceHosts::API, "/v7/upload-batch/private/%s/file-list", "GC_URL_APIS_PrivateUploadBatchFileList"); }
QString TURLManager::URL_APIS_PublicFile() const { return HostURL(&TServiceHosts::API, "/v6/file/%s/public", "GC_URL_APIS_PublicFile"); }
// The path is empty, so the root address has no trailing slash.
QString TURLManager::URL_APIS_Root() const { return HostURL(&TServiceHosts::API, "", "GC_URL_APIS_Root"); }
// The test.ini key here is "cGC_URL_GoogleAnalyticsCollect", as written, and a URL line must use
// that exact name.
QString TURLManager::URL_GoogleAnalyticsCollect() const { return HostURL(&TServiceHosts::Analytics, "/collect", "cGC_URL_GoogleAnalyticsCollect"); }
// The query string is part of the fixed path, so it stays when the host is overridden.
QString TURLManager::URL_IP() const { return HostURL(&TServiceHosts::IPLookup, "/json?fields=query", "GC_URL_IP"); }
QString TURLManager::URL_Podminky() const { return HostURL(&TServiceHosts::WebCZ, "/podminky/vseobecne-smluvni-podminky", "GC_URL_Podminky"); }
QString TURLManager::URL_Reminder() const { return HostURL(&TServiceHosts::Static, "/content/QDV64/Reminder/QDV-news-%s.json", "GC_URL_Reminder"); }
QString TURLManager::URL_SpeedTestServers() const { return HostURL(&TServiceHosts::Download, "/speedtest.json", "GC_URL_SpeedTestServers"); }
QString TURLManager::URL_UpdateEULARTFFile() const { return HostURL(&TServiceHosts::Static, "/content/QDV64/EULA_QDV.rtf", "GC_URL_UpdateEULARTFFile"); }
QString TURLManager::URL_UpdateInstallFile() const { return HostURL(&TServiceHosts::Static, "/content/QDV64/Kavrin_Uploader(x64)-setup.exe", "GC_URL_UpdateInstallFile"); }
QString TURLManager::URL_UpdateTXTFile() const { return HostURL(&TServiceHosts::Static, "/content/QDV64/Aktualizace/aktualizace.txt", "GC_URL_UpdateTXTFile"); }
// The social sites are not the service's hosts: the host set leaves them alone.
QString TURLManager::URL_Facebook() const { return GetURL(QStringLiteral("https://www.facebook.com/kavrin.cz"), QStringLiteral("GC_URL_Facebook")); }
// Like Facebook, only its own test.ini key can change this address; KAVRIN_SERVICE_HOST never
// does.
QString TURLManager::URL_Twitter() const { return GetURL(QStringLiteral("https://twitter.com/kavrin_cz"), QStringLiteral("GC_URL_Twitter")); }
// clang-format on
