/*
 * Fetches the update information, a signed installer manifest and the installer itself over HTTP,
 * compares version texts and converts the RTF licence to plain text. DownloadVerifiedInstaller
 * runs the main path: it fetches the manifest and its signature with GetSmall, checks the
 * signature against TrustedPublicKeys, parses the manifest, checks its version against the
 * announced and running ones, then streams the installer through THashingFile into a file made by
 * CreateExclusive. StartInstaller expects that download to have left the installer at the folder
 * manager's download destination, and starts it through a shell step written beside it. Addresses,
 * folders and test switches all come from the shared settings object.
 */
#include "uUpdateCheck.h"

#include "uProcessSpawn.h"

#include "uGlobalQDVLog.h"
#include "uSettings.Folders.h"
#include "uSettings.URLs.h"
#include "uSettings.h"
#include "uShared.HTTP.h"
#include "uTempFolder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cctype>

#include <botan/ed25519.h>
#include <botan/pubkey.h>

#include <fcntl.h>
#include <unistd.h>

namespace UpdateCheck {

namespace {

// Answers of the static host are small; the installer has its own limit.
constexpr qint64 cMaxInfoBytes = 256 * 1024;
constexpr qint64 cMaxManifestBytes = 16 * 1024;
constexpr qint64 cMaxSignatureBytes = 1024;
// ParseManifest rejects any larger size, and the accepted size becomes both the client's answer
// limit and the hashing sink's limit.
constexpr qint64 cMaxInstallerBytes = 1024LL * 1024 * 1024;
// VerifySignature skips keys of any other length, and tries Base64 when a signature is not exactly
// 64 raw bytes.
constexpr int cPublicKeyBytes = 32;
constexpr int cSignatureBytes = 64;

// The keys the releases are signed with (raw Ed25519, 32 bytes each); room
// for the current key and its successor.  Empty slots trust nothing.
const QByteArray cReleaseKeys[2]{};

// The start step: runs the installer given as $1 silently and, when it
// succeeded, the program given as $2 with the clean-up switch.  The paths
// come in as arguments; nothing outside changes this text.
constexpr char cStartStep[] = "#!/bin/sh\n"
                              "\"$1\" /CLOSEAPPLICATIONS /VERYSILENT && exec \"$2\" /cleanupupdate\n";

// Only logs under QDV_DEBUG; a failed transfer is logged with status 0.
void LogGet(const QString& aURL, int aStatus) {
    if (QDV_DEBUG) {
        GetGlobalLogger()->qdvSendDebug(
            FormatLogPattern(QStringLiteral("GET \"%s\", Response Code: %d"), {aURL, aStatus}));
    }
}

// A GET into memory on a client that does not raise on error statuses;
// the status, or 0 when the transfer failed.
int GetSmall(const QString& aURL, qint64 aLimit, QByteArray* aBody) {
    QBuffer buffer(aBody);
    buffer.open(QIODevice::WriteOnly);
    int status = 0;
    // Any exception from creating the client or from the transfer becomes status 0, so callers
    // test for one failure value only.
    try {
        IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
        if (!client) {
            return 0;
        }
        client->SetMaxAnswerSize(aLimit);
        client->Get(aURL, &buffer);
        // The client does not throw on error statuses, so a 404, for example, comes back as 404
        // with whatever body was received.
        status = client->Response()->ResponseCode();
    } catch (const std::exception&) {
        status = 0;
    }
    LogGet(aURL, status);
    return status;
}

// A new file of the private folder, created exclusively (a file left there
// is removed first, never written through).
std::unique_ptr<QFile> CreateExclusive(const QString& aPath, QString* aError) {
    // The removal lets O_EXCL succeed; if anything reappears at the path before the open, the open
    // fails instead of reusing it.
    QFile::remove(aPath);
    const int fd = PrivateTemp::OpenPrivateFile(aPath, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) {
        if (aError) {
            *aError = QStringLiteral("Cannot create \"%1\"").arg(aPath);
        }
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    // Until this open succeeds, the QFile does not own the descriptor, so a failure has to close
    // it here; afterwards AutoCloseHandle closes it with the file.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

// Hashes what it writes, and refuses to grow past a size.
class THashingFile : public QIODevice {
public:
    THashingFile(QFile* aFile, qint64 aLimit)
        : FFile(aFile), FLimit(aLimit), FHash(QCryptographicHash::Sha256) {
        // Opened at once so that the HTTP client can write into it as soon as it receives it.
        open(QIODevice::WriteOnly);
    }
    QByteArray Digest() const { return FHash.result(); }
    qint64 Written() const { return FWritten; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        // A chunk that would pass the limit is refused whole and nothing of it is written. With
        // limit 100 and 90 written, a 20-byte chunk gives -1, which the writer sees as an error.
        if (FWritten + len > FLimit) {
            return -1;
        }
        const qint64 n = FFile->write(data, len);
        if (n > 0) {
            // Only the n bytes the file accepted are hashed and counted, so the digest and Written
            // describe the file's content even after a short write.
            FHash.addData(QByteArrayView(data, n));
            FWritten += n;
        }
        return n;
    }

private:
    QFile* FFile;
    qint64 FLimit;
    qint64 FWritten = 0;
    QCryptographicHash FHash;
};

} // namespace

bool IsVersionText(const QString& aText) {
    // "2.85" and "3" match; "", "2.", ".5" and "2..5" do not.
    static const QRegularExpression version(QStringLiteral("^\\d+(\\.\\d+)*$"));
    return version.match(aText).hasMatch();
}

namespace {

// "2.84.0" is "2.84": zero parts after the second say nothing more.
QStringView WithoutTrailingZeroParts(QStringView aVersion) {
    static const QRegularExpression zeroParts(QStringLiteral("^([0-9]+\\.[0-9]+)(\\.0+)+$"));
    const QRegularExpressionMatch match = zeroParts.match(aVersion);
    return match.hasMatch() ? aVersion.first(match.capturedLength(1)) : aVersion;
}

QStringView WithoutLeading(QStringView aDigits, QChar aChar) {
    // Every zero is stripped, so "0" and "00" both become empty and compare equal as whole parts.
    while (!aDigits.isEmpty() && aDigits.front() == aChar) {
        aDigits = aDigits.sliced(1);
    }
    return aDigits;
}

QStringView WithoutTrailing(QStringView aDigits, QChar aChar) {
    while (!aDigits.isEmpty() && aDigits.back() == aChar) {
        aDigits.chop(1);
    }
    return aDigits;
}

int Sign(int aValue) {
    return aValue < 0 ? -1 : (aValue > 0 ? 1 : 0);
}

// Two decimal numbers ("2.84", "100.0"), compared exactly on their digits,
// so no length loses precision or overflows.
int CompareDecimals(QStringView a, QStringView b) {
    const qsizetype pointA = a.indexOf(QLatin1Char('.'));
    const qsizetype pointB = b.indexOf(QLatin1Char('.'));
    const QStringView wholeA = WithoutLeading(pointA < 0 ? a : a.first(pointA), QLatin1Char('0'));
    const QStringView wholeB = WithoutLeading(pointB < 0 ? b : b.first(pointB), QLatin1Char('0'));
    // With leading zeros gone, a longer whole part is the larger number: "100.0" against "2.84"
    // compares "100" with "2", lengths 3 and 1, giving 1.
    if (wholeA.size() != wholeB.size()) {
        return wholeA.size() < wholeB.size() ? -1 : 1;
    }
    // Equal-length digit strings order the same way as text and as numbers; Sign reduces compare's
    // magnitude to -1 or 1.
    if (const int c = wholeA.compare(wholeB)) {
        return Sign(c);
    }
    // Trailing zeros are dropped, so "2.50" equals "2.5". In the loop, "2.84" against "2.9"
    // compares '8' with '9' at the first digit and returns -1.
    const QStringView fractionA =
        WithoutTrailing(pointA < 0 ? QStringView() : a.sliced(pointA + 1), QLatin1Char('0'));
    const QStringView fractionB =
        WithoutTrailing(pointB < 0 ? QStringView() : b.sliced(pointB + 1), QLatin1Char('0'));
    // Digit by digit, a missing digit counting as 0: "2.84" < "2.9".
    for (qsizetype i = 0; i < std::max(fractionA.size(), fractionB.size()); ++i) {
        const QChar x = i < fractionA.size() ? fractionA[i] : QLatin1Char('0');
        const QChar y = i < fractionB.size() ? fractionB[i] : QLatin1Char('0');
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

bool IsDecimal(QStringView aText) {
    // At most one dot, so a three-part version that keeps its last part, such as "2.84.1", is not
    // decimal.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    return decimal.match(aText).hasMatch();
}

} // namespace

int CompareVersions(const QString& a, const QString& b) {
    // An empty text orders before any non-empty one.
    if (a.isEmpty() || b.isEmpty()) {
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? -1 : 1);
    }
    // The service publishes the short form, a decimal number: "2.84" is
    // older than "2.9" and "100.0" newer than any release.
    const QStringView x = WithoutTrailingZeroParts(a);
    const QStringView y = WithoutTrailingZeroParts(b);
    if (!IsDecimal(x) || !IsDecimal(y)) {
        // Texts that are not both decimal are compared by character code: "2.84.1" against "2.9"
        // gives -1, because '8' comes before '9'.
        return Sign(x.compare(y, Qt::CaseSensitive));
    }
    return CompareDecimals(x, y);
}

TUpdateInfo ParseUpdateInfo(int aStatus, const QByteArray& aBody) {
    TUpdateInfo info;
    // Anything but 200, including the 0 of a failed transfer, leaves Read false.
    if (aStatus != 200) {
        return info;
    }
    // Accepts CRLF, CR and LF line ends. Only the first line is trimmed; note lines are kept as
    // sent.
    QStringList lines = QString::fromUtf8(aBody).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    const QString first = lines.isEmpty() ? QString() : lines.takeFirst().trimmed();
    if (!IsVersionText(first)) {
        return info;
    }
    // Drops one empty last line left by a final line end: "2.9\nFix A\n" gives Newest "2.9" and
    // Notes ["Fix A"].
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    info.Read = true;
    info.Newest = first;
    info.Notes = lines;
    return info;
}

TUpdateInfo ReadUpdateInfo() {
    const QString url = GetSettings()->URLs()->URL_UpdateTXTFile();
    QByteArray body;
    const int status = GetSmall(url, cMaxInfoBytes, &body);
    TUpdateInfo info = ParseUpdateInfo(status, body);
    // The test version replaces Newest only after a successful read, so it cannot make a failed
    // read look like an answer.
    const QString test = GetSettings()->TEST_PARAMS().TestVerAvailable.trimmed();
    if (info.Read && !test.isEmpty()) {
        info.Newest = test;
    }
    return info;
}

std::optional<TManifest> ParseManifest(const QByteArray& aManifest) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(aManifest, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    TManifest manifest;
    manifest.Version = object.value(QStringLiteral("version")).toString();
    manifest.FileName = object.value(QStringLiteral("file")).toString();
    // A missing or non-numeric size reads as -1 and is rejected below.
    const double size = object.value(QStringLiteral("size")).toDouble(-1);
    const QString digest = object.value(QStringLiteral("sha256")).toString();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!IsVersionText(manifest.Version) || manifest.FileName.isEmpty() ||
        manifest.FileName.contains(QLatin1Char('/')) || manifest.FileName.contains(QLatin1Char('\\')) ||
        size <= 0 || size > static_cast<double>(cMaxInstallerBytes) || !hex.match(digest).hasMatch()) {
        return std::nullopt;
    }
    manifest.Size = static_cast<qint64>(size);
    // The pattern guarantees 64 hex digits, so this gives exactly 32 bytes.
    manifest.Sha256 = QByteArray::fromHex(digest.toLatin1());
    return manifest;
}

bool VerifySignature(const QByteArray& aMessage, const QByteArray& aSignature,
                     const QList<QByteArray>& aPublicKeys) {
    // A raw 64-byte signature is used as it is. Anything else is decoded as trimmed Base64, and a
    // decoding error yields an empty array, which fails the size check.
    QByteArray signature = aSignature;
    if (signature.size() != cSignatureBytes) {
        signature = QByteArray::fromBase64(aSignature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    }
    if (signature.size() != cSignatureBytes) {
        return false;
    }
    for (const QByteArray& key : aPublicKeys) {
        if (key.size() != cPublicKeyBytes) {
            continue;
        }
        try {
            // "Pure" selects plain Ed25519 over the message itself; any one key that verifies is
            // enough, whatever their order.
            const Botan::Ed25519_PublicKey publicKey(std::vector<uint8_t>(key.cbegin(), key.cend()));
            Botan::PK_Verifier verifier(publicKey, "Pure");
            if (verifier.verify_message(reinterpret_cast<const uint8_t*>(aMessage.constData()),
                                        static_cast<size_t>(aMessage.size()),
                                        reinterpret_cast<const uint8_t*>(signature.constData()),
                                        static_cast<size_t>(signature.size()))) {
                return true;
            }
        } catch (const std::exception&) {
            // A key Botan refuses trusts nothing.
        }
    }
    return false;
}

QList<QByteArray> TrustedPublicKeys() {
    QList<QByteArray> keys;
    // Only non-empty slots are added, so unused slots add no key.
    for (const QByteArray& key : cReleaseKeys) {
        if (!key.isEmpty()) {
            keys << key;
        }
    }
    TIniAccess test(GetSettings()->Persistence(), TSettingsPersistence::TFile::SetupTest, false);
    if (test) {
        const QString key =
            test->ReadString(QStringLiteral("TEST"), QStringLiteral("UpdatePublicKey"), QString());
        if (!key.trimmed().isEmpty()) {
            // The decoded test key is not size-checked here; VerifySignature skips it unless it is
            // 32 bytes.
            keys << QByteArray::fromBase64(key.trimmed().toLatin1());
        }
    }
    return keys;
}

QString ManifestURL() {
    // Beside the installer: its address plus ".manifest", and for the signature plus
    // ".manifest.sig".
    return GetSettings()->URLs()->URL_UpdateInstallFile() + QStringLiteral(".manifest");
}

QString SignatureURL() {
    return ManifestURL() + QStringLiteral(".sig");
}

TInstallerResult DownloadVerifiedInstaller(const QString& aAnnounced, const QString& aRunning,
                                           QString* aError) {
    QByteArray manifestBytes, signature;
    // Short-circuit: the signature is not requested when the manifest could not be fetched.
    if (GetSmall(ManifestURL(), cMaxManifestBytes, &manifestBytes) != 200 ||
        GetSmall(SignatureURL(), cMaxSignatureBytes, &signature) != 200) {
        return TInstallerResult::irNoManifest;
    }
    // The signature is checked over the raw bytes before they are parsed, so the parser only sees
    // signed content.
    if (!VerifySignature(manifestBytes, signature, TrustedPublicKeys())) {
        return TInstallerResult::irBadSignature;
    }
    const std::optional<TManifest> manifest = ParseManifest(manifestBytes);
    if (!manifest) {
        return TInstallerResult::irNoManifest;
    }
    // Announced "2.9" with running "2.84": a "2.9" or "2.9.0" manifest passes, while "2.84" is not
    // newer than the running version and gives irWrongVersion.
    if (CompareVersions(manifest->Version, aAnnounced) != 0 ||
        CompareVersions(aRunning, manifest->Version) >= 0) {
        return TInstallerResult::irWrongVersion;
    }

    TFoldersManager* folders = GetSettings()->Folders();
    const QString installer = folders->InstallDownloadDestination();
    // The folder is made private before any file is created in it.
    if (!PrivateTemp::EnsurePrivateFolder(QFileInfo(installer).absolutePath())) {
        return TInstallerResult::irFileError;
    }
    std::unique_ptr<QFile> file = CreateExclusive(installer, aError);
    if (!file) {
        return TInstallerResult::irFileError;
    }
    const QString url = GetSettings()->URLs()->URL_UpdateInstallFile();
    // An answer longer than the manifest size fails in the client or in the sink. Either way the
    // result is not irOK, and the file is removed below.
    THashingFile sink(file.get(), manifest->Size);
    int status = 0;
    try {
        IqdvHTTPClientPtr client = CreateDefaultHTTPClient();
        if (client) {
            client->SetMaxAnswerSize(manifest->Size);
            client->Get(url, &sink);
            status = client->Response()->ResponseCode();
        }
    } catch (const std::exception&) {
        status = 0;
    }
    LogGet(url, status);
    // The flush comes before close so that a write error still held in the buffer is counted as a
    // transport failure.
    const bool flushed = file->flush();
    file->close();
    TInstallerResult result = TInstallerResult::irOK;
    // A broken transfer is reported as such before size and digest are compared, so a partial file
    // never shows up as a mismatch.
    if (status != 200 || !flushed) {
        result = TInstallerResult::irTransportFailed;
    } else if (sink.Written() != manifest->Size || sink.Digest() != manifest->Sha256) {
        result = TInstallerResult::irMismatch;
    }
    if (result != TInstallerResult::irOK) {
        QFile::remove(installer);
    } else {
        // Owner-only read, write and execute, so that the shell step can run it as "$1".
        QFile::setPermissions(installer,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return result;
}

bool StartInstaller(const QString& aProgramPath, QString* aError) {
    TFoldersManager* folders = GetSettings()->Folders();
    const QString installer = folders->InstallDownloadDestination();
    const QString step = folders->InstallBatchDestination();
    // The step file is recreated exclusively each time; the installer is assumed to be in place
    // already, and its presence is not checked here.
    std::unique_ptr<QFile> file = CreateExclusive(step, aError);
    if (!file) {
        return false;
    }
    const QByteArray text(cStartStep);
    // A short write or a failed flush removes the partial step, so no truncated script is left to
    // run.
    if (file->write(text) != text.size() || !file->flush()) {
        if (aError) {
            *aError = file->errorString();
        }
        file->close();
        QFile::remove(step);
        return false;
    }
    file->close();
    // The step is read by the shell, never parsed from a string of ours:
    // every path goes over as an argument.  It runs with the open-file
    // limit the program was given, as the installer and the program it
    // starts again expect, and with no descriptor of ours but the standard
    // ones.
    if (!ProcessSpawn::StartDetached(QStringLiteral("/bin/sh"), {step, installer, aProgramPath},
                                     QProcessEnvironment::systemEnvironment(), nullptr,
                                     QFileInfo(installer).absolutePath())) {
        if (aError) {
            *aError = QStringLiteral("The installer could not be started.");
        }
        return false;
    }
    return true;
}

int GetLicence(QByteArray* aDocument, qint64 aLimit) {
    return GetSmall(GetSettings()->URLs()->URL_UpdateEULARTFFile(), aLimit, aDocument);
}

QString RtfToText(const QByteArray& aRtf) {
    // Bounds on work and on group-stack growth; past either limit, the text read so far is
    // returned.
    constexpr qsizetype cMaxInput = 4 * 1024 * 1024;
    constexpr int cMaxDepth = 200;
    // Destinations whose content is not text.
    static const QSet<QByteArray> skipped{"fonttbl",
                                          "colortbl",
                                          "stylesheet",
                                          "info",
                                          "pict",
                                          "header",
                                          "footer",
                                          "object",
                                          "themedata",
                                          "listtable",
                                          "listoverridetable",
                                          "rsidtbl",
                                          "generator",
                                          "xmlnstbl",
                                          "latentstyles"};
    const QByteArray input = aRtf.left(cMaxInput);
    QString text;
    struct TGroup {
        bool Skip = false;
        int UnicodeSkip = 1;
    };
    // The bottom group is never removed (see the '}' case), so constLast is valid even after
    // unbalanced closing braces.
    QList<TGroup> groups{TGroup{}};
    int pendingSkip = 0; // characters still to drop after a \u
    const qsizetype n = input.size();
    qsizetype i = 0;
    auto put = [&](QChar c) {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (!groups.constLast().Skip) {
            text += c;
        }
    };
    while (i < n) {
        const char c = input[i];
        if (c == '{') {
            if (groups.size() >= cMaxDepth) {
                break;
            }
            groups.append(groups.constLast());
            ++i;
            // "{\*\dest" is an optional destination: never text.
            if (i + 1 < n && input[i] == '\\' && input[i + 1] == '*') {
                groups.last().Skip = true;
            }
            continue;
        }
        if (c == '}') {
            if (groups.size() > 1) {
                groups.removeLast();
            }
            pendingSkip = 0;
            ++i;
            continue;
        }
        // Raw line breaks are not text in RTF; only \par, \line and \row give one.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            put(QLatin1Char(c));
            ++i;
            continue;
        }
        // A control symbol or word.
        ++i;
        if (i >= n) {
            break;
        }
        const char s = input[i];
        if (s == '\\' || s == '{' || s == '}') {
            put(QLatin1Char(s));
            ++i;
            continue;
        }
        if (s == '\'') {
            bool ok = false;
            // The two hex digits after \' are read as a Latin-1 code, so \'e9 gives U+00E9. Three
            // bytes are stepped over whether or not they parse.
            const int code = input.mid(i + 1, 2).toInt(&ok, 16);
            i += 3;
            if (ok) {
                put(QChar::fromLatin1(static_cast<char>(code)));
            }
            continue;
        }
        if (s == '~') {
            put(QChar(0xA0));
            ++i;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(s))) {
            ++i; // other symbols (\*, \-, \_) are not text
            continue;
        }
        qsizetype start = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(input[i]))) {
            ++i;
        }
        const QByteArray word = input.mid(start, i - start);
        start = i;
        if (i < n && input[i] == '-') {
            ++i;
        }
        // The number takes at most ten characters, counting a minus sign; one that toInt cannot
        // hold leaves hasNumber false, and the word is then ignored.
        while (i < n && std::isdigit(static_cast<unsigned char>(input[i])) && i - start < 10) {
            ++i;
        }
        bool hasNumber = false;
        const int number = input.mid(start, i - start).toInt(&hasNumber);
        // A single space after a control word is its delimiter, not text.
        if (i < n && input[i] == ' ') {
            ++i;
        }
        if (skipped.contains(word)) {
            groups.last().Skip = true;
        } else if (word == "par" || word == "line" || word == "row") {
            put(QLatin1Char('\n'));
        } else if (word == "tab" || word == "cell") {
            put(QLatin1Char('\t'));
        } else if (word == "uc" && hasNumber) {
            groups.last().UnicodeSkip = std::max(0, number);
        } else if (word == "u" && hasNumber) {
            put(QChar(static_cast<char16_t>(number < 0 ? number + 65536 : number)));
            pendingSkip = groups.constLast().UnicodeSkip;
        }
    }
    return text;
}

} // namespace UpdateCheck
