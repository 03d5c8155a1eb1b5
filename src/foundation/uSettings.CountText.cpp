#include "uSettings.CountText.h"

#include "uSettings.h"

QString s_LangCountText(int aIndex, qint64 aCount) {
    const QString index = QString::number(aIndex);
    if (aCount == 1) {
        return s_LangText(index + QStringLiteral("one"));
    }
    if (aCount >= 2 && aCount <= 4) {
        return s_LangText(index + QStringLiteral("few"));
    }
    return s_LangText(aIndex);
}
