// Times the reading of large service answers: the program's mapping against
// nlohmann-json parsing the same bytes on its own.  Run by
// bench/json_parse.py.
//
//   json_parse_bench [--listed 100000,400000] [--members 100000] [--page 500] [--pages 200]
//
// Prints one line per figure: "name ours_s library_s ratio".

#include "JXV.LIB.Json.TimeZone.h"
#include "QDV.APIS.ResponseTypes.h"
#include "uAPISLibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// One listed file as the service writes it.
void AppendListedFile(QByteArray& out, int index) {
    // The decimal index is made once and reused for the name, the sanitized name, the slug and the
    // URL, so each record in a listing is distinct.
    const QByteArray n = QByteArray::number(index);
    // The filesize cycles as 1000 + index % 100000 and the upload day as 1 + index % 9, so the
    // numbers and dates vary across records while the layout stays the same.
    out +=
        R"({"extension":"bin","filesize":)" + QByteArray::number(1000 + index % 100000) + R"(,"name":"f)" +
        n + R"(.bin","name_sanitized":"f)" + n +
        R"(-bin","password_protected_file":false,"realm":"kavrin","slug":"s)" + n +
        R"(","url":"https://kavrin.example/file/s)" + n + R"(/f)" + n +
        R"(-bin","discriminator":"file","content_status":"normal","content_type":"archive",)"
        R"("description":null,"description_sanitized":null,"download_types":["free","fast"],"format":null,)"
        R"("icon_info":"archive","is_porn":false,"malware_status":"unknown",)"
        R"("password_protected_archive":false,"rating":0,"streaming_types":[],"thumbnail_info":[],)"
        R"("expire_download":null,"expire_time":null,"folder_slug":"big","is_porn_by_uploader":false,)"
        R"("privacy":"public_file","upload_time":"2024-03-0)" +
        QByteArray::number(1 + index % 9) + R"(T10:20:30+00:00"})";
}

// A page of a folder's file list.
QByteArray ListingAnswer(int files) {
    QByteArray out;
    // Reserves about 820 bytes per record plus room for the wrapper, so the appends below seldom
    // reallocate and building the answer stays cheap beside the timed parse.
    out.reserve(files * 820 + 200);
    out += R"({"items":[)";
    for (int i = 0; i < files; ++i) {
        // A comma goes before every record but the first, so the array stays valid JSON even when
        // files is 0.
        if (i > 0) {
            out += ',';
        }
        AppendListedFile(out, i);
    }
    // items_count and limit both equal files, so the answer describes one complete page.
    out += R"(],"metadata":{"items_count":)" + QByteArray::number(files) + R"(,"limit":)" +
           QByteArray::number(files) + R"(,"offset":0,"run_at":"2024-03-01T10:00:00+00:00"}})";
    return out;
}

// Folder sizes keyed by folder slug.
QByteArray FolderSizesAnswer(int folders) {
    QByteArray out;
    out.reserve(folders * 170 + 2);
    // Builds a single object with one member per folder, keyed "folder0", "folder1" and so on,
    // which tests a map with many keys rather than an array.
    out += '{';
    for (int i = 0; i < folders; ++i) {
        if (i > 0) {
            out += ',';
        }
        out += R"("folder)" + QByteArray::number(i) + R"(":{"files_count":)" + QByteArray::number(i % 100) +
               R"(,"files_count_recursive":)" + QByteArray::number(i % 1000) + R"(,"files_size":)" +
               QByteArray::number(qint64(i) * 4096) + R"(,"files_size_recursive":)" +
               QByteArray::number(qint64(i) * 65536) + R"(,"folders_count":1,"folders_count_recursive":2})";
    }
    out += '}';
    return out;
}

