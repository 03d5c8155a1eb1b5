#pragma once

// How the program's data objects become JSON text and back.
//
// A class that travels as JSON derives from TJXVJsonObject, puts
// JXV_JSON_CLASS(Class) in its body and lists its fields once, in its .cpp:
//
//     JXV_JSON_FIELDS(TAPISession, JXV_FIELD(country), JXV_FIELD(user))
//     JXV_JSON_FIELDS_DERIVED(TAPIPrivateViewFolder, TAPIPublicViewFolder,
//                             JXV_FIELD(visibility), JXV_FIELD(_type, JsonName("type")))
//
// The kind of each field follows from its C++ type: QString, bool, qint32,
// qint64, double, QDateTime, QDate and JSON enumerations are plain values;
// std::optional<V> travels as null or as a string of the value's text;
// TJXVEnumSet<E> as an array of value names; QStringList as an array of
// strings; std::unique_ptr<C> as a nested object; TObjectList<C> as an array
// of objects filled in place.  Options per field: JsonName("x") (member name
// given, matched exactly), JsonDefault(v) (left out when equal to v, an empty
// text reads as v) and JsonOwnerMade() (a nested object the constructor made
// is kept when the JSON has no member for it).
//
// A member's name is the field's declared name ("F" + the C++ member) less
// the "F", first letter lower-cased; on reading, names match ignoring case.
// A member left out of the table is neither written nor read.
//
// Writing: ObjectToJsonString(object) (empty strings pruned, dates local).
// Reading: JsonToNewObject<T>(text) or JsonToObject(text, object) (empty
// arrays ignored); failures raise EJXVJsonConversionError.

#include "JXV.LIB.Json.Enums.h"
#include "JXV.LIB.ObjectList.h"
#include "uExceptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

using TJXVJson = nlohmann::ordered_json;

// Every failure of this unit.
class EJXVJsonError : public Exception {
public:
    using Exception::Exception;
};

// A text that does not read as the value it should hold, malformed JSON, a
// JSON value of the wrong kind, a number out of range.
class EJXVJsonConversionError : public EJXVJsonError {
public:
    using EJXVJsonError::EJXVJsonError;
};

// A JSON value that had to be an object and is not.
class EJXVJsonInvalidCast : public EJXVJsonConversionError {
public:
    using EJXVJsonConversionError::EJXVJsonConversionError;
};

// A text that names no value of an enumeration.
class EJXVJsonUnknownName : public EJXVJsonConversionError {
public:
    using EJXVJsonConversionError::EJXVJsonConversionError;
};

// A JSON path that names nothing in a document.
class EJXVJsonPathNotFound : public EJXVJsonError {
public:
    using EJXVJsonError::EJXVJsonError;
};

struct TJXVJsonOptions {
    bool IgnoreEmptyStrings = false;
    bool IgnoreEmptyArrays = false;
    bool DateFormatUTC = false;
};

// Used whenever an object is written.
inline constexpr TJXVJsonOptions JsonMarshalOptions{true, false, false};
// Used whenever an object is read.
inline constexpr TJXVJsonOptions JsonUnmarshalOptions{false, true, false};
// The plain mapping: nothing pruned, date-times in UTC.
inline constexpr TJXVJsonOptions JsonDefaultOptions{false, false, true};

inline constexpr const char* JsonTrueText = "true";
inline constexpr const char* JsonFalseText = "false";

// ---------------------------------------------------------------- JSON text

// Compact JSON text in plain ASCII: the slash as "\/", characters below 32
// and above 127 as "\u" and four upper-case hexadecimal digits.
QString JsonToText(const TJXVJson& value);
// Parses JSON text (UTF-8 without a byte-order mark) in one pass; malformed
// text or nesting deeper than 512 levels raises EJXVJsonConversionError.
// Members stay in text order, a name given twice stays twice.
TJXVJson JsonParseUtf8(QByteArrayView utf8);
TJXVJson JsonParse(const QByteArray& utf8);
TJXVJson JsonParse(const QString& text);
// Parses JSON text; none for malformed text.
std::optional<TJXVJson> JsonTryParseUtf8(QByteArrayView utf8);
std::optional<TJXVJson> JsonTryParse(const QString& text);
// The pruning pass: walks an object (and the objects in its arrays) and drops
// empty strings and/or empty arrays as the options say.
void JsonPrune(TJXVJson& value, const TJXVJsonOptions& options);

