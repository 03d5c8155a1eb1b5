// What the main window shows of the selected transfer and of all of them:
// the transfer log, the info view, the status bar, and the commands bound
// to the shown page.

#include "fMain.h"
#include "fDownloadList.h"
#include "fFileManager.h"
#include "fUploadList.h"
#include "uAccounts.h"
#include "uDesktopOpen.h"
#include "uDownload.Views.h"
#include "uGlobalQDVLog.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Format.h"
#include "uShared.Links.h"
#include "uShared.Messages.h"
#include "uTerminalDelegate.h"
#include "uUpload.Views.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

namespace {

QString s_LangText(const char* aKey) {
    return GetLanguageManager()->GetTranslatedText2(QLatin1String(aKey));
}

// "[ 1 234 B]": the byte count beside a size.
QString ByteForm(qint64 aBytes) {
    return QStringLiteral("[ ") + s_GroupThousands(QString::number(aBytes)) + QStringLiteral(" B]");
}
QString Size(qint64 aBytes) {
    return s_FormatSize(aBytes, 1000);
}

// Compares before writing, so a cell whose text is unchanged is left alone. The log and the info
// view pass every cell through here on each redraw, so most calls write nothing.
void SetCell(QTreeWidgetItem* aItem, int aColumn, const QString& aText) {
    if (aItem->text(aColumn) != aText) {
        aItem->setText(aColumn, aText);
    }
}

} // namespace

// The table is indexed by a log row's kind number. Every kind starts white, and only the kinds
// listed below get their own shade. Kinds 40 and 50 to 62 share one colour. All indexes stay below
// the table's 100 entries.
void TMainForm::FillTerminalColors() {
    fvTerminalColor.fill(0xFFFFFF);
    for (int kind : {10, 11, 12}) {
        fvTerminalColor[kind] = 0xFED3EE;
    }
    fvTerminalColor[20] = 0xEBEBEB;
    fvTerminalColor[30] = 0xC9E4E4;
    fvTerminalColor[31] = 0xAAFFFF;
    for (int kind : {32, 33, 41}) {
        fvTerminalColor[kind] = 0xA5F5B0;
    }
    fvTerminalColor[40] = 0x9D9DFF;
    for (int kind = 50; kind <= 62; ++kind) {
        fvTerminalColor[kind] = 0x9D9DFF;
    }
}

// No row source, or a row of -1, gives a null pointer. Otherwise the result is the download listed
// at that row.
TDownloadPtr TMainForm::SelectedDownload() const {
    const int row = FSelectedDownloadRow ? FSelectedDownloadRow() : -1;
    return row >= 0 ? TuDownloadViews::GetListedDownload(row) : nullptr;
}

// ---- the transfer log ------------------------------------------------------------------

