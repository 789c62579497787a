// powercut-fs: a pass-through file system that knows what a power cut would leave.
//
//   powercut-fs --backing DIR --attic DIR --survivor DIR MOUNTPOINT [FUSE options]
//
// Every operation on MOUNTPOINT goes to the same path under the backing folder, so programs on the mount
// see an ordinary file system. Beside it, the file system keeps the durable state, the state a disk would
// hold after the power went, under this model:
//
//   - A file's data is durable as of its last fsync or fdatasync (through any descriptor, under any name,
//     also after a rename or an unlink). Its durable size is its size at that sync. Written, truncated or
//     allocated data that no sync has covered is lost: the bytes come back as they were at the last sync.
//     A file never synced has no durable data: if its name survives, it is empty.
//   - A folder's entries are durable as of the last fsync of that folder (opendir + fsync): an entry
//     created, renamed or removed (including by rename over an existing name, link or unlink) reaches the
//     disk only when its parent folder is synced. A rename is durable in each folder separately, so a file
//     moved between folders may survive in both or in neither, as a real disk may leave it. A new folder
//     survives when its parent was synced after it was made, and holds the entries of its own last sync.
//   - Nothing else is modelled: modes are taken from the file as it is at the cut, times not at all.
//     Everything in the backing folder when the file system starts counts as durable.
//
// The cut: a write to MOUNTPOINT/.powercut (a file that lists nowhere) builds the durable state as a new
// folder tree in the survivor folder, and from then on every operation on the mount fails with EIO, as a
// machine without power does nothing more. Writing "cut at TEXT" or "cut after N" there instead arms the
// cut for a moment of the program's own: the first file created whose path contains TEXT, or the N-th
// change from now (a write, truncation, allocation, creation, link, rename or removal, or a sync), is not
// made: the power goes then. The caller then kills the programs that used the mount, unmounts it
// (fusermount3 -u) and opens the survivor folder as the disk that came back. "kill after N" instead kills
// the process that asks for the N-th change, with SIGKILL and before the change is made, and the file
// system works on: a host that dies at that moment.
//
// How: the daemon runs single-threaded, so every operation is atomic with respect to the model. For each
// file it keeps the original bytes of every range overwritten, truncated away or punched since its last
// sync (an undo log), so the durable content is the live content with those bytes put back, cut to the
// durable size. For each folder it keeps the durable list of entries (name -> inode). Files and folders
// are never really freed while mounted: whatever loses its last name is first linked (folders: moved)
// into the attic folder, so its inode number stays its identity and its content stays readable for the
// cut. The kernel's page cache is kept out of the way (direct I/O, no attribute or entry caching), so
// every write and sync reaches this daemon in order.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kControlPath = "/.powercut";

enum class Kind { File, Folder, Link };

struct Node {
  Kind fKind = Kind::File;
  // Files: the durable content is the live content, with fSaved put back, cut to fDurableSize.
  bool fHasDurableData = false;
  std::uint64_t fDurableSize = 0;
  std::map<std::uint64_t, std::string> fSaved;  // non-overlapping ranges of durable bytes, by offset
  // Folders: the entries as of the last sync.
  std::map<std::string, ino_t> fDurableEntries;
};

struct State {
  std::string fBacking;
  std::string fAttic;
  std::string fSurvivor;
  int fBackingFd = -1;
  int fAtticFd = -1;
  ino_t fRoot = 0;
  std::map<ino_t, Node> fNodes;
  bool fCut = false;
  std::string fCutAtCreationOf;  // armed by "cut at TEXT"
  long fChangesBeforeCut = 0;    // armed by "cut after N": counts down to the change that is not made
  long fChangesBeforeKill = 0;   // armed by "kill after N"
};

State gState;

// Paths on the mount start with "/"; the backing folder takes them relative, the root as ".".
const char* Relative(const char* aPath) { return aPath[1] == '\0' ? "." : aPath + 1; }

Kind KindOf(mode_t aMode) { return S_ISDIR(aMode) ? Kind::Folder : S_ISLNK(aMode) ? Kind::Link : Kind::File; }

