#include "JXV.LIB.Json.h"

#include <QTimeZone>

#include <cctype>
#include <cstdlib>
#include <limits>

namespace {

// Deeper documents are refused: every walk over a document is recursive.
constexpr int MaxJsonDepth = 512;

const char HexDigits[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    out += '"';
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        switch (unit) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'/':
            out += "\\/";
            break;
        case 8:
            out += "\\b";
            break;
        case 9:
            out += "\\t";
            break;
        case 10:
            out += "\\n";
            break;
        case 12:
            out += "\\f";
            break;
        case 13:
            out += "\\r";
            break;
        default:
            if (unit < 32 || unit > 127) {
                out += "\\u";
                out += HexDigits[(unit >> 12) & 0xF];
                out += HexDigits[(unit >> 8) & 0xF];
                out += HexDigits[(unit >> 4) & 0xF];
                out += HexDigits[unit & 0xF];
            } else {
                out += static_cast<char>(unit);
            }
        }
    }
    out += '"';
}

void AppendJson(std::string& out, const TJXVJson& value) {
    switch (value.type()) {
    case TJXVJson::value_t::object: {
        out += '{';
        bool first = true;
        // Walks the member vector itself: a document may hold a name twice.
        for (const auto& member : value.get_ref<const TJXVJson::object_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            AppendEscaped(out, member.first);
            out += ':';
            AppendJson(out, member.second);
        }
        out += '}';
        break;
    }
    case TJXVJson::value_t::array: {
        out += '[';
        bool first = true;
        for (const TJXVJson& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            AppendJson(out, element);
        }
        out += ']';
        break;
    }
    case TJXVJson::value_t::string:
        AppendEscaped(out, value.get_ref<const std::string&>());
        break;
    case TJXVJson::value_t::boolean:
    case TJXVJson::value_t::number_integer:
    case TJXVJson::value_t::number_unsigned:
    case TJXVJson::value_t::number_float:
        out += value.dump();
        break;
    default:
        out += "null";
    }
}

QString NumberText(const TJXVJson& json) {
    return QString::fromStdString(json.dump());
}

QString InvalidValue(const QString& text, const char* what) {
    return QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(what));
}

} // namespace

// ---------------------------------------------------------------- JSON text

