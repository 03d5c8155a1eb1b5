#pragma once

#include <QString>
#include <QStringList>

class TSettings;

// The hosts of the service, one set for the whole program.  Every entry is a
// host name with an optional ":port".
//
// One value points the whole set at another server, which is how the tests
// and the README's run command use the service emulator (one loopback port
// serves every host):
//   - the environment variable KAVRIN_SERVICE_HOST, e.g. "127.0.0.1:8443";
//   - or, in "test.ini" with "use_test_urls" on, the key "GC_SERVICE_HOST"
//     of section "URL".
// The environment variable wins.  Every host of the set (the API, static
// content, download host, web pages, analytics collector, public-IP lookup
// and the twelve accepted link domains) then becomes that one host, and only
// links to it are accepted.  A single "GC_URL_..." key of the same section
// still replaces its own address.
struct TServiceHosts {
    // The accepted link domains, in the order the add-download dialog lists them.
    QString Brand;
    QString WebCZ;
    QString WebSK;
    QString WebINT;
    QString Bremmik;
    QString QuilletOnCZ;
    QString QuilletOnSK;
    QString QuilletOnPL;
    QString QuilletOnINT;
    QString QuilletCZ;
    QString QuilletSK;
    QString QuilletPL;
    // Hosts the program contacts.
    QString API;
    QString Static;
    QString Download;
    QString Analytics;
    QString IPLookup;

    // The twelve accepted link domains in their order.
    QStringList Allowed() const;
};

// The service's addresses.  Every address is a default that "test.ini" can
// replace (section "URL", with "use_test_urls" on); the "%s" placeholders are
// filled by the callers.
class TURLManager {
public:
    explicit TURLManager(TSettings* master) : MasterSettings(master) {}

    static constexpr const char* ServiceHostVariable = "KAVRIN_SERVICE_HOST";
    static constexpr const char* ServiceHostKey = "GC_SERVICE_HOST";

    // The built-in hosts.
    static TServiceHosts DefaultServiceHosts();
    // The hosts in force now (built-in, or overridden as described above).
    // Raises Exception for an override that is not a plain "host[:port]".
    TServiceHosts ServiceHosts() const;

    QString GetURL(const QString& Default, const QString& Key) const;

    QString URL_APIS_CaptchaStatus() const;
    QString URL_APIS_CaptchaURL() const;
    QString URL_APIS_CreateSession() const;
    QString URL_APIS_CreateUploadLink() const;
    QString URL_APIS_FileCapability() const;
    QString URL_APIS_Folder() const;
    QString URL_APIS_FolderCreate() const;
    QString URL_APIS_FolderFiles() const;
    QString URL_APIS_FolderFolders() const;
    QString URL_APIS_FolderSizes() const;
    QString URL_APIS_MySession() const;
    QString URL_APIS_PrivateBulkDelete() const;
    QString URL_APIS_PrivateBulkUpdate() const;
    QString URL_APIS_PrivateFile() const;
    QString URL_APIS_PrivateUploadBatch() const;
    QString URL_APIS_PrivateUploadBatchFileList() const;
    QString URL_APIS_PublicFile() const;
    QString URL_APIS_Root() const;
    QString URL_Facebook() const;
    QString URL_GoogleAnalyticsCollect() const;
    QString URL_IP() const;
    QString URL_Podminky() const;
    QString URL_Reminder() const;
    QString URL_SpeedTestServers() const;
    QString URL_Twitter() const;
    QString URL_UpdateEULARTFFile() const;
    QString URL_UpdateInstallFile() const;
    QString URL_UpdateTXTFile() const;

private:
    // The value of a "URL" line of "test.ini", empty when test URLs are off
    // or the key is missing.
    QString TestValue(const QString& key) const;
    QString HostURL(QString TServiceHosts::*host, const char* path, const char* key) const;

    TSettings* MasterSettings;
};
