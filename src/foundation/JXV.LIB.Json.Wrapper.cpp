/*
 * Implements the name-keyed JSON lists and the JSON document wrapper. TJXVCustomJSONObjectStrings
 * keeps its entries in a vector and builds a case-folded index of first positions on the first
 * name lookup; AddEntry extends that index, while Delete and Clear drop it. FromJsonObject
 * rebuilds the entries from a parsed object through the subclass's NewItemFromJson, and
 * ObjectStringsToJsonObject writes them back in the same order. TJXVJsonWrapper owns one document,
 * which is an object whenever it exists. AppendJsonObjectFields copies members into that document,
 * and the file-local Lookup resolves dotted paths both for appending and for reading.
 */
#include "JXV.LIB.Json.Wrapper.h"

JXV_JSON_FIELDS(TJXVJSONSimpleStringObject)

// ------------------------------------------------------- name-keyed lists

void TJXVCustomJSONObjectStrings::CheckIndex(int index) const {
    // A negative index and an index equal to Count are both refused, so Count 3 accepts only 0, 1
    // and 2.
    if (index < 0 || index >= Count()) {
        throw EArgumentOutOfRangeException();
    }
}

const QString& TJXVCustomJSONObjectStrings::Names(int index) const {
    CheckIndex(index);
    return FEntries[static_cast<std::size_t>(index)].Name;
}

int TJXVCustomJSONObjectStrings::IndexOfName(const QString& name) const {
    // The index is built lazily. For entries "Id", "id" and "Name", the map ends up holding "id"→0
    // and "name"→2.
    if (!FFirstOfName) {
        FFirstOfName.emplace();
        FFirstOfName->reserve(Count());
        // From the last entry to the first, so that the first of a name stays.
        for (int i = Count() - 1; i >= 0; --i) {
            FFirstOfName->insert(FEntries[static_cast<std::size_t>(i)].Name.toCaseFolded(), i);
        }
    }
    // The name is folded the same way as the keys, so "ID", "Id" and "id" all find position 0.
    return FFirstOfName->value(name.toCaseFolded(), -1);
}

void TJXVCustomJSONObjectStrings::Clear() {
    FEntries.clear();
    // The index is dropped along with the entries so that no stale position survives into the next
    // build.
    FFirstOfName.reset();
}

void TJXVCustomJSONObjectStrings::Delete(int index) {
    CheckIndex(index);
    FEntries.erase(FEntries.begin() + index);
    // Erasing an entry shifts every later position down by one, so the index is dropped and
    // rebuilt on the next lookup.
    FFirstOfName.reset();
}

TJXVJsonObject* TJXVCustomJSONObjectStrings::Objects(int index) const {
    CheckIndex(index);
    return FEntries[static_cast<std::size_t>(index)].Object.get();
}

int TJXVCustomJSONObjectStrings::AddEntry(const QString& name, std::unique_ptr<TJXVJsonObject> object) {
    FEntries.push_back({name, std::move(object)});
    // A built index is kept in step here. An earlier entry of the same folded name keeps its slot,
    // so the index still points at the first one.
    if (FFirstOfName) {
        const QString folded = name.toCaseFolded();
        if (!FFirstOfName->contains(folded)) {
            FFirstOfName->insert(folded, Count() - 1);
        }
    }
    return Count() - 1;
}

std::unique_ptr<TJXVJsonObject>
TJXVCustomJSONObjectStrings::ReplaceEntry(int index, std::unique_ptr<TJXVJsonObject> object) {
    // ReplaceValueFor passes -1 for an unknown name, which ends up here as "index error (-1)". The
    // entry's name is not touched, so the index stays valid.
    if (index < 0 || index >= Count()) {
        throw EJXVJsonError(QStringLiteral("%1 index error (%2)").arg(ClassName()).arg(index));
    }
    return std::exchange(FEntries[static_cast<std::size_t>(index)].Object, std::move(object));
}

TJXVJson TJXVCustomJSONObjectStrings::ToJsonObject() const {
    return ObjectStringsToJsonObject(*this);
}

QString TJXVCustomJSONObjectStrings::ToJson() const {
    return ObjectStringsToJson(*this);
}

