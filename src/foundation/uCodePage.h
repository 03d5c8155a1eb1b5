#pragma once

#include <QByteArray>
#include <QString>

// Texts as bytes in the program's single-byte code page, the stand-in for the
// system's ANSI code page (the cipher, the request checksum and the digests
// of texts depend on it).  The code page is the setting "ansicodepage";
// empty or unknown to iconv means windows-1250.
//
// A character the code page cannot hold becomes "?" (one byte per
// character, as the platform's default character); a byte the code page
// does not define becomes U+FFFD.  No transliteration is done, so the result
// never depends on the process locale.

constexpr const char* DefaultAnsiCodePage = "windows-1250";

// The code page in effect: the setting when the settings exist and iconv
// knows it, else the default.
QString s_AnsiCodePage();

QByteArray s_TextToAnsi(const QString& text);
QString s_AnsiToText(const QByteArray& bytes);

// The same with a named code page; an unknown name raises Exception.
QByteArray s_TextToCodePage(const QString& text, const QString& codePage);
QString s_CodePageToText(const QByteArray& bytes, const QString& codePage);
