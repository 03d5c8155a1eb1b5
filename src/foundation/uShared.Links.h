#pragma once

#include <QString>
#include <QStringList>

// Routines that look at and rewrite web addresses and small pieces of HTML.

// True for an http or https link whose host is one of the service's hosts
// (the accepted domains of TServiceHosts, exactly or as a dot-suffix), or for
// any text when "test.ini" allows all links.  Downloads send the account's
// credentials to the link's host, so the host is parsed, never searched for
// as a substring, and links carrying user-info are refused.
bool s_IsAllowedURL(const QString& URL);
// The same check against the given host entries ("host" or "host:port"),
// without the "allow all" test switch.
bool s_IsServiceHostURL(const QString& URL, const QStringList& hosts);
// The service check that credentials rely on: the accepted domains and the
// hosts the program contacts; the "allow all" switch does not apply.
bool s_IsServiceURL(const QString& URL);

// "http://" put before a text that begins with "www." in any letter case.
QString s_AddHttpToWWW(const QString& Text);
// For an "http..." address: Document := the last part of the path (no
// query); Base := scheme, "://", host (and port) and the path up to and with
// its last "/".  Both empty otherwise.
void s_SplitURL(const QString& URL, QString& Document, QString& Base);
// The address without its query and fragment, for logs and reports:
// download and upload links are often signed in their query.  A text that is
// no address comes back up to its first "?" or "#".
QString s_URLWithoutQuery(const QString& URL);
// The last folder of an "http..." address whose path begins and ends with
// "/"; empty otherwise.
QString s_GetURLFolderName(const QString& URL);
// From the first anchor <a href="AHref" ...> of the HTML: without an
// attribute name its inner text, else the value of that attribute (doubled
// double quotes read as one).  Empty when anything is missing.
QString s_GetHTMLAnchorAttribute(const QString& AHref, const QString& AHTML, const QString& AAttributeName);
// The text HTML-escaped, with every http:// and https:// address (up to the
// next blank or control character) made into an anchor.  Every character of
// the text is kept.
QString s_LinkifyURLs(const QString& Text);
