/*
 * Reads six hexadecimal colour digits, with or without a leading '#', into the program's
 * blue-green-red colour value, or gives the default for anything else.
 */
#include "uShared.Colors.h"

TColor s_HTMLColorToColor(const QString& aText, TColor aDefault) {
    const QString digits = aText.startsWith(QLatin1Char('#')) ? aText.mid(1) : aText;
    if (digits.size() != 6) {
        return aDefault;
    }
    // Each digit checked: toUInt would also take a sign or "0x".
    for (const QChar c : digits) {
        if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c)) {
            return aDefault;
        }
    }
    const quint32 rgb = digits.toUInt(nullptr, 16);
    const quint32 red = (rgb >> 16) & 0xFF;
    const quint32 green = (rgb >> 8) & 0xFF;
    const quint32 blue = rgb & 0xFF;
    // Red and blue trade places: "#FF8000" gives $000080FF.
    return (blue << 16) | (green << 8) | red;
}
