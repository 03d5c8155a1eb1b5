/*
 * Tests the JSON wrapper types: TJXVJSONObjectStrings, a case-insensitive name-keyed list that
 * owns its objects through unique_ptr; TJXVJSONStringPairs; and TJXVJsonWrapper, which builds one
 * document from several objects and reads it by dotted and indexed paths. TCounted counts its live
 * instances in a static field that init clears before each case, so a case can tell which objects
 * a list destroyed on replace, failed replace, clear or reread. The data-driven cases pair a _data
 * slot that adds rows with a slot that fetches and checks each row.
 */
#include "JXV.LIB.Json.Wrapper.h"

#include <QTest>

namespace {

// Counts live instances, to see which objects a list frees.
class TCounted : public TJXVJsonObject {
    JXV_JSON_CLASS(TCounted)
public:
    // The constructor and destructor move Live, so it equals the number of TCounted objects alive;
    // copying is deleted so no copy can slip past the count.
    TCounted() { ++Live; }
    ~TCounted() override { --Live; }
    TCounted(const TCounted&) = delete;
    TCounted& operator=(const TCounted&) = delete;

    static inline int Live = 0;
    // These are the three fields JXV_FIELD registers below; the expected texts show that empty
    // strings are left out when written, while code is written even at 0.
    QString name;
    QString password;
    qint32 code = 0;
};

// Makes an owned object with only its name set, adding one to Live until something destroys it.
std::unique_ptr<TCounted> Counted(const QString& name) {
    auto item = std::make_unique<TCounted>();
    item->name = name;
    return item;
}

} // namespace

// Written members follow this order, as buildsABodyFromSeveralObjects expects name before code.
JXV_JSON_FIELDS(TCounted, JXV_FIELD(name), JXV_FIELD(password), JXV_FIELD(code))