namespace JXVJson {
// Whether the pruning pass drops a member with this value.
inline bool IsPrunedValue(const TJXVJson& value, const TJXVJsonOptions& options) {
    return (options.IgnoreEmptyArrays && value.is_array() && value.empty()) ||
           (options.IgnoreEmptyStrings && value.is_string() && value.get_ref<const std::string&>().empty());
}
} // namespace JXVJson

// ISO 8601 with milliseconds, in local time with the local offset ("Z" when
// the offset is 0) or, with utc, in UTC; empty for an invalid date-time.
QString DateTimeToJsonText(const QDateTime& value, bool utc = false);
// Any ISO 8601 text, converted to local time (or UTC).
QDateTime JsonTextToDateTime(const QString& text, bool utc = false);
// "yyyy-mm-dd".
QString DateToJsonText(const QDate& value);
// Year from characters 1-4, month from 6-7, day from 9-10.
QDate JsonTextToDate(const QString& text);

// --------------------------------------------------------- simple values

namespace JXVJson {

// The text of a value, by its type (JsonFieldValueToText).
QString ValueToText(const QString& value, const TJXVJsonOptions& options);
QString ValueToText(bool value, const TJXVJsonOptions& options);
QString ValueToText(qint32 value, const TJXVJsonOptions& options);
QString ValueToText(qint64 value, const TJXVJsonOptions& options);
QString ValueToText(double value, const TJXVJsonOptions& options);
QString ValueToText(const QDateTime& value, const TJXVJsonOptions& options);
QString ValueToText(const QDate& value, const TJXVJsonOptions& options);
template <JXVJsonEnum E> QString ValueToText(E value, const TJXVJsonOptions&) {
    return JXVEnumName(value);
}

// A value from its text; raises EJXVJsonConversionError when the text does
// not read as one (EJXVJsonUnknownName for an unknown enumeration name).
void TextToValue(const QString& text, QString& value, const TJXVJsonOptions& options);
void TextToValue(const QString& text, bool& value, const TJXVJsonOptions& options);
void TextToValue(const QString& text, qint32& value, const TJXVJsonOptions& options);
void TextToValue(const QString& text, qint64& value, const TJXVJsonOptions& options);
void TextToValue(const QString& text, double& value, const TJXVJsonOptions& options);
void TextToValue(const QString& text, QDateTime& value, const TJXVJsonOptions& options);
void TextToValue(const QString& text, QDate& value, const TJXVJsonOptions& options);
[[noreturn]] void ThrowUnknownName(const QString& text);
template <JXVJsonEnum E> void TextToValue(const QString& text, E& value, const TJXVJsonOptions&) {
    const int ordinal = JXVEnumOrdinal<E>(text);
    if (ordinal < 0) {
        ThrowUnknownName(text);
    }
    value = static_cast<E>(ordinal);
}

// A plain field's JSON value and back (JSON null is handled by the caller).
void WriteValue(TJXVJson& json, const QString& value, const TJXVJsonOptions& options);
void WriteValue(TJXVJson& json, bool value, const TJXVJsonOptions& options);
void WriteValue(TJXVJson& json, qint32 value, const TJXVJsonOptions& options);
void WriteValue(TJXVJson& json, qint64 value, const TJXVJsonOptions& options);
void WriteValue(TJXVJson& json, double value, const TJXVJsonOptions& options);
void WriteValue(TJXVJson& json, const QDateTime& value, const TJXVJsonOptions& options);
void WriteValue(TJXVJson& json, const QDate& value, const TJXVJsonOptions& options);
template <JXVJsonEnum E> void WriteValue(TJXVJson& json, E value, const TJXVJsonOptions&) {
    json = JXVEnumName(value).toStdString();
}

void ReadValue(const TJXVJson& json, QString& value, const TJXVJsonOptions& options);
void ReadValue(const TJXVJson& json, bool& value, const TJXVJsonOptions& options);
void ReadValue(const TJXVJson& json, qint32& value, const TJXVJsonOptions& options);
void ReadValue(const TJXVJson& json, qint64& value, const TJXVJsonOptions& options);
void ReadValue(const TJXVJson& json, double& value, const TJXVJsonOptions& options);
void ReadValue(const TJXVJson& json, QDateTime& value, const TJXVJsonOptions& options);
void ReadValue(const TJXVJson& json, QDate& value, const TJXVJsonOptions& options);
[[noreturn]] void ThrowKind(const TJXVJson& json, const char* expected);
template <JXVJsonEnum E> void ReadValue(const TJXVJson& json, E& value, const TJXVJsonOptions& options) {
    if (!json.is_string()) {
        ThrowKind(json, "an enumeration name");
    }
    TextToValue(QString::fromStdString(json.get_ref<const std::string&>()), value, options);
}

// The text a string reverter receives: a JSON string's text or a number's
// JSON text; any other kind raises EJXVJsonConversionError.
QString ReverterText(const TJXVJson& json);

template <class V>
concept SimpleValue = std::is_same_v<V, QString> || std::is_same_v<V, bool> || std::is_same_v<V, qint32> ||
    std::is_same_v<V, qint64> || std::is_same_v<V, double> || std::is_same_v<V, QDateTime> ||
    std::is_same_v<V, QDate> || JXVJsonEnum<V>;

} // namespace JXVJson

