#pragma once

#include <QString>

// The text of the current language file that goes with a count: the key
// "<index>one" for 1, "<index>few" for 2 to 4 (Czech and Slovak word these
// apart from larger counts), the numbered text itself otherwise and where
// the file lacks the form.
QString s_LangCountText(int aIndex, qint64 aCount);
