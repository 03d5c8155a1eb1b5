#pragma once

#include <QString>

// Files the desktop would run rather than show.

// A program, script or installer by its type as the shared MIME database
// reads it from the name and the content (a renamed program is still one).
bool s_IsProgramFile(const QString& aPath);
// The question asked before such a file is opened (texts 261 to 265 with
// its extension, or its type when it has none); empty for other files.
QString s_OpenProgramQuestion(const QString& aPath);