// JsonFieldValueToText: the JSON text of one simple value by its type.
template <JXVJson::SimpleValue V>
QString JsonFieldValueToText(const V& value, const TJXVJsonOptions& options = JsonMarshalOptions) {
    return JXVJson::ValueToText(value, options);
}

// JsonTextToFieldValue: the inverse; the text "null" gives none.
template <JXVJson::SimpleValue V>
std::optional<V> JsonTextToFieldValue(const QString& text,
                                      const TJXVJsonOptions& options = JsonUnmarshalOptions) {
    if (text == QLatin1String("null")) {
        return std::nullopt;
    }
    V value{};
    JXVJson::TextToValue(text, value, options);
    return value;
}

// ------------------------------------------------------------- the root class

// Base of every class that travels as JSON.
class TJXVJsonObject {
public:
    virtual ~TJXVJsonObject() = default;

    virtual const char* ClassName() const = 0;
    // Adds this object's members to a JSON object (no pruning).
    virtual void JsonWriteFields(TJXVJson& object, const TJXVJsonOptions& options) const = 0;
    // Reads the members of a JSON object into this object (no pruning).
    virtual void JsonReadFields(const TJXVJson& object, const TJXVJsonOptions& options) = 0;

protected:
    TJXVJsonObject() = default;
    TJXVJsonObject(const TJXVJsonObject&) = default;
    TJXVJsonObject(TJXVJsonObject&&) = default;
    TJXVJsonObject& operator=(const TJXVJsonObject&) = default;
    TJXVJsonObject& operator=(TJXVJsonObject&&) = default;
};

// Writes an object as a JSON object, then runs the pruning pass.
TJXVJson ObjectToJsonObject(const TJXVJsonObject& object,
                            const TJXVJsonOptions& options = JsonMarshalOptions);
// The same as JSON text.
QString ObjectToJsonString(const TJXVJsonObject& object, const TJXVJsonOptions& options = JsonMarshalOptions);
// Reads a JSON object into an existing object as if it were pruned first
// (members the pruning pass drops are not read); any other JSON value raises
// EJXVJsonInvalidCast.
void JsonObjectToObject(const TJXVJson& json, TJXVJsonObject& target,
                        const TJXVJsonOptions& options = JsonUnmarshalOptions);