// The best of a few runs, in seconds.
double Seconds(const std::function<void()>& run, int repeats) {
    // Starting from the largest double means the first run always becomes the best; if repeats is
    // 0 that maximum is returned.
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        // Keeps the minimum rather than the mean, so a run slowed by the scheduler or a cold cache
        // does not count.
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// nlohmann-json on its own: the same bytes into its plain document.
void LibraryParse(const QByteArray& bytes) {
    // Parses straight from the QByteArray's bytes with no conversion, so the library gets the same
    // input as the program's mapping.
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (!json.is_object()) {
        std::abort();
    }
}

// This overload times the parse above and returns its best time over repeats runs.
double LibraryParse(const QByteArray& bytes, int repeats) {
    return Seconds([&] { LibraryParse(bytes); }, repeats);
}

void Print(const char* name, double ours, double library) {
    // The ratio is ours divided by the library's time: 2.00 means the program's mapping took twice
    // as long.
    std::printf("%s %.4f %.4f %.2f\n", name, ours, library, ours / library);
    std::fflush(stdout);
}

QList<int> IntList(const QString& text) {
    QList<int> values;
    // SkipEmptyParts drops empty pieces, so "100000," gives one size; a piece that is not a number
    // becomes 0.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        values.append(part.toInt());
    }
    return values;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PinLocalTimeZone(); // as the program does
    const QStringList args = app.arguments();
    // Returns the argument after the flag, or the fallback when the flag is missing or is the last
    // argument.
    const auto option = [&](const char* name, const char* fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString::fromLatin1(fallback);
    };
    const QList<int> listed = IntList(option("--listed", "100000,400000"));
    const int members = option("--members", "100000").toInt();
    const int pageSize = option("--page", "500").toInt();
    const int pages = option("--pages", "200").toInt();

    for (const int files : listed) {
        // Each answer is built once, outside the timing, and both readers then parse the same
        // bytes.
        const QByteArray bytes = ListingAnswer(files);
        const double ours = Seconds(
            [&] {
                const auto answer = JsonUtf8ToNewObject<TAPIGetOwnFilesResponse>(bytes);
                // Aborting on a wrong item count makes sure a mapping that returns early cannot
                // show up as a fast time.
                if (!answer || answer->items.Count() != files) {
                    std::abort();
                }
            },
            2);
        Print(QStringLiteral("listing_%1").arg(files).toLatin1().constData(), ours, LibraryParse(bytes, 2));
    }

    // A --members value of 0 skips this figure.
    if (members > 0) {
        const QByteArray bytes = FolderSizesAnswer(members);
        const double ours = Seconds(
            [&] {
                const auto sizes = TJXVJSONObjectStrings<TAPIFolderSizesEntity>::InstanceFromJsonUtf8(bytes);
                // The check requires one entry per folder and a lookup of the last one, so a
                // partial map fails.
                if (sizes->Count() != members ||
                    !sizes->GetValueFor(QStringLiteral("FOLDER%1").arg(members - 1))) {
                    std::abort();
                }
            },
            2);
        Print(QStringLiteral("object_%1_members").arg(members).toLatin1().constData(), ours,
              LibraryParse(bytes, 2));
    }

    if (pageSize > 0 && pages > 0) {
        // One page as the request routine receives it: the answer's bytes to
        // the typed result, the way every page of a folder's fill goes.
        const QByteArray bytes = ListingAnswer(pageSize);
        const double ours = Seconds(
            [&] {
                for (int i = 0; i < pages; ++i) {
                    // Each pass goes through the full response path, from body to parse mode to
                    // typed object, not just the JSON mapping.
                    const auto result = TAPILibBase::ParseResponse<TAPIGetOwnFilesResponse>(
                        TAPIResponseBody(bytes), TAPIResultParseMode::rpmObject);
                    if (!result.Object || result.Object->items.Count() != pageSize) {
                        std::abort();
                    }
                }
            },
            3);
        const double library = Seconds(
            [&] {
                for (int i = 0; i < pages; ++i) {
                    LibraryParse(bytes);
                }
            },
            3);
        // Both totals are divided by pages, so the printed times and their ratio are per page.
        Print(QStringLiteral("page_%1").arg(pageSize).toLatin1().constData(), ours / pages, library / pages);
    }
    return 0;
}
