#pragma once

#include <QString>

#include <exception>
#include <string>

// The exception classes every unit raises.  `Exception` carries a message
// meant for people; the descendants only tell callers what kind of failure
// happened.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toStdString()) {}
    ~Exception() override = default;

    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

// An index outside 0 .. count - 1 of a list.
class EArgumentOutOfRangeException : public Exception {
public:
    EArgumentOutOfRangeException() : Exception(QStringLiteral("Argument out of range")) {}
};

// A step the user cancelled: ends the action silently.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// A file that could not be read or written.
class EFileError : public Exception {
public:
    using Exception::Exception;
};

// The text of any exception, for logs and reports.
QString ExceptionMessage(const std::exception_ptr& error);