// Parses JSON text and reads it into an existing object.
void JsonUtf8ToObject(QByteArrayView utf8, TJXVJsonObject& target,
                      const TJXVJsonOptions& options = JsonUnmarshalOptions);
void JsonToObject(const QString& text, TJXVJsonObject& target,
                  const TJXVJsonOptions& options = JsonUnmarshalOptions);

// A new object read from a JSON object.
template <class T>
std::unique_ptr<T> JsonObjectToNewObject(const TJXVJson& json,
                                         const TJXVJsonOptions& options = JsonUnmarshalOptions) {
    auto result = std::make_unique<T>();
    JsonObjectToObject(json, *result, options);
    return result;
}

// True for a text that holds no JSON value but blanks or the literal null.
bool JsonTextIsNothing(const QString& text);
bool JsonUtf8IsNothing(QByteArrayView utf8);

// A new object read from JSON text; none for an empty text (or blanks only)
// and for the literal null.
template <class T>
std::unique_ptr<T> JsonUtf8ToNewObject(QByteArrayView utf8,
                                       const TJXVJsonOptions& options = JsonUnmarshalOptions) {
    if (JsonUtf8IsNothing(utf8)) {
        return nullptr;
    }
    auto result = std::make_unique<T>();
    JsonUtf8ToObject(utf8, *result, options);
    return result;
}
template <class T>
std::unique_ptr<T> JsonToNewObject(const QString& text,
                                   const TJXVJsonOptions& options = JsonUnmarshalOptions) {
    return JsonUtf8ToNewObject<T>(text.toUtf8(), options);
}

// ------------------------------------------------------------- field tables

namespace JXVJson {

// The names of one field, shared by every kind of field.
class TFieldNames {
public:
    TFieldNames(const char* fieldName, const char* nameAttribute);

    const QString& FieldName() const { return FFieldName; }
    bool HasNameAttribute() const { return FHasNameAttribute; }
    // The member name written for this field.
    const std::string& MemberName() const { return FMemberName; }
    // The member name that reaches this field by its declared name: the
    // name less its leading "F", lower-cased; empty without a leading "F".
    const std::string& FoldedMemberName() const { return FFoldedMemberName; }

private:
    QString FFieldName;
    bool FHasNameAttribute;
    std::string FMemberName;
    std::string FFoldedMemberName;
};

// Member names compared ignoring the case of ASCII letters, as field names
// are matched.
struct TFoldedNameHash {
    std::size_t operator()(const std::string& name) const;
};
struct TFoldedNameEqual {
    bool operator()(const std::string& left, const std::string& right) const;
};

template <class Owner> class TField : public TFieldNames {
public:
    using TFieldNames::TFieldNames;
    explicit TField(const TFieldNames& names) : TFieldNames(names) {}
    virtual ~TField() = default;

    // Adds the field's member to a JSON object.
    virtual void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions& options) const = 0;
    // Reads the field from its member's value.
    virtual void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions& options) const = 0;
    // Before the members are read: a nested object is dropped.
    virtual void Empty(Owner&) const {}

protected:
    void Add(TJXVJson& object, TJXVJson value) const {
        object.get_ref<TJXVJson::object_t&>().emplace_back(MemberName(), std::move(value));
    }
};

template <class Owner, class V> class TSimpleField : public TField<Owner> {
public:
    TSimpleField(const char* fieldName, const char* nameAttribute, V Owner::*member)
        : TField<Owner>(fieldName, nameAttribute), FMember(member) {}

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions& options) const override {
        TJXVJson value;
        WriteValue(value, owner.*FMember, options);
        this->Add(object, std::move(value));
    }
    void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions& options) const override {
        V result{};
        if (!value.is_null()) {
            ReadValue(value, result, options);
        }
        owner.*FMember = std::move(result);
    }

private:
    V Owner::*FMember;
};

