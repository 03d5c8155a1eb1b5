#pragma once

#include "fQDVBase.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QDialogButtonBox;
class QLineEdit;

// Asked with the values when the user confirms: true lets the dialog close,
// false keeps it open for a correction.
using TInputCloseQueryFunc = std::function<bool(const QStringList& aValues)>;

// A prompt whose first character is a control character (such as
// cPasswordPrompt) asks for a password: that character is not shown and the
// value echoes as a password.
inline constexpr QChar cPasswordPrompt = QChar(0x1F);

// The input dialog: one labelled field per prompt, OK and Cancel.
class TInputQueryForm : public TfrmQDVBase<QDialog> {
    Q_OBJECT

public:
    TInputQueryForm(const QString& aCaption, const QStringList& aPrompts, const QStringList& aValues,
                    TInputCloseQueryFunc aCloseQueryFunc, QWidget* parent = nullptr);

    QStringList Values() const;

    void accept() override;

private:
    QList<QLineEdit*> FEdits;
    TInputCloseQueryFunc FCloseQueryFunc;
};

// Asks for the values of the prompts (Values in and out, one per prompt);
// true when the user confirmed, and then Values holds the entries.  Raises
// Exception when the lists differ in length.  The Cancel button carries
// text 456.  Main thread only.
bool s_InputQuery(const QString& Caption, const QStringList& Prompts, QStringList& Values,
                  TInputCloseQueryFunc CloseQueryFunc = {});

// Gives the Cancel button of the open input dialog text 456 (when it still
// shows the platform's own caption); s_InputQuery queues it just before the
// dialog runs.
void p_SetInputQueryCancelCaption();
