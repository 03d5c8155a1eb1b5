/*
 * Reads and writes JSON text and converts between documents and mapped objects. Text is parsed by
 * the SAX handler TDocumentBuilder, which keeps members in text order, duplicates included, and
 * refuses deep nesting. It is written by AppendJson, which escapes every non-ASCII unit so that
 * the output is pure ASCII. Simple values have ValueToText and TextToValue for text, and
 * WriteValue and ReadValue for JSON nodes; ReadValue also takes the string form of numbers and
 * Booleans. ObjectToJsonObject has an object write its fields and then prunes the result.
 * JsonObjectToObject opens a per-thread string-sharing table for the outermost read and then has
 * the object read its fields.
 */
#include "JXV.LIB.Json.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Deeper documents are refused: every walk over a document is recursive.
constexpr std::size_t MaxJsonDepth = 512;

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
        // The slash is escaped even though JSON allows it bare; readers accept both forms.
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
    // Numbers and Booleans use the library's dump. Null, and any kind the switch does not name,
    // are written as null.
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
    // Gives the library's text for a number or Boolean, for example 1.5 → "1.5" and true → "true".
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
    // Reading the buffer as Latin-1 is exact because AppendEscaped emits only ASCII.
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

namespace {

// Builds a document in one pass over the text.  Members are appended in
// text order, so a name given twice stays twice (the last one wins when an
// object is read); nesting deeper than MaxJsonDepth is refused as it opens.
// The values of each open container gather in a scratch list of its depth,
// kept from one container to the next, and move into the finished container
// at its exact size: no member is copied as a container grows.
class TDocumentBuilder {
public:
    using number_integer_t = TJXVJson::number_integer_t;
    using number_unsigned_t = TJXVJson::number_unsigned_t;
    using number_float_t = TJXVJson::number_float_t;
    using string_t = TJXVJson::string_t;
    using binary_t = TJXVJson::binary_t;

    // The document is moved out, so it can be taken only once.
    TJXVJson TakeDocument() { return std::move(FDocument); }