QString JsonToText(const TJXVJson& value) {
    std::string out;
    AppendJson(out, value);
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

TJXVJson JsonParse(const QByteArray& utf8) {
    const auto limitDepth = [](int depth, TJXVJson::parse_event_t, TJXVJson&) {
        if (depth > MaxJsonDepth) {
            throw EJXVJsonConversionError(
                QStringLiteral("Invalid JSON: nested more than %1 levels").arg(MaxJsonDepth));
        }
        return true;
    };
    try {
        return TJXVJson::parse(utf8.begin(), utf8.end(), limitDepth);
    } catch (const TJXVJson::exception& error) {
        throw EJXVJsonConversionError(
            QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }
}

TJXVJson JsonParse(const QString& text) {
    return JsonParse(text.toUtf8());
}

std::optional<TJXVJson> JsonTryParse(const QString& text) {
    try {
        return JsonParse(text);
    } catch (const EJXVJsonConversionError&) {
        return std::nullopt;
    }
}

void JsonPrune(TJXVJson& value, const TJXVJsonOptions& options) {
    if (!value.is_object()) {
        return;
    }
    auto& members = value.get_ref<TJXVJson::object_t&>();
    for (auto i = static_cast<std::ptrdiff_t>(members.size()) - 1; i >= 0; --i) {
        const auto at = members.begin() + i;
        TJXVJson& member = at->second;
        bool remove = false;
        if (member.is_object()) {
            JsonPrune(member, options);
        } else if (member.is_array()) {
            if (options.IgnoreEmptyArrays && member.empty()) {
                remove = true;
            } else {
                for (TJXVJson& element : member) {
                    JsonPrune(element, options);
                }
            }
        } else if (options.IgnoreEmptyStrings && member.is_string() &&
                   member.get_ref<const std::string&>().empty()) {
            remove = true;
        }
        if (remove) {
            members.erase(at);
        }
    }
}

// ---------------------------------------------------------------- dates

QString DateTimeToJsonText(const QDateTime& value, bool utc) {
    if (!value.isValid()) {
        return QString();
    }
    const QDateTime moment = utc ? value.toUTC() : value.toLocalTime();
    const QDate date = moment.date();
    const QTime time = moment.time();
    QString text = QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", date.year(), date.month(),
                                     date.day(), time.hour(), time.minute(), time.second(), time.msec());
    const int offset = utc ? 0 : moment.offsetFromUtc();
    if (offset == 0) {
        text += QLatin1Char('Z');
    } else {
        const int minutes = std::abs(offset) / 60;
        text += QString::asprintf("%c%.2d:%.2d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    return text;
}

QDateTime JsonTextToDateTime(const QString& text, bool utc) {
    const QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!value.isValid()) {
        throw EJXVJsonConversionError(InvalidValue(text, "ISO 8601 date and time"));
    }
    return utc ? value.toUTC() : value.toLocalTime();
}

QString DateToJsonText(const QDate& value) {
    return QString::asprintf("%.4d-%.2d-%.2d", value.year(), value.month(), value.day());
}

QDate JsonTextToDate(const QString& text) {
    bool okYear = false;
    bool okMonth = false;
    bool okDay = false;
    const int year = text.mid(0, 4).toInt(&okYear, 10);
    const int month = text.mid(5, 2).toInt(&okMonth, 10);
    const int day = text.mid(8, 2).toInt(&okDay, 10);
    const QDate date(year, month, day);
    if (!okYear || !okMonth || !okDay || !date.isValid()) {
        throw EJXVJsonConversionError(InvalidValue(text, "date"));
    }
    return date;
}

// --------------------------------------------------------- simple values

namespace JXVJson {

QString ValueToText(const QString& value, const TJXVJsonOptions&) {
    return value;
}
QString ValueToText(bool value, const TJXVJsonOptions&) {
    return QLatin1String(value ? JsonTrueText : JsonFalseText);
}
QString ValueToText(qint32 value, const TJXVJsonOptions&) {
    return QString::number(value);
}
QString ValueToText(qint64 value, const TJXVJsonOptions&) {
    return QString::number(value);
}
QString ValueToText(double value, const TJXVJsonOptions&) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}
QString ValueToText(const QDateTime& value, const TJXVJsonOptions& options) {
    return DateTimeToJsonText(value, options.DateFormatUTC);
}
QString ValueToText(const QDate& value, const TJXVJsonOptions&) {
    return DateToJsonText(value);
}

void TextToValue(const QString& text, QString& value, const TJXVJsonOptions&) {
    value = text;
}

void TextToValue(const QString& text, bool& value, const TJXVJsonOptions&) {
    if (text == QLatin1String(JsonTrueText)) {
        value = true;
    } else if (text == QLatin1String(JsonFalseText)) {
        value = false;
    } else {
        throw EJXVJsonConversionError(InvalidValue(text, "Boolean value"));
    }
}

void TextToValue(const QString& text, qint32& value, const TJXVJsonOptions&) {
    bool ok = false;
    const qint32 result = text.toInt(&ok, 10);
    if (!ok) {
        throw EJXVJsonConversionError(InvalidValue(text, "integer value"));
    }
    value = result;
}

void TextToValue(const QString& text, qint64& value, const TJXVJsonOptions&) {
    bool ok = false;
    const qint64 result = text.toLongLong(&ok, 10);
    if (!ok) {
        throw EJXVJsonConversionError(InvalidValue(text, "integer value"));
    }
    value = result;
}

void TextToValue(const QString& text, double& value, const TJXVJsonOptions&) {
    bool ok = false;
    const double result = text.toDouble(&ok);
    if (!ok) {
        throw EJXVJsonConversionError(InvalidValue(text, "floating point value"));
    }
    value = result;
}

void TextToValue(const QString& text, QDateTime& value, const TJXVJsonOptions& options) {
    value = JsonTextToDateTime(text, options.DateFormatUTC);
}

void TextToValue(const QString& text, QDate& value, const TJXVJsonOptions&) {
    value = JsonTextToDate(text);
}

void ThrowUnknownName(const QString& text) {
    throw EJXVJsonUnknownName(InvalidValue(text, "enumeration value"));
}

void WriteValue(TJXVJson& json, const QString& value, const TJXVJsonOptions&) {
    json = value.toStdString();
}
void WriteValue(TJXVJson& json, bool value, const TJXVJsonOptions&) {
    json = value;
}
void WriteValue(TJXVJson& json, qint32 value, const TJXVJsonOptions&) {
    json = value;
}
void WriteValue(TJXVJson& json, qint64 value, const TJXVJsonOptions&) {
    json = value;
}
void WriteValue(TJXVJson& json, double value, const TJXVJsonOptions&) {
    json = value;
}
void WriteValue(TJXVJson& json, const QDateTime& value, const TJXVJsonOptions& options) {
    json = DateTimeToJsonText(value, options.DateFormatUTC).toStdString();
}
void WriteValue(TJXVJson& json, const QDate& value, const TJXVJsonOptions&) {
    json = DateToJsonText(value).toStdString();
}

void ThrowKind(const TJXVJson& json, const char* expected) {
    throw EJXVJsonConversionError(QStringLiteral("A JSON %1 cannot be read as %2")
                                      .arg(QLatin1String(json.type_name()), QLatin1String(expected)));
}

namespace {

QString StringOf(const TJXVJson& json) {
    return QString::fromStdString(json.get_ref<const std::string&>());
}

// A JSON integer within [low, high]; a string is read as decimal text.
qint64 ReadInteger(const TJXVJson& json, qint64 low, qint64 high, const char* what) {
    qint64 result = 0;
    if (json.is_number_unsigned()) {
        const auto number = json.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high)) {
            throw EJXVJsonConversionError(QStringLiteral("%1 is out of range for %2").arg(number).arg(what));
        }
        result = static_cast<qint64>(number);
    } else if (json.is_number_integer()) {
        result = json.get<std::int64_t>();
    } else if (json.is_string()) {
        TextToValue(StringOf(json), result, JsonUnmarshalOptions);
    } else if (json.is_number_float()) {
        throw EJXVJsonConversionError(InvalidValue(NumberText(json), "integer value"));
    } else {
        ThrowKind(json, what);
    }
    if (result < low || result > high) {
        throw EJXVJsonConversionError(QStringLiteral("%1 is out of range for %2").arg(result).arg(what));
    }
    return result;
}

} // namespace

