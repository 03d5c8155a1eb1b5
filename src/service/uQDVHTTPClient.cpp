/*
 * Holds the shared parts of the HTTP client: request header sets and the list of header fields
 * built from them, header lookup in answers, URL and redirect rules, and limits on header size and
 * on slow answers. Redirects are handled in steps. RedirectStep picks the next address and method,
 * KeepBodyAtOrigin and MayCarryCredentials decide what may follow the request to another origin,
 * and SeekableSource with RedirectBody let a body be sent again. TLowSpeedWatch measures received
 * bytes over windows of time, THeaderBudget sums a header block line by line, and
 * TqdvHTTPWorkEvents pairs begin and end notices per work mode.
 */
#include "uQDVHTTPClient.h"

#include <QBuffer>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

#include <poll.h>

// Returns the enumerator's own name; a value not listed gives an empty string.
QString HTTPClientTypeName(TqdvHTTPClientType pType) {
    switch (pType) {
    case TqdvHTTPClientType::hctDefault:
        return QStringLiteral("hctDefault");
    case TqdvHTTPClientType::hctUpload:
        return QStringLiteral("hctUpload");
    case TqdvHTTPClientType::hctDownload:
        return QStringLiteral("hctDownload");
    case TqdvHTTPClientType::hctCredit:
        return QStringLiteral("hctCredit");
    case TqdvHTTPClientType::hctUserID:
        return QStringLiteral("hctUserID");
    case TqdvHTTPClientType::hctUploadLimit:
        return QStringLiteral("hctUploadLimit");
    }
    return {};
}

// ---- request headers -----------------------------------------------------------

void TqdvHTTPRequestHeaders::SetCustom(const QString& name, const QString& value) {
    // Both name and value are checked for CR, LF and NUL before any change, so a bad header throws
    // and leaves the list as it was. Names match case-insensitively: setting "x-a" after "X-A"
    // replaces the value but keeps the first spelling. An empty value removes the field or adds
    // nothing.
    qdvHTTP::CheckHeaderValue(name);
    qdvHTTP::CheckHeaderValue(value);
    for (qsizetype i = 0; i < Custom.size(); ++i) {
        if (Custom[i].first.compare(name, Qt::CaseInsensitive) == 0) {
            if (value.isEmpty()) {
                Custom.removeAt(i);
            } else {
                Custom[i].second = value;
            }
            return;
        }
    }
    if (!value.isEmpty()) {
        Custom.append({name, value});
    }
}

