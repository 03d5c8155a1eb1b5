/*
 * Exercises the JSON mapping between objects and text. Each slot builds a TAllKinds, TNested or
 * TDerivedKinds, writes it with ObjectToJsonString or ObjectToJsonObject, or reads text into it
 * with JsonToObject, and then compares the result. The JXV_JSON_FIELDS registrations decide which
 * members take part and their order in written text. They also attach attributes such as a default
 * value, an owner-made object or a fixed name. The helpers WrittenMember and ReadMember narrow a
 * check to one member. initTestCase fixes the local zone, so expected date texts with +01:00 and
 * +02:00 offsets hold.
 */
#include "JXV.LIB.Json.h"
#include "QDV.APIS.Enums.h"

#include <QTest>

#include <ctime>

namespace {

// Small object used three ways: as the nested member, as a list item and as the base of
// TDerivedKinds. Only its two fields are registered, in the JXV_JSON_FIELDS line for TNested.
class TNested : public TJXVJsonObject {
    JXV_JSON_CLASS(TNested)
public:
    QString text;
    // Starts at 0, so a fresh TNested is written as {"number":0}: its empty text is pruned, but
    // the zero is kept.
    qint32 number = 0;
};

// One field of every kind the mapping knows.
class TAllKinds : public TJXVJsonObject {
    JXV_JSON_CLASS(TAllKinds)
public:
    QString text;
    bool flag = false;
    qint32 int32 = 0;
    qint64 int64 = 0;
    double real = 0;
    QDateTime moment;
    // Starts at the enum's null member, which is written as the string "null", unlike an optional
    // without a value, which is written as JSON null.
    ContentTypeEnum kind = ContentTypeEnum::null;
    std::optional<QString> optText;
    std::optional<qint32> optInt;
    std::optional<QDateTime> optMoment;
    std::optional<ContentTypeEnum> optKind;
    // Registered with JsonDefault(ContentTypeEnum::null), so while it holds that value it is left
    // out of written text altogether.
    ContentTypeEnum defKind = ContentTypeEnum::null;
    // A set; its values are written in ordinal order, whatever order they were inserted in.
    StreamingMethodEnums methods;
    QStringList lines;
    // Starts empty and is then written as null; a read drops whatever it holds before applying
    // members (dropsNestedObjectsBeforeReading).
    std::unique_ptr<TNested> nested;
    // Marked JsonOwnerMade: a read keeps the object made here instead of dropping it, and a null
    // in the text leaves its contents as they were.
    std::unique_ptr<TNested> ownerMade = std::make_unique<TNested>();
    // Written as an array of objects; a read replaces its items, an empty array leaves them and
    // null clears them (replacesOwnerMadeListItems).
    TObjectList<TNested> list;
    // Written as "eN"; reading accepts "EN", "en" and "eN" alike (matchesMembersByName).
    QString EN;
    // JsonName("named") makes the written name "named"; reading accepts exactly that spelling,
    // neither "Named" nor the field's own name "_named".
    QString _named;
};

// Registered through JXV_JSON_FIELDS_DERIVED with TNested as base, so written text carries text
// and number first and extra after them.
class TDerivedKinds : public TNested {
    JXV_JSON_CLASS(TDerivedKinds)
public:
    QString extra;
};

} // namespace

// Registration order is the member order of written text; a JXV_FIELD may take one attribute such
// as JsonDefault, JsonOwnerMade or JsonName.
JXV_JSON_FIELDS(TNested, JXV_FIELD(text), JXV_FIELD(number))
JXV_JSON_FIELDS(TAllKinds, JXV_FIELD(text), JXV_FIELD(flag), JXV_FIELD(int32), JXV_FIELD(int64),
                JXV_FIELD(real), JXV_FIELD(moment), JXV_FIELD(kind), JXV_FIELD(optText), JXV_FIELD(optInt),
                JXV_FIELD(optMoment), JXV_FIELD(optKind),
                JXV_FIELD(defKind, JsonDefault(ContentTypeEnum::null)), JXV_FIELD(methods), JXV_FIELD(lines),
                JXV_FIELD(nested), JXV_FIELD(ownerMade, JsonOwnerMade()), JXV_FIELD(list), JXV_FIELD(EN),
                JXV_FIELD(_named, JsonName("named")))
JXV_JSON_FIELDS_DERIVED(TDerivedKinds, TNested, JXV_FIELD(extra))