void TMainForm::p_DrawTerminal() {
    // Nothing is redrawn while the application closes.
    if (AppClosing) {
        return;
    }
    // -1 stands for "nothing to show". It is also what FTerminalTag keeps after the log was
    // cleared.
    int index = -1;
    TTransferTerminal* terminal = nullptr;
    TDownloadPtr download; // keeps the log alive while it is read
    if (ShownPage() == pgDownload) {
        download = SelectedDownload();
        if (download) {
            // The model row identifies which transfer is shown. Comparing it with FTerminalTag
            // tells a change of selection from a new log line.
            index = TuDownloadViews::Model()->RowOf(download.get());
            terminal = &download->fvTerminal();
        }
    } else if (ShownPage() == pgUpload && FSelectedUpload) {
        // The upload frame's source may give an index together with a null log.
        std::tie(index, terminal) = FSelectedUpload();
    }
    // An index without a log counts as no selection.
    if (!terminal) {
        index = -1;
    }
    // Rows are copied while the read guard is held, which ends with the block below. The widget is
    // then filled after the log is released.
    struct TRow {
        QString Time, Message, Value, Kind;
    };
    QList<TRow> rows;
    if (terminal) {
        const bool expert = GetSettings()->ExpertTerminal();
        TJXVReadGuard guard(terminal);
        // Only as many rows are read as the shortest of the five columns holds. For example, 5
        // times and 4 expert flags read 4 rows, so every index used below exists in all five
        // columns.
        const int count =
            std::min({terminal->_TIME().Count(), terminal->_MSG().Count(), terminal->_STATUS().Count(),
                      terminal->_ERR().Count(), terminal->_EXPERT().Count()});
        for (int i = 0; i < count; ++i) {
            // Outside expert mode, only rows whose expert flag is exactly "0" are shown.
            if (expert || terminal->_EXPERT()[i] == QLatin1String("0")) {
                rows.append(
                    {terminal->_TIME()[i], terminal->_MSG()[i], terminal->_STATUS()[i], terminal->_ERR()[i]});
            }
        }
    }
    // Clearing also stores -1, so the next transfer that is selected counts as a change and is
    // scrolled to its end.
    if (index == -1) {
        Terminal->clear();
        FTerminalTag = index;
        return;
    }
    // A change means a different transfer from the last draw, or a different row count. For
    // example, the same download growing from 10 to 11 rows adds one item and scrolls to it. The
    // same download with an unchanged count keeps the user's scroll position.
    bool changed = index != FTerminalTag;
    // Repaints stay off while items are added, removed and rewritten. They are switched back on
    // once all rows are set.
    Terminal->setUpdatesEnabled(false);
    while (Terminal->topLevelItemCount() < rows.size()) {
        Terminal->addTopLevelItem(new QTreeWidgetItem);
        changed = true;
    }
    while (Terminal->topLevelItemCount() > rows.size()) {
        // takeTopLevelItem hands the item over, so it is deleted here. Rows are trimmed from the
        // end, and earlier items are reused.
        delete Terminal->takeTopLevelItem(Terminal->topLevelItemCount() - 1);
        changed = true;
    }
    for (int i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = Terminal->topLevelItem(i);
        SetCell(item, 0, rows[i].Time);
        // Escaped before links are made: the service's text adds no markup.
        SetCell(item, TTerminalDelegate::cMessageColumn, s_LinkifyURLs(rows[i].Message));
        // Column 2 holds the value. The kind column is the one the terminal delegate reads.
        SetCell(item, 2, rows[i].Value);
        SetCell(item, TTerminalDelegate::cKindColumn, rows[i].Kind);
    }
    Terminal->setUpdatesEnabled(true);
    // The empty check keeps topLevelItem(-1) from being asked for.
    if (changed && !rows.isEmpty()) {
        Terminal->scrollToItem(Terminal->topLevelItem(Terminal->topLevelItemCount() - 1));
    }
    FTerminalTag = index;
}

void TMainForm::TerminalURLClick(const QString& aLink) {
    // Signed links carry their query; the log does not open them.
    if (aLink.contains(QLatin1Char('?'))) {
        s_ShowMessage(s_LangText(422));
        return;
    }
    // Only http and https links are opened. Any other scheme is ignored without a message.
    const QUrl url(aLink);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        DesktopOpen::OpenUrl(url);
    }
}

// ---- the info view ---------------------------------------------------------------------

void TMainForm::p_PrepareInfoView() {
    // Rebuilds the caption rows with empty value columns: 11 rows on the download page, 9 on the
    // upload page and none on the file-server page. The order of the download captions must match
    // the order of the values in p_WriteInfoView.
    InfoView->clear();
    QList<int> captions;
    if (ShownPage() == pgDownload) {
        captions = {120, 123, 131, 124, 125, 132, 129, 128, 126, 127, 122};
    } else if (ShownPage() == pgUpload) {
        captions = {120, 297, 123, 124, 30, 129, 126, 127, 122};
    }
    for (int caption : captions) {
        InfoView->addTopLevelItem(
            new QTreeWidgetItem(QStringList{s_LangText(caption), QString(), QString()}));
    }
}

// Keeps the captions and empties both value columns.
void TMainForm::p_ClearInfoLabels() {
    for (int i = 0; i < InfoView->topLevelItemCount(); ++i) {
        SetCell(InfoView->topLevelItem(i), 1, QString());
        SetCell(InfoView->topLevelItem(i), 2, QString());
    }
}

