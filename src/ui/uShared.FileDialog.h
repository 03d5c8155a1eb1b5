#pragma once

class QFileDialog;

// Qt's own file dialog as the program's windows read: sizes, kinds and
// dates of its files in the program's language and formats (Qt writes them
// in the system's), and a size that shows those columns.  A dialog of the
// desktop, where one is used, speaks the desktop's language already.
void s_PrepareFileDialog(QFileDialog& aDialog);
