#pragma once

#include "uServerFiles.h"

#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QHBoxLayout;
class QMenu;
class QToolButton;

// The file manager's folder path bar: one button per folder from the root
// down to the folder shown, a drop-down of the folders visited (most recent
// first) and a refresh button.  Choosing a folder in it emits FolderChosen.
class TFolderPathBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int cMaxDropDown = 20;

    explicit TFolderPathBar(QWidget* parent = nullptr);

    // The refresh button runs this action.
    void SetRefreshAction(QAction* aAction);
    // Shows the folder's path; none clears it.
    void SetCurrent(const std::shared_ptr<TServerFolder>& aFolder);
    std::shared_ptr<TServerFolder> Current() const { return FCurrent; }
    // Puts the folder first in the drop-down (once).
    void AddToDropDown(const std::shared_ptr<TServerFolder>& aFolder);
    // The folders of the drop-down, most recent first.
    const std::vector<std::shared_ptr<TServerFolder>>& DropDown() const { return FDropDown; }
    // Forgets the folder and every folder below it, in the path and the drop-down.
    void RemoveFolder(const TServerFolder* aFolder);
    // Forgets everything.
    void Clear();
    // Writes the names again (the language changed).
    void RefreshTexts();
    // Chooses the folder as the user would (the path shows it, FolderChosen).
    void Choose(const std::shared_ptr<TServerFolder>& aFolder);

signals:
    void FolderChosen(const std::shared_ptr<TServerFolder>& aFolder);

private:
    void Rebuild();
    void FillDropDownMenu();

    std::shared_ptr<TServerFolder> FCurrent;
    std::vector<std::shared_ptr<TServerFolder>> FDropDown;
    QHBoxLayout* FCrumbs;
    QToolButton* FDropDownButton;
    QMenu* FDropDownMenu;
    QToolButton* FRefreshButton;
};
