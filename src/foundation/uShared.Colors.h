#pragma once

#include "uSettings.h"

#include <QString>

// Colour texts of the form "#RRGGBB" or "RRGGBB" as the program's colour
// values, stored blue-green-red ($00BBGGRR).  Any other length, or digits
// that are not hexadecimal, give the default.
TColor s_HTMLColorToColor(const QString& aText, TColor aDefault);
