/*
 * Supplies icons for file types and toolbar buttons, and loads account pictures. A file extension
 * becomes a MIME type through the MIME database; its icon is then looked up in the desktop theme,
 * first by its specific name, then by its generic name, and finally taken from a bundled resource
 * picture. An avatar path comes from the accounts store, is checked for type and size, and is then
 * decoded at most three times: by content, then as JPEG, then as PNG. Each decode accepts only
 * four formats and caps the memory it may use. Any failure gives the bundled default picture.
 */
#include "uShared.Icons.h"

#include "uAccounts.h"
#include "uExceptions.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QStyle>

namespace {

// Pictures an image larger than this many megabytes would need are refused.
constexpr int cMaxAvatarAllocationMB = 64;

QString BundledIconPath(const QString& iconName) {
    return QStringLiteral(":/kavrin/pictures/%1.png").arg(iconName);
}

// Our picture for the kind of file, when the theme has none.
QIcon BundledFileIcon(const QMimeType& mime) {
    const QString generic = mime.genericIconName();
    if (QFileInfo::exists(BundledIconPath(generic))) {
        return QIcon(BundledIconPath(generic));
    }
    // The media type is the part before the slash, e.g. "audio" from "audio/mpeg", which picks
    // "audio-x-generic".
    const QString media = mime.name().section(QLatin1Char('/'), 0, 0);
    if (media == QLatin1String("text")) {
        return QIcon(BundledIconPath(QStringLiteral("text-x-generic")));
    }
    for (const char* kind : {"image", "audio", "video"}) {
        if (media == QLatin1String(kind)) {
            return QIcon(BundledIconPath(media + QStringLiteral("-x-generic")));
        }
    }
    return QIcon(BundledIconPath(QStringLiteral("application-x-generic")));
}

// One picture of the file by the reader's format, or a null one.
QImage ReadPicture(const QString& path, const QByteArray& format) {
    static const QList<QByteArray> allowed = {"jpeg", "png", "gif", "bmp"};
    QImageReader reader(path, format);
    // With no format given the reader detects it from the bytes; with "jpeg" or "png" it is forced
    // to that decoder.
    reader.setDecideFormatFromContent(format.isEmpty());
    // The limit is in megabytes, so a small file that declares huge dimensions is refused before
    // decoding.
    reader.setAllocationLimit(cMaxAvatarAllocationMB);
    // reader.format() is the format actually chosen, so SVG or any other plugin format is rejected
    // even when it could be read.
    if (!reader.canRead() || !allowed.contains(reader.format())) {
        return {};
    }
    return reader.read();
}

} // namespace

int s_AddIconAndFree(TImageList* aImageList, const QIcon& aIcon) {
    if (!aImageList || aIcon.isNull()) {
        return -1;
    }
    aImageList->append(aIcon);
    // The index of the appended icon, e.g. 0 for a list that was empty.
    return static_cast<int>(aImageList->size() - 1);
}

QIcon s_GetExtensionIcon(const QString& aExtension) {
    if (aExtension.isEmpty() || aExtension == QLatin1String(".")) {
        return {};
    }
    // "txt" and ".txt" both become ".txt", so the lookup name is "file.txt".
    const QString extension =
        aExtension.startsWith(QLatin1Char('.')) ? aExtension : QLatin1Char('.') + aExtension;
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + extension, QMimeDatabase::MatchExtension);
    // isDefault is the catch-all type that an unmatched extension gets, so an unknown extension
    // gives a null icon.
    if (!mime.isValid() || mime.isDefault()) {
        return {};
    }
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), BundledFileIcon(mime)));
}

void s_AddStdToolbarImages(TImageList* aImageList) {
    if (!aImageList) {
        return;
    }
    struct TToolbarPicture {
        const char* ThemeName;
        QStyle::StandardPixmap Fallback;
    };
    static const TToolbarPicture pictures[] = {
        {"edit-cut", QStyle::SP_FileIcon},
        {"edit-copy", QStyle::SP_FileLinkIcon},
        {"edit-paste", QStyle::SP_FileDialogStart},
        {"edit-undo", QStyle::SP_ArrowBack},
        {"edit-redo", QStyle::SP_ArrowForward},
        {"edit-delete", QStyle::SP_TrashIcon},
        {"document-new", QStyle::SP_FileIcon},
        {"document-open", QStyle::SP_DialogOpenButton},
        {"document-save", QStyle::SP_DialogSaveButton},
        {"document-print-preview", QStyle::SP_FileDialogContentsView},
        {"document-properties", QStyle::SP_FileDialogInfoView},
        {"help-contents", QStyle::SP_DialogHelpButton},
        {"edit-find", QStyle::SP_FileDialogContentsView},
        {"edit-find-replace", QStyle::SP_BrowserReload},
        {"document-print", QStyle::SP_DesktopIcon},
    };
    const QStyle* style = QApplication::style();
    for (const TToolbarPicture& picture : pictures) {
        // Appended in table order, so the first picture added has index size-before and the rest
        // follow in that order; the style's standard icon stands in when the theme lacks the name.
        aImageList->append(
            QIcon::fromTheme(QLatin1String(picture.ThemeName), style->standardIcon(picture.Fallback)));
    }
}

QPixmap s_DefaultAvatarImage() {
    return QPixmap(BundledIconPath(QStringLiteral("defaultavatar")));
}

QPixmap s_LoadAvatarPixmap(const QString& aLogin) {
    QString path;
    try {
        path = TAccounts::AvatarFilePath(aLogin);
    } catch (const Exception&) {
        return s_DefaultAvatarImage(); // a name that would leave the folder
    }
    const QFileInfo file(path);
    // A missing path, a folder, or a file over cMaxAvatarFileSize (4 MiB) is not decoded at all.
    if (!file.isFile() || file.size() > cMaxAvatarFileSize) {
        return s_DefaultAvatarImage();
    }
    // By content first: the worker names every picture ".jpg".
    for (const QByteArray& format : {QByteArray(), QByteArray("jpeg"), QByteArray("png")}) {
        // An empty format lets the content decide; the forced "jpeg" and "png" passes are tried
        // only if content detection fails.
        const QImage picture = ReadPicture(path, format);
        if (!picture.isNull()) {
            return QPixmap::fromImage(picture);
        }
    }
    // Reached when all three reads give a null image.
    return s_DefaultAvatarImage();
}

void s_LoadAvatarImage(const QString& aLogin, QLabel* aImage) {
    if (aImage) {
        aImage->setPixmap(s_LoadAvatarPixmap(aLogin));
    }
}
