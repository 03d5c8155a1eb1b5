#pragma once

#include <QString>

// The clipboard with errors the user understands.  Main thread only.
class TuSharedClipboard {
public:
    // Both raise EQDVExpectedError (shown as an ordinary error box) when
    // there is no clipboard or it did not take the text.
    static void QDVSetCliboardAsText(const QString& aText);
    static QString QDVGetCliboardAsText();
};
