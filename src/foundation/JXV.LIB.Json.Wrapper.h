#pragma once

// JSON shapes the field mapping cannot express: objects whose member names
// are data (TJXVJSONObjectStrings, TJXVJSONStringPairs) and a document built
// from the members of several objects (TJXVJsonWrapper).

#include "JXV.LIB.Json.h"

#include <QHash>

#include <memory>
#include <optional>
#include <vector>

// The item of TJXVJSONStringPairs: one string, written as a JSON string.
class TJXVJSONSimpleStringObject : public TJXVJsonObject {
    JXV_JSON_CLASS(TJXVJSONSimpleStringObject)
public:
    QString Value;
};

// Name-to-object entries in insertion order (duplicates allowed, names
// looked up ignoring case); the list owns its objects.
class TJXVCustomJSONObjectStrings {
public:
    TJXVCustomJSONObjectStrings() = default;
    virtual ~TJXVCustomJSONObjectStrings() = default;
    TJXVCustomJSONObjectStrings(const TJXVCustomJSONObjectStrings&) = delete;
    TJXVCustomJSONObjectStrings& operator=(const TJXVCustomJSONObjectStrings&) = delete;

    virtual QString ClassName() const = 0;

    int Count() const { return static_cast<int>(FEntries.size()); }
    bool IsEmpty() const { return FEntries.empty(); }
    // The name at a position; EArgumentOutOfRangeException outside the list.
    const QString& Names(int index) const;
    // The object at a position (the list keeps it).
    TJXVJsonObject* Objects(int index) const;
    // The position of the first entry of that name (ignoring case), or -1.
    int IndexOfName(const QString& name) const;
    void Delete(int index);
    void Clear();

    // One member per entry, in order (ObjectStringsToJsonObject).
    TJXVJson ToJsonObject() const;
    QString ToJson() const;
    // Clears the list, then reads one entry per member of a JSON object; no
    // object (nullptr or JSON null) leaves the list empty; a value that is
    // not an object raises EJXVJsonInvalidCast, keeping the entries read.
    void FromJsonObject(const TJXVJson* json);
    // The same from JSON text; malformed text leaves the list empty.
    void FromJson(const QString& text);
    void FromJsonUtf8(QByteArrayView utf8);

protected:
    int AddEntry(const QString& name, std::unique_ptr<TJXVJsonObject> object);
    // Puts a new object into an entry and hands back the old one; "%s index
    // error (%d)" outside the list.
    std::unique_ptr<TJXVJsonObject> ReplaceEntry(int index, std::unique_ptr<TJXVJsonObject> object);
    virtual std::unique_ptr<TJXVJsonObject> NewItemFromJson(const TJXVJson& value) const = 0;

private:
    struct Entry {
        QString Name;
        std::unique_ptr<TJXVJsonObject> Object;
    };
    void CheckIndex(int index) const;

    std::vector<Entry> FEntries;
    // Case-folded name to the first position of that name, made on the first
    // lookup so that taking every entry out by name stays linear.
    mutable std::optional<QHash<QString, int>> FFirstOfName;
};

// A JSON object whose every member is an object of class T, keyed by name.
template <class T> class TJXVJSONObjectStrings : public TJXVCustomJSONObjectStrings {
public:
    QString ClassName() const override {
        return QStringLiteral("TJXVJSONObjectStrings<%1>").arg(QLatin1String(T::JsonClassName));
    }

    T* GetValueFor(const QString& name) const {
        const int index = IndexOfName(name);
        return index < 0 ? nullptr : GetValueForIndex(index);
    }
    T* GetValueForIndex(int index) const { return static_cast<T*>(Objects(index)); }
    int AddObject(const QString& name, std::unique_ptr<T> object) {
        return AddEntry(name, std::move(object));
    }
    std::unique_ptr<T> ReplaceValueFor(const QString& name, std::unique_ptr<T> object) {
        return ReplaceValueForIndex(IndexOfName(name), std::move(object));
    }
    std::unique_ptr<T> ReplaceValueForIndex(int index, std::unique_ptr<T> object) {
        return std::unique_ptr<T>(static_cast<T*>(ReplaceEntry(index, std::move(object)).release()));
    }

    static std::unique_ptr<TJXVJSONObjectStrings> InstanceFromJsonObject(const TJXVJson* json) {
        auto list = std::make_unique<TJXVJSONObjectStrings>();
        list->FromJsonObject(json);
        return list;
    }
    static std::unique_ptr<TJXVJSONObjectStrings> InstanceFromJson(const QString& text) {
        auto list = std::make_unique<TJXVJSONObjectStrings>();
        list->FromJson(text);
        return list;
    }
    static std::unique_ptr<TJXVJSONObjectStrings> InstanceFromJsonUtf8(QByteArrayView utf8) {
        auto list = std::make_unique<TJXVJSONObjectStrings>();
        list->FromJsonUtf8(utf8);
        return list;
    }

protected:
    std::unique_ptr<TJXVJsonObject> NewItemFromJson(const TJXVJson& value) const override {
        auto item = std::make_unique<T>();
        JsonObjectToObject(value, *item, JsonUnmarshalOptions);
        return item;
    }
};

// Name-to-string pairs, written as one JSON string member per pair.
class TJXVJSONStringPairs : public TJXVJSONObjectStrings<TJXVJSONSimpleStringObject> {
public:
    QString ClassName() const override { return QStringLiteral("TJXVJSONStringPairs"); }
    int AddStringPair(const QString& name, const QString& value);

protected:
    // Each member is a JSON string.
    std::unique_ptr<TJXVJsonObject> NewItemFromJson(const TJXVJson& value) const override;
};

// ObjectStringsToJsonObject: a simple string object becomes a string member
// (also when empty), any other object an object member written with
// JsonMarshalOptions.
TJXVJson ObjectStringsToJsonObject(const TJXVCustomJSONObjectStrings& list);
QString ObjectStringsToJson(const TJXVCustomJSONObjectStrings& list);

// One JSON document to which the members of several objects are appended.
class TJXVJsonWrapper {
public:
    // An empty document.
    TJXVJsonWrapper();

    // The document; none after FromJson of an empty or malformed text.
    const TJXVJson* JSONObject() const { return FJson.get(); }

    // Replaces the document: an empty text leaves none, a malformed one none,
    // a JSON value that is not an object raises EJXVJsonInvalidCast.
    void FromJson(const QString& text);
    // The document's text; EJXVJsonError when there is none.
    QString ToJson() const;

    // Appends the members an object is written with (a name-keyed list as its
    // entries), at the top level for an empty path or inside a new member
    // named by the path.
    void AppendObjectFields(const TJXVJsonObject& object, const QString& path = QString());
    void AppendObjectFields(const TJXVCustomJSONObjectStrings& list, const QString& path = QString());
    // Appends copies of a JSON object's members; nullptr does nothing.  The
    // path's part before its last dot names an existing object
    // ("a.b[0].c"); a path that names nothing raises EJXVJsonPathNotFound.
    void AppendJsonObjectFields(const TJXVJson* object, const QString& path = QString());

    // The value at a path (member names joined by dots, array elements as
    // "[index]"; the empty path is the document); none when it names nothing.
    const TJXVJson* FindValue(const QString& path) const;
    // The same, raising EJXVJsonPathNotFound when the path names nothing.
    const TJXVJson& GetValue(const QString& path) const;

private:
    std::unique_ptr<TJXVJson> FJson;
};