// Returns the first case-insensitive match, or an empty string when there is none.
QString TqdvHTTPRequestHeaders::CustomValue(const QString& name) const {
    for (const auto& [key, value] : Custom) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Builds the fields in a fixed order: User-Agent, Content-Type with its charset, Accept, Range,
// then the custom fields in the order they were added. Empty values are skipped, and with
// carryCredentials false every credential header is dropped. The given authorization is appended
// only when credentials may be carried and no custom Authorization was added, so a custom one
// takes precedence.
QList<QPair<QByteArray, QByteArray>> TqdvHTTPRequestHeaders::ToSend(bool carryCredentials,
                                                                    const QByteArray& authorization) const {
    QList<QPair<QByteArray, QByteArray>> result;
    bool customAuthorization = false;
    auto add = [&](const QString& name, const QString& value) {
        const QByteArray key = name.toLatin1();
        if (value.isEmpty() || (!carryCredentials && qdvHTTP::IsCredentialHeader(key))) {
            return;
        }
        customAuthorization = customAuthorization || key.compare("Authorization", Qt::CaseInsensitive) == 0;
        result.append({key, value.toUtf8()});
    };
    add(QStringLiteral("User-Agent"), UserAgent);
    add(QStringLiteral("Content-Type"), ContentTypeWithCharset());
    add(QStringLiteral("Accept"), Accept);
    add(QStringLiteral("Range"), Range);
    for (const auto& [name, value] : Custom) {
        add(name, value);
    }
    if (carryCredentials && !authorization.isEmpty() && !customAuthorization) {
        result.append({"Authorization", authorization});
    }
    return result;
}

// True when an authorization is given or any custom field has a credential header's name.
bool TqdvHTTPRequestHeaders::CarriesCredentials(const QByteArray& authorization) const {
    if (!authorization.isEmpty()) {
        return true;
    }
    for (const auto& [name, value] : Custom) {
        if (qdvHTTP::IsCredentialHeader(name.toLatin1())) {
            return true;
        }
    }
    return false;
}

// Appends the charset only when both parts are set and the type has no charset of its own.
// "text/plain" with "utf-8" gives "text/plain; charset=utf-8".
QString TqdvHTTPRequestHeaders::ContentTypeWithCharset() const {
    if (Charset.isEmpty() || ContentType.isEmpty() ||
        ContentType.contains(QLatin1String("charset="), Qt::CaseInsensitive)) {
        return ContentType;
    }
    return ContentType + QStringLiteral("; charset=") + Charset;
}

// UserAgent is not cleared here.
void TqdvHTTPRequestHeaders::Clear() {
    ContentType.clear();
    Charset.clear();
    Accept.clear();
    Range.clear();
    Custom.clear();
}

// Each setter checks its value before storing it, so CR, LF or NUL never reaches the stored
// headers.
void TqdvHttpRequestBase::SetContentType(const QString& value) {
    qdvHTTP::CheckHeaderValue(value);
    fSource->ContentType = value;
}

void TqdvHttpRequestBase::SetAccept(const QString& value) {
    qdvHTTP::CheckHeaderValue(value);
    fSource->Accept = value;
}

void TqdvHttpRequestBase::SetUserAgent(const QString& value) {
    qdvHTTP::CheckHeaderValue(value);
    fSource->UserAgent = value;
}

void TqdvHttpRequestBase::SetRange(const QString& value) {
    qdvHTTP::CheckHeaderValue(value);
    fSource->Range = value;
}

// ---- response ------------------------------------------------------------------------

QString TqdvHTTPResponseData::HeaderValue(const QString& name) const {
    // The name is looked up as Latin-1 and the value decoded as UTF-8. A missing field and an
    // empty one both give an empty string.
    return QString::fromUtf8(qdvHTTP::RawHeaderValue(Headers, name.toLatin1()));
}

// ---- shared routines ------------------------------------------------------------------

namespace qdvHTTP {

// Returns the first case-insensitive match; a missing field and an empty one look the same.
QByteArray RawHeaderValue(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool IsHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

int DefaultPort(const QUrl& url) {
    return IsHttps(url) ? 443 : 80;
}

// Uses the URL's own port, or else 443 for https and 80 for any other scheme.
int PortOf(const QUrl& url) {
    return url.port(DefaultPort(url));
}

namespace {
// Same scheme, host and port.
bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && PortOf(a) == PortOf(b);
}
} // namespace

// Trims the text, then accepts only valid http or https URLs that have a host. Anything else
// throws EqdvHTTPError naming the address as it was given.
QUrl CheckedUrl(const QString& url) {
    const QUrl result(url.trimmed());
    const QString scheme = result.scheme().toLower();
    if (!result.isValid() || result.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        throw EqdvHTTPError(QStringLiteral("Unsupported or invalid address \"%1\"").arg(url));
    }
    return result;
}

// Only 301, 302, 303, 307 and 308 count; 300 and 304 do not.
bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Throws on CR, LF or NUL, which would split or cut a header line.
void CheckHeaderValue(const QString& value) {
    for (const QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) {
            throw Exception(QStringLiteral("Invalid HTTP header text"));
        }
    }
}

TqdvRedirectStep RedirectStep(const QUrl& current, const QByteArray& method, int status,
                              const QByteArray& location) {
    TqdvRedirectStep step;
    const QByteArray trimmed = location.trimmed();
    if (!IsRedirectStatus(status) || trimmed.isEmpty()) {
        return step;
    }
    const QUrl relative = QUrl::fromEncoded(trimmed);
    if (!relative.isValid()) {
        return step;
    }
    QUrl target = current.resolved(relative);
    const QString scheme = target.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || target.host().isEmpty()) {
        return step;
    }
    // A fragment of the old address goes on unless the new one brings its own.
    if (!target.hasFragment() && current.hasFragment()) {
        target.setFragment(current.fragment());
    }
    step.Target = target;
    step.Method = method;
    step.KeepBody = true;
    // See other, and the historic POST-to-GET of 301 and 302.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        step.Method = "GET";
        step.KeepBody = false;
    }
    return step;
}

