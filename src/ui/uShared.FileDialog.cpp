/*
 * Adjusts a Qt file dialog in place. A proxy rewrites the size, type and date cells of its list in
 * the program's language and formats, and the reject button gets a translated label. The dialog
 * grows to at least 780 by 480, limited to nine tenths of its screen. The sidebar widens to fit
 * its entries, and the name column stretches. Each widget is looked up by its Qt object name, and
 * a step is skipped when that widget is not found.
 */
#include "uShared.FileDialog.h"

#include "uGlobalQDVLog.h"
#include "uSettings.h"
#include "uShared.Format.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

namespace {

// The columns of Qt's file system model.
enum { colName = 0, colSize = 1, colType = 2, colModified = 3 };

constexpr int cWidth = 780;
constexpr int cHeight = 480;

// Writes the size, kind and date cells the program's way.
class TFileDialogTexts : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& aIndex, int aRole) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Only display texts outside the name column are rewritten; other roles, and any source
        // that is not a file system model, pass through unchanged.
        if (aRole != Qt::DisplayRole || !files || aIndex.column() == colName) {
            return QIdentityProxyModel::data(aIndex, aRole);
        }
        const QFileInfo info = files->fileInfo(mapToSource(aIndex));
        switch (aIndex.column()) {
        case colSize:
            return info.isDir() ? QString() : s_FormatSize(info.size(), 1000);
        case colType:
            if (info.isDir()) {
                return s_LangText(QStringLiteral("filedlgfolder"));
            }
            // A file with a suffix gets the filedlgtypedfile pattern filled with that suffix in
            // upper case, so report.pdf is described with PDF.
            return info.suffix().isEmpty() ? s_LangText(QStringLiteral("filedlgfile"))
                                           : FormatLogPattern(s_LangText(QStringLiteral("filedlgtypedfile")),
                                                              {info.suffix().toUpper()});
        case colModified:
            return info.lastModified().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        default:
            return QIdentityProxyModel::data(aIndex, aRole);
        }
    }
};

} // namespace

void s_PrepareFileDialog(QFileDialog& aDialog) {
    // The proxy has the dialog as its parent, so it is freed together with the dialog.
    aDialog.setProxyModel(new TFileDialogTexts(&aDialog));
    // Qt's Slovak texts lack this button.
    aDialog.setLabelText(QFileDialog::Reject, s_LangText(148));
    QSize size(std::max(aDialog.width(), cWidth), std::max(aDialog.height(), cHeight));
    if (const QScreen* screen = aDialog.screen() ? aDialog.screen() : QGuiApplication::primaryScreen()) {
        // For example, an available area of 1366 by 728 caps the size at 1229 by 655, so 780 by
        // 480 is kept.
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    aDialog.resize(size);
    // The places on the left read whole.
    auto* split = aDialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    auto* places = aDialog.findChild<QListView*>(QStringLiteral("sidebar"));
    if (split && places && split->count() == 2) {
        const int wanted = static_cast<QAbstractItemView*>(places)->sizeHintForColumn(0) +
                           2 * places->frameWidth() +
                           places->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int total = split->width();
        // The sidebar widens only when it is narrower than its entries need and that need is under
        // half the splitter, so the file list keeps most of the width.
        if (wanted > split->sizes().value(0) && wanted < total / 2) {
            split->setSizes({wanted, total - wanted});
        }
    }
    // The name takes what the size, kind and date leave it.
    if (auto* details = aDialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(colName, QHeaderView::Stretch);
        for (const int column : {colSize, colType, colModified}) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}
