/*
 * Builds a modal dialog of labelled line edits, one per prompt, and returns what the user typed.
 * s_InputQuery checks that the prompt and value lists match in length, then builds the form under
 * s_DialogOwner. It queues p_SetInputQueryCancelCaption so the Cancel caption is swapped only once
 * exec has made the form the active modal window. The caller's values are replaced only when the
 * dialog is accepted. accept passes the current entries to the optional close-query callback,
 * which can keep the dialog open.
 */
#include "uShared.InputQuery.h"

#include "uExceptions.h"
#include "uSettings.Language.h"
#include "uSettings.h"
#include "uShared.Forms.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

bool IsPasswordPrompt(const QString& prompt) {
    // Any first character below a space marks a password, e.g. cPasswordPrompt followed by "PIN"
    // gives the label "PIN" with masked input.
    return !prompt.isEmpty() && prompt.at(0) < QLatin1Char(' ');
}

// The caption the platform gives a Cancel button, mnemonic included.
QString StandardCancelCaption() {
    // A throwaway button box is built only to read the platform's Cancel caption.
    QDialogButtonBox standard(QDialogButtonBox::Cancel);
    return standard.button(QDialogButtonBox::Cancel)->text();
}

} // namespace

TInputQueryForm::TInputQueryForm(const QString& aCaption, const QStringList& aPrompts,
                                 const QStringList& aValues, TInputCloseQueryFunc aCloseQueryFunc,
                                 QWidget* parent)
    : TfrmQDVBase<QDialog>(parent), FCloseQueryFunc(std::move(aCloseQueryFunc)) {
    setObjectName(QStringLiteral("InputQueryForm"));
    setWindowTitle(aCaption);
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout();
    // Each label sits on its own line above its field.
    fields->setRowWrapPolicy(QFormLayout::WrapAllRows);
    for (qsizetype i = 0; i < aPrompts.size(); ++i) {
        const bool password = IsPasswordPrompt(aPrompts.at(i));
        // value(i) gives an empty string when fewer values than prompts were passed to the
        // constructor.
        auto* edit = new QLineEdit(aValues.value(i), this);
        edit->setObjectName(QStringLiteral("edtValue%1").arg(i));
        edit->setMinimumWidth(300);
        if (password) {
            edit->setEchoMode(QLineEdit::Password);
        }
        auto* label = new QLabel(password ? aPrompts.at(i).mid(1) : aPrompts.at(i), this);
        // Prompts are shown literally, never parsed as rich text.
        label->setTextFormat(Qt::PlainText);
        // The buddy makes a mnemonic in the label move focus to its field.
        label->setBuddy(edit);
        fields->addRow(label, edit);
        // FEdits keeps prompt order, so Values() returns entries in the same order as the prompts.
        FEdits.append(edit);
    }
    layout->addLayout(fields);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The dialog takes exactly its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QStringList TInputQueryForm::Values() const {
    QStringList values;
    for (const QLineEdit* edit : FEdits) {
        values.append(edit->text());
    }
    return values;
}

void TInputQueryForm::accept() {
    // Without a callback OK closes at once; a false answer leaves the dialog open with its entries
    // intact.
    if (FCloseQueryFunc && !FCloseQueryFunc(Values())) {
        return;
    }
    QDialog::accept();
}

bool s_InputQuery(const QString& Caption, const QStringList& Prompts, QStringList& Values,
                  TInputCloseQueryFunc CloseQueryFunc) {
    if (Prompts.size() != Values.size()) {
        throw Exception(QStringLiteral("Prompt and value lists must be of equal length"));
    }
    // The unique_ptr destroys the form when the function returns, whatever the result.
    const auto form = std::make_unique<TInputQueryForm>(Caption, Prompts, Values, std::move(CloseQueryFunc),
                                                        s_DialogOwner());
    // Runs once the dialog's own loop has begun and the dialog is the modal
    // window.
    QMetaObject::invokeMethod(qApp, &p_SetInputQueryCancelCaption, Qt::QueuedConnection);
    if (form->exec() != QDialog::Accepted) {
        return false;
    }
    Values = form->Values();
    return true;
}

void p_SetInputQueryCancelCaption() {
    QWidget* active = QApplication::activeModalWidget();
    // Any other modal window that is active when this runs is left untouched.
    if (!active || QString::compare(QLatin1String(active->metaObject()->className()),
                                    QStringLiteral("TInputQueryForm"), Qt::CaseInsensitive) != 0) {
        return;
    }
    const QString standard = StandardCancelCaption();
    const QString cancel = GetLanguageManager()->GetTranslatedText(456);
    // When the translation already matches the platform caption there is nothing to replace.
    if (QString::compare(cancel, standard, Qt::CaseInsensitive) == 0) {
        return;
    }
    for (auto* buttons : active->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : buttons->buttons()) {
            // Only reject-role buttons still showing the platform caption are renamed, so a
            // caption set elsewhere survives.
            if (buttons->buttonRole(button) == QDialogButtonBox::RejectRole &&
                QString::compare(button->text(), standard, Qt::CaseInsensitive) == 0) {
                button->setText(cancel);
            }
        }
    }
}