// A random-access source is returned as it is. For a sequential one, whatever readAll returns goes
// into copy, which the caller must keep alive as long as it uses the returned pointer.
QIODevice* SeekableSource(QIODevice* source, QBuffer& copy) {
    if (!source || !source->isSequential()) {
        return source;
    }
    copy.setData(source->readAll());
    copy.open(QIODevice::ReadOnly);
    return &copy;
}

// Seeks the body back to where it started, so the next hop sends it whole; throws when the seek
// fails.
QIODevice* RedirectBody(const TqdvRedirectStep& step, QIODevice* source, qint64 sourceStart) {
    if (!step.KeepBody) {
        return nullptr;
    }
    if (source && !source->seek(sourceStart)) {
        throw EqdvHTTPError(QStringLiteral("Cannot send the request body again after a redirect"));
    }
    return source;
}

// Adds one line and returns whether the head is still within every limit: the line shorter than
// HeaderLineLimit, the running total at most HeaderBlockLimit, and the field count at most
// HeaderFieldLimit.
bool THeaderBudget::Add(qint64 lineBytes, bool field) {
    fTotal += lineBytes;
    fFields += field ? 1 : 0;
    return lineBytes < HeaderLineLimit && fTotal <= HeaderBlockLimit && fFields <= HeaderFieldLimit;
}

EqdvHTTPTooLarge HeadersTooLarge() {
    return EqdvHTTPTooLarge(
        QStringLiteral("The answer's headers are too large (over %1 lines, a line of %2 bytes "
                       "or more, or over %3 bytes in all)")
            .arg(HeaderFieldLimit)
            .arg(HeaderLineLimit)
            .arg(HeaderBlockLimit));
}

EqdvHTTPTooLarge AnswerTooLarge(qint64 limit) {
    return EqdvHTTPTooLarge(QStringLiteral("The answer is larger than the limit of %1 bytes").arg(limit));
}

// Applies when a kept body would follow a redirect to an origin other than the first request's.
// With credentials the redirect throws, and the message shows only the target's scheme, host and
// port. Without credentials the step becomes a bodiless GET.
void KeepBodyAtOrigin(TqdvRedirectStep& step, const QUrl& first, bool hasBody, bool carriesCredentials) {
    const QUrl& next = step.Target;
    if (!step.KeepBody || !hasBody || SameOrigin(first, next)) {
        return;
    }
    if (carriesCredentials) {
        throw EqdvHTTPError(
            QStringLiteral("Refused to send the request body on to another address after a redirect (%1)")
                .arg(next.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                   QUrl::RemoveFragment)));
    }
    step.Method = "GET";
    step.KeepBody = false;
}

// Credentials go on only over HTTPS and only to the first request's own origin, so a first request
// over plain http carries them on no hop.
bool MayCarryCredentials(const QUrl& first, const QUrl& hop) {
    return IsHttps(first) && SameOrigin(first, hop);
}