void TJXVCustomJSONObjectStrings::FromJsonObject(const TJXVJson* json) {
    // The list is cleared before anything is checked, so a null or wrong-kind input never leaves
    // the old entries behind.
    Clear();
    if (json == nullptr || json->is_null()) {
        return;
    }
    if (!json->is_object()) {
        throw EJXVJsonInvalidCast(QStringLiteral("A JSON %1 cannot be read as %2")
                                      .arg(QLatin1String(json->type_name()), ClassName()));
    }
    // Members are read in document order, and a name the document repeats becomes two entries. If
    // NewItemFromJson raises partway, the entries read so far stay.
    for (const auto& member : json->get_ref<const TJXVJson::object_t&>()) {
        AddEntry(QString::fromStdString(member.first), NewItemFromJson(member.second));
    }
}

void TJXVCustomJSONObjectStrings::FromJson(const QString& text) {
    FromJsonUtf8(text.toUtf8());
}

void TJXVCustomJSONObjectStrings::FromJsonUtf8(QByteArrayView utf8) {
    const std::optional<TJXVJson> json = JsonTryParseUtf8(utf8);
    // Malformed text parses to nothing and therefore leaves the list empty instead of raising.
    FromJsonObject(json ? &*json : nullptr);
}

int TJXVJSONStringPairs::AddStringPair(const QString& name, const QString& value) {
    auto item = std::make_unique<TJXVJSONSimpleStringObject>();
    item->Value = value;
    return AddObject(name, std::move(item));
}

std::unique_ptr<TJXVJsonObject> TJXVJSONStringPairs::NewItemFromJson(const TJXVJson& value) const {
    // Only JSON strings are accepted. A number, Boolean, null or nested value raises with its kind
    // in the message.
    if (!value.is_string()) {
        throw EJXVJsonInvalidCast(QStringLiteral("A JSON %1 cannot be read as a string pair")
                                      .arg(QLatin1String(value.type_name())));
    }
    auto item = std::make_unique<TJXVJSONSimpleStringObject>();
    item->Value = QString::fromStdString(value.get_ref<const std::string&>());
    return item;
}

TJXVJson ObjectStringsToJsonObject(const TJXVCustomJSONObjectStrings& list) {
    TJXVJson json = TJXVJson::object();
    // Members are appended rather than keyed, so entries sharing a name are each written.
    auto& members = json.get_ref<TJXVJson::object_t&>();
    for (int i = 0; i < list.Count(); ++i) {
        const TJXVJsonObject* object = list.Objects(i);
        // A null entry object leaves this value as JSON null.
        TJXVJson value;
        if (const auto* simple = dynamic_cast<const TJXVJSONSimpleStringObject*>(object)) {
            value = simple->Value.toStdString();
        } else if (object != nullptr) {
            value = ObjectToJsonObject(*object, JsonMarshalOptions);
        }
        members.emplace_back(list.Names(i).toStdString(), std::move(value));
    }
    return json;
}

QString ObjectStringsToJson(const TJXVCustomJSONObjectStrings& list) {
    return JsonToText(ObjectStringsToJsonObject(list));
}

// ------------------------------------------------------------- the wrapper

namespace {

// Walks a path of member names joined by dots, array elements written as
// "[index]"; nullptr when a step names nothing.
TJXVJson* Lookup(TJXVJson* root, const QString& path) {
    // Walks the path step by step. For "a.b[0].c" it takes member "a", then member "b", then
    // element 0, then member "c". The empty path returns the root itself.
    TJXVJson* current = root;
    const QByteArray text = path.toUtf8();
    qsizetype at = 0;
    while (current != nullptr && at < text.size()) {
        if (text[at] == '[') {
            const qsizetype close = text.indexOf(']', at);
            if (close < 0) {
                return nullptr;
            }
            bool ok = false;
            // The text between the brackets must be an unsigned decimal below the array size.
            // "[x]", "[-1]" or "[5]" on a three-element array all yield nullptr.
            const qulonglong index = text.mid(at + 1, close - at - 1).toULongLong(&ok);
            if (!ok || !current->is_array() || index >= current->size()) {
                return nullptr;
            }
            current = &(*current)[static_cast<std::size_t>(index)];
            at = close + 1;
        } else {
            qsizetype end = at;
            // A name runs until the next dot or bracket, so "b[0]" splits into the name "b" and
            // the step "[0]".
            while (end < text.size() && text[end] != '.' && text[end] != '[') {
                ++end;
            }
            if (!current->is_object()) {
                return nullptr;
            }
            const std::string name = text.mid(at, end - at).toStdString();
            TJXVJson* found = nullptr;
            for (auto& member : current->get_ref<TJXVJson::object_t&>()) {
                // Names are compared exactly, case included, and the first of duplicate members
                // wins.
                if (member.first == name) {
                    found = &member.second;
                    break;
                }
            }
            current = found;
            at = end;
        }
        // A single dot separating steps is skipped here.
        if (at < text.size() && text[at] == '.') {
            ++at;
        }
    }
    return current;
}

[[noreturn]] void ThrowNotFound(const QString& path) {
    throw EJXVJsonPathNotFound(QStringLiteral("Value '%1' not found").arg(path));
}

[[noreturn]] void ThrowNotAnObject(const TJXVJson& value) {
    throw EJXVJsonInvalidCast(
        QStringLiteral("A JSON %1 is not a JSON object").arg(QLatin1String(value.type_name())));
}

} // namespace