    bool null() { return Add(TJXVJson()); }
    bool boolean(bool value) { return Add(TJXVJson(value)); }
    bool number_integer(number_integer_t value) { return Add(TJXVJson(value)); }
    bool number_unsigned(number_unsigned_t value) { return Add(TJXVJson(value)); }
    bool number_float(number_float_t value, const string_t&) { return Add(TJXVJson(value)); }
    bool string(string_t& value) { return Add(TJXVJson(std::move(value))); }
    // Returning false stops sax_parse.
    bool binary(binary_t&) { return false; } // JSON text holds none
    bool start_object(std::size_t) { return Open(true); }
    bool key(string_t& name) {
        // The name waits here until Add stores the member's value, or until Open saves it for a
        // container value.
        FKey = std::move(name);
        return true;
    }
    bool end_object() {
        Frame& frame = FFrames[FDepth - 1];
        TJXVJson object = TJXVJson::object();
        auto& members = object.get_ref<TJXVJson::object_t&>();
        members.reserve(frame.Members.size());
        for (auto& member : frame.Members) {
            members.emplace_back(std::move(member.first), std::move(member.second));
        }
        // clear keeps the vector's capacity for the next container opened at this depth.
        frame.Members.clear();
        return Close(std::move(object));
    }
    bool start_array(std::size_t) { return Open(false); }
    bool end_array() {
        Frame& frame = FFrames[FDepth - 1];
        TJXVJson array = TJXVJson::array();
        auto& elements = array.get_ref<TJXVJson::array_t&>();
        elements.reserve(frame.Elements.size());
        std::move(frame.Elements.begin(), frame.Elements.end(), std::back_inserter(elements));
        frame.Elements.clear();
        return Close(std::move(array));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // This is raised inside sax_parse. Since it is not a TJXVJson::exception, it passes
        // through the catch in JsonParseUtf8 unchanged.
        throw EJXVJsonConversionError(
            QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }

private:
    struct Frame {
        bool IsObject = false;
        string_t Name; // the container's own member name in an object

        // Only one of these two lists is used, depending on IsObject.
        std::vector<std::pair<string_t, TJXVJson>> Members;
        std::vector<TJXVJson> Elements;
    };

    bool Add(TJXVJson&& value) {
        // At depth 0 the value is the whole document. In an object, FKey is moved out, so the next
        // member starts from an empty key.
        if (FDepth == 0) {
            FDocument = std::move(value);
        } else if (Frame& frame = FFrames[FDepth - 1]; frame.IsObject) {
            frame.Members.emplace_back(std::move(FKey), std::move(value));
        } else {
            frame.Elements.push_back(std::move(value));
        }
        return true;
    }
    bool Open(bool isObject) {
        // FDepth counts the containers already open, so opening a 513th nested bracket raises. The
        // same error type makes JsonTryParseUtf8 return nothing.
        if (FDepth >= MaxJsonDepth) {
            throw EJXVJsonConversionError(
                QStringLiteral("Invalid JSON: nested more than %1 levels").arg(MaxJsonDepth));
        }
        // A frame is added only when the nesting goes deeper than before; frames at shallower
        // depths are reused.
        if (FDepth == FFrames.size()) {
            FFrames.emplace_back();
        }
        FFrames[FDepth].IsObject = isObject;
        // The member name this container will be stored under is saved here, because the keys
        // inside it overwrite FKey.
        FFrames[FDepth].Name = std::move(FKey);
        ++FDepth;
        return true;
    }
    bool Close(TJXVJson&& container) {
        --FDepth;
        // Restores the saved name so that the parent's Add stores the container under it. For an
        // array element or the top level, the name is empty and unused.
        FKey = std::move(FFrames[FDepth].Name);
        return Add(std::move(container));
    }

    TJXVJson FDocument;
    std::vector<Frame> FFrames;
    std::size_t FDepth = 0;
    string_t FKey;
};

} // namespace

TJXVJson JsonParseUtf8(QByteArrayView utf8) {
    TDocumentBuilder builder;
    try {
        TJXVJson::sax_parse(utf8.begin(), utf8.end(), &builder);
    } catch (const TJXVJson::exception& error) {
        throw EJXVJsonConversionError(
            QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }
    return builder.TakeDocument();
}

TJXVJson JsonParse(const QByteArray& utf8) {
    return JsonParseUtf8(utf8);
}

TJXVJson JsonParse(const QString& text) {
    return JsonParseUtf8(text.toUtf8());
}

std::optional<TJXVJson> JsonTryParseUtf8(QByteArrayView utf8) {
    try {
        // Malformed text, too-deep nesting and a library error all give nothing here. Exceptions
        // of other types still propagate.
        return JsonParseUtf8(utf8);
    } catch (const EJXVJsonConversionError&) {
        return std::nullopt;
    }
}

std::optional<TJXVJson> JsonTryParse(const QString& text) {
    return JsonTryParseUtf8(text.toUtf8());
}

void JsonPrune(TJXVJson& value, const TJXVJsonOptions& options) {
    // Only objects are pruned. Array elements are entered only when the array is a member value,
    // and only the elements that are objects are pruned.
    if (!value.is_object()) {
        return;
    }
    auto& members = value.get_ref<TJXVJson::object_t&>();
    std::size_t pruned = 0;
    for (auto& member : members) {
        if (JXVJson::IsPrunedValue(member.second, options)) {
            // A member to be dropped is only counted and not descended into, since it goes anyway.
            ++pruned;
        } else if (member.second.is_object()) {
            JsonPrune(member.second, options);
        } else if (member.second.is_array()) {
            for (TJXVJson& element : member.second) {
                JsonPrune(element, options);
            }
        }
    }
    if (pruned == 0) {
        return;
    }
    // One pass that keeps the rest in order: erasing members one by one
    // would move the tail of a large object once per member.
    TJXVJson::object_t kept;
    kept.reserve(members.size() - pruned);
    for (auto& member : members) {
        if (!JXVJson::IsPrunedValue(member.second, options)) {
            kept.emplace_back(member.first, std::move(member.second));
        }
    }
    members = std::move(kept);
}

// ---------------------------------------------------------------- dates

QString DateTimeToJsonText(const QDateTime& value, bool utc) {
    // An invalid value gives the empty string.
    if (!value.isValid()) {
        return QString();
    }
    const QDateTime moment = utc ? value.toUTC() : value.toLocalTime();
    const QDate date = moment.date();
    const QTime time = moment.time();
    QString text = QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", date.year(), date.month(),
                                     date.day(), time.hour(), time.minute(), time.second(), time.msec());
    // The offset is in seconds. An offset of 19800 gives 330 minutes and "+05:30", -16200 gives
    // "-04:30", and both UTC and a zero local offset give "Z".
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
    // Milliseconds and a Z or ±hh:mm suffix are accepted. The result is then moved to UTC or local
    // time, as asked.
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
    // Fields are read at fixed positions: year from characters 0–3, month from 5–6, day from 8–9.
    // The characters between them are not compared, and nothing after the day is read.
    const int year = text.mid(0, 4).toInt(&okYear, 10);
    const int month = text.mid(5, 2).toInt(&okMonth, 10);
    const int day = text.mid(8, 2).toInt(&okDay, 10);
    const QDate date(year, month, day);
    // Digits that do not form a real date, such as month 13 or day 31 in a 30-day month, raise
    // like non-digits do.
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
    // Writes the shortest text that reads back as the same double, so 0.1 is written as "0.1".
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
    // The match is exact, case included, so "True" raises.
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
    // A value beyond the 32-bit range, such as "2147483648", also sets ok to false.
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
    // A date and time is stored as text, and an invalid one as the empty string.
    json = DateTimeToJsonText(value, options.DateFormatUTC).toStdString();
}
void WriteValue(TJXVJson& json, const QDate& value, const TJXVJsonOptions&) {
    json = DateToJsonText(value).toStdString();
}

void ThrowKind(const TJXVJson& json, const char* expected) {
    // The message names the JSON kind that was found and the kind that was wanted.
    throw EJXVJsonConversionError(QStringLiteral("A JSON %1 cannot be read as %2")
                                      .arg(QLatin1String(json.type_name()), QLatin1String(expected)));
}

namespace {

// Equal texts of one document share one string once read into objects: a
// file's answer gives its name twice (as it is and sanitised) and its link
// once per way to fetch it, and a list answer repeats a few values in every
// item.  The first texts are kept, keyed by the document's own strings (which
// stay put while it is read); a long list's other texts are made as they come,
// so a table of all of them costs no time.
class TDocumentTexts {
public:
    QString Of(const std::string& aUtf8) {
        const std::string_view key(aUtf8);
        // Keys are views into the document's own strings, so a hit compares no copy and returns a
        // QString that shares its characters.
        if (const auto found = FTexts.find(key); found != FTexts.end()) {
            return found->second;
        }
        QString text = QString::fromStdString(aUtf8);
        // Only the first cKept (64) distinct texts are stored. After that a miss builds a fresh
        // QString, and earlier texts are still shared.
        if (FTexts.size() < cKept) {
            FTexts.emplace(key, text);
        }
        return text;
    }

private:
    static constexpr size_t cKept = 64;
    std::unordered_map<std::string_view, QString> FTexts;
};

// The table of the document this thread reads into objects, if any.
thread_local TDocumentTexts* tDocumentTexts = nullptr;

} // namespace

// The outermost object's read keeps the table; the objects in it share it.
class TDocumentTextsScope {
public:
    TDocumentTextsScope() {
        // Only the outermost scope on a thread creates a table. A nested read finds the pointer
        // set, leaves it alone, and its FTexts stays empty.
        if (!tDocumentTexts) {
            tDocumentTexts = &FTexts.emplace();
        }
    }
    ~TDocumentTextsScope() {
        // Only the scope that installed the table clears the pointer, so a nested scope's end
        // leaves the outer table in place.
        if (FTexts) {
            tDocumentTexts = nullptr;
        }
    }
    TDocumentTextsScope(const TDocumentTextsScope&) = delete;
    TDocumentTextsScope& operator=(const TDocumentTextsScope&) = delete;

private:
    std::optional<TDocumentTexts> FTexts;
};

namespace {

QString StringOf(const TJXVJson& json) {
    const std::string& utf8 = json.get_ref<const std::string&>();
    // Outside a scope, every call builds its own QString.
    return tDocumentTexts ? tDocumentTexts->Of(utf8) : QString::fromStdString(utf8);
}

// A JSON integer within [low, high]; a string is read as decimal text.
qint64 ReadInteger(const TJXVJson& json, qint64 low, qint64 high, const char* what) {
    qint64 result = 0;
    // An unsigned value of 3000000000 read as a 32-bit integer fails here, before any cast can
    // wrap it.
    if (json.is_number_unsigned()) {
        const auto number = json.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high)) {
            throw EJXVJsonConversionError(QStringLiteral("%1 is out of range for %2").arg(number).arg(what));
        }
        result = static_cast<qint64>(number);
    } else if (json.is_number_integer()) {
        // Negative numbers are stored as signed integers and are range-checked below.
        result = json.get<std::int64_t>();
    } else if (json.is_string()) {
        // A string such as "-7" is parsed as a 64-bit decimal and then checked against the range.
        TextToValue(StringOf(json), result, JsonUnmarshalOptions);
    } else if (json.is_number_float()) {
        // A float is refused even when it is whole, such as 1.0, and the message quotes its text.
        throw EJXVJsonConversionError(InvalidValue(NumberText(json), "integer value"));
    } else {
        ThrowKind(json, what);
    }
    // One check covers all the signed and string cases. For example, -2147483649 fails for a
    // 32-bit integer.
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
        // A number or Boolean is accepted as its text, for example 42 → "42" and false → "false".
        // Null, arrays and objects raise.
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
        // Any numeric kind, integer or float, is converted to double.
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
    // Like ReadValue for text, except that a Boolean is refused.
    if (json.is_string()) {
        return StringOf(json);
    }
    if (json.is_number()) {
        return NumberText(json);
    }
    ThrowKind(json, "text");
}