namespace {

// Makes a shared TNested for TObjectList::Add, which takes shared pointers here; number defaults
// to 0 when only a text is given.
std::shared_ptr<TNested> Nested(const QString& text, qint32 number = 0) {
    auto item = std::make_shared<TNested>();
    item->text = text;
    item->number = number;
    return item;
}

// The JSON text a member of the object is written with ("" when left out).
QString WrittenMember(const TAllKinds& object, const char* member) {
    // The whole object is written, so pruning applies and a member holding "" is missing from json
    // rather than present and empty.
    const TJXVJson json = ObjectToJsonObject(object);
    const auto found = json.find(member);
    // A missing member gives a null QString, which the data rows spell QString() to mean "left
    // out".
    return found == json.end() ? QString() : JsonToText(*found);
}

// Reads {"<member>": <value>} into a fresh object.
void ReadMember(TAllKinds& object, const QString& member, const QString& value) {
    // member and value are spliced in as raw text, so value must already be JSON: member optInt
    // with value 5 gives {"optInt":5}, and a string value needs its own quotes.
    JsonToObject(QStringLiteral("{\"%1\":%2}").arg(member, value), object);
}

// Builds a local date-time; under the zone set in initTestCase, 2024-01-15 lies at +01:00 and
// 2024-07-01 at +02:00.
QDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

} // namespace

