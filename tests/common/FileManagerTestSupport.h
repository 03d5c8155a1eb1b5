#pragma once

// Support for the tests of the file manager (header only: only the ui tests
// link Qt Widgets).  One seeded emulator: "alice" with a favourites folder,
// a folder of mixed files, a folder whose name holds markup, a folder of
// 10,000 files and two folders that differ in letter case only; "bob" with
// one folder.

#include "ServerFilesTestSupport.h"
#include "WidgetTestSupport.h"
#include "fFileManager.PathBar.h"
#include "fFileManager.h"
#include "uGlobalQDVLog.h"
#include "uShared.Format.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

inline QJsonObject SeedFile(const QString& name, const QString& slug, int size,
                            const QJsonObject& extra = {}) {
    QJsonObject file{{"name", name}, {"slug", slug}, {"size", size}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        file.insert(it.key(), it.value());
    }
    return file;
}

inline QJsonObject FileManagerSeed(int bigFiles = 10000) {
    QJsonArray big;
    for (int i = 0; i < bigFiles; ++i) {
        big.append(SeedFile(QStringLiteral("big%1.bin").arg(i, 5, 10, QLatin1Char('0')),
                            QStringLiteral("b%1").arg(i), i));
    }
    QJsonObject favorites = SeedFolder("Favorites", "fav", {SeedFolder("Fav one", "fav1")});
    favorites.insert("type", "favorites");
    const QJsonArray docsFiles{
        SeedFile("report.final.pdf", "f-report", 300),
        SeedFile("notes.txt", "f-notes", 100, {{"privacy", "private_file"}}),
        SeedFile("song.mp3", "f-song", 500),
        SeedFile("movie.mp4", "f-movie", 200, {{"password", "pw"}}),
        SeedFile("book.epub", "f-book", 50),
        SeedFile("sub.srt", "f-sub", 10),
        SeedFile("film.torrent", "f-torrent", 20),
        SeedFile("Archive.zip", "f-zip", 1000),
    };
    const QJsonObject docs =
        SeedFolder("Docs", "docs", {SeedFolder("Zeta", "zeta"), SeedFolder("alpha", "alpha")}, docsFiles);
    const QJsonObject markup =
        SeedFolder("<b>Bold</b> & co", "markup", {}, {SeedFile("<i>x & y<i>.txt", "f-markup", 5)});
    const QJsonObject alice{
        {"login", "alice"},
        {"password", "alice-pw"},
        {"root_folder_slug", "aliceroot"},
        {"folders", QJsonArray{favorites, docs, markup, SeedFolder("Big", "big", {}, big),
                               SeedFolder("Case", "case-upper"), SeedFolder("case", "case-lower")}},
        {"files", QJsonArray{SeedFile("root.txt", "f-root", 7)}}};
    const QJsonObject bob{{"login", "bob"},
                          {"password", "bob-pw"},
                          {"root_folder_slug", "bobroot"},
                          {"folders", QJsonArray{SeedFolder("Bob folder", "bobf")}}};
    return QJsonObject{{"accounts", QJsonArray{alice, bob}}};
}

// The frame on a page of its own, shown at a fixed size.
class TFileManagerPage {
public:
    TFileManagerPage() {
        FPage.setLayout(new QVBoxLayout);
        FPage.layout()->setContentsMargins(0, 0, 0, 0);
        FPage.resize(1000, 600);
        FPage.show();
        Frame = new TFileManagerFrame(nullptr, &FPage);
        Frame->p_ShowFrame();
    }

    // Waits until the first account's tree is shown and its root listed.
    bool WaitForTree() {
        return QTest::qWaitFor(
            [this] { return Frame->CurrentFolder() != nullptr && Frame->FilesModel->rowCount() > 0; }, 30000);
    }

    QWidget FPage;
    TFileManagerFrame* Frame = nullptr;
};

