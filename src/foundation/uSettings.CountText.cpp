#include "uSettings.CountText.h"

#include "uSettings.h"

QString s_LangCountText(int aIndex, qint64 aCount) {
    QString form;
    if (aCount == 1) {
        form = QString::number(aIndex) + QStringLiteral("one");
    } else if (aCount >= 2 && aCount <= 4) {
        form = QString::number(aIndex) + QStringLiteral("few");
    }
    // A language file made before the word forms has the numbered text only
    // (a missing or empty form reads as the manager's "<?>").
    if (!form.isEmpty()) {
        const QString text = s_LangText(form);
        if (text != QLatin1String("<?>")) {
            return text;
        }
    }
    return s_LangText(aIndex);
}
