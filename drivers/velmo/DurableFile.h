#pragma once
// Files the till cannot afford to lose half-written: the counters file, its archived copies and the
// receipt journal. Each is written to a temporary file in the target's own folder, flushed to the disk,
// and only then put in place with one rename or link, after which the folder entry itself is flushed. A
// crash or power cut at any moment leaves either the old file or the new one, never a torn one.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileModes.h"

namespace velmofile {

// The files below are made with aMode whatever the umask (the fiscal files' 0640 unless said otherwise);
// the folders with the till folders' 2770.

// Replaces (or creates) aPath with aContent.
void WriteFileAtomically(const std::string& aPath, std::string_view aContent,
                         mode_t aMode = qzplatform::kFiscalFileMode);

// Creates aPath with aContent; fails with the system's "File exists" message when aPath already exists,
// leaving the existing file untouched.
void CreateFileAtomically(const std::string& aPath, std::string_view aContent,
                          mode_t aMode = qzplatform::kFiscalFileMode);

// Creates aPath with aContent in place, without a temporary file and without flushing it: for records that
// need only outlive their process and lie on the path of every receipt. Answers 0, or the system's error
// number (EEXIST when aPath exists, which is left untouched; a half-written file is removed).
int CreateFileUnflushed(const std::string& aPath, std::string_view aContent,
                        mode_t aMode = qzplatform::kFiscalFileMode);

// Creates aFolder with all missing parents, flushing each new entry into its parent folder so the
// folders survive a power cut together with the files about to be written into them. Failures raise the
// system's message.
void CreateFoldersDurably(const std::string& aFolder);

// Flushes the entries of aFolder (files and folders made, renamed or removed in it) to the disk. Failures
// raise the system's message.
void FlushFolder(const std::string& aFolder);

// Whole content of a regular file of at most aLimit bytes. A file that cannot be opened or read, that is
// not a regular file (a FIFO would block the till forever) or that is larger (a damaged or foreign file
// must not take the host's memory) raises a message naming it.
std::string ReadWholeFile(const std::string& aPath, std::size_t aLimit);
// The same, or none when aPath does not exist.
std::optional<std::string> ReadFileIfPresent(const std::string& aPath, std::size_t aLimit);
// Hands the content of a regular file to aPiece in pieces of at most 64 KiB, so that a file of any size
// costs no memory; raises as ReadWholeFile.
void ReadInPieces(const std::string& aPath, const std::function<void(std::string_view)>& aPiece);

// Moves aPath into aFolder under its own name, or, when a file of that name is already there, under the
// name followed by ".1", ".2", ...: nothing in aFolder is ever replaced. Both folders are flushed, so the
// file is never in neither. Answers the new path.
std::string MoveFileAside(const std::string& aPath, const std::string& aFolder);

// Removes the temporary files a writer of this unit left in aFolder when its process died mid-write
// (their names end in ".tmp" + process id + "." + sequence). Files of a process still running are left
// alone: it may be writing them now. Answers how many were removed.
int RemoveAbandonedTemporaries(const std::string& aFolder);

}  // namespace velmofile
