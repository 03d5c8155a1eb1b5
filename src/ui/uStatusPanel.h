#pragma once

#include <QLabel>

// A panel of the main window's status bar: its text on one line, ended
// with "…" where the panel is narrower than the text, never cut through a
// letter.  text() stays the whole text.
class TStatusPanel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString shownText READ ShownText)

public:
    explicit TStatusPanel(QWidget* parent = nullptr);

    // The text as the panel draws it.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
