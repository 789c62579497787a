#include "platform/FileModes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/QzError.h"

namespace qzplatform {

namespace {

[[noreturn]] void RaiseFolderError(const std::string& aFolder, int aErrno) {
  throw QzError("Cannot create folder \"" + aFolder + "\": " + std::strerror(aErrno));
}

bool Owns(const struct stat& aStatus) { return aStatus.st_uid == ::geteuid(); }

}  // namespace

int SetModeOfOwn(const std::string& aPath, mode_t aMode) {
  struct stat status {};
  if (::stat(aPath.c_str(), &status) != 0) return errno;
  if (!Owns(status) || (status.st_mode & 07777) == aMode) return 0;
  return ::chmod(aPath.c_str(), aMode) == 0 ? 0 : errno;
}

int SetModeOfOwn(int aFd, mode_t aMode) {
  struct stat status {};
  if (::fstat(aFd, &status) != 0) return errno;
  if (!Owns(status) || (status.st_mode & 07777) == aMode) return 0;
  return ::fchmod(aFd, aMode) == 0 ? 0 : errno;
}

void CreateFolders(const std::string& aFolder, mode_t aMode,
                   const std::function<void(const std::string&)>& aEnsured) {
  // The folder is there on every call but the first of a day: one look, no path taken apart.
  struct stat there {};
  if (::stat(aFolder.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return;
  std::filesystem::path target = std::filesystem::path(aFolder).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();  // "a/b/" names the folder "a/b"
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path folder = target; !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    struct stat existing {};
    if (::stat(folder.c_str(), &existing) == 0) {
      if (!S_ISDIR(existing.st_mode)) RaiseFolderError(folder.string(), ENOTDIR);
      break;
    }
    // Only a missing name is made; any other reason (no right to look inside a parent) is the answer. A
    // file among the parents is named itself, further up.
    if (errno != ENOENT && errno != ENOTDIR) RaiseFolderError(folder.string(), errno);
    missing.push_back(folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), aMode & 0777) == 0) {
      // Set again after mkdir: mkdir drops the setgid bit it is given, and the umask takes the group's
      // rights.
      if (const int error = SetModeOfOwn(it->string(), aMode)) RaiseFolderError(it->string(), error);
    } else if (errno != EEXIST) {
      RaiseFolderError(it->string(), errno);
    }  // else made by another process meanwhile: its mode is its maker's business
    if (aEnsured) aEnsured(it->string());
  }
}

}  // namespace qzplatform
