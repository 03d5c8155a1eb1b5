/*
 * Tests the in-memory INI file, its streaming text writer and the durable file replacement they
 * save through: which lines count when reading (case, trimming, encodings, damaged lines), bytes
 * that are no UTF-8 surviving a save, the order kept by edits, large files, and the old file
 * surviving a failed save. Each slot writes its input with writeAll into a private temporary
 * directory and checks saved output with readAll. main doubles as a child-process entry: when an
 * environment variable names a file it performs one save there and returns an exit code the parent
 * slot checks.
 */
#include "uExceptions.h"
#include "uFileSizeSignal.h"
#include "uIniFile.h"
#include "uShared.LocalPath.h"

#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <tuple>

#include <sys/resource.h>

namespace {

// Returns the file's bytes for byte-for-byte comparison with what a save wrote.
QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Replaces any earlier content, since several rows of one test reuse a file name; QVERIFY here
// fails the running test if the file cannot be opened.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Every file lives in FDir, a temporary directory removed when the test object is destroyed.
    QString path(const char* name) const { return FDir.filePath(QLatin1String(name)); }

private Q_SLOTS:
    void readingRules_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Mixes CRLF and LF endings, a value holding further '=' signs, a ';' comment line and a
        // second section whose header, names and values carry blanks.
        const QByteArray body = "[Settings]\r\nName = Value\r\nurl=https://x/?a=b&c=d\r\n;comment=1\r\n"
                                "  [ Other ]  \n  k=  spaced out  \nempty=\n";
        QTest::newRow("names ignore case") << body << "settings"
                                           << "NAME"
                                           << "Value";
        // Only the first '=' separates key from value; the rest stays in the value.
        QTest::newRow("first = splits") << body << "Settings"
                                        << "url"
                                        << "https://x/?a=b&c=d";
        // "<default>" differs from every stored value, so a row expecting it proves the key was
        // not found, while the "empty" row expects a found empty string.
        QTest::newRow("comment skipped") << body << "Settings"
                                         << ";comment"
                                         << "<default>";
        QTest::newRow("trimmed section and value") << body << "other"
                                                   << "k"
                                                   << "spaced out";
        QTest::newRow("empty value is not the default") << body << "other"
                                                        << "empty"
                                                        << "";
        QTest::newRow("missing section") << body << "none"
                                         << "k"
                                         << "<default>";
        QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF[s]\r\nk=P\xC5\x99\xC3\xADli\xC5\xA1\r\n")
                                   << "s"
                                   << "k" << QString::fromUtf8("Příliš");
        QTest::newRow("UTF-8 without BOM") << QByteArray("[s]\nk=\xC5\xBEluv\n") << "s"
                                           << "k" << QString::fromUtf8("žluv");
        const QString utf16Text = QString::fromUtf8("[s]\r\nk=ž\r\n");
        QTest::newRow("UTF-16LE BOM")
            << QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE)(utf16Text) << "s"
            << "k" << QString::fromUtf8("ž");
        QTest::newRow("UTF-16BE BOM")
            << QByteArray("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE)(utf16Text) << "s"
            << "k" << QString::fromUtf8("ž");
        // A key above the first header belongs to no section, not even to the one with the empty
        // name.
        QTest::newRow("key before any section ignored") << QByteArray("k=v\n[s]\n") << ""
                                                        << "k"
                                                        << "<default>";
        const QByteArray repeated = "[s]\nk=first\nK=second\n[t]\nx=1\n[S]\nk=third\nlate=yes\n";
        // "k" and "K" are one name and the first value in the file wins; the later "[S]" header
        // continues section "s", so "late" is found there.
        QTest::newRow("first of two keys counts") << repeated << "s"
                                                  << "k"
                                                  << "first";
        QTest::newRow("section named twice is one") << repeated << "s"
                                                    << "late"
                                                    << "yes";
        // Lines, names and values are trimmed as Qt trims text (QChar::isSpace).
        QTest::newRow("blanks beyond ASCII trimmed")
            << QByteArray("\xE3\x80\x80[s]\xC2\xA0\n\xE2\x80\xAF k \xE2\x81\x9F= \xC2\x85v w\xE2\x80\xA8\n")
            << "s"
            << "k"
            << "v w";
        QTest::newRow("non-ASCII names ignore case")
            << QByteArray("[\xC3\x9A\xC4\x8Cty]\n\xC5\xBDlu\xC5\xA5=ano\n") << QString::fromUtf8("účty")
            << QString::fromUtf8("ŽLUŤ") << "ano";
    }
    void readingRules() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeAll(path("read.ini"), bytes);
        TMemIniFile ini(path("read.ini"));
        QCOMPARE(ini.ReadString(section, key, QStringLiteral("<default>")), expected);
        // Reading alone must not mark the object as changed.
        QVERIFY(!ini.Modified());
    }

    void readWholeOnlyForCleanText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        QTest::newRow("UTF-8") << QByteArray("[s]\nk=\xC5\xBElu\xC5\xA5\n") << true;
        QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBF[s]\nk=v\n") << true;
        // Kept as they are and written back the same: nothing is lost.
        QTest::newRow("a byte that is no UTF-8") << QByteArray("[s]\nk=\xFFv\n") << true;
        // A sequence cut at the end of the file still reads whole, like the stray byte above; only
        // the cut UTF-16 text below does not.
        QTest::newRow("UTF-8 cut in a character") << QByteArray("[s]\nk=\xC5") << true;
        // Explicit lengths keep the NUL bytes of the UTF-16 text, where a C-string constructor
        // would stop; 8 bytes are the mark and three whole code units, 7 leave the last unit cut
        // in half.
        QTest::newRow("UTF-16 with a mark") << QByteArray("\xFF\xFE[\0s\0]\0", 8) << true;
        QTest::newRow("UTF-16 cut in a character") << QByteArray("\xFF\xFE[\0s\0]", 7) << false;
    }
    void readWholeOnlyForCleanText() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        writeAll(path("whole.ini"), bytes);
        TMemIniFile ini(path("whole.ini"));
        QCOMPARE(ini.ReadWhole(), whole);
    }

    // Bytes that are no UTF-8 (a path in another encoding) are written back
    // as the same bytes, the byte-order mark kept; they lose nothing, so the
    // file is not damaged by them.
    void bytesThatAreNoUtf8RoundTrip_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("Latin-1 path") << QByteArray("[0]\r\nsavepath=/home/u/caf\xE9 \xFF\xFE.bin\r\n");
        QTest::newRow("cut sequence at the end") << QByteArray("[0]\r\nk=\xC5\r\n\r\n[1]\r\nk=\xE2\x82\r\n");
        QTest::newRow("escape-like code units")
            << QByteArray("[0]\r\nk=\xED\xB2\x80 and \xF0\x9F\x98\x80\xC3\xA9\r\n");
    }
    void bytesThatAreNoUtf8RoundTrip() {
        QFETCH(QByteArray, body);
        // The UTF-8 byte-order mark goes in front of each row, so the expected file is exactly the
        // input.
        const QByteArray bytes = "\xEF\xBB\xBF" + body;
        writeAll(path("bytes.ini"), bytes);
        TMemIniFile ini(path("bytes.ini"));
        QVERIFY(!ini.Damaged());
        // Saved with no value changed: every byte, the mark included, must come back as it was.
        ini.UpdateFile(true);
        QCOMPARE(readAll(path("bytes.ini")), bytes);
        // A value set anew keeps the bytes too.
        TMemIniFile again(path("bytes.ini"));
        // Copies the first key of section 0 into section 2 through the string API, so bytes held
        // only inside a QString must still be written as the original bytes.
        again.WriteString("2", "copy", again.ReadString("0", again.ReadSection("0").first(), {}));
        again.UpdateFile();
        const qsizetype eq = body.indexOf('=');
        // raw is the original value bytes: from after the first '=' to the CRLF ending that line;
        // in "[0]\r\nk=..." the '=' sits at index 6.
        const QByteArray raw = body.mid(eq + 1, body.indexOf("\r\n", eq) - eq - 1);
        QVERIFY(readAll(path("bytes.ini")).contains("\r\ncopy=" + raw + "\r\n"));
    }

    // A damaged line costs only itself; the keys under a damaged header
    // belong to no section, never to the entry before it.
    void damagedLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("sections");
        QTest::addColumn<QString>("valueOfOne");
        QTest::newRow("header without its bracket")
            << QByteArray("[0]\nk=a\n[1]\nk=b\n[2\nk=c\nextra=x\n[3]\nk=d\n") << QStringList{"0", "1", "3"}
            << "b";
        QTest::newRow("NUL in a header")
            << QByteArray("[0]\nk=a\n[1]\nk=b\n[2") + '\0' + QByteArray("]\nk=c\n[3]\nk=d\n")
            << QStringList{"0", "1", "3"} << "b";
        QTest::newRow("control character in a value")
            << QByteArray("[0]\nk=a\n[1]\nk=b\nj=\x01\n[3]\nk=d\n") << QStringList{"0", "1", "3"} << "b";
        QTest::newRow("text before the first header")
            << QByteArray("garbage\n[1]\nk=b\n") << QStringList{"1"} << "b";
    }
    void damagedLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, sections);
        QFETCH(QString, valueOfOne);
        writeAll(path("damaged.ini"), bytes);
        TMemIniFile ini(path("damaged.ini"));
        QCOMPARE(ini.ReadSections(), sections);
        QCOMPARE(ini.ReadString("1", "k", {}), valueOfOne);
        // "extra" follows the damaged header of the first row, so it must not fall into section 1;
        // "j" is the damaged value line of the third row.
        QVERIFY(!ini.ValueExists("1", "extra"));
        QVERIFY(!ini.ValueExists("1", "j"));
        // The object reports the damage, and ReadWhole reports that the read did not take in every
        // line.
        QVERIFY(ini.Damaged());
        QVERIFY(!ini.ReadWhole());
        // Once written, the file is what the object holds.
        ini.UpdateFile(true);
        QVERIFY(!ini.Damaged());
        QVERIFY(!TMemIniFile(path("damaged.ini")).Damaged());
    }

    // The writer of lists written straight from their records writes what
    // the memory INI file writes.
    void textWriterWritesAsTheMemoryFile() {
        TMemIniFile ini(path("writer.ini"));
        TIniTextWriter writer;
        // Awkward input for both writers: '=' in a key, a line break and outer blanks in a value,
        // ']' in a section name and a non-ASCII value.
        for (const auto& [section, key, value] : {std::tuple{"0", "a", "1"},
                                                  {"0", "b=c", " two\r\nlines "},
                                                  {"DFI0", "x", "y"},
                                                  {"1]", "a", "é"}}) {
            ini.WriteString(section, key, value);
            writer.WriteString(section, key, value);
        }
        // A value beyond the 32-bit int range checks 64-bit writing; a boolean follows.
        writer.WriteInt64("2", "big", 3221225472);
        ini.WriteInt64("2", "big", 3221225472);
        writer.WriteBool("2", "on", true);
        ini.WriteBool("2", "on", true);
        ini.UpdateFile(true);
        // The saved file must equal the writer's bytes exactly.
        QCOMPARE(writer.Bytes(), readAll(path("writer.ini")));
    }

    // Written in pieces into the new file, the text is byte for byte the
    // whole text; each piece ends with a whole line (so no character or
    // escaped byte is cut) once it reaches the piece size, and holds little
    // more.  aCut: where the first piece would end when cut at the size.
    void textWriterPiecesMakeTheWholeText_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("cut");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("pieces");
        // pieceSize 0: the text's size; pieces -1: more than one.
        QTest::newRow("empty list") << 0 << QByteArray() << 64 << 1;
        QTest::newRow("one line") << 1 << QByteArray() << int(TIniTextWriter::cPieceSize) << 1;
        QTest::newRow("exactly one piece") << 9 << QByteArray() << 0 << 1;
        QTest::newRow("cut inside a character") << 300 << QByteArray("\xE2\x82\xAC") << 0 << -1;
        QTest::newRow("cut at an escaped byte") << 300 << QByteArray("\xFF") << 0 << -1;
        QTest::newRow("many pieces of the usual size")
            << 60000 << QByteArray() << int(TIniTextWriter::cPieceSize) << -1;
    }
    void textWriterPiecesMakeTheWholeText() {
        QFETCH(int, lines);
        QFETCH(QByteArray, cut);
        QFETCH(int, pieceSize);
        QFETCH(int, pieces);
        const auto writeLines = [lines](TIniTextWriter& writer) {
            for (int i = 0; i < lines; ++i) {
                const QString n = QString::number(i);
                // Three kinds of value in turn: a URL, non-ASCII text and a path made from bytes
                // that are no UTF-8; three lines share a section, e.g. i = 4 goes to section "1",
                // key "k1".
                const QString value = i % 3 == 0   ? QStringLiteral("https://example.test/f/") + n
                                      : i % 3 == 1 ? QStringLiteral("caf\u00e9 \u20ac") + n
                                                   : s_LocalPathFromBytes("/home/u/\xFF\xBE" + n.toUtf8());
                writer.WriteString(QString::number(i / 3), QStringLiteral("k") + QString::number(i % 3),
                                   value);
            }
        };
        TIniTextWriter wholeWriter;
        writeLines(wholeWriter);
        const QByteArray whole = wholeWriter.Bytes();
        if (pieceSize == 0) {
            // Size 0 in a row means the whole text's size or, with a cut given, one past the first
            // place those bytes occur, so a cut made exactly at the piece size would fall inside
            // them.
            pieceSize = int(cut.isEmpty() ? whole.size() : whole.indexOf(cut) + 1);
        }
        // A file already exists, so the durable write has an old file to replace.
        writeAll(path("pieces.ini"), "old");
        QList<QByteArray> handed;
        WriteFileDurably(path("pieces.ini"), [&](const auto& write) {
            TIniTextWriter writer(
                [&](QByteArrayView piece) {
                    // Each piece is recorded before it is handed on, to check the piece boundaries
                    // afterwards.
                    handed.append(piece.toByteArray());
                    write(piece);
                },
                pieceSize);
            writeLines(writer);
            // Flush after the last line, since the file must end up holding the whole text.
            writer.Flush();
        });
        QCOMPARE(readAll(path("pieces.ini")), whole);
        if (pieces > 0) {
            QCOMPARE(handed.size(), pieces);
        } else {
            QVERIFY(handed.size() > 1);
        }
        for (qsizetype i = 0; i < handed.size(); ++i) {
            const QByteArray& piece = handed[i];
            // Each piece ends on a line end or is the byte-order mark alone, so no character or
            // escaped byte is split.
            QVERIFY(piece.endsWith("\r\n") || piece == "\xEF\xBB\xBF");
            // A piece may pass the size by less than 100 bytes, and every piece but the last must
            // reach it.
            QVERIFY(piece.size() < pieceSize + 100);
            if (i + 1 < handed.size()) {
                QVERIFY(piece.size() >= pieceSize);
            }
        }
    }

    // A writer that raises once it has written a piece leaves the old file
    // and nothing beside it.
    void raisingWriterKeepsOldFile() {
        const QByteArray original = "\xEF\xBB\xBF[s]\r\nk=old\r\n";
        writeAll(path("raised.ini"), original);
        const auto writeAndRaise = [](const auto& write) {
            // 300000 bytes go to the write before the throw, so the failure comes after data was
            // already handed on.
            write(QByteArray(300000, 'x'));
            throw std::runtime_error("cut off");
        };
        // The writer's own exception type must pass through unchanged.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, WriteFileDurably(path("raised.ini"), writeAndRaise));
        QCOMPARE(readAll(path("raised.ini")), original);
        // Hidden files are listed too; only the original may remain with this name prefix.
        QCOMPARE(QDir(FDir.path()).entryList({QStringLiteral("raised.ini*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("raised.ini")});
    }

    // Values keep their blanks while the file is in memory; reading the
    // saved file trims them.
    void writtenValueKeepsBlanks() {
        TMemIniFile ini(path("blanks.ini"));
        ini.WriteString("s", "k", "  padded  ");
        QCOMPARE(ini.ReadString("s", "k", ""), QStringLiteral("  padded  "));
        ini.UpdateFile();
        TMemIniFile back(path("blanks.ini"));
        // Reading the saved file trims, so the padding kept in memory is gone after the reload.
        QCOMPARE(back.ReadString("s", "k", ""), QStringLiteral("padded"));
    }

    // Changes after loading keep the file order and the rule that the first
    // of two keys of one name counts.
    void editsKeepOrderAndFirstKey() {
        writeAll(path("edits.ini"), "[A]\nk=1\nK=2\nx=3\n[b]\ny=1\n[a]\nz=4\n");
        TMemIniFile ini(path("edits.ini"));
        // "[A]" and "[a]" are one section, so it holds all four keys in file order, "k" and "K"
        // both kept.
        QCOMPARE(ini.ReadSection("a"), (QStringList{"k", "K", "x", "z"}));
        // Writing "K" changes the first match, "k", which keeps its own spelling.
        ini.WriteString("A", "K", "one");
        QCOMPARE(ini.ReadSectionValues("a"), (QStringList{"k=one", "K=2", "x=3", "z=4"}));
        ini.DeleteKey("a", "K");
        // Deleting "K" removed that first match, so "K=2" now answers for "k".
        QCOMPARE(ini.ReadString("a", "k", ""), QStringLiteral("2"));
        ini.DeleteKey("a", "k");
        QVERIFY(!ini.ValueExists("a", "k"));
        ini.WriteString("a", "k", "new");
        // A key written after being deleted goes to the end of the section.
        QCOMPARE(ini.ReadSection("a"), (QStringList{"x", "z", "k"}));
        ini.EraseSection("B");
        QVERIFY(!ini.SectionExists("b"));
        ini.WriteString("b", "y", "again");
        ini.WriteString("c", "w", "1");
        // Erased and written again, "b" comes after "A" with the new spelling and "c" is appended;
        // the text shows CRLF endings and an empty line between sections.
        QCOMPARE(ini.ReadSections(), (QStringList{"A", "b", "c"}));
        QCOMPARE(ini.ToText(),
                 QStringLiteral("[A]\r\nx=3\r\nz=4\r\nk=new\r\n\r\n[b]\r\ny=again\r\n\r\n[c]\r\nw=1\r\n"));
        ini.Clear();
        QVERIFY(!ini.SectionExists("a"));
        QVERIFY(ini.ReadSections().isEmpty());
    }

    // A file kept open for the whole run (the settings) is written again and
    // again: the texts it no longer holds make room, and every text it does
    // hold stays whole, loaded or written, in short and long sections.
    void rewritesKeepEveryText() {
        QByteArray bytes = "[keep]\nloaded=from the file\n[long]\n";
        for (int i = 0; i < 40; ++i) {
            bytes += "k" + QByteArray::number(i) + "=v" + QByteArray::number(i) + "\n";
        }
        writeAll(path("rewrites.ini"), bytes);
        TMemIniFile ini(path("rewrites.ini"));
        // Each of 3000 rounds writes a value of 1 to 50 'x' plus the round number, e.g. round 0
        // writes "x0" to s/a, long/k0 and gone0/b.
        for (int round = 0; round < 3000; ++round) {
            const QString value = QString(round % 50 + 1, QLatin1Char('x')) + QString::number(round);
            ini.WriteString("s", "a", value);
            ini.WriteString("long", QStringLiteral("k%1").arg(round % 40), value);
            ini.WriteString(QStringLiteral("gone%1").arg(round % 7), "b", value);
            // Every fifth round deletes the long key the next round writes and erases one of the
            // seven gone sections, so texts keep being freed and replaced.
            if (round % 5 == 0) {
                ini.DeleteKey("long", QStringLiteral("k%1").arg((round + 1) % 40));
                ini.EraseSection(QStringLiteral("gone%1").arg((round + 3) % 7));
            }
            QCOMPARE(ini.ReadString("s", "a", {}), value);
            // Looked up as "K", the key written as "k" must give the value just written.
            QCOMPARE(ini.ReadString("long", QStringLiteral("K%1").arg(round % 40), {}), value);
        }
        // A value loaded from the file and never rewritten must survive all the churn.
        QCOMPARE(ini.ReadString("keep", "loaded", {}), QStringLiteral("from the file"));
        const QString text = ini.ToText();
        ini.UpdateFile();
        TMemIniFile back(path("rewrites.ini"));
        QCOMPARE(back.ToText(), text);
        QCOMPARE(back.ReadSection("long").size(), ini.ReadSection("long").size());
    }

    // A short section and one of many keys (found through an index of its
    // own) follow the same rules: the first of two names counts, and once it
    // is deleted the later one does.
    void repeatedKeysInShortAndLongSections_data() {
        QTest::addColumn<int>("otherKeys");
        QTest::newRow("short") << 2;
        QTest::newRow("long") << 200;
    }
    void repeatedKeysInShortAndLongSections() {
        QFETCH(int, otherKeys);
        // The file holds k=1, then for each i a line other<i>=i and a line K=<i+2>, so the name
        // occurs otherKeys + 1 times.
        QByteArray bytes = "[s]\nk=1\n";
        for (int i = 0; i < otherKeys; ++i) {
            bytes += "other" + QByteArray::number(i) + "=" + QByteArray::number(i) +
                     "\nK=" + QByteArray::number(i + 2) + "\n";
        }
        writeAll(path("long.ini"), bytes);
        TMemIniFile ini(path("long.ini"));
        QCOMPARE(ini.ReadString("S", "K", ""), QStringLiteral("1"));
        QCOMPARE(ini.ReadInteger("s", QStringLiteral("OTHER%1").arg(otherKeys - 1), -1), otherKeys - 1);
        ini.DeleteKey("s", "k");
        // With the first "k" gone, the next occurrence, K=2, answers.
        QCOMPARE(ini.ReadString("s", "k", ""), QStringLiteral("2"));
        ini.WriteString("s", "K", "changed");
        // Index 1, because other0 stands first and the K that now answers follows it.
        QCOMPARE(ini.ReadSectionValues("s").at(1), QStringLiteral("K=changed"));
        ini.DeleteKey("s", "other0");
        QVERIFY(!ini.ValueExists("s", "other0"));
        ini.WriteString("s", "new", "last");
        QCOMPARE(ini.ReadSection("s").constLast(), QStringLiteral("new"));
        // Start with 1 + 2 * otherKeys keys, lose k and other0, gain new: 2 * otherKeys, e.g. 4
        // for the short row.
        QCOMPARE(ini.ReadSection("s").size(), 2 * otherKeys);
    }

    // A file of many sections (a list file of a long queue) reads and
    // writes whole, every section found by its name.
    void manySections() {
        // 50000 sections of two keys each.
        constexpr int count = 50000;
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            bytes += "[Item" + QByteArray::number(i) + "]\nurl=https://kavrin.cz/" + QByteArray::number(i) +
                     "\nsize=" + QByteArray::number(i * 7) + "\n";
        }
        writeAll(path("many.ini"), bytes);
        TMemIniFile ini(path("many.ini"));
        const QStringList sections = ini.ReadSections();
        QCOMPARE(sections.size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(sections.at(i), QStringLiteral("Item%1").arg(i));
            // Section and key are both looked up in another case than written.
            QCOMPARE(ini.ReadInteger(QStringLiteral("ITEM%1").arg(i), "Size", -1), i * 7);
        }
        ini.WriteString("item0", "url", "changed");
        ini.UpdateFile();
        TMemIniFile back(path("many.ini"));
        QCOMPARE(back.ReadSections(), sections);
        QCOMPARE(back.ReadString("Item0", "url", ""), QStringLiteral("changed"));
        QCOMPARE(back.ReadString(QStringLiteral("Item%1").arg(count - 1), "url", ""),
                 QStringLiteral("https://kavrin.cz/%1").arg(count - 1));
    }

    void typedValues() {
        writeAll(path("typed.ini"), "[s]\nb1=1\nb0=0\nbx=yes\ni=-42\nhex=$1F\nbig=9000000000\nbad=12a\n");
        TMemIniFile ini(path("typed.ini"));
        QCOMPARE(ini.ReadBool("s", "b1", false), true);
        QCOMPARE(ini.ReadBool("s", "b0", true), false);
        QCOMPARE(ini.ReadBool("s", "bx", true), true); // not a number: the default
        QCOMPARE(ini.ReadInteger("s", "i", 0), -42);
        // A leading '$' marks hex, so "$1F" reads as 31.
        QCOMPARE(ini.ReadInteger("s", "hex", 0), 31);
        QCOMPARE(ini.ReadInteger("s", "big", 7), 7); // out of range: the default
        QCOMPARE(ini.ReadInt64("s", "big", 7), 9000000000LL);
        // Trailing letters make the whole value invalid, giving the default.
        QCOMPARE(ini.ReadInteger("s", "bad", 5), 5);
    }

    void roundTripKeepsEverything() {
        TMemIniFile ini(path("round.ini"));
        ini.WriteString("Main", "Name", QString::fromUtf8("Žluťoučký kůň"));
        ini.WriteString("Main", "eq", "a=b=c");
        ini.WriteBool("Main", "flag", true);
        ini.WriteInteger("Other", "n", 12);
        // Same key in another case: the value is replaced, but the first spelling, "Name", stays,
        // as ReadSection below shows.
        ini.WriteString("main", "NAME", "replaced"); // same key, other case
        ini.UpdateFile();

        const QByteArray bytes = readAll(path("round.ini"));
        // Saved files start with the UTF-8 byte-order mark and end lines with CRLF; true is stored
        // as "1".
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains("flag=1\r\n"));

        TMemIniFile back(path("round.ini"));
        QCOMPARE(back.ReadString("Main", "name", ""), QStringLiteral("replaced"));
        QCOMPARE(back.ReadString("Main", "eq", ""), QStringLiteral("a=b=c"));
        QCOMPARE(back.ReadSections(), (QStringList{"Main", "Other"}));
        QCOMPARE(back.ReadSection("Main"), (QStringList{"Name", "eq", "flag"}));
        QCOMPARE(back.ToText(), ini.ToText());
    }

    void lineBreaksCannotInjectLines_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("LF") << "evil\n[injected]\nk=v";
        QTest::newRow("CRLF") << "evil\r\nk=v";
        QTest::newRow("CR") << "evil\rk=v";
        QTest::newRow("unicode separators") << QString::fromUtf8("evil\u2028k=v\u2029x");
    }
    void lineBreaksCannotInjectLines() {
        QFETCH(QString, value);
        TMemIniFile ini(path("inject.ini"));
        // Clear drops what an earlier row saved to the same file, which the constructor loaded.
        ini.Clear();
        ini.WriteString("s", "key", value);
        ini.WriteString("s", "bad\nkey=x", "v");
        ini.WriteString("bad]\n[sec", "k", "v");
        ini.UpdateFile();
        TMemIniFile back(path("inject.ini"));
        // Only "s" and the section with the odd name, and only two keys in "s": no line break in a
        // value, key or section name may start a line of its own.
        QCOMPARE(back.ReadSections().size(), 2);
        QVERIFY(!back.SectionExists("injected"));
        QCOMPARE(back.ReadSection("s").size(), 2);
        QVERIFY(!back.ValueExists("s", "k"));
        QVERIFY(!back.ReadString("s", "key", "").contains(QLatin1Char('\n')));
    }

    void unmodifiedFileIsNotWritten() {
        writeAll(path("same.ini"), "[s]\nk=v\n");
        const QDateTime before = QFileInfo(path("same.ini")).lastModified();
        // Without write permission any write would fail; the check is that the time stamp stays
        // unchanged.
        QFile::setPermissions(path("same.ini"), QFile::ReadOwner); // a write would fail
        TMemIniFile ini(path("same.ini"));
        ini.UpdateFile();
        QCOMPARE(QFileInfo(path("same.ini")).lastModified(), before);
        // Write permission is given back after the check.
        QFile::setPermissions(path("same.ini"), QFile::ReadOwner | QFile::WriteOwner);
    }

    void unwritableFileRaises() {
        // The folder does not exist, so the save must raise EFileError.
        TMemIniFile ini(FDir.filePath("no/such/folder/x.ini"));
        ini.WriteString("s", "k", "v");
        QVERIFY_THROWS_EXCEPTION(EFileError, ini.UpdateFile());
    }

    // This program run again as a child that saves aFile as the variable
    // aMode asks (see main); its exit code, -1 when it did not end by itself.
    static int SaveInChild(const char* aMode, const QString& aFile) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable named aMode carries the file path; main reads it before the test suite
        // starts.
        env.insert(QLatin1String(aMode), aFile);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-maxwarnings"), QStringLiteral("0")});
        // 30 seconds at most; a timeout or a crash, where the exit code means nothing, gives -1.
        if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return child.exitCode();
    }

    // A save killed between writing the new file and renaming it leaves the
    // old file whole.  The save runs in a child process that dies there.
    void killedSaveKeepsOldFile() {
        const QByteArray original = "\xEF\xBB\xBF[s]\r\nk=old\r\n";
        writeAll(path("killed.ini"), original);
        // Exit code 3 comes only from the hook main installs before the replace, so it proves the
        // child died inside the save.
        QCOMPARE(SaveInChild("KAVRIN_KILLED_SAVE", path("killed.ini")), 3); // it died inside the save
        QCOMPARE(readAll(path("killed.ini")), original);
        TMemIniFile back(path("killed.ini"));
        QCOMPARE(back.ReadString("s", "k", ""), QStringLiteral("old"));
    }

    // Under a file-size limit (ulimit -f, its signal ignored as the program
    // does) a save that does not fit raises and leaves the old file whole.
    void saveBeyondFileSizeLimitKeepsOldFile_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("whole text") << QByteArray("KAVRIN_LIMITED_SAVE");
        QTest::newRow("in pieces") << QByteArray("KAVRIN_LIMITED_PIECES");
    }
    void saveBeyondFileSizeLimitKeepsOldFile() {
        QFETCH(QByteArray, mode);
        const QByteArray original = "\xEF\xBB\xBF[s]\r\nk=old\r\n";
        writeAll(path("limited.ini"), original);
        // 4 is what main returns when the save raised EFileError; 0 would mean the save fit
        // despite the limit.
        QCOMPARE(SaveInChild(mode.constData(), path("limited.ini")), 4); // the save raised
        QCOMPARE(readAll(path("limited.ini")), original);
        // No temporary file may remain beside the original.
        QCOMPARE(QDir(FDir.path()).entryList({QStringLiteral("limited.ini*")}, QDir::Files),
                 QStringList{QStringLiteral("limited.ini")});
    }
};

