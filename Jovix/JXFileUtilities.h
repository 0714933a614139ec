#pragma once

// Static file-system operations. Paths are CJXString texts; results are
// booleans or texts, never exceptions.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class JXFileUtilities {
public:
    // Creates a folder (and its missing parents when asked). With parents,
    // an existing folder counts as success.
    static bool CreateNewDirectory(const CJXString& path, bool withIntermediateDirectories);
    // A new empty file "/tmp/temp.XXXXXX" (mode 0600); empty on failure.
    static CJXString CreateEmptyTemporaryFile();
    // Moves the item at path to newName in the same folder. Fails when an
    // item of that name exists, or when newName is not a single name.
    static bool RenameFile(const CJXString& path, const CJXString& newName);
    // Removes the item at path, a folder with its contents.
    static bool RemoveFile(const CJXString& path);
    static bool DoesFileExist(const CJXString& path);
    static bool DoesDirectoryExist(const CJXString& path);
    static bool SetCurrentDir(const CJXString& path);
    static CJXString GetCurrentDir();
    // Both remove the folder with whatever it contains.
    static bool RemoveEmptyDirectory(const CJXString& path);
    static bool RemoveNonEmptyDirectory(const CJXString& path);
    // The folder of the running program; when that folder is an "X.app"
    // bundle, the folder that contains the bundle.
    static CJXString GetAppDirectoryPath();
    // path joined to the folder of basePath when the result exists (then
    // with "." and ".." resolved); otherwise path unchanged.
    static CJXString BuildAbsolutePath(const CJXString& path, const CJXString& basePath);
    // absolutePath written relative to basePath (a folder, or a file whose
    // folder counts).
    static CJXString BuildRelativePathFromAbsolute(const CJXString& absolutePath, const CJXString& basePath);

    // Writes bytes to a temporary file in the target's folder with the given
    // mode, flushes it to disk and renames it over the target, so that other
    // programs read either the old file or the whole new one. False (and no
    // change to the target) when any step fails.
    static bool WriteFileWhole(const std::string& target, const std::string& bytes, mode_t mode);
    // As WriteFileWhole, for the file at root / relative (names joined with
    // "/", none of them empty, "." or ".."), making the missing folders on
    // the way. Only root itself may be a symbolic link: a link planted in
    // place of a folder below it, or of the file, is never followed (the
    // write fails, or the link is replaced). For folders other users can
    // write into.
    static bool WriteFileWholeBelow(const std::string& root, const std::string& relative, const std::string& bytes,
                                    mode_t mode);
    // Writes all bytes to the descriptor, going on after signals; false when
    // the file system takes no more.
    static bool WriteAll(int fd, const char* bytes, size_t size);
    // As WriteFileWhole, for the file `name` (one entry) of the open folder
    // `folder` (a folder of a shared place, opened without following a
    // link): whatever stands at the name, a link included, is replaced,
    // never followed. A folder at the name (which a rename cannot replace)
    // is moved aside to a hidden name ("." + name + "~aside-" + six letters)
    // and removed below the folder's descriptor; what of it cannot be
    // removed stays there, with a log line. On failure errno says why.
    static bool WriteFileWholeIn(int folder, const std::string& name, const std::string& bytes, mode_t mode);
    // Renames the entry `from` of the open folder `folder` (a folder of a
    // shared place, opened without following a link) over its entry `to`,
    // whatever stands there: a file, a link (never followed) or a FIFO is
    // replaced by the rename itself; a folder, which a rename cannot
    // replace, is exchanged with the entry in one step (so that no member
    // can put another folder at the name in between), then moved to a
    // hidden name as MoveAsideIn names it and removed below the folder's
    // descriptor, what of it cannot be removed staying there with a log
    // line. Where the file system cannot exchange entries, the folder is
    // moved aside first and the rename tried again, a few times at most. On
    // failure errno says why.
    static bool RenameOverAnythingIn(int folder, const std::string& from, const std::string& to);
    // Moves the entry `name` of the open folder, as it is (a link as a
    // link), to a new hidden name of its own kind in the same folder ("." +
    // name + "~aside-" + six letters), answered in `aside`. False, errno
    // saying why, when it cannot be moved.
    static bool MoveAsideIn(int folder, const std::string& name, std::string& aside);
    // Creates a new file with a hidden unused name beside the target ("."
    // + its name + "." + six random letters), with `mode` less the umask.
    // Answers the open descriptor and the name, or -1.
    static int CreateTemporaryFileBeside(const std::string& target, mode_t mode, std::string& temporary);
    // The same beside the entry `name` of the open folder `folder`; the
    // name answered is the entry's name in that folder.
    static int CreateTemporaryFileIn(int folder, const std::string& name, mode_t mode, std::string& temporary);
    // `count` random letters and digits, for names nobody else picks (the
    // system's random source).
    static std::string RandomLetters(size_t count);
    // True for the name of a hidden temporary file that a whole write makes
    // beside its target ("." + target + "." + six letters) and that a
    // process killed while it wrote leaves behind; `target` receives the
    // name the file was to get.
    static bool IsWholeWriteTemporary(const std::string& entry, std::string& target);

    // The text of a path, its bytes read as UTF-8; the empty text when they
    // are not UTF-8. Unlike the path's own wide conversion it never throws,
    // so a stray file name ("B\xFF.phdx") cannot end a folder scan.
    static CJXString TextOfPath(const boost::filesystem::path& path);
    // The path of a text, written as UTF-8; the empty path for a text that
    // has no UTF-8 form.
    static boost::filesystem::path PathOfText(const CJXString& text);

    // Copies between any two file systems by reading and writing the bytes
    // (a rename or Boost's copy_file does not cross every file system). The
    // target must not exist yet; on failure a partly written file is removed
    // and error (when given) tells what failed, naming the path.
    // CopyNewFile: a regular file (links followed), with its permission bits.
    static bool CopyNewFile(const std::string& source, const std::string& target, std::string* error = nullptr);
    // CopyNewItem: a folder (links followed) is made and filled entry by
    // entry, the first failure ending the copy; a symbolic link that leads
    // to no folder is copied as a link; anything else as with CopyNewFile.
    static bool CopyNewItem(const std::string& source, const std::string& target, std::string* error = nullptr);

    // The folder that holds a program bundle or program folder path: the
    // path itself, or its parent when its extension is "app".
    static CJXString AppDirectoryOfBundle(const CJXString& bundlePath);
};