// Reads a value of type V from its text into a field; a name the
// enumeration lacks keeps what the field holds.
template <class V, class Field>
void AssignKnownValue(const QString& text, Field& field, const TJXVJsonOptions& options) {
    V result{};
    try {
        TextToValue(text, result, options);
    } catch (const EJXVJsonUnknownName&) {
        return;
    }
    field = std::move(result);
}

// An optional value: null without a value, else a JSON string of its text.
template <class Owner, class V> class TNullableField : public TField<Owner> {
public:
    TNullableField(const char* fieldName, const char* nameAttribute, std::optional<V> Owner::*member)
        : TField<Owner>(fieldName, nameAttribute), FMember(member) {}

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions& options) const override {
        const std::optional<V>& field = owner.*FMember;
        this->Add(object, field ? TJXVJson(ValueToText(*field, options).toStdString()) : TJXVJson());
    }
    void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions& options) const override {
        if (value.is_null()) {
            return;
        }
        const QString text = ReverterText(value);
        if (text == QLatin1String("null")) {
            (owner.*FMember).reset();
            return;
        }
        AssignKnownValue<V>(text, owner.*FMember, options);
    }

private:
    std::optional<V> Owner::*FMember;
};

// A value left out when it equals its default; an empty text reads as it.
template <class Owner, class V> class TDefaultField : public TField<Owner> {
public:
    TDefaultField(const char* fieldName, const char* nameAttribute, V Owner::*member, V defaultValue)
        : TField<Owner>(fieldName, nameAttribute), FMember(member), FDefault(std::move(defaultValue)) {}

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions& options) const override {
        const V& field = owner.*FMember;
        this->Add(object, field == FDefault ? std::string() : ValueToText(field, options).toStdString());
    }
    void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions& options) const override {
        if (value.is_null()) {
            return;
        }
        const QString text = ReverterText(value);
        if (text.isEmpty()) {
            owner.*FMember = FDefault;
            return;
        }
        if (text == QLatin1String("null")) {
            return;
        }
        AssignKnownValue<V>(text, owner.*FMember, options);
    }

private:
    V Owner::*FMember;
    V FDefault;
};

// A set of enumeration values as an array of their names.
template <class Owner, class E> class TEnumSetField : public TField<Owner> {
public:
    TEnumSetField(const char* fieldName, const char* nameAttribute, TJXVEnumSet<E> Owner::*member)
        : TField<Owner>(fieldName, nameAttribute), FMember(member) {}

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions&) const override {
        TJXVJson names = TJXVJson::array();
        const auto all = JsonEnumNames(E{});
        for (std::size_t i = 0; i < all.size(); ++i) {
            if ((owner.*FMember).Contains(static_cast<E>(i))) {
                names.push_back(all[i]);
            }
        }
        this->Add(object, std::move(names));
    }
    void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions&) const override {
        if (value.is_null()) {
            return;
        }
        if (!value.is_array()) {
            ThrowKind(value, "an array of names");
        }
        TJXVEnumSet<E> result;
        for (const TJXVJson& element : value) {
            const int ordinal = JXVEnumOrdinal<E>(ReverterText(element));
            if (ordinal >= 0 && ordinal < 32) {
                result.Include(static_cast<E>(ordinal));
            }
        }
        owner.*FMember = result;
    }

private:
    TJXVEnumSet<E> Owner::*FMember;
};

// A string list the owner made, filled in place.
template <class Owner> class TStringsField : public TField<Owner> {
public:
    TStringsField(const char* fieldName, const char* nameAttribute, QStringList Owner::*member)
        : TField<Owner>(fieldName, nameAttribute), FMember(member) {}

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions&) const override {
        TJXVJson strings = TJXVJson::array();
        for (const QString& line : owner.*FMember) {
            strings.push_back(line.toStdString());
        }
        this->Add(object, std::move(strings));
    }
    void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions&) const override {
        if (value.is_null()) {
            return;
        }
        if (!value.is_array()) {
            ThrowKind(value, "an array of strings");
        }
        QStringList result;
        for (const TJXVJson& element : value) {
            result.append(ReverterText(element));
        }
        owner.*FMember = std::move(result);
    }

