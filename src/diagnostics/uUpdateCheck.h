#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The update check's work without windows: the version information of the
// static host, the installer's signed manifest, the verified download and
// the start of the installer.  Any thread; nothing here shows anything.
namespace UpdateCheck {

// -1, 0 or 1.  Both empty: 0; only a empty: -1; only b empty: 1.  Two
// version texts are compared as decimal numbers ("2.84" < "2.9" < "100.0"),
// zero parts after the second left out ("2.84.0" == "2.84"); when either is
// no decimal number, the texts are compared by character codes.
int CompareVersions(const QString& a, const QString& b);
// Digits and dots, starting and ending with a digit ("2.85").
bool IsVersionText(const QString& aText);

// The update information file: its first line names the newest version, the
// rest are the release notes.
struct TUpdateInfo {
    // The file was read: a 200 answer whose first line is a version.
    bool Read = false;
    QString Newest;
    QStringList Notes;
};
// Reads the information from the static host; any failure gives Read false.
TUpdateInfo ReadUpdateInfo();
// The same from the text of an answer (status and body).
TUpdateInfo ParseUpdateInfo(int aStatus, const QByteArray& aBody);

// The installer's manifest, a JSON object published beside the installer
// with a detached Ed25519 signature over its bytes.
struct TManifest {
    QString Version;
    QString FileName;
    qint64 Size = 0;
    QByteArray Sha256; // 32 bytes
};
// None for anything but an object with a version, a plain file name, a
// positive size and a 64-digit hexadecimal SHA-256.
std::optional<TManifest> ParseManifest(const QByteArray& aManifest);
// The signature (64 bytes, raw or Base64) made by one of the keys (32 bytes each).
bool VerifySignature(const QByteArray& aMessage, const QByteArray& aSignature,
                     const QList<QByteArray>& aPublicKeys);
// The keys the program trusts: those it carries and, for tests, "test.ini"
// [TEST] "UpdatePublicKey" (Base64 of the 32 bytes).
QList<QByteArray> TrustedPublicKeys();

// What a download of the installer came to.
enum class TInstallerResult {
    irOK,
    irTransportFailed, // the transfer broke or the status was not 200
    irNoManifest,      // manifest or signature missing or unreadable
    irBadSignature,    // no trusted key made the signature
    irWrongVersion,    // not the version announced, or not newer than the running one
    irMismatch,        // size or digest differ from the manifest
    irFileError        // the private folder or a file in it could not be made
};
// Fetches the signed manifest and the installer into the private temporary
// folder, hashing while it streams; keeps the installer only when it is the
// announced, newer version and its size and digest match.  Anything else
// deletes the file.
TInstallerResult DownloadVerifiedInstaller(const QString& aAnnounced, const QString& aRunning,
                                           QString* aError = nullptr);
// Writes the start step beside the installer and starts it detached, with
// an argument list: it runs the installer silently, then this program with
// the clean-up switch.  False (and the reason) when it could not be started.
bool StartInstaller(const QString& aProgramPath, QString* aError);

// The licence document into aDocument (at most aLimit bytes); the status,
// 0 when the transfer failed.
int GetLicence(QByteArray* aDocument, qint64 aLimit);
// The text of an RTF document: paragraphs, tabs, escaped and Unicode
// characters; formatting, pictures and other destinations are left out.
// Linear in the input; an input over 4 MiB or nested deeper than 200 groups
// yields what was read up to there.
QString RtfToText(const QByteArray& aRtf);

// Addresses of the manifest and its signature beside the installer.
QString ManifestURL();
QString SignatureURL();

} // namespace UpdateCheck