// QtTest runs each private slot as a test; a slot with a _data twin runs once per row that the
// twin adds.
class TestJsonMapping : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // ctest sets this too; the dates below are Prague time.
        qputenv("TZ", "Europe/Prague");
        // Makes the C library reread TZ now, so local conversions use the zone just set instead of
        // the one read at start.
        tzset();
    }

    // Sets every member and compares the whole written text, which shows member order, quoting of
    // optionals and the written names of EN and _named.
    void writesEveryKindInDeclarationOrder() {
        TAllKinds object;
        object.text = QStringLiteral("a");
        object.flag = true;
        object.int32 = -7;
        // 2^53 + 1, the first integer a double cannot hold exactly; matching the text digit for
        // digit shows int64 is not written through a double.
        object.int64 = 9007199254740993LL;
        object.real = 0.5;
        object.moment = Local(2024, 1, 15, 10, 20, 30, 45);
        object.kind = ContentTypeEnum::video;
        object.optText = QStringLiteral("o");
        // An optional holding 0 still counts as having a value and is written as the string "0";
        // optMoment, never set, is written as null.
        object.optInt = 0;
        object.optKind = ContentTypeEnum::audio;
        object.defKind = ContentTypeEnum::image;
        // Inserted as full, then free, yet expected as ["free","full"] because sets are written in
        // ordinal order.
        object.methods = {StreamingMethodEnum::full, StreamingMethodEnum::free};
        // The empty string inside the array survives; pruning removes only object members that
        // hold "".
        object.lines = {QStringLiteral("x"), QString()};
        // A fresh TNested, whose empty text is pruned, so it appears as {"number":0}.
        object.nested = std::make_unique<TNested>();
        object.list.Add(Nested(QStringLiteral("i"), 1));
        object.EN = QStringLiteral("e");
        object._named = QStringLiteral("n");
        QCOMPARE(ObjectToJsonString(object),
                 QStringLiteral(R"({"text":"a","flag":true,"int32":-7,"int64":9007199254740993,"real":0.5,)"
                                R"("moment":"2024-01-15T10:20:30.045+01:00","kind":"video","optText":"o",)"
                                R"("optInt":"0","optMoment":null,"optKind":"audio","defKind":"image",)"
                                R"("methods":["free","full"],"lines":["x",""],"nested":{"number":0},)"
                                R"("ownerMade":{"number":0},"list":[{"text":"i","number":1}],"eN":"e",)"
                                R"("named":"n"})"));
    }

    // A constructed object: text, EN, _named and the invalid moment are left out, defKind at its
    // default is left out, optionals are null, empty containers are [], and real 0 is written as
    // 0.0.
    void writesAConstructedObjectWithoutEmptyStrings() {
        TAllKinds object;
        QCOMPARE(
            ObjectToJsonString(object),
            QStringLiteral(R"({"flag":false,"int32":0,"int64":0,"real":0.0,"kind":"null","optText":null,)"
                           R"("optInt":null,"optMoment":null,"optKind":null,"methods":[],"lines":[],)"
                           R"("nested":null,"ownerMade":{"number":0},"list":[]})"));
    }

    // Writing puts base fields before extra; reading matches "Extra" and "NUMBER" regardless of
    // case, inherited fields included.
    void writesBaseFieldsOfDerivedClasses() {
        TDerivedKinds object;
        object.text = QStringLiteral("t");
        object.extra = QStringLiteral("x");
        QCOMPARE(ObjectToJsonString(object), QStringLiteral(R"({"text":"t","number":0,"extra":"x"})"));
        JsonToObject(QStringLiteral(R"({"Extra":"y","NUMBER":3})"), object);
        QCOMPARE(object.extra, QStringLiteral("y"));
        QCOMPARE(object.number, 3);
    }

    // Under JsonMarshalOptions, object members holding "" are removed at every depth, so b.d
    // becomes {} and stays; "" inside an array, null, 0, false and [] are kept.
    void prunesEmptyStringsAtEveryDepth() {
        TJXVJson json = JsonParse(QStringLiteral(
            R"({"a":"","b":{"c":"","d":{"e":""}},"f":["",{"g":""}],"h":null,"i":0,"j":false,"k":[]})"));
        JsonPrune(json, JsonMarshalOptions);
        QCOMPARE(JsonToText(json),
                 QStringLiteral(R"({"b":{"d":{}},"f":["",{}],"h":null,"i":0,"j":false,"k":[]})"));
    }

    // Under JsonUnmarshalOptions, object members holding [] are removed instead, at every depth,
    // while [] inside an array and the "" member f stay.
    void prunesEmptyArraysOnReading() {
        TJXVJson json = JsonParse(QStringLiteral(R"({"a":[],"b":{"c":[]},"d":[{"e":[]},[]],"f":""})"));
        JsonPrune(json, JsonUnmarshalOptions);
        QCOMPARE(JsonToText(json), QStringLiteral(R"({"b":{},"d":[{},[]],"f":""})"));
    }

    // A document keeps its members in text order, a name given twice
    // included, at every depth.
    void parsesMembersInTextOrder() {
        // Members are out of alphabetical order and "b" appears twice; both the QString parser and
        // the UTF-8 parser must give the text back unchanged.
        const QString text = QStringLiteral(R"({"b":1,"a":{"c":[1,{"d":2,"c":[]}],"e":{}},"b":3,"f":[[]]})");
        QCOMPARE(JsonToText(JsonParse(text)), text);
        QCOMPARE(JsonToText(JsonParseUtf8(text.toUtf8())), text);
    }

    // Nesting is limited as containers open; brackets inside strings do not
    // count.
    void limitsNesting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        // Depth 3 gives "[[[]]]".
        const auto arrays = [](int depth) {
            return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
        };
        // Depth 3 gives {"a":{"a":{}}}; each level but the innermost opens with a one-member
        // object.
        const auto objects = [](int depth) {
            return QStringLiteral("{\"a\":").repeated(depth - 1) + QStringLiteral("{}") +
                   QString(depth - 1, QLatin1Char('}'));
        };
        // 512 levels is the deepest text accepted; one more makes JsonParse throw.
        QTest::newRow("512 arrays") << arrays(512) << true;
        QTest::newRow("513 arrays") << arrays(513) << false;
        QTest::newRow("512 objects") << objects(512) << true;
        QTest::newRow("513 objects") << objects(513) << false;
        // 2000 brackets inside a string value are text, so the depth stays at 2.
        QTest::newRow("brackets in a string")
            << QStringLiteral("{\"a\":\"%1\"}").arg(QString(2000, QLatin1Char('['))) << true;
        // 20000 sibling arrays, each two deep inside one outer array, keep the depth at 3 however
        // long the text grows.
        QTest::newRow("wide, not deep")
            << QStringLiteral("[%1[]]").arg(QStringLiteral("[[]],").repeated(20000)) << true;
    }
    void limitsNesting() {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        if (parses) {
            // An accepted text must also write back exactly as given.
            QCOMPARE(JsonToText(JsonParse(text)), text);
        } else {
            // The depth limit is reported with the same EJXVJsonConversionError as other malformed
            // text.
            QVERIFY_THROWS_EXCEPTION(EJXVJsonConversionError, JsonParse(text));
        }
    }

    // Members after nested containers still reach their fields; of a name
    // given twice the last one wins.
    void readsMembersAroundNestedContainers() {
        // "text" appears before and after nested containers; the later "last" must win, and
        // "named" must reach _named.
        const QByteArray text =
            R"({"nested":{"text":"n","number":2},"text":"first","list":[{"text":"i",)"
            R"("number":1},{"text":"j"}],"int32":5,"methods":[],"named":"x","text":"last"})";
        // Creates the object from UTF-8 bytes; the result is checked for non-null before any
        // member is read.
        const auto object = JsonUtf8ToNewObject<TAllKinds>(text);
        QVERIFY(object);
        QCOMPARE(object->nested->text, QStringLiteral("n"));
        QCOMPARE(object->nested->number, 2);
        QCOMPARE(object->list.Count(), 2);
        // The second item had no number in the text, so only its text is checked.
        QCOMPARE(object->list[1]->text, QStringLiteral("j"));
        QCOMPARE(object->int32, 5);
        QCOMPARE(object->_named, QStringLiteral("x"));
        QCOMPARE(object->text, QStringLiteral("last"));
    }

    void escapesText_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a\\/b");
        QTest::newRow("quote and backslash") << QStringLiteral("\"\\") << QStringLiteral("\\\"\\\\");
        QTest::newRow("short escapes") << QStringLiteral("\b\t\n\f\r") << QStringLiteral("\\b\\t\\n\\f\\r");
        QTest::newRow("other control") << QString(QChar(1)) + QChar(0x1F) << QStringLiteral("\\u0001\\u001F");
        QTest::newRow("delete stays") << QString(QChar(127)) << QStringLiteral("\x7f");
        QTest::newRow("c caron") << QString(QChar(269)) << QStringLiteral("\\u010D");
        QTest::newRow("latin-1") << QStringLiteral("\u00e9") << QStringLiteral("\\u00E9");
        QTest::newRow("surrogate pair") << QStringLiteral("\U0001F600") << QStringLiteral("\\uD83D\\uDE00");
    }

    void escapesText() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const QString quoted = QLatin1Char('"') + expected + QLatin1Char('"');
        // The value goes through std::string, i.e. UTF-8, into a JSON string, so the expected text
        // gets surrounding quotes.
        QCOMPARE(JsonToText(TJXVJson(value.toStdString())), quoted);
        // and back
        QCOMPARE(QString::fromStdString(JsonParse(quoted).get<std::string>()), value);
    }

    void matchesMembersByName_data() {
        QTest::addColumn<QString>("member");
        // An empty written means none of the checked members takes the value.
        QTest::addColumn<QString>("written"); // the member that then holds "v"
        QTest::newRow("eN") << QStringLiteral("eN") << QStringLiteral("eN");
        // "EN", "en" and "eN" all land in EN, which is then written as "eN".
        QTest::newRow("EN") << QStringLiteral("EN") << QStringLiteral("eN");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("eN");
        QTest::newRow("case ignored") << QStringLiteral("TEXT") << QStringLiteral("text");
        QTest::newRow("name attribute") << QStringLiteral("named") << QStringLiteral("named");
        // A JsonName is matched exactly, so "Named" reaches no field; the field's own name
        // "_named" reaches none either.
        QTest::newRow("name attribute is exact") << QStringLiteral("Named") << QString();
        QTest::newRow("no field name behind a name attribute") << QStringLiteral("_named") << QString();
        QTest::newRow("unknown member") << QStringLiteral("unknown") << QString();
    }

    void matchesMembersByName() {
        QFETCH(QString, member);
        QFETCH(QString, written);
        TAllKinds object;
        // Reads the JSON string v into one member, then writes the object to see which member took
        // it.
        ReadMember(object, member, QStringLiteral("\"v\""));
        const TJXVJson json = ObjectToJsonObject(object);
        // Of text, eN and named, exactly the one named by written must hold "v". Empty members are
        // pruned, so contains guards the lookup.
        for (const char* name : {"text", "eN", "named"}) {
            const bool holds = json.contains(name) && json[name] == "v";
            QCOMPARE(holds, written == QLatin1String(name));
        }
    }

    // Local values are written with their offset and three millisecond digits; UTC values are
    // converted to local; the utc flag writes UTC with Z; an invalid value gives empty text.
    void writesDates_data() {
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("expected");
        QTest::newRow("winter") << Local(2024, 1, 15, 10, 20, 30, 45) << false
                                << QStringLiteral("2024-01-15T10:20:30.045+01:00");
        QTest::newRow("summer") << Local(2024, 7, 1, 0, 0, 0, 0) << false
                                << QStringLiteral("2024-07-01T00:00:00.000+02:00");
        // 00:00 UTC on 1 July is 02:00 Prague summer time, hence 2024-07-01T02:00:00.000+02:00.
        QTest::newRow("utc value written local") << QDateTime(QDate(2024, 7, 1), QTime(0, 0), Qt::UTC)
                                                 << false << QStringLiteral("2024-07-01T02:00:00.000+02:00");
        // 10:20:30.045 at +01:00 is 09:20:30.045 UTC.
        QTest::newRow("utc option") << Local(2024, 1, 15, 10, 20, 30, 45) << true
                                    << QStringLiteral("2024-01-15T09:20:30.045Z");
        QTest::newRow("invalid") << QDateTime() << false << QString();
    }

    void writesDates() {
        QFETCH(QDateTime, value);
        QFETCH(bool, utc);
        QFETCH(QString, expected);
        QCOMPARE(DateTimeToJsonText(value, utc), expected);
    }

    void readsDates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // Every row below names this instant, 10:20:30.045 at +01:00, in another form.
        const QDateTime moment = Local(2024, 1, 15, 10, 20, 30, 45);
        QTest::newRow("Z") << QStringLiteral("2024-01-15T09:20:30.045Z") << moment;
        // 11:20:30.045 at +02:00 equals 09:20:30.045 UTC, which is 10:20:30.045 at +01:00.
        QTest::newRow("offset") << QStringLiteral("2024-01-15T11:20:30.045+02:00") << moment;
        QTest::newRow("no offset is local") << QStringLiteral("2024-01-15T10:20:30.045") << moment;
        // Digits past milliseconds are dropped: .045123 reads as .045.
        QTest::newRow("microseconds") << QStringLiteral("2024-01-15T09:20:30.045123Z") << moment;
        // Without a fraction the seconds are whole, so the expected value is moment minus 45 ms.
        QTest::newRow("no milliseconds") << QStringLiteral("2024-01-15T09:20:30Z") << moment.addMSecs(-45);
    }

    void readsDates() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QDateTime value = JsonTextToDateTime(text);
        QCOMPARE(value, expected);
        // Whatever zone the text names, the result comes back in local time.
        QCOMPARE(value.timeSpec(), Qt::LocalTime);
    }

    // Writing an optional: null without a value, a string of its text with one.
    void writesOptionals_data() {
        // which chooses the member set in the switch; 0 falls to no case and leaves optText
        // without a value.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no text") << 0 << QStringLiteral("null");
        // An optional holding an empty string is pruned like a plain empty member, so it is absent
        // rather than "".
        QTest::newRow("empty text is left out") << 1 << QString();
        QTest::newRow("text") << 2 << QStringLiteral(R"("x")");
        QTest::newRow("integer 0") << 3 << QStringLiteral(R"("0")");
        // 12:00:00.250 on 1 July is Prague summer time, hence +02:00.
        QTest::newRow("date-time") << 4 << QStringLiteral(R"("2024-07-01T12:00:00.250+02:00")");
        QTest::newRow("enumeration") << 5 << QStringLiteral(R"("torrent")");
    }

    void writesOptionals() {
        QFETCH(int, which);
        QFETCH(QString, expected);
        TAllKinds object;
        // Stays optText for cases 0 to 2; cases 3 to 5 switch to the member they set.
        const char* member = "optText";
        switch (which) {
        case 1:
            object.optText = QString();
            break;
        case 2:
            object.optText = QStringLiteral("x");
            break;
        case 3:
            object.optInt = 0;
            member = "optInt";
            break;
        case 4:
            object.optMoment = Local(2024, 7, 1, 12, 0, 0, 250);
            member = "optMoment";
            break;
        case 5:
            object.optKind = ContentTypeEnum::torrent;
            member = "optKind";
            break;
        }
        QCOMPARE(WrittenMember(object, member), expected);
    }

    // Reading attributed fields; the object starts with optInt 9, optKind
    // video, defKind video, methods {full} and lines ["old"].
    void readsAttributedFields_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // the member written back

        // An optional takes a number or a numeric string alike and is written back as the string
        // "5".
        QTest::newRow("optional from number") << "optInt"
                                              << "5"
                                              << R"("5")";
        QTest::newRow("optional from string") << "optInt"
                                              << R"("5")"
                                              << R"("5")";
        // JSON null leaves an optional as it was, whereas the string "null" clears it, so it is
        // written as null.
        QTest::newRow("optional null keeps") << "optInt"
                                             << "null"
                                             << R"("9")";
        QTest::newRow("optional \"null\" clears") << "optInt"
                                                  << R"("null")"
                                                  << "null";
        // An unknown name leaves an optional enum as it was; a plain enum given an unknown name
        // throws instead (refusesWhatDoesNotConvert).
        QTest::newRow("optional enum unknown keeps") << "optKind"
                                                     << R"("bogus")"
                                                     << R"("video")";
        QTest::newRow("optional enum any case") << "optKind"
                                                << R"("AUDIO")"
                                                << R"("audio")";
        // 09:00 UTC reads as 10:00 at +01:00 and is written back with three millisecond digits.
        QTest::newRow("optional date") << "optMoment"
                                       << R"("2024-01-15T09:00:00Z")"
                                       << R"("2024-01-15T10:00:00.000+01:00")";
        // "" sets defKind to its default, null, which is then left out of written text.
        QTest::newRow("default from empty") << "defKind"
                                            << R"("")" << QString();
        // For the default-attributed member, null, "null" and unknown names all keep video.
        QTest::newRow("default null keeps") << "defKind"
                                            << "null"
                                            << R"("video")";
        QTest::newRow("default \"null\" keeps") << "defKind"
                                                << R"("null")"
                                                << R"("video")";
        QTest::newRow("default value") << "defKind"
                                       << R"("ebook")"
                                       << R"("ebook")";
        QTest::newRow("default unknown keeps") << "defKind"
                                               << R"("hologram")"
                                               << R"("video")";
        // Set names match in any case; unknown names are skipped rather than refused.
        QTest::newRow("set") << "methods"
                             << R"(["FREE","vipdata","unknown"])"
                             << R"(["free","vipdata"])";
        // Numbers inside a set's array are skipped; only names count.
        QTest::newRow("set number skipped") << "methods"
                                            << R"([1,"full"])"
                                            << R"(["full"])";
        QTest::newRow("set null keeps") << "methods"
                                        << "null"
                                        << R"(["full"])";
        // An empty array is pruned on reading, so the set keeps {full}.
        QTest::newRow("set empty array ignored") << "methods"
                                                 << "[]"
                                                 << R"(["full"])";
        QTest::newRow("strings") << "lines"
                                 << R"(["a","b"])"
                                 << R"(["a","b"])";
        // null keeps the string list; it does not empty it.
        QTest::newRow("strings null keeps") << "lines"
                                            << "null"
                                            << R"(["old"])";
    }

    void readsAttributedFields() {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // The values set below differ from constructed ones, so a kept field, a reset one and a
        // changed one each write back differently.
        TAllKinds object;
        object.optInt = 9;
        object.optKind = ContentTypeEnum::video;
        object.defKind = ContentTypeEnum::video;
        object.methods = {StreamingMethodEnum::full};
        object.lines = {QStringLiteral("old")};
        ReadMember(object, member, value);
        // WrittenMember takes a C string; the Latin-1 bytes stay alive until the end of this full
        // expression.
        QCOMPARE(WrittenMember(object, member.toLatin1().constData()), expected);
    }

    void writesAllSetValuesInOrdinalOrder() {
        TAllKinds object;
        // Inserted as full, vipdata, free, yet expected as free, vipdata, full, the ordinal order.
        object.methods = {StreamingMethodEnum::full, StreamingMethodEnum::vipdata, StreamingMethodEnum::free};
        QCOMPARE(WrittenMember(object, "methods"), QStringLiteral(R"(["free","vipdata","full"])"));
        // At its JsonDefault value defKind is not written at all.
        object.defKind = ContentTypeEnum::null;
        QCOMPARE(WrittenMember(object, "defKind"), QString());
    }

    void readsPlainFields_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // the member written back

        QTest::newRow("int from string") << "int32"
                                         << R"("-12")"
                                         << "-12";
        // A plain field given null resets to its empty value: 0 for int32, an empty (pruned) text,
        // and the enum's null member.
        QTest::newRow("int null resets") << "int32"
                                         << "null"
                                         << "0";
        // The smallest qint32 is accepted; one below it is refused.
        QTest::newRow("int32 limits") << "int32"
                                      << "-2147483648"
                                      << "-2147483648";
        QTest::newRow("int64 beyond double") << "int64"
                                             << "9007199254740993"
                                             << "9007199254740993";
        // The string "true" reads as a bool; "yes" and the number 1 are refused.
        QTest::newRow("bool from string") << "flag"
                                          << R"("true")"
                                          << "true";
        // A number read into a text field becomes its digits, written back as "5".
        QTest::newRow("text from number") << "text"
                                          << "5"
                                          << R"("5")";
        QTest::newRow("text null resets") << "text"
                                          << "null" << QString();
        // An integer read into a double is written back as 2.0.
        QTest::newRow("real from integer") << "real"
                                           << "2"
                                           << "2.0";
        QTest::newRow("enum any case") << "kind"
                                       << R"("Archive")"
                                       << R"("archive")";
        QTest::newRow("enum null resets") << "kind"
                                          << "null"
                                          << R"("null")";
        // The fraction .5 reads as 500 ms.
        QTest::newRow("date-time") << "moment"
                                   << R"("2024-07-01T10:00:00.5+02:00")"
                                   << R"("2024-07-01T10:00:00.500+02:00")";
        // Unknown members inside a nested object are ignored; number keeps 0.
        QTest::newRow("nested") << "nested"
                                << R"({"text":"t","unknown":[1]})"
                                << R"({"text":"t","number":0})";
        QTest::newRow("nested null") << "nested"
                                     << "null"
                                     << "null";
        // null keeps the owner-made object with its "kept" text; an object in the text replaces
        // it, so "kept" does not survive.
        QTest::newRow("owner-made kept on null") << "ownerMade"
                                                 << "null"
                                                 << R"({"text":"kept","number":0})";
        QTest::newRow("owner-made replaced") << "ownerMade"
                                             << R"({"number":2})"
                                             << R"({"number":2})";
    }

    void readsPlainFields() {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // Prefills the members the rows read, so a reset, a kept value and a replaced one each
        // write differently.
        TAllKinds object;
        object.text = QStringLiteral("before");
        object.int32 = 1;
        object.kind = ContentTypeEnum::video;
        object.nested = std::make_unique<TNested>();
        object.ownerMade->text = QStringLiteral("kept");
        ReadMember(object, member, value);
        QCOMPARE(WrittenMember(object, member.toLatin1().constData()), expected);
    }

    // The text never names nested, yet the read drops it; the owner-made object stays.
    void dropsNestedObjectsBeforeReading() {
        TAllKinds object;
        object.nested = std::make_unique<TNested>();
        JsonToObject(QStringLiteral(R"({"text":"x"})"), object);
        QVERIFY(!object.nested);
        QVERIFY(object.ownerMade);
    }

    // Wrong kinds, numbers out of range and malformed text raise the
    // conversion error and leave no half-converted value behind.
    void refusesWhatDoesNotConvert_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("int32 too big") << R"({"int32":2147483648})";
        QTest::newRow("int32 too small") << R"({"int32":-2147483649})";
        // 3000000000 given as a string still exceeds qint32.
        QTest::newRow("int32 from big string") << R"({"int32":"3000000000"})";
        QTest::newRow("int32 from fraction") << R"({"int32":1.5})";
        QTest::newRow("int32 from Boolean") << R"({"int32":true})";
        QTest::newRow("int32 from bad string") << R"({"int32":"12a"})";
        // Exceeds the largest qint64.
        QTest::newRow("int64 too big") << R"({"int64":18446744073709551615})";
        QTest::newRow("int64 beyond 64 bits") << R"({"int64":123456789012345678901234567890})";
        QTest::newRow("bool from number") << R"({"flag":1})";
        QTest::newRow("bool from other text") << R"({"flag":"yes"})";
        QTest::newRow("text from array") << R"({"text":[1]})";
        QTest::newRow("text from object") << R"({"text":{}})";
        QTest::newRow("enum unknown") << R"({"kind":"hologram"})";
        QTest::newRow("enum from number") << R"({"kind":1})";
        QTest::newRow("bad date") << R"({"moment":"yesterday"})";
        QTest::newRow("date from number") << R"({"moment":20240101})";
        QTest::newRow("nested from string") << R"({"nested":"x"})";
        QTest::newRow("optional from Boolean") << R"({"optInt":true})";
        QTest::newRow("optional from object") << R"({"optText":{}})";
        QTest::newRow("optional bad number") << R"({"optInt":"abc"})";
        // 99999999999 exceeds qint32, so the optional int refuses it.
        QTest::newRow("optional out of range") << R"({"optInt":99999999999})";
        // Month 13 does not exist.
        QTest::newRow("optional bad date") << R"({"optMoment":"2024-13-01"})";
        QTest::newRow("default from Boolean") << R"({"defKind":false})";
        QTest::newRow("set from string") << R"({"methods":"free"})";
        QTest::newRow("set of objects") << R"({"methods":[{}]})";
        QTest::newRow("strings of objects") << R"({"lines":[{}]})";
        QTest::newRow("list from object") << R"({"list":{}})";
        QTest::newRow("list of strings") << R"({"list":["x"]})";
        // JsonToObject refuses empty text, a top-level array and a top-level null, unlike
        // JsonToNewObject, which returns nothing for blank or null text.
        QTest::newRow("empty text") << "";
        QTest::newRow("truncated") << R"({"text":"a")";
        QTest::newRow("missing value") << R"({"text":})";
        QTest::newRow("trailing garbage") << R"({"text":"a"} x)";
        QTest::newRow("bad escape") << "{\"text\":\"\\x\"}";
        QTest::newRow("lone surrogate") << "{\"text\":\"\\uD800\"}";
        QTest::newRow("array") << "[1,2]";
        QTest::newRow("null") << "null";
        // 100000 levels, far past the 512 accepted by JsonParse.
        QTest::newRow("deep nesting")
            << QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    }

    void refusesWhatDoesNotConvert() {
        QFETCH(QString, text);
        TAllKinds object;
        // Both prefilled values are checked after the throw; the int32 and list rows fail at
        // exactly these members.
        object.int32 = 4;
        object.list.Add(Nested(QStringLiteral("kept")));
        QVERIFY_THROWS_EXCEPTION(EJXVJsonConversionError, JsonToObject(text, object));
        QCOMPARE(object.int32, 4);
        QCOMPARE(object.list.Count(), 1);
    }

    // Equal texts of one document, at any depth, hold one string; changing
    // one leaves the others; a read that fails leaves nothing for the next.
    void sharesEqualTextsOfOneDocument() {
        TAllKinds object;
        JsonToObject(QStringLiteral(R"({"text":"same","EN":"same","nested":{"text":"same"},)"
                                    R"("list":[{"text":"same"},{"text":"other"}],"lines":["same"]})"),
                     object);
        QCOMPARE(object.text, QStringLiteral("same"));
        // Comparing constData shows that EN, the nested text and the first list item share text's
        // buffer, not merely equal content.
        for (const QString* text : {&object.EN, &object.nested->text, &object.list[0]->text}) {
            QCOMPARE(*text, object.text);
            QCOMPARE(text->constData(), object.text.constData());
        }
        QCOMPARE(object.list[1]->text, QStringLiteral("other"));
        // Appending gives EN its own copy; text and the nested text stay "same".
        object.EN.append(QLatin1Char('!'));
        QCOMPARE(object.text, QStringLiteral("same"));
        QCOMPARE(object.nested->text, QStringLiteral("same"));

        TAllKinds failed;
        QVERIFY_THROWS_EXCEPTION(EJXVJsonConversionError,
                                 JsonToObject(QStringLiteral(R"({"text":"same","int32":"x"})"), failed));
        TAllKinds next;
        JsonToObject(QStringLiteral(R"({"text":"same","EN":"same"})"), next);
        QCOMPARE(next.text, QStringLiteral("same"));
        // Within one successful read, equal texts share again.
        QCOMPARE(next.EN.constData(), next.text.constData());
        // The buffer differs from the first document's, so sharing does not reach across
        // documents.
        QVERIFY(next.text.constData() != object.text.constData());
    }

    void replacesOwnerMadeListItems() {
        TAllKinds object;
        // Add returns the new item's index; a weak_ptr to that item expires once the read lets go
        // of the old items.
        std::weak_ptr<TNested> old = object.list[object.list.Add(Nested(QStringLiteral("a")))];
        object.list.Add(Nested(QStringLiteral("b")));
        object.list.Add(Nested(QStringLiteral("c")));
        // Three items are replaced by the two in the text.
        JsonToObject(QStringLiteral(R"({"list":[{"text":"x"},{"text":"y","number":2}]})"), object);
        QCOMPARE(object.list.Count(), 2);
        QCOMPARE(object.list[0]->text, QStringLiteral("x"));
        QCOMPARE(object.list[1]->number, 2);
        QVERIFY(old.expired());

        // An empty array is pruned on reading, so both items stay.
        JsonToObject(QStringLiteral(R"({"list":[]})"), object);
        QCOMPARE(object.list.Count(), 2);
        // null clears the list.
        JsonToObject(QStringLiteral(R"({"list":null})"), object);
        QCOMPARE(object.list.Count(), 0);
    }

    void convertsSimpleValuesToTextAndBack() {
        QCOMPARE(JsonFieldValueToText(true), QStringLiteral("true"));
        QCOMPARE(JsonFieldValueToText(qint64(-5000000000)), QStringLiteral("-5000000000"));
        // 0.1 is written in its shortest form.
        QCOMPARE(JsonFieldValueToText(0.1), QStringLiteral("0.1"));
        // Enum members with a trailing underscore are written without it.
        QCOMPARE(JsonFieldValueToText(BatchStatusEnum::new_), QStringLiteral("new"));
        QCOMPARE(JsonFieldValueToText(ItemVisibilityEnum::private_), QStringLiteral("private"));
        QCOMPARE(JsonTextToFieldValue<ItemVisibilityEnum>(QStringLiteral("PUBLIC")),
                 ItemVisibilityEnum::public_);
        // The text "null" gives std::nullopt rather than a value.
        QCOMPARE(JsonTextToFieldValue<qint32>(QStringLiteral("null")), std::nullopt);
        QCOMPARE(JsonTextToFieldValue<double>(QStringLiteral("2.5")), 2.5);
        // A comma as decimal separator is refused.
        QVERIFY_THROWS_EXCEPTION(EJXVJsonConversionError,
                                 JsonTextToFieldValue<double>(QStringLiteral("2,5")));
        // An unknown enum name raises EJXVJsonUnknownName rather than the conversion error.
        QVERIFY_THROWS_EXCEPTION(EJXVJsonUnknownName,
                                 JsonTextToFieldValue<FolderTypeEnum>(QStringLiteral("x")));

        // The year is padded to four digits.
        QCOMPARE(DateToJsonText(QDate(812, 3, 4)), QStringLiteral("0812-03-04"));
        // A time part after the date is ignored.
        QCOMPARE(JsonTextToDate(QStringLiteral("2024-02-29T10:00:00")), QDate(2024, 2, 29));
        // 2023 is no leap year, so 29 February is refused.
        QVERIFY_THROWS_EXCEPTION(EJXVJsonConversionError, JsonTextToDate(QStringLiteral("2023-02-29")));
        QVERIFY_THROWS_EXCEPTION(EJXVJsonConversionError, JsonTextToDate(QStringLiteral("2024-1")));
    }

    void readsNothingFromBlankOrNullText() {
        // Blank text and null both give an empty pointer; a top-level string raises
        // EJXVJsonInvalidCast.
        QVERIFY(!JsonToNewObject<TNested>(QStringLiteral("  \r\n")));
        QVERIFY(!JsonToNewObject<TNested>(QStringLiteral("null")));
        QCOMPARE(JsonToNewObject<TNested>(QStringLiteral(R"({"number":3})"))->number, 3);
        QVERIFY_THROWS_EXCEPTION(EJXVJsonInvalidCast, JsonToNewObject<TNested>(QStringLiteral("\"x\"")));
    }
};

// Provides a main without a GUI; the .moc include supplies the Q_OBJECT code for the class defined
// in this file.
QTEST_GUILESS_MAIN(TestJsonMapping)
#include "tst_JsonMapping.moc"