private:
    QStringList Owner::*FMember;
};

// A nested object, owned by the field.
template <class Owner, class C> class TObjectField : public TField<Owner> {
public:
    TObjectField(const char* fieldName, const char* nameAttribute, std::unique_ptr<C> Owner::*member,
                 bool ownerMade)
        : TField<Owner>(fieldName, nameAttribute), FMember(member), FOwnerMade(ownerMade) {}

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions& options) const override {
        const std::unique_ptr<C>& nested = owner.*FMember;
        TJXVJson value;
        if (nested) {
            value = TJXVJson::object();
            nested->JsonWriteFields(value, options);
        }
        this->Add(object, std::move(value));
    }
    void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions& options) const override {
        if (value.is_null()) {
            if (!FOwnerMade) {
                (owner.*FMember).reset();
            }
            return;
        }
        if (!value.is_object()) {
            ThrowKind(value, "an object");
        }
        auto nested = std::make_unique<C>();
        nested->JsonReadFields(value, options);
        owner.*FMember = std::move(nested);
    }
    void Empty(Owner& owner) const override {
        if (!FOwnerMade) {
            (owner.*FMember).reset();
        }
    }

private:
    std::unique_ptr<C> Owner::*FMember;
    bool FOwnerMade;
};

// An object list the owner made, filled in place.
template <class Owner, class C> class TObjectListField : public TField<Owner> {
public:
    TObjectListField(const char* fieldName, const char* nameAttribute, TObjectList<C> Owner::*member)
        : TField<Owner>(fieldName, nameAttribute), FMember(member) {}

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions& options) const override {
        TJXVJson items = TJXVJson::array();
        for (const auto& item : owner.*FMember) {
            TJXVJson element;
            if (item) {
                element = TJXVJson::object();
                item->JsonWriteFields(element, options);
            }
            items.push_back(std::move(element));
        }
        this->Add(object, std::move(items));
    }
    void Read(Owner& owner, const TJXVJson& value, const TJXVJsonOptions& options) const override {
        TObjectList<C>& list = owner.*FMember;
        if (value.is_null()) {
            list.Clear();
            return;
        }
        if (!value.is_array()) {
            ThrowKind(value, "an array of objects");
        }
        std::vector<std::shared_ptr<C>> items;
        for (const TJXVJson& element : value) {
            if (!element.is_object()) {
                ThrowKind(element, "an object");
            }
            auto item = std::make_shared<C>();
            item->JsonReadFields(element, options);
            items.push_back(std::move(item));
        }
        list.Clear();
        for (auto& item : items) {
            list.Add(std::move(item));
        }
    }

private:
    TObjectList<C> Owner::*FMember;
};

// A field of a base class, listed again in a derived class's table.
template <class Derived, class Base> class TInheritedField : public TField<Derived> {
public:
    explicit TInheritedField(const TField<Base>& field) : TField<Derived>(field), FField(field) {}

    void Write(const Derived& owner, TJXVJson& object, const TJXVJsonOptions& options) const override {
        FField.Write(static_cast<const Base&>(owner), object, options);
    }
    void Read(Derived& owner, const TJXVJson& value, const TJXVJsonOptions& options) const override {
        FField.Read(static_cast<Base&>(owner), value, options);
    }
    void Empty(Derived& owner) const override { FField.Empty(static_cast<Base&>(owner)); }

private:
    const TField<Base>& FField;
};

struct TNameOption {
    const char* Name;
};
template <class V> struct TDefaultOption { V Value; };
struct TOwnerMadeOption {};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsUniquePtr : std::false_type {};
template <class T> struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <class T> struct IsObjectList : std::false_type {};
template <class T> struct IsObjectList<TObjectList<T>> : std::true_type {};
template <class T> struct IsEnumSet : std::false_type {};
template <class T> struct IsEnumSet<TJXVEnumSet<T>> : std::true_type {};
template <class T> struct IsDefaultOption : std::false_type {};
template <class T> struct IsDefaultOption<TDefaultOption<T>> : std::true_type {};

