/*
 * Checks whether web addresses point at the service's hosts, and takes apart or rewrites addresses
 * and small pieces of HTML. s_IsServiceHostURL first scans the raw text of the authority for "@"
 * and "\" before QUrl parses it, then tries each host entry through HostMatches. s_IsAllowedURL
 * and s_IsServiceURL only choose which entry list from the settings it checks. The splitting
 * routines read the path with its escapes kept, so that a percent-encoded delimiter or blank
 * cannot move the split.
 */
#include "uShared.Links.h"

#include "uSettings.URLs.h"
#include "uSettings.h"

#include <QHostAddress>
#include <QUrl>

namespace {

// A path as it came, but never with a blank or a decoded delimiter in it.
constexpr QUrl::ComponentFormattingOptions cPathKeepingEscapes = QUrl::EncodeSpaces | QUrl::EncodeDelimiters;

// A case-insensitive prefix test only; callers still let QUrl decide whether the address is valid.
bool BeginsWithHttp(const QString& text) {
    return text.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
}

bool HostMatches(const QUrl& link, const QString& entry) {
    const QUrl entryUrl(QStringLiteral("https://") + entry);
    QString entryHost = entryUrl.host(QUrl::EncodeUnicode).toLower();
    QString linkHost = link.host(QUrl::EncodeUnicode).toLower();
    // "kavrin.cz." names the same host as "kavrin.cz".
    if (linkHost.endsWith(QLatin1Char('.'))) {
        linkHost.chop(1);
    }
    if (entryHost.isEmpty() || linkHost.isEmpty()) {
        return false;
    }
    // An IP address entry matches only exactly, never as a suffix.
    const bool address = !QHostAddress(entryHost).isNull();
    const bool hostOk =
        linkHost == entryHost || (!address && linkHost.endsWith(QLatin1Char('.') + entryHost));
    if (!hostOk) {
        return false;
    }
    const int entryPort = entryUrl.port();
    if (entryPort < 0) {
        return true;
    }
    return link.port(link.scheme() == QLatin1String("https") ? 443 : 80) == entryPort;
}

} // namespace

bool s_IsServiceHostURL(const QString& URL, const QStringList& hosts) {
    // User-info and backslashes in the authority are where URL parsers
    // disagree on the host; no link of the service carries them.
    const qsizetype authorityStart = URL.indexOf(QLatin1String("://"));
    if (authorityStart < 0) {
        return false;
    }
    qsizetype authorityEnd = authorityStart + 3;
    while (authorityEnd < URL.length() && !QStringLiteral("/?#").contains(URL.at(authorityEnd))) {
        ++authorityEnd;
    }
    const QStringView authority = QStringView(URL).mid(authorityStart + 3, authorityEnd - authorityStart - 3);
    if (authority.contains(QLatin1Char('@')) || authority.contains(QLatin1Char('\\'))) {
        return false;
    }
    // QUrl must also accept the address, with a lower-case http or https scheme and no user-info.
    // Entries are tried in order, and an empty list gives false.
    const QUrl link(URL);
    const QString scheme = link.scheme();
    if (!link.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        !link.userInfo().isEmpty()) {
        return false;
    }
    for (const QString& entry : hosts) {
        if (HostMatches(link, entry)) {
            return true;
        }
    }
    return false;
}

// The test switch skips every check, whatever the text.
bool s_IsAllowedURL(const QString& URL) {
    TSettings* settings = GetSettings();
    if (settings->TEST_PARAMS().AllowAllURLS) {
        return true;
    }
    return s_IsServiceHostURL(URL, settings->URLs()->ServiceHosts().Allowed());
}

bool s_IsServiceURL(const QString& URL) {
    const TServiceHosts hosts = GetSettings()->URLs()->ServiceHosts();
    // The accepted domains, extended by the API, static and download hosts.
    return s_IsServiceHostURL(URL, hosts.Allowed() << hosts.API << hosts.Static << hosts.Download);
}

QString s_AddHttpToWWW(const QString& Text) {
    return Text.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + Text
                                                                       : Text;
}

// Works on the raw text, whether or not it is a valid address: the first "?" or "#" cuts, so
// "a#b?c" gives "a".
QString s_URLWithoutQuery(const QString& URL) {
    for (qsizetype i = 0; i < URL.size(); ++i) {
        if (URL[i] == QLatin1Char('?') || URL[i] == QLatin1Char('#')) {
            return URL.left(i);
        }
    }
    return URL;
}

