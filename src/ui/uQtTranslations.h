#pragma once

// Qt's own texts (standard buttons, file dialogs, context menus) in the
// program's language: Czech and Slovak take Qt's translations from the
// system, English needs none.  Called at start and after a change of
// language.  False when the language needs a translation that is missing.
bool UseQtTranslations();