template <class... Options> const char* NameOf(const Options&... options) {
    const char* name = nullptr;
    (
        [&](const auto& option) {
            if constexpr (std::is_same_v<std::decay_t<decltype(option)>, TNameOption>) {
                name = option.Name;
            }
        }(options),
        ...);
    return name;
}

template <class M, class... Options> M DefaultOf(const Options&... options) {
    M value{};
    (
        [&](const auto& option) {
            if constexpr (IsDefaultOption<std::decay_t<decltype(option)>>::value) {
                value = static_cast<M>(option.Value);
            }
        }(options),
        ...);
    return value;
}

} // namespace JXVJson

inline JXVJson::TNameOption JsonName(const char* name) {
    return {name};
}
template <class V> JXVJson::TDefaultOption<V> JsonDefault(V value) {
    return {value};
}
inline JXVJson::TOwnerMadeOption JsonOwnerMade() {
    return {};
}

// One entry of a field table; the field's kind follows from its type.
template <class Owner, class M, class... Options>
std::unique_ptr<JXVJson::TField<Owner>> JsonField(const char* fieldName, M Owner::*member,
                                                  const Options&... options) {
    using namespace JXVJson;
    const char* name = NameOf(options...);
    constexpr bool hasDefault = (IsDefaultOption<Options>::value || ...);
    constexpr bool ownerMade = (std::is_same_v<Options, TOwnerMadeOption> || ...);
    static_assert(!ownerMade || IsUniquePtr<M>::value, "JsonOwnerMade() is for nested objects");
    static_assert(!hasDefault || SimpleValue<M>, "JsonDefault() is for simple values");
    if constexpr (IsOptional<M>::value) {
        using V = typename M::value_type;
        static_assert(SimpleValue<V>, "an optional field holds a simple value");
        return std::make_unique<TNullableField<Owner, V>>(fieldName, name, member);
    } else if constexpr (IsUniquePtr<M>::value) {
        using C = typename M::element_type;
        return std::make_unique<TObjectField<Owner, C>>(fieldName, name, member, ownerMade);
    } else if constexpr (IsObjectList<M>::value) {
        using C = typename M::Item::element_type;
        return std::make_unique<TObjectListField<Owner, C>>(fieldName, name, member);
    } else if constexpr (IsEnumSet<M>::value) {
        return std::make_unique<TEnumSetField<Owner, typename M::Enum>>(fieldName, name, member);
    } else if constexpr (std::is_same_v<M, QStringList>) {
        return std::make_unique<TStringsField<Owner>>(fieldName, name, member);
    } else if constexpr (hasDefault) {
        return std::make_unique<TDefaultField<Owner, M>>(fieldName, name, member, DefaultOf<M>(options...));
    } else {
        static_assert(SimpleValue<M>, "no JSON mapping for this field type");
        return std::make_unique<TSimpleField<Owner, M>>(fieldName, name, member);
    }
}