// Both outputs are cleared first, so every early return leaves them empty.
void s_SplitURL(const QString& URL, QString& Document, QString& Base) {
    Document.clear();
    Base.clear();
    if (!BeginsWithHttp(URL)) {
        return;
    }
    const QUrl url(URL);
    if (!url.isValid()) {
        return;
    }
    // Escapes stay escapes: a decoded "%2F" would move the split, a decoded
    // "%20" would leave a blank in the base.  Letters beyond ASCII stay
    // readable: the document part is also shown to the user.
    QString path = url.path(cPathKeepingEscapes);
    if (!path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    Document = path.mid(slash + 1);
    // Scheme, host and port only. User-info is dropped from the base.
    const QUrl origin =
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    Base = origin.toString() + path.left(slash + 1);
}

QString s_GetURLFolderName(const QString& URL) {
    if (!BeginsWithHttp(URL)) {
        return {};
    }
    const QUrl url(URL);
    const QString path = url.isValid() ? url.path(cPathKeepingEscapes) : QString();
    if (path.length() <= 1 || !path.startsWith(QLatin1Char('/')) || !path.endsWith(QLatin1Char('/'))) {
        return {};
    }
    const QString inner = path.mid(1, path.length() - 2);
    // A backslash counts as a separator too. With neither present, cut is -1 and the whole inner
    // text is returned.
    const qsizetype cut = std::max(inner.lastIndexOf(QLatin1Char('/')), inner.lastIndexOf(QLatin1Char('\\')));
    return inner.mid(cut + 1);
}

QString s_GetHTMLAnchorAttribute(const QString& AHref, const QString& AHTML, const QString& AAttributeName) {
    // AHref is matched exactly as written in the HTML, only the letter case of the tag is ignored.
    // Text ending right after the marker gives nothing.
    const QString marker = QStringLiteral("<A HREF=\"") + AHref + QLatin1Char('"');
    const qsizetype found = AHTML.indexOf(marker, 0, Qt::CaseInsensitive);
    if (found < 0 || found + marker.length() >= AHTML.length()) {
        return {};
    }
    const qsizetype tagStart = found + marker.length();
    // The start tag ends at the first ">" outside a quoted value, so a value
    // may hold ">" and text that looks like another attribute.
    qsizetype tagEnd = -1;
    // An unclosed quote leaves tagEnd at -1.
    bool quoted = false;
    for (qsizetype i = tagStart; i < AHTML.length(); ++i) {
        if (AHTML.at(i) == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (AHTML.at(i) == QLatin1Char('>') && !quoted) {
            tagEnd = i;
            break;
        }
    }
    // The inner text runs from the tag's ">" up to the next "</A>". Without a tag end or a closing
    // tag it is empty.
    if (AAttributeName.isEmpty()) {
        const qsizetype close =
            tagEnd < 0 ? -1 : AHTML.indexOf(QLatin1String("</A>"), tagEnd + 1, Qt::CaseInsensitive);
        return close < 0 ? QString() : AHTML.mid(tagEnd + 1, close - tagEnd - 1);
    }
    const QString attribute = AAttributeName + QStringLiteral("=\"");
    // Without a tag end, the search runs to the end of the HTML.
    const qsizetype limit = tagEnd < 0 ? AHTML.length() : tagEnd;
    quoted = false;
    for (qsizetype i = tagStart; i < limit; ++i) {
        const QChar c = AHTML.at(i);
        // The character before must not be a letter, digit or "-", so "data-title=" is not read as
        // "title=". i - 1 always lies inside the marker or after it.
        const bool boundary = !AHTML.at(i - 1).isLetterOrNumber() && AHTML.at(i - 1) != QLatin1Char('-');
        if (!quoted && boundary && QStringView(AHTML).mid(i).startsWith(attribute, Qt::CaseInsensitive)) {
            QString value;
            // Inside the value, "" reads as one quote and a single " ends it. A value that reaches
            // the limit unclosed gives nothing.
            for (qsizetype j = i + attribute.length(); j < limit; ++j) {
                if (AHTML.at(j) != QLatin1Char('"')) {
                    value += AHTML.at(j);
                } else if (j + 1 < limit && AHTML.at(j + 1) == QLatin1Char('"')) {
                    value += QLatin1Char('"');
                    ++j;
                } else {
                    return value;
                }
            }
            return {};
        }
        // Quotes are tracked after the test, so an attribute name inside another attribute's value
        // is skipped.
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        }
    }
    return {};
}

QString s_LinkifyURLs(const QString& Text) {
    QString result;
    qsizetype done = 0;
    while (done < Text.length()) {
        const qsizetype plain = Text.indexOf(QLatin1String("http://"), done, Qt::CaseInsensitive);
        const qsizetype secure = Text.indexOf(QLatin1String("https://"), done, Qt::CaseInsensitive);
        // The earlier of the two schemes found.
        const qsizetype start = plain < 0 ? secure : secure < 0 ? plain : std::min(plain, secure);
        if (start < 0) {
            break;
        }
        // An address ends at the first blank or control character from its
        // 8th character on (or at the end of the text).
        qsizetype end = start + 7;
        while (end < Text.length() && !Text.at(end).isSpace() &&
               Text.at(end).category() != QChar::Other_Control) {
            ++end;
        }
        end = std::min(end, Text.length());
        // Escaped once and used both as href and as link text: "a&b" becomes "a&amp;b" in both.
        const QString address = Text.mid(start, end - start).toHtmlEscaped();
        result += Text.mid(done, start - done).toHtmlEscaped();
        result += QStringLiteral("<a href=\"%1\">%1</a>").arg(address);
        // Scanning resumes after the address. Text before it is escaped without a link.
        done = end;
    }
    result += Text.mid(done).toHtmlEscaped();
    return result;
}