int main(int argc, char** argv) {
    // Child modes are checked first, before any QCoreApplication exists, and each returns before
    // the test suite could run.
    const QByteArray inPieces = qgetenv("KAVRIN_LIMITED_PIECES");
    if (!inPieces.isEmpty()) {
        // With the signal ignored, writing past the limit shows up as an error instead of ending
        // the process.
        IgnoreFileSizeSignal();
        // 8192 bytes as both the soft and the hard limit on any file this process writes.
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // The first piece fits, the second does not.
            WriteFileDurably(QString::fromLocal8Bit(inPieces), [](const auto& write) {
                // 4096-byte pieces and 1000 keys: the text needs more than two pieces, and only
                // the first stays under the limit.
                TIniTextWriter writer(write, 4096);
                for (int i = 0; i < 1000; ++i) {
                    writer.WriteString("s", QStringLiteral("k%1").arg(i), "new");
                }
                writer.Flush();
            });
        } catch (const EFileError&) {
            // 4 tells the parent that the save raised EFileError.
            return 4;
        }
        return 0;
    }
    const QByteArray limited = qgetenv("KAVRIN_LIMITED_SAVE");
    if (!limited.isEmpty()) {
        IgnoreFileSizeSignal();
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        TMemIniFile ini(QString::fromLocal8Bit(limited));
        ini.WriteString("s", "k", "new");
        // 100000 characters, far beyond the 8192-byte limit.
        ini.WriteString("s", "more", QString(100000, QLatin1Char('x')));
        try {
            ini.UpdateFile();
        } catch (const EFileError&) {
            return 4;
        }
        return 0;
    }
    const QByteArray killed = qgetenv("KAVRIN_KILLED_SAVE");
    if (!killed.isEmpty()) {
        TMemIniFile ini(QString::fromLocal8Bit(killed));
        ini.WriteString("s", "k", "new");
        ini.WriteString("s", "more", QString(100000, QLatin1Char('x')));
        // The hook runs just before the new file replaces the old one and ends the process at once
        // with code 3, skipping destructors and exit handlers.
        TMemIniFile::SetBeforeReplaceHook([] { ::_exit(3); });
        ini.UpdateFile();
        // Reached only if the hook never ran; the parent then sees 0, not 3.
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestIniFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_IniFile.moc"