void TMainForm::p_WriteInfoView() {
    if (ShownPage() != pgDownload) {
        // Every page other than downloads is written by the hook, which gets the view itself.
        CallMainFormHook(MainFormHooks().WriteUploadInfo, InfoView);
        return;
    }
    const TDownloadPtr d = SelectedDownload();
    // The values below fill rows 0 to 10. With fewer rows (not yet prepared, or prepared for
    // another page), the value columns are emptied instead.
    if (!d || InfoView->topLevelItemCount() < 11) {
        p_ClearInfoLabels();
        return;
    }
    const QString fileName = d->fvFileName.Get();
    const qint64 length = d->fnDisplayedFileSize();
    const qint64 transferred = d->fvTotalTransferred.load();
    // Clamped at zero. For example, a displayed size of 1000 with 1200 transferred shows 0 left,
    // not -200.
    const qint64 remaining = std::max<qint64>(0, length - transferred);
    // In each pair, the first text goes to column 1 and the second to column 2. For example,
    // "movie.mkv" gives the name and "MKV". Sizes carry their exact byte form beside them.
    const QList<std::pair<QString, QString>> values{
        {fileName, QFileInfo(fileName).suffix().toUpper()},
        {Size(length), ByteForm(length)},
        {Size(d->fvResumeStart.load()), ByteForm(d->fvResumeStart.load())},
        {Size(transferred), ByteForm(transferred)},
        {Size(d->fvTotalSaved.load()), ByteForm(d->fvTotalSaved.load())},
        {Size(remaining), ByteForm(remaining)},
        {s_FormatPercent(d->fnDisplayedProgress(), 1), QString()},
        {s_FormatPercent(d->fvBufferProgress.load(), 1),
         QStringLiteral("[ ") + Size(d->fvBufferSize.load()) + QStringLiteral(" ]")},
        {Size(d->fvSpeed.load()) + QStringLiteral("/s"), QString()},
        {s_SecondsToTimeStr(static_cast<qint32>(d->fvTimeRemaining.load())), QString()},
        {d->fvDateAdded.Get().toString(QStringLiteral("d.M.yyyy")) + QLatin1Char(' ') +
             d->fvTimeAdded.Get().toString(QStringLiteral("H:mm:ss")),
         QString()},
    };
    for (int i = 0; i < values.size(); ++i) {
        SetCell(InfoView->topLevelItem(i), 1, values[i].first);
        SetCell(InfoView->topLevelItem(i), 2, values[i].second);
    }
}

// ---- selection, commands and the status bar ------------------------------------------

void TMainForm::p_UpdateSelectedTransfer() {
    // The hook selects the first row of the shown page.
    CallMainFormHook(MainFormHooks().SelectFirstRow, ShownPage());
}

void TMainForm::RefreshSelectionViews() {
    // Pages are added before the archive preview and the frames exist.
    if (!RarPreview) {
        return;
    }
    if (ShownPage() == pgDownload) {
        RunDownloadSelection();
    } else if (ShownPage() == pgUpload) {
        // With no upload source, -1 is passed.
        TuUploadViews::UPW_UploadURLViewDoOnClick(FSelectedUpload ? FSelectedUpload().first : -1);
    }
}

void TMainForm::SetFrameActions(int aPage, const TFrameActions& aActions) {
    // Pages other than downloads and uploads are ignored. The flag records that the page's frame
    // has given its actions, and the binding is then redone at once.
    if (aPage == pgDownload || aPage == pgUpload) {
        FFrameActions[static_cast<size_t>(aPage)] = aActions;
        FFrameActionsSet[static_cast<size_t>(aPage)] = true;
        p_BindActionsToPage();
    }
}

void TMainForm::p_BindActionsToPage() {
    // The file-manager menu is enabled only on the file-server page.
    menu_FileManager->setEnabled(ShownPage() == pgServerFiles);
    // The upload page binds to slot 1. Every other page, the file-server page included, binds to
    // the download frame's slot 0.
    const size_t frame = ShownPage() == pgUpload ? 1 : 0;
    const TFrameActions& bound = FFrameActions[frame];
    const std::pair<QAction*, QAction*> pairs[]{
        {TBAdd, bound.aAdd},
        {TBRemove, bound.aRemove},
        {TBRemoveFinished, bound.aRemoveFinished},
        {TBStart, bound.aStart},
        {tbStartQ, bound.aStartQ},
        {TBStop, bound.aStop},
        {menu_StopEverything, bound.aStopAll},
        {menu_StopNotQueue, bound.aStopAllExceptQ},
        {menu_StopQueue, bound.aStopOnlyQ},
        {TBPause, frame == 1 ? nullptr : bound.aPause},
        {TBDown, bound.aMoveDown},
        {TBFirst, bound.aMoveFirst},
        {TBLast, bound.aMoveLast},
        {TBUp, bound.aMoveUp},
    };
    // Until some frame has given actions, every listed command stays disabled.
    if (FFrameActionsSet[0] || FFrameActionsSet[1]) {
        for (const auto& [command, target] : pairs) {
            // The command runs the frame's action of the shown page; without
            // one it is disabled.
            QAction*& current = FBoundActions[command];
            if (current != target) {
                // Drops the command's connections to this window, which removes the forwarding
                // lambda of the previous target before a new one is made.
                command->disconnect(this);
                current = target;
                if (target) {
                    // Triggering the target runs the frame's own handlers for it.
                    connect(command, &QAction::triggered, this, [target] { target->trigger(); });
                }
            }
            // The command takes the target's enabled state as it is at this call. A later change
            // of the target shows only at the next binding.
            const bool enabled = target && target->isEnabled();
            if (command->isEnabled() != enabled) {
                command->setEnabled(enabled);
            }
        }
    } else {
        for (const auto& pair : pairs) {
            pair.first->setEnabled(false);
        }
    }
    // The position matches the value of WhenFinishedAction. Exactly one item is checked when the
    // value is 0 to 3, and none otherwise.
    const std::array<QAction*, 4> afterFinish{menu_NoAction, menu_WFACloseApplication, menu_TurnOff,
                                              menu_PcSleep};
    for (size_t i = 0; i < afterFinish.size(); ++i) {
        afterFinish[i]->setChecked(static_cast<int>(i) == WhenFinishedAction);
    }
    MainActionsUpdate();
    p_WriteStatusBarAndIconHint();
}