class TestJsonWrapper : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init before every test function and every data row, so each case counts from
    // zero.
    void init() { TCounted::Live = 0; }

    void findsEntriesIgnoringCase() {
        TJXVJSONObjectStrings<TCounted> list;
        // Two keys equal but for letter case are both kept: the list holds two entries, so index 2
        // is past the end and GetValueForIndex throws.
        list.AddObject(QStringLiteral("slugA"), Counted(QStringLiteral("a")));
        list.AddObject(QStringLiteral("SLUGA"), Counted(QStringLiteral("second")));
        // A lookup ignores case and returns the first matching entry, "a", not the later "second".
        QCOMPARE(list.GetValueFor(QStringLiteral("sluga"))->name, QStringLiteral("a"));
        // An unknown name gives nullptr rather than an exception, unlike an index out of range.
        QCOMPARE(list.GetValueFor(QStringLiteral("other")), nullptr);
        QVERIFY_THROWS_EXCEPTION(EArgumentOutOfRangeException, list.GetValueForIndex(2));
    }

    void replaceHandsTheOldObjectToTheCaller() {
        std::unique_ptr<TCounted> old;
        {
            TJXVJSONObjectStrings<TCounted> list;
            list.AddObject(QStringLiteral("x"), Counted(QStringLiteral("old")));
            // ReplaceValueForIndex hands the previous object back as a unique_ptr instead of
            // destroying it.
            old = list.ReplaceValueForIndex(0, Counted(QStringLiteral("new")));
            QCOMPARE(old->name, QStringLiteral("old"));
            QCOMPARE(list.GetValueForIndex(0)->name, QStringLiteral("new"));
            // Two are alive: "new", owned by the list, and "old", held by the test.
            QCOMPARE(TCounted::Live, 2);
        }
        QCOMPARE(TCounted::Live, 1); // the list freed only the new one
    }

    void replaceOfAMissingEntryFails() {
        TJXVJSONObjectStrings<TCounted> list;
        list.AddObject(QStringLiteral("x"), Counted(QStringLiteral("a")));
        try {
            // The name "y" is absent, so the replace throws and leaves entry 0 alone.
            list.ReplaceValueFor(QStringLiteral("y"), Counted(QStringLiteral("b")));
            QFAIL("no exception");
        } catch (const EJXVJsonError& error) {
            // The message names the type and the index -1 that the failed lookup gave.
            QCOMPARE(error.Message(), QStringLiteral("TJXVJSONObjectStrings<TCounted> index error (-1)"));
        }
        QCOMPARE(list.GetValueForIndex(0)->name, QStringLiteral("a"));
        // Only "a" is alive, so the object passed to the failed replace was destroyed rather than
        // kept.
        QCOMPARE(TCounted::Live, 1);
    }

    void readsNameKeyedObjects_data() {
        // Each row gives the JSON text, the entries expected afterwards as name=object name in
        // list order, and whether FromJson must throw EJXVJsonInvalidCast.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries"); // name=object name
        QTest::addColumn<bool>("invalidCast");
        // Member names match the fields ignoring case ("Name" fills name), and unknown members
        // such as "extra" are skipped; entries keep the text's order, b before a.
        QTest::newRow("two objects") << R"({"b":{"name":"1","code":7},"a":{"Name":"2","extra":[1]}})"
                                     << QStringList{"b=1", "a=2"} << false;
        QTest::newRow("empty object") << "{}" << QStringList{} << false;
        // Text that does not parse throws no cast error and leaves the list empty.
        QTest::newRow("invalid text") << R"({"a":{)" << QStringList{} << false;
        QTest::newRow("null") << "null" << QStringList{} << false;
        QTest::newRow("string member") << R"({"a":"x"})" << QStringList{} << true;
        // What was read before the bad member stays: "a" is kept although "b" throws.
        QTest::newRow("string after an object")
            << R"({"a":{"name":"1"},"b":"x"})" << QStringList{"a=1"} << true;
        // A top-level array is refused with the cast error.
        QTest::newRow("array") << R"([{"name":"1"}])" << QStringList{} << true;
        // Names that repeat, in any letter case, become separate entries in text order.
        QTest::newRow("a name given twice stays twice")
            << R"({"a":{"name":"1"},"A":{"name":"2"},"a":{"name":"3"}})" << QStringList{"a=1", "A=2", "a=3"}
            << false;
    }

    void readsNameKeyedObjects() {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        QFETCH(bool, invalidCast);
        TJXVJSONObjectStrings<TCounted> list;
        // Every row expects "old" to be gone, so FromJson clears the list first, even when the
        // text is bad or the read throws.
        list.AddObject(QStringLiteral("old"), Counted(QStringLiteral("old")));
        bool raised = false;
        try {
            list.FromJson(text);
        } catch (const EJXVJsonInvalidCast&) {
            raised = true;
        }
        QCOMPARE(raised, invalidCast);
        QStringList read;
        for (int i = 0; i < list.Count(); ++i) {
            read << list.Names(i) + QLatin1Char('=') + list.GetValueForIndex(i)->name;
        }
        QCOMPARE(read, entries);
        // Live matching the entry count shows that the cleared "old" object was destroyed.
        QCOMPARE(TCounted::Live, static_cast<int>(entries.size()));
    }

    // Lookups by name follow the entries as they are added, deleted and
    // cleared.
    void findsNamesAfterChanges() {
        TJXVJSONObjectStrings<TCounted> list;
        list.AddObject(QStringLiteral("a"), Counted(QStringLiteral("1")));
        list.AddObject(QStringLiteral("b"), Counted(QStringLiteral("2")));
        QCOMPARE(list.GetValueFor(QStringLiteral("B"))->name, QStringLiteral("2"));
        list.AddObject(QStringLiteral("C"), Counted(QStringLiteral("3")));
        // "C" was added before "c", and since lookups ignore case they return the first, name 3.
        list.AddObject(QStringLiteral("c"), Counted(QStringLiteral("4")));
        QCOMPARE(list.GetValueFor(QStringLiteral("c"))->name, QStringLiteral("3"));
        // Deleting index 0 shifts the rest; lookups must follow and find b and C at their new
        // places.
        list.Delete(0);
        QCOMPARE(list.GetValueFor(QStringLiteral("a")), nullptr);
        QCOMPARE(list.GetValueFor(QStringLiteral("b"))->name, QStringLiteral("2"));
        QCOMPARE(list.GetValueFor(QStringLiteral("c"))->name, QStringLiteral("3"));
        list.Clear();
        QCOMPARE(list.GetValueFor(QStringLiteral("b")), nullptr);
        list.FromJson(QStringLiteral(R"({"b":{"name":"5"}})"));
        QCOMPARE(list.GetValueFor(QStringLiteral("b"))->name, QStringLiteral("5"));
    }

    // A large answer keyed by slug: every entry is taken out by its name.
    void takesEveryEntryOutOfALargeAnswer() {
        constexpr int count = 100000;
        QByteArray text = "{";
        for (int i = 0; i < count; ++i) {
            // Builds {"slug0":{"code":0},"slug1":{"code":1},...}, so entry i holds code i.
            text += (i > 0 ? ",\"slug" : "\"slug") + QByteArray::number(i) +
                    "\":{\"code\":" + QByteArray::number(i) + "}";
        }
        text += "}";
        const auto list = TJXVJSONObjectStrings<TCounted>::InstanceFromJsonUtf8(text);
        QCOMPARE(list->Count(), count);
        for (int i = count - 1; i >= 0; --i) {
            // Asks in capitals from the last entry back, so every lookup has to match ignoring
            // case across the whole list and hand back the object whose code is its number.
            const std::unique_ptr<TCounted> item =
                list->ReplaceValueFor(QStringLiteral("SLUG%1").arg(i), nullptr);
            QVERIFY(item);
            QCOMPARE(item->code, i);
        }
    }

    void writesNameKeyedObjectsAndPairs() {
        TJXVJSONObjectStrings<TCounted> list;
        list.AddObject(QStringLiteral("s/1"), Counted(QString()));
        // The slash in the key is written escaped as \/, and the empty name and password are left
        // out while code 0 stays.
        QCOMPARE(list.ToJson(), QStringLiteral("{\"s\\/1\":{\"code\":0}}"));

        TJXVJSONStringPairs pairs;
        pairs.AddStringPair(QStringLiteral("a"), QStringLiteral("1"));
        pairs.AddStringPair(QStringLiteral("b"), QString());
        // Unlike object fields, a pair with an empty value is still written, as "".
        QCOMPARE(pairs.ToJson(), QStringLiteral(R"({"a":"1","b":""})"));

        TJXVJSONStringPairs read;
        read.FromJson(pairs.ToJson());
        QCOMPARE(read.Count(), 2);
        QCOMPARE(read.GetValueFor(QStringLiteral("A"))->Value, QStringLiteral("1"));
        // A pair whose value is an object is refused with the cast error.
        QVERIFY_THROWS_EXCEPTION(EJXVJsonInvalidCast, read.FromJson(QStringLiteral(R"({"a":{}})")));
    }

    void buildsABodyFromSeveralObjects() {
        TCounted name;
        name.name = QStringLiteral("n");
        TJXVJSONStringPairs tokens;
        tokens.AddStringPair(QStringLiteral("slug"), QStringLiteral("token"));
        TJXVJsonWrapper wrapper;
        // A null pointer adds nothing; the expected text has no trace of it.
        wrapper.AppendJsonObjectFields(nullptr);
        wrapper.AppendObjectFields(name);
        TJXVJson password = TJXVJson::object();
        password["password"] = QStringLiteral("p\u010D").toStdString();
        wrapper.AppendJsonObjectFields(&password);
        // Given a name, the pairs go in as one nested object under that member instead of at the
        // top level.
        wrapper.AppendObjectFields(tokens, QStringLiteral("upload_tokens"));
        QCOMPARE(wrapper.ToJson(), QStringLiteral("{\"name\":\"n\",\"code\":0,\"password\":\"p\\u010D\","
                                                  "\"upload_tokens\":{\"slug\":\"token\"}}"));
    }

    void appendsUnderPaths_data() {
        // Each row gives the starting document, the path to append {"v":1} under and the expected
        // text; an empty expected value means EJXVJsonPathNotFound.
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // empty: not found
        QTest::newRow("member of a member") << R"({"a":{"x":1}})"
                                            << "a.b"
                                            << R"({"a":{"x":1,"b":{"v":1}}})";
        // When the path names an existing member, a second member of the same name is added beside
        // it rather than merged into it.
        QTest::newRow("beside a member of the same name") << R"({"b":{"x":1}})"
                                                          << "b"
                                                          << R"({"b":{"x":1},"b":{"v":1}})";
        QTest::newRow("array element") << R"({"a":[{},{"y":2}]})"
                                       << "a[1].b"
                                       << R"({"a":[{},{"y":2,"b":{"v":1}}]})";
        // A leading dot is not an empty step: ".b" becomes a member name as it stands.
        QTest::newRow("leading dot is a name") << "{}"
                                               << ".b"
                                               << R"({".b":{"v":1}})";
        // A missing parent is not created; the append throws.
        QTest::newRow("missing parent") << "{}"
                                        << "a.b" << QString();
        // Empty text gives no document, so even a one-step path fails.
        QTest::newRow("no document") << ""
                                     << "a" << QString();
    }

    void appendsUnderPaths() {
        QFETCH(QString, document);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        TJXVJsonWrapper wrapper;
        wrapper.FromJson(document);
        const TJXVJson members = JsonParse(QStringLiteral(R"({"v":1})"));
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(EJXVJsonPathNotFound, wrapper.AppendJsonObjectFields(&members, path));
        } else {
            wrapper.AppendJsonObjectFields(&members, path);
            QCOMPARE(wrapper.ToJson(), expected);
        }
    }

    void readsDocuments() {
        TJXVJsonWrapper wrapper;
        wrapper.FromJson(QStringLiteral(R"({"context":{"slugs":{"s1":{"code":1}}},"items":[{"x":5}]})"));
        QCOMPARE(JsonToText(wrapper.GetValue(QStringLiteral("context.slugs"))),
                 QStringLiteral(R"({"s1":{"code":1}})"));
        // FindValue returns nullptr on a missing path, while GetValue throws.
        QCOMPARE(wrapper.FindValue(QStringLiteral("items[0].x"))->get<int>(), 5);
        QCOMPARE(wrapper.FindValue(QStringLiteral("items[1]")), nullptr);
        QVERIFY_THROWS_EXCEPTION(EJXVJsonPathNotFound, wrapper.GetValue(QStringLiteral("context.other")));

        // Bad text leaves no document; after that, appends fail with EJXVJsonPathNotFound and
        // ToJson throws EJXVJsonError.
        wrapper.FromJson(QStringLiteral("{bad"));
        QCOMPARE(wrapper.JSONObject(), nullptr);
        const TJXVJson empty = TJXVJson::object();
        QVERIFY_THROWS_EXCEPTION(EJXVJsonPathNotFound, wrapper.AppendJsonObjectFields(&empty));
        QVERIFY_THROWS_EXCEPTION(EJXVJsonError, wrapper.ToJson());
        // A top-level array or null is refused with the cast error, whereas the name-keyed list
        // reads null as empty.
        QVERIFY_THROWS_EXCEPTION(EJXVJsonInvalidCast, wrapper.FromJson(QStringLiteral("[1]")));
        QVERIFY_THROWS_EXCEPTION(EJXVJsonInvalidCast, wrapper.FromJson(QStringLiteral("null")));
    }
};

QTEST_GUILESS_MAIN(TestJsonWrapper)
#include "tst_JsonWrapper.moc"