// The names of the list's rows (column 1), in display order.
inline QStringList RowNames(const TFileManagerFrame& frame) {
    QStringList names;
    for (int row = 0; row < frame.FilesModel->rowCount(); ++row) {
        names.append(frame.FilesModel->index(row, TFilesListModel::colName).data().toString());
    }
    return names;
}

// The full names of the files listed, in display order.
inline QStringList FileNames(const TFileManagerFrame& frame) {
    QStringList names;
    for (const TFilesListItem& item : frame.FilesModel->Items()) {
        if (item.IsFile()) {
            names.append(item.File->name());
        }
    }
    return names;
}

// Clicks the node of the folder in the tree, as the user would.
inline bool ClickFolderNode(TFileManagerFrame& frame, const QString& slug) {
    for (const QModelIndex& index : frame.FolderModel->AllIndexes()) {
        if (frame.FolderModel->FolderAt(index)->slug() == slug) {
            frame.FolderTV->scrollTo(index);
            const QRect rect = frame.FolderTV->visualRect(index);
            QTest::mouseClick(frame.FolderTV->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
            return QTest::qWaitFor(
                [&] { return frame.CurrentFolder() && frame.CurrentFolder()->slug() == slug; }, 30000);
        }
    }
    return false;
}

// The row of the list showing the file or folder of that slug; -1 when none.
inline int RowOfSlug(const TFileManagerFrame& frame, const QString& slug, bool parentRow = false) {
    for (int row = 0; row < frame.FilesModel->rowCount(); ++row) {
        const TFilesListItem& item = frame.FilesModel->Item(row);
        if ((item.IsFile() && item.File->slug() == slug) ||
            (item.IsFolder() && item.Folder->slug() == slug && item.isParentFolderItem == parentRow)) {
            return row;
        }
    }
    return -1;
}

// Clicks a row of the list (with Ctrl to add it to the selection).
inline void ClickRow(TFileManagerFrame& frame, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QModelIndex index = frame.FilesModel->index(row, TFilesListModel::colName);
    frame.FilesList->scrollTo(index);
    QTest::mouseClick(frame.FilesList->viewport(), Qt::LeftButton, modifiers,
                      frame.FilesList->visualRect(index).center());
}

// Selects the rows of the slugs as the user would: a click, then Ctrl+clicks.
inline void SelectSlugs(TFileManagerFrame& frame, const QStringList& slugs) {
    bool first = true;
    for (const QString& slug : slugs) {
        ClickRow(frame, RowOfSlug(frame, slug), first ? Qt::NoModifier : Qt::ControlModifier);
        first = false;
    }
}

// Clicks the header of a column of the list.
inline void ClickHeader(TFileManagerFrame& frame, int column) {
    QHeaderView* header = frame.FilesList->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

// The slugs of the files the emulator holds in a folder.
inline QStringList EmulatorFilesIn(TEmulator& emu, const QString& folderSlug) {
    QStringList slugs;
    const QJsonArray files = emu.Control("GET", QStringLiteral("state")).toObject().value("files").toArray();
    for (const QJsonValue& file : files) {
        if (file.toObject().value("folder_slug").toString() == folderSlug) {
            slugs.append(file.toObject().value("slug").toString());
        }
    }
    slugs.sort();
    return slugs;
}

// Back to the seed: the emulator forgets its sessions, so every account
// signs in anew.  False when one got no new session.
inline bool ResetToSeed(TEmulator& emu, const QStringList& logins) {
    TAccounts* store = GetAccounts();
    QStringList old;
    for (const QString& login : logins) {
        old.append(store->p_GetUserParams(login, 0)->user_token_id());
    }
    emu.Control("POST", QStringLiteral("reset"));
    return QTest::qWaitFor(
        [&] {
            if (store->UserTokenIdThreadRunning()) {
                return false;
            }
            for (int i = 0; i < logins.size(); ++i) {
                const QString token = store->p_GetUserParams(logins[i], 0)->user_token_id();
                if (token.isEmpty() || token == old[i]) {
                    store->p_Update_Users_Params(true);
                    return false;
                }
            }
            return true;
        },
        30000);
}