void TMainForm::p_WriteStatusBarAndIconHint() {
    // Called at every pass of the idle work: what it counts over the lists
    // is counted a few times a second, however busy the event loop is.
    // One reading of the clock: a second one could be past the period and
    // make the wait negative.
    const qint64 since = FStatusBarWritten.isValid() ? FStatusBarWritten.elapsed() : cStatusBarMs;
    // Too soon: the pending timer is armed for the remainder, for example 150 ms after a write 100
    // ms ago. An active timer is not restarted, so a burst of calls keeps the first deadline.
    if (since < cStatusBarMs) {
        if (!FStatusBarTimer->isActive()) {
            FStatusBarTimer->start(static_cast<int>(cStatusBarMs - since));
        }
        return;
    }
    // Writing now, so a pending timed write is no longer needed.
    FStatusBarTimer->stop();
    FStatusBarWritten.start();
    TTransferTotals downTotals;
    // The set of runs, not the list: a long list with a few running costs
    // a look at those few.
    const TDownloadListModel* model = TuDownloadViews::Model();
    for (const TDownloadPtr& d : TDownloadRuns::Downloads()) {
        // A run still waiting for room downloads nothing yet.
        if (d->fvWaitingForRoom.load() || model->RowOf(d.get()) < 0) {
            continue;
        }
        ++downTotals.Count;
        // The size summed is each file's length, not what has been transferred.
        downTotals.Size += d->fvFileLength.load();
        downTotals.Speed += d->fvSpeed.load();
    }
    FRunningDownloads = downTotals;
    const QString down = QString::number(downTotals.Count) + QStringLiteral(" | ") + Size(downTotals.Size) +
                         QStringLiteral(" | ") + Size(downTotals.Speed) + QStringLiteral("/s");
    TTransferTotals upTotals;
    if (MainFormHooks().RunningUploadTotals) {
        upTotals = MainFormHooks().RunningUploadTotals();
    }
    FRunningUploads = upTotals;
    const QString up = QString::number(upTotals.Count) + QStringLiteral(" | ") + Size(upTotals.Size) +
                       QStringLiteral(" | ") + Size(upTotals.Speed) + QStringLiteral("/s");
    if (downTotals.Count > 0 || upTotals.Count > 0) {
        // The two lines are joined by '\r' and cut to 63 characters.
        fvIconHint = (QStringLiteral("D: ") + down + QLatin1Char('\r') + QStringLiteral("U: ") + up).left(63);
    } else {
        fvIconHint = ApplicationTitle();
    }
    QString selection;
    QString item;
    // The hook may set this text. On pages other than the file server, exactly one account
    // replaces it with that account's credit; any other account count leaves the hook's text.
    QString credit = QStringLiteral(" ");
    // Each page's frame counts its own rows and selection.
    CallMainFormHook(MainFormHooks().PageStatusTexts, ShownPage(), selection, item, credit);
    if (ShownPage() != pgServerFiles) {
        TAccounts* accounts = GetAccounts();
        TJXVReadGuard guard(accounts);
        if (accounts->fvUser().Count() == 1) {
            credit = FormatLogPattern(QStringLiteral("  %s: %s"),
                                      {s_LangText(146), s_FormatCredit(accounts->fvUser()[0]->Credit())});
        }
    }
    // Each of the six panels gets one text, prefixed with a space. The last panel is only a space.
    const std::array<QString, 6> texts{QLatin1Char(' ') + s_LangText(61) + QStringLiteral(": ") + down,
                                       QLatin1Char(' ') + s_LangText(62) + QStringLiteral(": ") + up,
                                       QLatin1Char(' ') + selection,
                                       QLatin1Char(' ') + item,
                                       QLatin1Char(' ') + credit,
                                       QStringLiteral(" ")};
    bool widened = false;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The gauge panel in progress style is the gauge's own.
        if (!StatusPanels[i]->property("gauge").toBool() && StatusPanels[i]->text() != texts[i]) {
            StatusPanels[i]->setText(texts[i]);
            // The fit is called before the "or", so every changed panel is fitted, not just the
            // first one that widened.
            widened = p_FitStatusPanel(i) || widened;
        }
    }
    // The panels are arranged once, after all the texts are set.
    if (widened) {
        p_ArrangeStatusPanels();
    }
}