// ------------------------------------------------------------- field names

namespace {

// ASCII letters only, whatever the C locale says.
char FoldedChar(char ch) {
    // Only A–Z are lowered, so bytes of a UTF-8 name pass through unchanged.
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

} // namespace

TFieldNames::TFieldNames(const char* fieldName, const char* nameAttribute)
    : FFieldName(QString::fromLatin1(fieldName)), FHasNameAttribute(nameAttribute != nullptr) {
    const std::string name = fieldName;
    // A leading f of either case counts. "FUserId" gives the member "userId" and the folded name
    // "userid", while "fooBar" gives "ooBar".
    const bool leadingF = !name.empty() && FoldedChar(name[0]) == 'f';
    if (FHasNameAttribute) {
        // An explicit name replaces the member name as written. The folded name below still comes
        // from the field name.
        FMemberName = nameAttribute;
    } else {
        FMemberName = leadingF ? name.substr(1) : name;
        if (!FMemberName.empty()) {
            FMemberName[0] = FoldedChar(FMemberName[0]);
        }
    }
    // The folded name is filled only for a field name with a leading f and at least one more
    // character. Otherwise it stays empty, as for "F" alone.
    if (leadingF && name.size() > 1) {
        for (std::size_t i = 1; i < name.size(); ++i) {
            FFoldedMemberName += FoldedChar(name[i]);
        }
    }
}

std::size_t TFoldedNameHash::operator()(const std::string& name) const {
    std::size_t hash = 14695981039346656037ULL; // FNV-1a
    for (const char ch : name) {
        // Each character is folded before hashing, just as TFoldedNameEqual folds before
        // comparing, so names equal apart from ASCII case hash alike.
        hash = (hash ^ static_cast<unsigned char>(FoldedChar(ch))) * 1099511628211ULL;
    }
    return hash;
}

bool TFoldedNameEqual::operator()(const std::string& left, const std::string& right) const {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (FoldedChar(left[i]) != FoldedChar(right[i])) {
            return false;
        }
    }
    return true;
}

} // namespace JXVJson

