/*
 * Works out where a host program's logs, settings and data live, reading the environment and the
 * host executable's path afresh on every call, with nothing cached. LogFolder builds the candidate
 * places from the environment and hands them to ChooseLogFolder. ChooseLogFolder tries the
 * application folder, then beside the host, then the shared system log root, then the user's state
 * folder. It tests write access, makes the folder where needed, and records in fWhy why each
 * earlier place was passed over. SettingsFilePath follows a similar order but only checks whether
 * a file exists beside the host.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/FileModes.h"

namespace qzplatform {

namespace {

std::string WithTrailingSlash(std::string aPath) {
  // An empty path becomes "/", the root, so callers pass empty values through only where that is
  // meant.
  if (aPath.empty() || aPath.back() != '/') aPath += '/';
  return aPath;
}

std::string Environment(const char* aName) {
  const char* value = std::getenv(aName);
  return value == nullptr ? std::string() : std::string(value);
}

std::string FileNamePart(const std::string& aPath) {
  const auto slash = aPath.rfind('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

// Keeps the trailing slash so a file name can be appended directly: "/usr/bin/pos" gives
// "/usr/bin/", and a bare "pos" gives "./".
std::string FolderPart(const std::string& aPath) {
  const auto slash = aPath.rfind('/');
  return slash == std::string::npos ? std::string("./") : aPath.substr(0, slash + 1);
}

constexpr const char* kSystemLogRoot = "/var/log/qzfp/";
constexpr const char* kSystemSettingsFolder = "/etc/qzfp/";

// Folders that belong to the system's packages: a till program installed there must not fill them with
// logs, even when it runs as root and could.
bool IsSystemProgramFolder(const std::string& aFolder) {
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
    if (aFolder.starts_with(prefix)) return true;
  }
  return false;
}

bool IsFolder(const std::string& aPath) {
  struct stat status {};
  return ::stat(aPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CanWriteInto(const std::string& aFolder) {
  // Creating a file in a folder needs search (X_OK) as well as write permission, so W_OK alone
  // would accept folders that cannot be used.
  return IsFolder(aFolder) && ::access(aFolder.c_str(), W_OK | X_OK) == 0;
}

// aFolder is writable, or its parent is and aFolder can be made there now.
bool WritableOrMade(const std::string& aFolder, mode_t aMode) {
  if (CanWriteInto(aFolder)) return true;
  // A folder that already exists but refuses this process is given up rather than altered.
  if (IsFolder(aFolder)) return false;
  try {
    // CreateFolders reports failure by throwing; every exception becomes a plain "not usable"
    // answer.
    CreateFolders(aFolder, aMode);
  } catch (const std::exception&) {
    return false;
  }
  // A folder just made may still not admit this process, so the answer comes from the access test,
  // not from the creation.
  return CanWriteInto(aFolder);
}

std::string HomeFolder() {
  const std::string home = Environment("HOME");
  if (!home.empty()) return home;
  // Only when HOME is unset or empty is the password entry of the effective user consulted.
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string();
}

}  // namespace

LogFolderPlaces LogFolderPlaces::FromEnvironment(const std::string& aExecutablePath) {
  LogFolderPlaces places;
  places.fExecutablePath = aExecutablePath;
  places.fAppDir = Environment("QZFP_APP_DIR");
  places.fSystemLogRoot = kSystemLogRoot;
  places.fStateHome = Environment("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as the XDG rules require an absolute path.
  if (places.fStateHome.empty() || places.fStateHome.front() != '/') {
    const std::string home = HomeFolder();
    places.fStateHome = home.empty() ? std::string() : WithTrailingSlash(home) + ".local/state";
  }
  return places;
}

std::string ProgramName(const std::string& aExecutablePath) {
  std::string name = FileNamePart(aExecutablePath);
  const auto dot = name.rfind('.');
  // dot > 0 keeps a name that starts with a dot whole: "pos.bin" gives "pos", "a.b.c" gives "a.b",
  // ".bin" stays ".bin".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

LogFolderChoice ChooseLogFolder(const LogFolderPlaces& aPlaces) {
  using Source = LogFolderChoice::Source;
  if (!aPlaces.fAppDir.empty())
    return {WithTrailingSlash(aPlaces.fAppDir) + "LogFiles/", Source::AppDir, true, {}};

  const std::string hostFolder = FolderPart(aPlaces.fExecutablePath);
  const std::string hostLogs = hostFolder + "LogFiles/";
  std::string why;
  if (IsSystemProgramFolder(hostFolder)) {
    why = hostFolder + " is a folder of the system's programs";
  } else if (CanWriteInto(hostLogs) || (!IsFolder(hostLogs) && CanWriteInto(hostFolder))) {
    return {hostLogs, Source::HostFolder, true, {}};
  } else {
    why = "this user cannot write in " + hostFolder;
  }

  // A program without a name must not take the shared folders themselves.
  std::string program = ProgramName(aPlaces.fExecutablePath);
  if (program.empty()) program = "unnamed-host";
  // Only the package makes the shared root (for the group qzfp); a program makes its own folder inside.
  if (!aPlaces.fSystemLogRoot.empty() && IsFolder(aPlaces.fSystemLogRoot)) {
    const std::string systemLogs = WithTrailingSlash(aPlaces.fSystemLogRoot) + program + "/";
    if (WritableOrMade(systemLogs, kLogFolderMode)) return {systemLogs, Source::SystemLog, true, why};
    why += ", nor in " + systemLogs;
  }
  if (!aPlaces.fStateHome.empty()) {
    const std::string stateLogs = WithTrailingSlash(aPlaces.fStateHome) + "qzfp/" + program + "/";
    // The per-user folder is made private to the user (0700), unlike the shared one.
    if (WritableOrMade(stateLogs, 0700)) return {stateLogs, Source::UserState, true, why};
    why += ", nor in " + stateLogs;
    // Returned even when unusable, so the caller can name the folder it could not write.
    return {stateLogs, Source::UserState, false, why};
  }
  why += ", and it has no home folder";
  return {hostLogs, Source::HostFolder, false, why};
}

LogFolderChoice LogFolder() {
  return ChooseLogFolder(LogFolderPlaces::FromEnvironment(HostExecutablePath()));
}

std::string SettingsFilePath(const std::string& aFileName, const std::string& aExecutablePath,
                             const std::string& aAppDir, const std::string& aSettingsFolder) {
  if (!aAppDir.empty()) return WithTrailingSlash(aAppDir) + aFileName;
  const std::string besideHost = FolderPart(aExecutablePath) + aFileName;
  struct stat status {};
  // Any file system entry at that path counts, whatever its type or readability.
  if (::stat(besideHost.c_str(), &status) == 0) return besideHost;
  return WithTrailingSlash(aSettingsFolder) + aFileName;
}

std::string SettingsFilePath(const std::string& aFileName) {
  return SettingsFilePath(aFileName, HostExecutablePath(), Environment("QZFP_APP_DIR"),
                          kSystemSettingsFolder);
}

std::string HostExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink writes no terminator and silently truncates; a length equal to the buffer size may
    // be cut off, so the buffer doubles (4096, 8192...) until the path fits.
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string ApplicationDirectory() {
  const std::string overridden = Environment("QZFP_APP_DIR");
  if (!overridden.empty()) return WithTrailingSlash(overridden);
  const std::string executable = HostExecutablePath();
  const auto slash = executable.rfind('/');
  // Also reached when readlink failed and the path is empty.
  if (slash == std::string::npos) return "./";
  return executable.substr(0, slash + 1);
}

std::string ApplicationName() { return ProgramName(HostExecutablePath()); }

std::string DataRoot() {
  const std::string overridden = Environment("QZFP_DATA_ROOT");
  return overridden.empty() ? std::string("/var/lib/QZ_FPR_DB/") : WithTrailingSlash(overridden);
}

}  // namespace qzplatform