// ---- texts -------------------------------------------------------------------------------

void TMainForm::p_SetStrings() {
    TfrmQDVBase<QMainWindow>::p_SetStrings();
    const QList<std::pair<QAction*, const char*>> actions{
        {tbStartQ, "mainstartq"},
        {TBStart, "mainstart"},
        {TBStop, "mainstop"},
        {TBAdd, "mainadd"},
        {TBRemove, "mainremove"},
        {TBFirst, "mainfirst"},
        {TBUp, "mainup"},
        {TBDown, "maindown"},
        {TBLast, "mainlast"},
        {TBAccounts, "mainaccounts"},
        {TBSettings, "mainsettings"},
        {menu_Bottom, "mainbottompanel"},
        {menu_AutoColWidth, "mainautocolwidth"},
        {menu_NoAction, "412"},
        {menu_WFACloseApplication, "45b"},
        {menu_TurnOff, "413"},
        {menu_PcSleep, "414"},
    };
    for (const auto& [action, key] : actions) {
        action->setText(s_LangText(key));
    }
    TBStop->setToolTip(s_LangText(330));
    MainPageControl->setTabText(pgDownload, s_LangText(61));
    MainPageControl->setTabText(pgUpload, s_LangText(62));
    MainPageControl->setTabText(pgServerFiles, s_LangText(454));
    InfoPageControl->setTabText(ipTerminal, s_LangText(19));
    InfoPageControl->setTabText(ipInfo, s_LangText(20));
    InfoPageControl->setTabText(ipRAR, s_LangText(21));
    Terminal->setHeaderLabels({s_LangText(22), s_LangText(23), s_LangText(24), s_LangText(25)});
    InfoView->setHeaderLabels({s_LangText(26), s_LangText(27), QString()});
    // p_PrepareInfoView rebuilds the captions in the new language and empties the values, so
    // p_WriteInfoView must follow it.
    p_SetArchiveStrings();
    p_SetMenuStrings();
    p_PrepareInfoView();
    p_WriteInfoView();
    // The pages follow the window's language.
    if (auto* frame = DownloadListFrame()) {
        frame->p_SetStrings();
    }
    if (auto* frame = UploadListFrame()) {
        frame->p_SetStrings();
    }
    if (auto* frame = FileManagerFrame()) {
        frame->p_SetStrings();
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Shows that come from the window system are passed on and nothing more is done. Only the
    // application's own showing runs the steps below.
    if (event->spontaneous()) {
        return;
    }
    // Runs once, on the first non-spontaneous show.
    if (!FFirstShowDone) {
        FFirstShowDone = true;
        // Tips over the log would cover the rows being read; the info view keeps its tips.
        Terminal->setToolTipDuration(0);
        p_SetStrings();
    }
    // Laid out now: the panel takes its height as far as the window has room.
    if (FBottomPanelHeight > 0 && InfoPageControl->isVisible()) {
        SetBottomPanelHeight(FBottomPanelHeight);
    }
    // Every showing without news fetches them, so a failed fetch is tried again.
    if (!(MainFormHooks().NewsExists && MainFormHooks().NewsExists())) {
        CallMainFormHook(MainFormHooks().StartNews);
    }
}