// ------------------------------------------------------------- objects

TJXVJson ObjectToJsonObject(const TJXVJsonObject& object, const TJXVJsonOptions& options) {
    TJXVJson json = TJXVJson::object();
    // The fields are written into an empty object, and pruning then walks the whole result.
    object.JsonWriteFields(json, options);
    JsonPrune(json, options);
    return json;
}

QString ObjectToJsonString(const TJXVJsonObject& object, const TJXVJsonOptions& options) {
    return JsonToText(ObjectToJsonObject(object, options));
}

// Reading leaves out what the pruning pass would drop (the field tables skip
// those members), so a document is read as it is, without a pruned copy.
void JsonObjectToObject(const TJXVJson& json, TJXVJsonObject& target, const TJXVJsonOptions& options) {
    if (!json.is_object()) {
        throw EJXVJsonInvalidCast(
            QStringLiteral("A JSON %1 cannot be read as an object of %2")
                .arg(QLatin1String(json.type_name()), QLatin1String(target.ClassName())));
    }
    // The string table lives until JsonReadFields returns, while json, whose strings key the
    // table, is still alive.
    const JXVJson::TDocumentTextsScope texts;
    target.JsonReadFields(json, options);
}

void JsonUtf8ToObject(QByteArrayView utf8, TJXVJsonObject& target, const TJXVJsonOptions& options) {
    JsonObjectToObject(JsonParseUtf8(utf8), target, options);
}

void JsonToObject(const QString& text, TJXVJsonObject& target, const TJXVJsonOptions& options) {
    JsonUtf8ToObject(text.toUtf8(), target, options);
}

bool JsonTextIsNothing(const QString& text) {
    const QString trimmed = text.trimmed();
    // Surrounding blanks are ignored, but "null" must be lower case: "NULL" is not nothing.
    return trimmed.isEmpty() || trimmed == QLatin1String("null");
}

bool JsonUtf8IsNothing(QByteArrayView utf8) {
    const QByteArrayView trimmed = utf8.trimmed();
    // QByteArrayView trims only ASCII blanks. When the trimmed bytes start or end outside ASCII,
    // the text is decoded so that a no-break space also counts as blank.
    if (!trimmed.isEmpty() && (static_cast<unsigned char>(trimmed.front()) >= 0x80 ||
                               static_cast<unsigned char>(trimmed.back()) >= 0x80)) {
        // Blanks beyond ASCII count as blanks too.
        return JsonTextIsNothing(QString::fromUtf8(trimmed));
    }
    return trimmed.isEmpty() || trimmed == "null";
}
