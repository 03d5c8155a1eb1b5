#pragma once

#include <QString>
#include <QStringList>

// Writes extracted entries below one folder without ever leaving it: names
// are taken apart into checked components, every folder on the way is opened
// relative to its parent without following a link, and files are made anew
// with ordinary permissions (files 0644, folders 0755, no execute bit).
namespace RarWrite {

// The components of an entry's name when it is safe to write as given: not
// absolute, no drive letter, no empty, "." or ".." component, no control
// character, no component longer than 255 bytes.  Empty when it is not.
QStringList SafeComponents(const QString& name);

// Free bytes for an unprivileged writer on the file system that holds the
// path (or its nearest existing parent); -1 when unknown.
qint64 FreeBytes(const QString& path);

enum class Outcome { Ok, Unsafe, Failed };

class TargetFolder {
public:
    // Opens the folder, making it (and its parents) when missing.  A folder
    // that is itself a symbolic link is refused.
    explicit TargetFolder(const QString& path);
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    Outcome OpenOutcome() const { return FOpenOutcome; }

    // Makes the folders of the components (0755), refusing any that is a link
    // or not a folder.
    Outcome MakeFolders(const QStringList& components);
    // Makes a new file for the last component in the folders of the others
    // (made as needed); an existing file of that name is replaced.  The
    // descriptor is the caller's to close.
    Outcome CreateFile(const QStringList& components, int& fd);
    // Removes a file made by CreateFile (after a failure or an abort).
    void RemoveFile(const QStringList& components);

private:
    // The descriptor of the folder of the components, made as needed; -1 on failure.
    int OpenFolder(const QStringList& components, bool create, Outcome& outcome);

    int FRoot = -1;
    Outcome FOpenOutcome = Outcome::Failed;
};

} // namespace RarWrite
