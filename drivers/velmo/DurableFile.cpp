#include "drivers/velmo/DurableFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <vector>

#include "platform/FileModes.h"
#include "platform/QzError.h"

namespace velmofile {
namespace {

std::string SystemMessage(int aErrno) { return std::strerror(aErrno); }

[[noreturn]] void RaiseFileError(const std::string& aWhat, const std::string& aPath, int aErrno) {
  throw QzError(aWhat + " \"" + aPath + "\": " + SystemMessage(aErrno));
}

// Closes its descriptor on every path out of a write.
class FileDescriptor {
 public:
  explicit FileDescriptor(int aFd) : fFd(aFd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fFd >= 0) ::close(fFd);
  }
  int Get() const { return fFd; }
  // Closing is where some file systems report a failed write, so it is checked.
  int Close() {
    const int result = ::close(fFd);
    fFd = -1;
    return result;
  }

 private:
  int fFd;
};

std::string FolderOf(const std::string& aPath) {
  const std::filesystem::path parent = std::filesystem::path(aPath).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// A new entry only survives a power cut once its folder has been flushed as well.
void SyncFolder(const std::string& aFolder) {
  FileDescriptor fd(::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) RaiseFileError("Cannot open folder", aFolder, errno);
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) RaiseFileError("Cannot flush folder", aFolder, errno);
}

// Answers 0, or the system's error number of the write that failed.
int WriteAll(int aFd, std::string_view aContent) {
  while (!aContent.empty()) {
    const ssize_t written = ::write(aFd, aContent.data(), aContent.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    aContent.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string TemporaryName(const std::string& aTarget, long aPid, unsigned aSequence) {
  return aTarget + ".tmp" + std::to_string(aPid) + "." + std::to_string(aSequence);
}

// Writes aContent to a fresh temporary file beside aTarget, flushed to the disk; answers its path. The
// file gets aMode whatever the umask, before a byte of sales data is in it.
std::string WriteTemporaryBeside(const std::string& aTarget, std::string_view aContent, mode_t aMode) {
  static std::atomic<unsigned> sSequence{0};
  std::string tempPath;
  int rawFd = -1;
  for (int attempt = 0; rawFd < 0; ++attempt) {
    tempPath = TemporaryName(aTarget, ::getpid(), sSequence++);
    rawFd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aMode & 0777);
    if (rawFd < 0 && (errno != EEXIST || attempt > 100)) RaiseFileError("Cannot create file", aTarget, errno);
  }
  FileDescriptor fd(rawFd);
  try {
    if (const int error = qzplatform::SetModeOfOwn(fd.Get(), aMode))
      RaiseFileError("Cannot create file", aTarget, error);
    if (const int error = WriteAll(fd.Get(), aContent)) RaiseFileError("Cannot write file", aTarget, error);
    if (::fsync(fd.Get()) != 0) RaiseFileError("Cannot flush file", aTarget, errno);
    if (fd.Close() != 0) RaiseFileError("Cannot write file", aTarget, errno);
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
  return tempPath;
}

// Puts the complete file aFrom in place as aTo, refusing an existing aTo; answers 0 or the error number.
// One rename that refuses to replace where the file system offers it; else link() (which refuses an
// existing target, unlike a plain rename()) and the temporary name removed.
int PutInPlaceWithoutReplacing(const std::string& aFrom, const std::string& aTo) {
  if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(aFrom.c_str(), aTo.c_str()) != 0) return errno;
  ::unlink(aFrom.c_str());
  return 0;
}

}  // namespace

void WriteFileAtomically(const std::string& aPath, std::string_view aContent, mode_t aMode) {
  const std::string tempPath = WriteTemporaryBeside(aPath, aContent, aMode);
  if (::rename(tempPath.c_str(), aPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(tempPath.c_str());
    RaiseFileError("Cannot replace file", aPath, error);
  }
  SyncFolder(FolderOf(aPath));
}

void CreateFileAtomically(const std::string& aPath, std::string_view aContent, mode_t aMode) {
  // Callers look for an existing target first where one may be there; putting the file in place refuses
  // it in any case.
  const std::string tempPath = WriteTemporaryBeside(aPath, aContent, aMode);
  if (const int error = PutInPlaceWithoutReplacing(tempPath, aPath)) {
    ::unlink(tempPath.c_str());
    RaiseFileError("Cannot create file", aPath, error);
  }
  SyncFolder(FolderOf(aPath));
}

int CreateFileUnflushed(const std::string& aPath, std::string_view aContent, mode_t aMode) {
  FileDescriptor fd(::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aMode & 0777));
  if (fd.Get() < 0) return errno;
  int error = qzplatform::SetModeOfOwn(fd.Get(), aMode);
  if (error == 0) error = WriteAll(fd.Get(), aContent);
  if (fd.Close() != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(aPath.c_str());
  return error;
}

void CreateFoldersDurably(const std::string& aFolder) {
  qzplatform::CreateFolders(aFolder, qzplatform::kTillFolderMode,
                            [](const std::string& aMade) { SyncFolder(FolderOf(aMade)); });
}

void FlushFolder(const std::string& aFolder) { SyncFolder(aFolder); }

std::string ReadWholeFile(const std::string& aPath, std::size_t aLimit) {
  std::optional<std::string> content = ReadFileIfPresent(aPath, aLimit);
  if (!content) RaiseFileError("Cannot open file", aPath, ENOENT);
  return std::move(*content);
}

namespace {

// Files are opened for reading without waiting, so a FIFO put in a file's place cannot block the open.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Checks what ::open(aPath, kReadFlags) gave as aFd: false when aPath does not exist; an error, or anything
// but a regular file, raises.
bool OpenedRegularFile(const FileDescriptor& aFd, const std::string& aPath, struct stat& aStatus) {
  if (aFd.Get() < 0 && errno == ENOENT) return false;
  if (aFd.Get() < 0) RaiseFileError("Cannot open file", aPath, errno);
  if (::fstat(aFd.Get(), &aStatus) != 0) RaiseFileError("Cannot read file", aPath, errno);
  if (!S_ISREG(aStatus.st_mode)) throw QzError("Cannot read file \"" + aPath + "\": not a regular file");
  return true;
}

// Reads at most aSize bytes into aBuffer; answers how many, 0 at the end.
std::size_t ReadSome(int aFd, char* aBuffer, std::size_t aSize, const std::string& aPath) {
  for (;;) {
    const ssize_t got = ::read(aFd, aBuffer, aSize);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) RaiseFileError("Cannot read file", aPath, errno);
  }
}

[[noreturn]] void RaiseTooLarge(const std::string& aPath, std::size_t aLimit) {
  throw QzError("Cannot read file \"" + aPath + "\": larger than " + std::to_string(aLimit) + " bytes");
}

}  // namespace

std::optional<std::string> ReadFileIfPresent(const std::string& aPath, std::size_t aLimit) {
  const FileDescriptor fd(::open(aPath.c_str(), kReadFlags));
  struct stat status {};
  if (!OpenedRegularFile(fd, aPath, status)) return std::nullopt;
  if (static_cast<std::uintmax_t>(status.st_size) > aLimit) RaiseTooLarge(aPath, aLimit);
  // One read for a file of the size fstat gave: a regular file's short read is its end. A file that grew
  // meanwhile is read on to its end, within the limit.
  std::string content(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    const std::size_t got = ReadSome(fd.Get(), content.data() + filled, content.size() - filled, aPath);
    filled += got;
    if (filled > aLimit) RaiseTooLarge(aPath, aLimit);
    if (got == 0 || filled < content.size()) break;
    content.resize(std::min(content.size() * 2, aLimit + 1));
  }
  content.resize(filled);
  return content;
}

void ReadInPieces(const std::string& aPath, const std::function<void(std::string_view)>& aPiece) {
  const FileDescriptor fd(::open(aPath.c_str(), kReadFlags));
  struct stat status {};
  if (!OpenedRegularFile(fd, aPath, status)) RaiseFileError("Cannot open file", aPath, ENOENT);
  std::vector<char> buffer(64u << 10);
  while (const std::size_t got = ReadSome(fd.Get(), buffer.data(), buffer.size(), aPath))
    aPiece(std::string_view(buffer.data(), got));
}

std::string MoveFileAside(const std::string& aPath, const std::string& aFolder) {
  const std::string name = std::filesystem::path(aPath).filename().string();
  for (int suffix = 0;; ++suffix) {
    const std::string target =
        (std::filesystem::path(aFolder) / (suffix == 0 ? name : name + "." + std::to_string(suffix)))
            .string();
    // link() refuses an existing target, where rename() would replace it.
    if (::link(aPath.c_str(), target.c_str()) == 0) {
      SyncFolder(aFolder);
      if (::unlink(aPath.c_str()) != 0) RaiseFileError("Cannot remove file", aPath, errno);
      SyncFolder(FolderOf(aPath));
      return target;
    }
    if (errno != EEXIST) RaiseFileError("Cannot move file", aPath, errno);
  }
}

int RemoveAbandonedTemporaries(const std::string& aFolder) {
  static const std::regex kTemporary(R"(.+\.tmp([0-9]{1,9})\.[0-9]+)");
  int removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(aFolder, error)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, kTemporary) || !entry.is_regular_file(error)) continue;
    const pid_t writer = static_cast<pid_t>(std::stol(match[1].str()));
    const bool writerGone = writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
    if (writerGone && ::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace velmofile