// Starts as an empty object, so that appending at the top level works without FromJson.
TJXVJsonWrapper::TJXVJsonWrapper() : FJson(std::make_unique<TJXVJson>(TJXVJson::object())) {}

void TJXVJsonWrapper::FromJson(const QString& text) {
    // The old document is dropped first, so an empty, malformed or non-object text each leaves no
    // document.
    FJson.reset();
    if (text.isEmpty()) {
        return;
    }
    std::optional<TJXVJson> json = JsonTryParse(text);
    if (!json) {
        return;
    }
    if (!json->is_object()) {
        ThrowNotAnObject(*json);
    }
    FJson = std::make_unique<TJXVJson>(std::move(*json));
}

QString TJXVJsonWrapper::ToJson() const {
    if (!FJson) {
        throw EJXVJsonError(QStringLiteral("No JSON document"));
    }
    return JsonToText(*FJson);
}

void TJXVJsonWrapper::AppendObjectFields(const TJXVJsonObject& object, const QString& path) {
    // The object is marshalled and pruned into a temporary, whose members are then copied in.
    const TJXVJson json = ObjectToJsonObject(object, JsonMarshalOptions);
    AppendJsonObjectFields(&json, path);
}

void TJXVJsonWrapper::AppendObjectFields(const TJXVCustomJSONObjectStrings& list, const QString& path) {
    const TJXVJson json = ObjectStringsToJsonObject(list);
    AppendJsonObjectFields(&json, path);
}

void TJXVJsonWrapper::AppendJsonObjectFields(const TJXVJson* object, const QString& path) {
    if (object == nullptr) {
        return;
    }
    if (!object->is_object()) {
        ThrowNotAnObject(*object);
    }
    // The copy has to come first. Emplacing into the target may reallocate the very member vector
    // that holds the source.
    const TJXVJson members = *object; // the source may live inside the document
    TJXVJson* target = FJson.get();
    if (!path.isEmpty()) {
        // Split at the last dot that is not the first character.
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        // For "a.b.c" the parent is "a.b" and the new member is "c". For "c" or ".c" the parent
        // path is empty (the document) and the whole path becomes the name.
        const QString parentPath = dot > 0 ? path.left(dot) : QString();
        const QString name = dot > 0 ? path.mid(dot + 1) : path;
        // Without a document, any non-empty path fails here as not found.
        TJXVJson* parent = FJson ? Lookup(FJson.get(), parentPath) : nullptr;
        if (parent == nullptr) {
            ThrowNotFound(parentPath);
        }
        if (!parent->is_object()) {
            ThrowNotAnObject(*parent);
        }
        // Always a new member, even beside one of the same name.
        auto& parentMembers = parent->get_ref<TJXVJson::object_t&>();
        parentMembers.emplace_back(name.toStdString(), TJXVJson::object());
        target = &parentMembers.back().second;
    }
    // Reached only with an empty path and no document.
    if (target == nullptr) {
        throw EJXVJsonPathNotFound(QStringLiteral("Json path %1 not found").arg(path));
    }
    // The target is always an object: the document is only ever set to one, and a path adds a new
    // empty object.
    auto& targetMembers = target->get_ref<TJXVJson::object_t&>();
    for (const auto& member : members.get_ref<const TJXVJson::object_t&>()) {
        // Members are appended as they are, so a name already present at the target appears twice.
        targetMembers.emplace_back(member.first, member.second);
    }
}

const TJXVJson* TJXVJsonWrapper::FindValue(const QString& path) const {
    // Gives the same answer as Lookup, and nullptr when there is no document.
    return FJson ? Lookup(FJson.get(), path) : nullptr;
}

const TJXVJson& TJXVJsonWrapper::GetValue(const QString& path) const {
    const TJXVJson* value = FindValue(path);
    if (value == nullptr) {
        ThrowNotFound(path);
    }
    return *value;
}