std::optional<struct stat> StatAt(int aDirFd, const char* aPath) {
  struct stat status {};
  if (::fstatat(aDirFd, aPath, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status;
}

bool InAttic(ino_t aIno) { return StatAt(gState.fAtticFd, std::to_string(aIno).c_str()).has_value(); }

// Calls aVisit(name, status) for every entry of the folder open as aDirFd but "." and "..", with its
// status (links not followed).
template <typename Visit>
void ForEachEntry(int aDirFd, Visit aVisit) {
  DIR* dir = ::fdopendir(::dup(aDirFd));
  if (dir == nullptr) return;
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (const std::optional<struct stat> status = StatAt(aDirFd, name.c_str())) aVisit(name, *status);
  }
  ::closedir(dir);
}

// A node seen for the first time was made on the mount: nothing of it is durable yet.
Node& NodeOf(ino_t aIno, Kind aKind) {
  auto [it, made] = gState.fNodes.try_emplace(aIno);
  if (made) it->second.fKind = aKind;
  return it->second;
}

// Everything present at start is durable as it is.
void ScanDurable(int aDirFd, ino_t aIno) {
  ForEachEntry(aDirFd, [&](const std::string& aName, const struct stat& aStatus) {
    NodeOf(aIno, Kind::Folder).fDurableEntries[aName] = aStatus.st_ino;
    Node& node = NodeOf(aStatus.st_ino, KindOf(aStatus.st_mode));
    if (node.fKind == Kind::File) {
      node.fHasDurableData = true;
      node.fDurableSize = static_cast<std::uint64_t>(aStatus.st_size);
    } else if (node.fKind == Kind::Folder) {
      const int child = ::openat(aDirFd, aName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        ScanDurable(child, aStatus.st_ino);
        ::close(child);
      }
    }
  });
}

// Keeps the durable bytes of [aOffset, aOffset + aLength) of the file open as aFd before they change.
// Bytes outside the durable size, and bytes kept already, need nothing.
int SaveBeforeChange(int aFd, std::uint64_t aOffset, std::uint64_t aLength) {
  struct stat status {};
  if (::fstat(aFd, &status) != 0) return -errno;
  Node& node = NodeOf(status.st_ino, Kind::File);
  if (!node.fHasDurableData) return 0;
  const std::uint64_t end = std::min(aOffset + aLength, node.fDurableSize);
  std::uint64_t at = aOffset;
  while (at < end) {
    // The kept range that covers or follows `at`.
    auto next = node.fSaved.upper_bound(at);
    if (next != node.fSaved.begin()) {
      auto previous = std::prev(next);
      const std::uint64_t previousEnd = previous->first + previous->second.size();
      if (previousEnd > at) {
        at = previousEnd;
        continue;
      }
    }
    const std::uint64_t gapEnd = next == node.fSaved.end() ? end : std::min(end, next->first);
    std::string bytes(gapEnd - at, '\0');
    // Unkept durable bytes are still live (that is what keeping them first ensures), so they are read.
    const ssize_t got = ::pread(aFd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (got < 0) return -errno;
    if (static_cast<std::size_t>(got) != bytes.size()) {
      std::fprintf(stderr, "powercut-fs: inode %lu: durable bytes missing at %llu\n",
                   static_cast<unsigned long>(status.st_ino), static_cast<unsigned long long>(at));
      return -EIO;
    }
    node.fSaved.emplace(at, std::move(bytes));
    at = gapEnd;
  }
  return 0;
}

int SaveBeforeTruncate(int aFd, std::uint64_t aNewSize) {
  return SaveBeforeChange(aFd, aNewSize, UINT64_MAX - aNewSize);
}

void MakeFileDurable(int aFd) {
  struct stat status {};
  if (::fstat(aFd, &status) != 0) return;
  Node& node = NodeOf(status.st_ino, Kind::File);
  node.fHasDurableData = true;
  node.fDurableSize = static_cast<std::uint64_t>(status.st_size);
  node.fSaved.clear();
}

void MakeFolderDurable(int aFd) {
  struct stat status {};
  if (::fstat(aFd, &status) != 0) return;
  Node& folder = NodeOf(status.st_ino, Kind::Folder);
  folder.fDurableEntries.clear();
  ForEachEntry(aFd, [&](const std::string& aName, const struct stat& aStatus) {
    folder.fDurableEntries[aName] = aStatus.st_ino;
  });
}

// Before a file or folder loses its last name: the attic keeps it, so its inode number is never reused
// and its content stays readable for the cut.
int KeepBeforeRemoval(const char* aRelative) {
  const std::optional<struct stat> status = StatAt(gState.fBackingFd, aRelative);
  if (!status || InAttic(status->st_ino)) return 0;
  const std::string atticName = std::to_string(status->st_ino);
  if (S_ISDIR(status->st_mode)) {
    // An empty folder (rmdir and rename refuse others): moved, not removed.
    if (::renameat(gState.fBackingFd, aRelative, gState.fAtticFd, atticName.c_str()) != 0) return -errno;
    return 1;
  }
  if (status->st_nlink > 1) return 0;
  if (::linkat(gState.fBackingFd, aRelative, gState.fAtticFd, atticName.c_str(), 0) != 0) return -errno;
  return 0;
}

// ---- the cut -------------------------------------------------------------------------------------------

// Where each live inode can be read: its names in the backing folder and the attic.
void MapPaths(int aDirFd, const std::string& aPath, std::map<ino_t, std::string>& aPaths) {
  ForEachEntry(aDirFd, [&](const std::string& aName, const struct stat& aStatus) {
    const std::string path = aPath + "/" + aName;
    aPaths.try_emplace(aStatus.st_ino, path);
    if (!S_ISDIR(aStatus.st_mode)) return;
    const int child = ::openat(aDirFd, aName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) {
      MapPaths(child, path, aPaths);
      ::close(child);
    }
  });
}

bool AllZero(const char* aData, std::size_t aSize) {
  for (std::size_t i = 0; i < aSize; ++i)
    if (aData[i] != 0) return false;
  return true;
}

// The durable content of aNode (live at aSource) as a new file aTarget; runs of zeros stay holes.
bool WriteDurableFile(const Node& aNode, const std::string& aSource, const std::string& aTarget,
                      mode_t aMode) {
  const int out = ::open(aTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aMode & 07777);
  if (out < 0) return false;
  bool ok = true;
  if (aNode.fHasDurableData) {
    const int in = aSource.empty() ? -1 : ::open(aSource.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t at = 0; in >= 0 && at < aNode.fDurableSize;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), aNode.fDurableSize - at));
      const ssize_t got = ::pread(in, buffer.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;  // past the live end: the kept bytes below fill it
      if (!AllZero(buffer.data(), static_cast<std::size_t>(got)))
        ok &= ::pwrite(out, buffer.data(), static_cast<std::size_t>(got), static_cast<off_t>(at)) == got;
      at += static_cast<std::uint64_t>(got);
    }
    if (in >= 0) ::close(in);
    for (const auto& [offset, bytes] : aNode.fSaved)
      ok &= ::pwrite(out, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
            static_cast<ssize_t>(bytes.size());
    ok &= ::ftruncate(out, static_cast<off_t>(aNode.fDurableSize)) == 0;
  }
  ok &= ::close(out) == 0;
  return ok;
}

struct CutWriter {
  std::map<ino_t, std::string> fLivePaths;
  std::map<ino_t, std::string> fWritten;  // a second durable name of a file is a hard link to the first
  bool fOk = true;

  mode_t LiveMode(ino_t aIno, mode_t aDefault) {
    const auto it = fLivePaths.find(aIno);
    struct stat status {};
    if (it == fLivePaths.end() || ::lstat(it->second.c_str(), &status) != 0) return aDefault;
    return status.st_mode & 07777;
  }

  void WriteFolder(ino_t aIno, const std::string& aTarget) {
    const Node& folder = gState.fNodes[aIno];
    for (const auto& [name, ino] : folder.fDurableEntries) {
      const std::string target = aTarget + "/" + name;
      const auto node = gState.fNodes.find(ino);
      if (node == gState.fNodes.end()) continue;  // never seen by the daemon: cannot be
      const auto live = fLivePaths.find(ino);
      const std::string source = live == fLivePaths.end() ? std::string() : live->second;
      switch (node->second.fKind) {
        case Kind::Folder:
          if (::mkdir(target.c_str(), LiveMode(ino, 0755)) != 0) fOk = false;
          WriteFolder(ino, target);
          break;
        case Kind::Link: {
          char link[4096];
          const ssize_t length = source.empty() ? -1 : ::readlink(source.c_str(), link, sizeof link - 1);
          if (length < 0 ||
              ::symlink(std::string(link, static_cast<std::size_t>(length)).c_str(), target.c_str()) != 0) {
            fOk = false;
          }
          break;
        }
        case Kind::File:
          if (const auto first = fWritten.find(ino); first != fWritten.end()) {
            fOk &= ::link(first->second.c_str(), target.c_str()) == 0;
          } else {
            fOk &= WriteDurableFile(node->second, source, target, LiveMode(ino, 0644));
            fWritten.emplace(ino, target);
          }
          break;
      }
    }
  }
};

int Cut() {
  if (gState.fCut) return 0;
  gState.fCut = true;
  CutWriter writer;
  MapPaths(gState.fBackingFd, gState.fBacking, writer.fLivePaths);
  MapPaths(gState.fAtticFd, gState.fAttic, writer.fLivePaths);
  if (::mkdir(gState.fSurvivor.c_str(), 0755) != 0) return -errno;
  writer.WriteFolder(gState.fRoot, gState.fSurvivor);
  return writer.fOk ? 0 : -EIO;
}

// ---- operations ----------------------------------------------------------------------------------------

// Counts a change down to an armed moment: true once, at the change the count names.
bool Due(long& aChangesLeft) { return aChangesLeft > 0 && --aChangesLeft == 0; }

// Whether a change (or sync) of aPath may not be made: the power is gone, or goes now as armed, or the
// process asking dies now as armed.
bool PowerGoneBefore(const char* aPath, bool aCreation) {
  if (gState.fCut) return true;
  if (Due(gState.fChangesBeforeKill)) {
    ::kill(fuse_get_context()->pid, SIGKILL);
    return true;
  }
  const bool armedCreation = aCreation && !gState.fCutAtCreationOf.empty() && aPath != nullptr &&
                             std::strstr(aPath, gState.fCutAtCreationOf.c_str()) != nullptr;
  if (Due(gState.fChangesBeforeCut) || armedCreation) Cut();
  return gState.fCut;
}

bool IsControl(const char* aPath) { return aPath != nullptr && std::strcmp(aPath, kControlPath) == 0; }

void* Init(fuse_conn_info* aConnection, fuse_config* aConfig) {
  aConnection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  aConfig->use_ino = 1;
  aConfig->direct_io = 1;
  aConfig->kernel_cache = 0;
  aConfig->auto_cache = 0;
  aConfig->entry_timeout = 0;
  aConfig->attr_timeout = 0;
  aConfig->negative_timeout = 0;
  aConfig->hard_remove = 1;  // an unlinked open file stays reachable through its descriptor
  aConfig->nullpath_ok = 1;
  return nullptr;
}

int GetAttr(const char* aPath, struct stat* aStatus, fuse_file_info* aInfo) {
  if (IsControl(aPath)) {
    std::memset(aStatus, 0, sizeof *aStatus);
    aStatus->st_mode = S_IFREG | 0200;
    aStatus->st_nlink = 1;
    return 0;
  }
  if (gState.fCut) return -EIO;
  const int result = aInfo != nullptr
                         ? ::fstat(static_cast<int>(aInfo->fh), aStatus)
                         : ::fstatat(gState.fBackingFd, Relative(aPath), aStatus, AT_SYMLINK_NOFOLLOW);
  if (result != 0) return -errno;
  // The attic's name is the file system's own, not the program's.
  if (!S_ISDIR(aStatus->st_mode) && aStatus->st_nlink > 1 && InAttic(aStatus->st_ino)) --aStatus->st_nlink;
  return 0;
}

int Access(const char* aPath, int aMask) {
  if (IsControl(aPath)) return 0;
  if (gState.fCut) return -EIO;
  return ::faccessat(gState.fBackingFd, Relative(aPath), aMask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int ReadLink(const char* aPath, char* aBuffer, size_t aSize) {
  if (gState.fCut) return -EIO;
  const ssize_t length = ::readlinkat(gState.fBackingFd, Relative(aPath), aBuffer, aSize - 1);
  if (length < 0) return -errno;
  aBuffer[length] = '\0';
  return 0;
}

int MakeDir(const char* aPath, mode_t aMode) {
  if (PowerGoneBefore(aPath, false)) return -EIO;
  if (::mkdirat(gState.fBackingFd, Relative(aPath), aMode) != 0) return -errno;
  if (const auto status = StatAt(gState.fBackingFd, Relative(aPath))) NodeOf(status->st_ino, Kind::Folder);
  return 0;
}

int SymLink(const char* aTarget, const char* aPath) {
  if (PowerGoneBefore(aPath, false)) return -EIO;
  if (::symlinkat(aTarget, gState.fBackingFd, Relative(aPath)) != 0) return -errno;
  if (const auto status = StatAt(gState.fBackingFd, Relative(aPath))) NodeOf(status->st_ino, Kind::Link);
  return 0;
}

int Unlink(const char* aPath) {
  if (PowerGoneBefore(aPath, false)) return -EIO;
  if (const int kept = KeepBeforeRemoval(Relative(aPath)); kept < 0) return kept;
  return ::unlinkat(gState.fBackingFd, Relative(aPath), 0) == 0 ? 0 : -errno;
}

int RemoveDir(const char* aPath) {
  if (PowerGoneBefore(aPath, false)) return -EIO;
  DIR* dir = ::fdopendir(::openat(gState.fBackingFd, Relative(aPath), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) return -errno;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  ::closedir(dir);
  if (!empty) return -ENOTEMPTY;
  const int kept = KeepBeforeRemoval(Relative(aPath));
  return kept < 0 ? kept : 0;  // moved into the attic: gone from the mount
}

int Rename(const char* aFrom, const char* aTo, unsigned int aFlags) {
  if (PowerGoneBefore(aTo, false)) return -EIO;
  if ((aFlags & (RENAME_NOREPLACE | RENAME_EXCHANGE)) == 0) {
    const auto victim = StatAt(gState.fBackingFd, Relative(aTo));
    const auto moved = StatAt(gState.fBackingFd, Relative(aFrom));
    if (victim && moved && victim->st_ino != moved->st_ino) {
      if (S_ISDIR(victim->st_mode) != S_ISDIR(moved->st_mode))
        return S_ISDIR(victim->st_mode) ? -EISDIR : -ENOTDIR;
      if (const int kept = KeepBeforeRemoval(Relative(aTo)); kept < 0) return kept;
    }
  }
  return ::renameat2(gState.fBackingFd, Relative(aFrom), gState.fBackingFd, Relative(aTo), aFlags) == 0
             ? 0
             : -errno;
}

int Link(const char* aFrom, const char* aTo) {
  if (PowerGoneBefore(aTo, false)) return -EIO;
  return ::linkat(gState.fBackingFd, Relative(aFrom), gState.fBackingFd, Relative(aTo), 0) == 0 ? 0 : -errno;
}

int ChangeMode(const char* aPath, mode_t aMode, fuse_file_info* aInfo) {
  if (gState.fCut) return -EIO;
  const int result = aInfo != nullptr ? ::fchmod(static_cast<int>(aInfo->fh), aMode)
                                      : ::fchmodat(gState.fBackingFd, Relative(aPath), aMode, 0);
  return result == 0 ? 0 : -errno;
}

int ChangeOwner(const char* aPath, uid_t aUser, gid_t aGroup, fuse_file_info* aInfo) {
  if (gState.fCut) return -EIO;
  const int result = aInfo != nullptr
                         ? ::fchown(static_cast<int>(aInfo->fh), aUser, aGroup)
                         : ::fchownat(gState.fBackingFd, Relative(aPath), aUser, aGroup, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : -errno;
}

int TruncateFd(int aFd, off_t aSize) {
  if (const int saved = SaveBeforeTruncate(aFd, static_cast<std::uint64_t>(aSize)); saved < 0) return saved;
  return ::ftruncate(aFd, aSize) == 0 ? 0 : -errno;
}

int Truncate(const char* aPath, off_t aSize, fuse_file_info* aInfo) {
  if (IsControl(aPath)) return 0;
  if (PowerGoneBefore(aPath, false)) return -EIO;
  if (aInfo != nullptr) return TruncateFd(static_cast<int>(aInfo->fh), aSize);
  const int fd = ::openat(gState.fBackingFd, Relative(aPath), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  const int result = TruncateFd(fd, aSize);
  ::close(fd);
  return result;
}

int UpdateTimes(const char* aPath, const struct timespec aTimes[2], fuse_file_info* aInfo) {
  if (gState.fCut) return -EIO;
  const int result = aInfo != nullptr
                         ? ::futimens(static_cast<int>(aInfo->fh), aTimes)
                         : ::utimensat(gState.fBackingFd, Relative(aPath), aTimes, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : -errno;
}

// O_TRUNC goes through the model's truncation, so the bytes it drops are kept first; a file opened for
// writing only is opened for reading too, so the bytes a write replaces can be kept.
int OpenBacking(const char* aPath, int aFlags, mode_t aMode, fuse_file_info* aInfo, bool aCreate) {
  int flags = (aFlags & ~O_TRUNC) | O_CLOEXEC;
  if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  const int fd = aCreate ? ::openat(gState.fBackingFd, Relative(aPath), flags | O_CREAT, aMode)
                         : ::openat(gState.fBackingFd, Relative(aPath), flags);
  if (fd < 0) return -errno;
  if (aCreate) {
    struct stat status {};
    if (::fstat(fd, &status) == 0) NodeOf(status.st_ino, Kind::File);
  }
  if ((aFlags & O_TRUNC) != 0) {
    if (const int result = TruncateFd(fd, 0); result < 0) {
      ::close(fd);
      return result;
    }
  }
  aInfo->fh = static_cast<std::uint64_t>(fd);
  aInfo->direct_io = 1;
  aInfo->keep_cache = 0;
  return 0;
}

int Create(const char* aPath, mode_t aMode, fuse_file_info* aInfo) {
  if (PowerGoneBefore(aPath, true)) return -EIO;
  return OpenBacking(aPath, aInfo->flags, aMode, aInfo, true);
}

int Open(const char* aPath, fuse_file_info* aInfo) {
  if (IsControl(aPath)) {
    aInfo->fh = UINT64_MAX;
    aInfo->direct_io = 1;
    return 0;
  }
  if ((aInfo->flags & O_TRUNC) != 0 ? PowerGoneBefore(aPath, false) : gState.fCut) return -EIO;
  return OpenBacking(aPath, aInfo->flags, 0, aInfo, false);
}

int Read(const char*, char* aBuffer, size_t aSize, off_t aOffset, fuse_file_info* aInfo) {
  if (gState.fCut) return -EIO;
  const ssize_t got = ::pread(static_cast<int>(aInfo->fh), aBuffer, aSize, aOffset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char* aPath, const char* aData, size_t aSize, off_t aOffset, fuse_file_info* aInfo) {
  if (IsControl(aPath) || aInfo->fh == UINT64_MAX) {
    constexpr std::string_view kCutAt = "cut at ", kCutAfter = "cut after ", kKillAfter = "kill after ";
    const std::string_view command(aData, aSize);
    const auto count = [&](std::string_view aPrefix) {
      return std::strtol(std::string(command.substr(aPrefix.size())).c_str(), nullptr, 10);
    };
    if (command.starts_with(kCutAt)) {
      gState.fCutAtCreationOf = command.substr(kCutAt.size());
      return static_cast<int>(aSize);
    }
    if (command.starts_with(kCutAfter)) {
      gState.fChangesBeforeCut = count(kCutAfter);
      return static_cast<int>(aSize);
    }
    if (command.starts_with(kKillAfter)) {
      gState.fChangesBeforeKill = count(kKillAfter);
      return static_cast<int>(aSize);
    }
    const int result = Cut();
    return result < 0 ? result : static_cast<int>(aSize);
  }
  if (PowerGoneBefore(aPath, false)) return -EIO;
  const int fd = static_cast<int>(aInfo->fh);
  // An appending write lands past the live end, where no durable byte is still live.
  if ((aInfo->flags & O_APPEND) == 0) {
    if (const int saved = SaveBeforeChange(fd, static_cast<std::uint64_t>(aOffset), aSize); saved < 0)
      return saved;
  }
  const ssize_t written = ::pwrite(fd, aData, aSize, aOffset);
  return written < 0 ? -errno : static_cast<int>(written);
}

int StatFs(const char*, struct statvfs* aStatus) {
  if (gState.fCut) return -EIO;
  return ::fstatvfs(gState.fBackingFd, aStatus) == 0 ? 0 : -errno;
}

int Flush(const char*, fuse_file_info* aInfo) { return gState.fCut && aInfo->fh != UINT64_MAX ? -EIO : 0; }

int Release(const char*, fuse_file_info* aInfo) {
  if (aInfo->fh != UINT64_MAX) ::close(static_cast<int>(aInfo->fh));
  return 0;
}

int Sync(const char* aPath, int /*aDataOnly*/, fuse_file_info* aInfo) {
  if (IsControl(aPath) || aInfo->fh == UINT64_MAX) return 0;
  if (PowerGoneBefore(aPath, false)) return -EIO;
  const int fd = static_cast<int>(aInfo->fh);
  // The backing file's own sync is not the model's business: the model is the disk.
  MakeFileDurable(fd);
  return 0;
}

int Allocate(const char*, int aMode, off_t aOffset, off_t aLength, fuse_file_info* aInfo) {
  if (PowerGoneBefore(nullptr, false)) return -EIO;
  const int fd = static_cast<int>(aInfo->fh);
  if ((aMode & (FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_INSERT_RANGE)) != 0) return -EOPNOTSUPP;
  if ((aMode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0) {
    if (const int saved =
            SaveBeforeChange(fd, static_cast<std::uint64_t>(aOffset), static_cast<std::uint64_t>(aLength));
        saved < 0) {
      return saved;
    }
  }
  return ::fallocate(fd, aMode, aOffset, aLength) == 0 ? 0 : -errno;
}

off_t Seek(const char*, off_t aOffset, int aWhence, fuse_file_info* aInfo) {
  if (gState.fCut) return -EIO;
  const off_t result = ::lseek(static_cast<int>(aInfo->fh), aOffset, aWhence);
  return result < 0 ? -errno : result;
}

int OpenDir(const char* aPath, fuse_file_info* aInfo) {
  if (gState.fCut) return -EIO;
  const int fd = ::openat(gState.fBackingFd, Relative(aPath), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  aInfo->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int ReadDir(const char*, void* aBuffer, fuse_fill_dir_t aFill, off_t, fuse_file_info* aInfo,
            fuse_readdir_flags) {
  if (gState.fCut) return -EIO;
  DIR* dir = ::fdopendir(::dup(static_cast<int>(aInfo->fh)));
  if (dir == nullptr) return -errno;
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (aFill(aBuffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* aInfo) {
  ::close(static_cast<int>(aInfo->fh));
  return 0;
}

int SyncDir(const char*, int, fuse_file_info* aInfo) {
  if (PowerGoneBefore(nullptr, false)) return -EIO;
  MakeFolderDurable(static_cast<int>(aInfo->fh));
  return 0;
}

fuse_operations Operations() {
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.mkdir = MakeDir;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDir;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.flush = Flush;
  operations.release = Release;
  operations.fsync = Sync;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.fsyncdir = SyncDir;
  operations.init = Init;
  operations.access = Access;
  operations.create = Create;
  operations.utimens = UpdateTimes;
  operations.fallocate = Allocate;
  operations.lseek = Seek;
  return operations;
}

[[noreturn]] void Usage(const char* aProblem) {
  std::fprintf(stderr,
               "powercut-fs: %s\nusage: powercut-fs --backing DIR --attic DIR --survivor DIR MOUNTPOINT "
               "[FUSE options]\n",
               aProblem);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> fuseArgs = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--backing" || option == "--attic" || option == "--survivor") {
      if (i + 1 >= argc) Usage("an option needs a folder");
      std::string& target = option == "--backing" ? gState.fBacking
                            : option == "--attic" ? gState.fAttic
                                                  : gState.fSurvivor;
      target = argv[++i];
    } else {
      fuseArgs.push_back(argv[i]);
    }
  }
  if (gState.fBacking.empty() || gState.fAttic.empty() || gState.fSurvivor.empty())
    Usage("--backing, --attic and --survivor are needed");
  // The daemon may change its working folder when it mounts: every path it keeps is absolute.
  for (std::string* folder : {&gState.fBacking, &gState.fAttic}) {
    char* absolute = ::realpath(folder->c_str(), nullptr);
    if (absolute == nullptr) Usage("the backing and attic folders must exist");
    *folder = absolute;
    std::free(absolute);
  }
  if (gState.fSurvivor.front() != '/') {
    char* here = ::getcwd(nullptr, 0);
    gState.fSurvivor = std::string(here) + "/" + gState.fSurvivor;
    std::free(here);
  }
  gState.fBackingFd = ::open(gState.fBacking.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  gState.fAtticFd = ::open(gState.fAttic.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gState.fBackingFd < 0 || gState.fAtticFd < 0) Usage("the backing and attic folders must exist");
  struct stat backing {
  }, attic{};
  ::fstat(gState.fBackingFd, &backing);
  ::fstat(gState.fAtticFd, &attic);
  if (backing.st_dev != attic.st_dev) Usage("the attic must be on the backing folder's file system");
  gState.fRoot = backing.st_ino;
  ScanDurable(gState.fBackingFd, gState.fRoot);
  // One thread: each operation is whole with respect to the model, and the cut sees no operation half done.
  fuseArgs.push_back(const_cast<char*>("-s"));
  const fuse_operations operations = Operations();
  return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &operations, nullptr);
}