void ReadValue(const TJXVJson& json, QString& value, const TJXVJsonOptions&) {
    if (json.is_string()) {
        value = StringOf(json);
    } else if (json.is_number() || json.is_boolean()) {
        value = NumberText(json);
    } else {
        ThrowKind(json, "text");
    }
}

void ReadValue(const TJXVJson& json, bool& value, const TJXVJsonOptions& options) {
    if (json.is_boolean()) {
        value = json.get<bool>();
    } else if (json.is_string()) {
        TextToValue(StringOf(json), value, options);
    } else {
        ThrowKind(json, "a Boolean");
    }
}

void ReadValue(const TJXVJson& json, qint32& value, const TJXVJsonOptions&) {
    value = static_cast<qint32>(ReadInteger(json, std::numeric_limits<qint32>::min(),
                                            std::numeric_limits<qint32>::max(), "a 32-bit integer"));
}

void ReadValue(const TJXVJson& json, qint64& value, const TJXVJsonOptions&) {
    value = ReadInteger(json, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                        "a 64-bit integer");
}

void ReadValue(const TJXVJson& json, double& value, const TJXVJsonOptions& options) {
    if (json.is_number()) {
        value = json.get<double>();
    } else if (json.is_string()) {
        TextToValue(StringOf(json), value, options);
    } else {
        ThrowKind(json, "a number");
    }
}

void ReadValue(const TJXVJson& json, QDateTime& value, const TJXVJsonOptions& options) {
    if (!json.is_string()) {
        ThrowKind(json, "a date and time");
    }
    TextToValue(StringOf(json), value, options);
}

void ReadValue(const TJXVJson& json, QDate& value, const TJXVJsonOptions& options) {
    if (!json.is_string()) {
        ThrowKind(json, "a date");
    }
    TextToValue(StringOf(json), value, options);
}

QString ReverterText(const TJXVJson& json) {
    if (json.is_string()) {
        return StringOf(json);
    }
    if (json.is_number()) {
        return NumberText(json);
    }
    ThrowKind(json, "text");
}

// ------------------------------------------------------------- field names

TFieldNames::TFieldNames(const char* fieldName, const char* nameAttribute)
    : FFieldName(QString::fromLatin1(fieldName)), FHasNameAttribute(nameAttribute != nullptr) {
    if (FHasNameAttribute) {
        FMemberName = nameAttribute;
    } else {
        std::string name = fieldName;
        if (!name.empty() && (name[0] == 'F' || name[0] == 'f')) {
            name.erase(0, 1);
        }
        if (!name.empty()) {
            name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        }
        FMemberName = name;
    }
    for (const char ch : std::string(fieldName)) {
        FLowerFieldName += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
}

bool TFieldNames::MatchesByFieldName(const std::string& member) const {
    if (member.size() + 1 != FLowerFieldName.size() || FLowerFieldName[0] != 'f') {
        return false;
    }
    for (std::size_t i = 0; i < member.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(member[i])) != FLowerFieldName[i + 1]) {
            return false;
        }
    }
    return true;
}

} // namespace JXVJson

// ------------------------------------------------------------- objects

TJXVJson ObjectToJsonObject(const TJXVJsonObject& object, const TJXVJsonOptions& options) {
    TJXVJson json = TJXVJson::object();
    object.JsonWriteFields(json, options);
    JsonPrune(json, options);
    return json;
}

QString ObjectToJsonString(const TJXVJsonObject& object, const TJXVJsonOptions& options) {
    return JsonToText(ObjectToJsonObject(object, options));
}

namespace {

void ReadOwnCopy(TJXVJson& json, TJXVJsonObject& target, const TJXVJsonOptions& options) {
    if (!json.is_object()) {
        throw EJXVJsonInvalidCast(
            QStringLiteral("A JSON %1 cannot be read as an object of %2")
                .arg(QLatin1String(json.type_name()), QLatin1String(target.ClassName())));
    }
    JsonPrune(json, options);
    target.JsonReadFields(json, options);
}

} // namespace

void JsonObjectToObject(const TJXVJson& json, TJXVJsonObject& target, const TJXVJsonOptions& options) {
    TJXVJson copy = json;
    ReadOwnCopy(copy, target, options);
}

void JsonToObject(const QString& text, TJXVJsonObject& target, const TJXVJsonOptions& options) {
    TJXVJson json = JsonParse(text);
    ReadOwnCopy(json, target, options);
}

bool JsonTextIsNothing(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed == QLatin1String("null");
}