// Writes many files of one open folder whole, with one sync for them all.
// Each file goes to a hidden temporary name beside its target (as with
// WriteFileWholeIn); Commit then syncs the folder's file system once, renames
// every temporary over its target and syncs the folder. A reader sees the old
// file or the whole new one, never part of one, and once Commit answers the
// new files and their names are on disk. A sync per file waits for the disk
// each time: for thousands of files, minutes instead of a second. The files
// replaced are let go on up to 16 threads of Commit's own (freeing a file's
// blocks may wait for the disk), all of them ended before Commit answers.
class CJXFolderBatchWriter {
public:
    // The folder (opened without following a link) stays the caller's and
    // must stay open while the writer lives.
    CJXFolderBatchWriter(int folder, mode_t mode);
    // Removes the temporaries of files not committed.
    ~CJXFolderBatchWriter();
    CJXFolderBatchWriter(const CJXFolderBatchWriter&) = delete;
    CJXFolderBatchWriter& operator=(const CJXFolderBatchWriter&) = delete;

    // Writes the file `name` (one entry of the folder) to its temporary;
    // false when that cannot be done (its target then stays as it is).
    bool Add(const std::string& name, const std::string& bytes);
    // Puts the files added into place: whatever stands at a name, a link
    // included, is replaced, never followed (a folder as WriteFileWholeIn
    // replaces one). False when any could not be;
    // `failed` then names them (all of them when the sync failed: none of
    // their targets was changed).
    bool Commit(std::vector<std::string>& failed);

private:
    int m_folder;
    mode_t m_mode;
    // Temporary name and target name of each file added.
    std::vector<std::pair<std::string, std::string>> m_pending;
};