// The field table of one class.
template <class Owner> class TJXVJsonFields {
public:
    using Field = JXVJson::TField<Owner>;

    template <class... Fields> static TJXVJsonFields Make(Fields&&... fields) {
        TJXVJsonFields table;
        (table.FFields.push_back(std::forward<Fields>(fields)), ...);
        table.IndexNames();
        return table;
    }

    // The base class's fields first, then the class's own.
    template <class Base, class... Fields> static TJXVJsonFields Derive(Fields&&... fields) {
        TJXVJsonFields table;
        for (const auto& field : Base::JsonFields().FFields) {
            table.FFields.push_back(std::make_unique<JXVJson::TInheritedField<Owner, Base>>(*field));
        }
        (table.FFields.push_back(std::forward<Fields>(fields)), ...);
        table.IndexNames();
        return table;
    }

    int Count() const { return static_cast<int>(FFields.size()); }
    const Field& operator[](int index) const { return *FFields.at(static_cast<std::size_t>(index)); }

    void Write(const Owner& owner, TJXVJson& object, const TJXVJsonOptions& options) const {
        for (const auto& field : FFields) {
            field->Write(owner, object, options);
        }
    }

    void Read(Owner& owner, const TJXVJson& object, const TJXVJsonOptions& options) const {
        for (const auto& field : FFields) {
            field->Empty(owner);
        }
        for (const auto& member : object.get_ref<const TJXVJson::object_t&>()) {
            if (JXVJson::IsPrunedValue(member.second, options)) {
                continue;
            }
            if (const Field* field = FieldForMember(member.first)) {
                field->Read(owner, member.second, options);
            }
        }
    }

    // A name attribute matches exactly; failing that, "F" + the member's name
    // matches a field without a name attribute, ignoring case.
    const Field* FieldForMember(const std::string& member) const {
        if (const auto named = FByNameAttribute.find(member); named != FByNameAttribute.end()) {
            return named->second;
        }
        const auto declared = FByFieldName.find(member);
        return declared == FByFieldName.end() ? nullptr : declared->second;
    }

private:
    template <class> friend class TJXVJsonFields;

    // Built once per table; the first field of a name wins, as a walk of the
    // fields in order would find it.
    void IndexNames() {
        for (const auto& field : FFields) {
            if (field->HasNameAttribute()) {
                FByNameAttribute.emplace(field->MemberName(), field.get());
            } else if (!field->FoldedMemberName().empty()) {
                FByFieldName.emplace(field->FoldedMemberName(), field.get());
            }
        }
    }

    std::vector<std::unique_ptr<Field>> FFields;
    std::unordered_map<std::string, const Field*> FByNameAttribute;
    std::unordered_map<std::string, const Field*, JXVJson::TFoldedNameHash, JXVJson::TFoldedNameEqual>
        FByFieldName;
};

// In the class body of every JSON class.
#define JXV_JSON_CLASS(Class)                                                                                \
public:                                                                                                      \
    static constexpr const char* JsonClassName = #Class;                                                     \
    const char* ClassName() const override {                                                                 \
        return JsonClassName;                                                                                \
    }                                                                                                        \
    void JsonWriteFields(TJXVJson& object, const TJXVJsonOptions& options) const override;                   \
    void JsonReadFields(const TJXVJson& object, const TJXVJsonOptions& options) override;                    \
    static const TJXVJsonFields<Class>& JsonFields();

#define JXV_JSON_FIELDS_IMPL(Class, Maker)                                                                   \
    const TJXVJsonFields<Class>& Class::JsonFields() {                                                       \
        using Self [[maybe_unused]] = Class;                                                                 \
        static const TJXVJsonFields<Class> fields = Maker;                                                   \
        return fields;                                                                                       \
    }                                                                                                        \
    void Class::JsonWriteFields(TJXVJson& object, const TJXVJsonOptions& options) const {                    \
        JsonFields().Write(*this, object, options);                                                          \
    }                                                                                                        \
    void Class::JsonReadFields(const TJXVJson& object, const TJXVJsonOptions& options) {                     \
        JsonFields().Read(*this, object, options);                                                           \
    }

// In the .cpp: the class's field table, its fields in declaration order.
#define JXV_JSON_FIELDS(Class, ...) JXV_JSON_FIELDS_IMPL(Class, TJXVJsonFields<Class>::Make(__VA_ARGS__))
// The same for a class derived from another JSON class.
#define JXV_JSON_FIELDS_DERIVED(Class, Base, ...)                                                            \
    JXV_JSON_FIELDS_IMPL(Class, TJXVJsonFields<Class>::Derive<Base>(__VA_ARGS__))
// One field: the C++ member, declared as "F" + its name, with options.
#define JXV_FIELD(member, ...) JsonField<Self>("F" #member, &Self::member __VA_OPT__(, ) __VA_ARGS__)