// Names are matched case-insensitively against a fixed list; these are the headers ToSend drops
// and CarriesCredentials looks for.
bool IsCredentialHeader(const QByteArray& name) {
    static const QByteArray names[] = {"Authorization", "X-User-Token", "X-Upload-Token", "Cookie",
                                       "X-Auth-Token",  "X-Timestamp",  "X-Checksum"};
    for (const QByteArray& n : names) {
        if (name.compare(n, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Encodes user:password in UTF-8, then Base64, after "Basic ".
QByteArray BasicAuthorization(const QString& userName, const QString& password) {
    return "Basic " + (userName + QLatin1Char(':') + password).toUtf8().toBase64();
}

// Uses the last charset parameter, stripped of quotes, so 'text/html; charset="ISO-8859-1"' gives
// ISO-8859-1. An unknown or missing charset falls back to UTF-8.
QString DecodeBody(const QByteArray& body, const QString& contentType) {
    QString charset;
    const QStringList params = contentType.split(QLatin1Char(';'));
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QString param = params[i].trimmed();
        if (param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            charset = param.mid(8).trimmed();
            charset.remove(QLatin1Char('"'));
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) {
            return decoder.decode(body);
        }
    }
    return QString::fromUtf8(body);
}

// A non-empty CA file in the test settings takes precedence. Otherwise the trimmed environment
// variable is used, and it may be empty.
QString CAFile() {
    if (TSettings* settings = TSettings::AccessInstance(0)) {
        const QString configured = settings->TEST_PARAMS().CAFile.trimmed();
        if (!configured.isEmpty()) {
            return configured;
        }
    }
    return qEnvironmentVariable("KAVRIN_CA_FILE").trimmed();
}

// Negative limits are clamped to zero, and a zero in either limit turns the watch off.
TLowSpeedWatch::TLowSpeedWatch(qint64 bytesPerSecond, int windowMs)
    : fBytesPerSecond(std::max<qint64>(0, bytesPerSecond)), fWindowMs(std::max(0, windowMs)) {}

void TLowSpeedWatch::Begin(qint64 received, qint64 nowMs) {
    fStarted = true;
    fWindowStart = nowMs;
    fReceivedAtStart = received;
}

// Checks the rate once per window. The first call only starts the window, and before fWindowMs has
// passed the rate always fits. After that it fails when received bytes times 1000 are below
// fBytesPerSecond times elapsed; otherwise a new window starts now. At 1000 B/s over a 2000 ms
// window, 2000 bytes at 2500 ms gives 2000000 < 2500000, so it fails.
bool TLowSpeedWatch::Fits(qint64 received, qint64 nowMs) {
    if (fBytesPerSecond == 0 || fWindowMs == 0) {
        return true;
    }
    if (!fStarted) {
        Begin(received, nowMs);
        return true;
    }
    const qint64 elapsed = nowMs - fWindowStart;
    if (elapsed < fWindowMs) {
        return true;
    }
    // Both sides in bytes times milliseconds: no rounding, no overflow for
    // any real count.
    if ((received - fReceivedAtStart) * 1000 < fBytesPerSecond * elapsed) {
        return false;
    }
    Begin(received, nowMs);
    return true;
}

// Gives the time until the current window is checked, never below zero. When the watch is off or
// not yet started it gives the whole window.
qint64 TLowSpeedWatch::LeftMs(qint64 nowMs) const {
    if (fBytesPerSecond == 0 || fWindowMs == 0 || !fStarted) {
        return fWindowMs;
    }
    return std::max<qint64>(0, fWindowStart + fWindowMs - nowMs);
}

QString LowSpeedMessage() {
    return QStringLiteral("Read timed out: the answer came too slowly.");
}

// Polls with a zero timeout and retries on EINTR. A peer's close also makes the descriptor
// readable, so it counts as input. A negative descriptor or a poll error gives false.
bool SocketHasInput(qintptr socket) {
    if (socket < 0) {
        return false;
    }
    pollfd descriptor{static_cast<int>(socket), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&descriptor, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace qdvHTTP

// ---- events ------------------------------------------------------------------------

void TqdvHTTPWorkEvents::Reset() {
    // Clears both begun flags, so End reports nothing until Begin is called again.
    fBegun[0] = fBegun[1] = false;
}

// The mode is marked begun even with no handler set, so End stays paired with Begin either way.
void TqdvHTTPWorkEvents::Begin(IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 countMax) {
    fBegun[static_cast<int>(mode)] = true;
    if (OnWorkBegin) {
        OnWorkBegin(sender, mode, countMax);
    }
}

void TqdvHTTPWorkEvents::Work(IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode, qint64 count) {
    if (OnWork) {
        OnWork(sender, mode, count);
    }
}

// An End with no matching Begin, or a second End, is ignored.
void TqdvHTTPWorkEvents::End(IqdvHTTPClient& sender, TqdvHTTPClientWorkMode mode) {
    if (!fBegun[static_cast<int>(mode)]) {
        return;
    }
    fBegun[static_cast<int>(mode)] = false;
    if (OnWorkEnd) {
        OnWorkEnd(sender, mode);
    }
}

// ---- request operations ------------------------------------------------------------

QString TqdvHTTPClientBase::TextRequest(const QByteArray& method, const QString& url, QIODevice* source) {
    // Collects the whole body in memory, then decodes it by the charset in the Content-Type of
    // Response().
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    Perform(method, url, source, &body);
    return qdvHTTP::DecodeBody(body.data(), Response()->HeaderValue(QStringLiteral("Content-Type")));
}
