#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

class QLabel;

// Icons of file types and toolbars, and account pictures.  Main thread only.

// A list of pictures that views refer to by index.
using TImageList = QList<QIcon>;

// Adds the icon to the list; the new picture's index, -1 for no icon or no
// list.
int s_AddIconAndFree(TImageList* aImageList, const QIcon& aIcon);
// The icon of files of that type (extension with or without its dot) from
// the desktop's icon theme, or a picture of ours for the kind of file when
// the theme has none; a null icon for an empty or unknown extension.
QIcon s_GetExtensionIcon(const QString& aExtension);
// Appends the 15 standard small toolbar pictures in their usual order (cut,
// copy, paste, undo, redo, delete, new, open, save, print preview,
// properties, help, find, replace, print); nothing without a list.
void s_AddStdToolbarImages(TImageList* aImageList);

// The picture shown for an account without a picture of its own.
QPixmap s_DefaultAvatarImage();
// The account's picture file (the login through the file-name sanitiser,
// then ".jpg") read by its content, whatever its name says: JPEG, PNG, GIF
// or BMP, at most cMaxAvatarFileSize bytes; else the default picture.
QPixmap s_LoadAvatarPixmap(const QString& aLogin);
// Shows the account's picture in the label.
void s_LoadAvatarImage(const QString& aLogin, QLabel* aImage);

inline constexpr qint64 cMaxAvatarFileSize = 4 * 1024 * 1024;
