#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// The carrier of a text in a message from a worker to the main window.  It
// travels by value inside the message's QVariant, so a message that is never
// received leaks nothing.  Made on any thread.
class TMessageString {
public:
    TMessageString() = default;
    explicit TMessageString(QString aMsg) : fMessageString(std::move(aMsg)) {}

    // The message parameter carrying the text.
    static QVariant ToLParam(const QString& aMsg);
    // The carrier a received message's parameter holds; none when it holds
    // no text carrier.
    static std::optional<TMessageString> FromMessageLParam(const QVariant& vMessage);

    QString fMessageString;
};

Q_DECLARE_METATYPE(TMessageString)

// HTML for a message box: the pattern (a language text, which may hold
// markup) with every text argument HTML-escaped, formatted by the safe
// pattern formatter (%s, %d, ...).  Text from the service or a file (server
// messages, file and folder names, addresses) enters a box only this way.
QString s_BoxText(const QString& aPattern, const QVariantList& aArgs);
