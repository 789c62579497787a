/*
 * Runs a till's readiness checks and prints them. RunTillCheck collects Verdicts in a fixed order:
 * the library, the data root, the till program's log folder and settings file, the proxy's port,
 * the helper for the SMAC question, and what waits in each till's Queue and Errors. PrintVerdicts
 * then writes one line per verdict and a closing summary. Checks report a problem as a Fail
 * verdict with advice rather than stopping, so one run lists every problem. Only CheckWritable
 * creates a file, a probe it removes at once.
 */
#include "tools/qzfp-host/TillCheck.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>

#include "drivers/velmo/uQZFP_VELMO_10.h"
#include "io/TcpClient.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tools/qzfp-host/HostLibrary.h"
#include "tools/qzfp-host/TillFolders.h"

// The process environment, handed on to the spawned helper by posix_spawn.
extern char** environ;

namespace qzhost {

namespace {

namespace fs = std::filesystem;

// The driver always talks to the proxy here, whatever a request's Connection says, and gives a connect
// this long.
constexpr const char* kProxyHost = "localhost";
constexpr int kProxyPort = 5001;
// Shown in seconds in the failure text: 3000 / 1000 gives "3 s".
constexpr int kProxyConnectTimeoutMs = 3000;
// A helper that has not opened its display by then never will for a cashier either.
constexpr int kHelperTimeoutMs = 10000;
// The exit status with which the helper's "check" reports that it could not open a display;
// CheckSmacQuestion gives it its own advice.
constexpr int kHelperNoDisplay = 4;

// The driver's own names, so the file and section checked are the ones the driver reads.
constexpr const char* kSettingsFileName = kFiscalProcessor_VELMO::kSettingsFileName;
constexpr const char* kSettingsSection = kFiscalProcessor_VELMO::kReceiptSubTypesSection;

// Ok and Info carry no advice; only Fail has some.
Verdict Ok(std::string aText) { return {Verdict::Kind::Ok, std::move(aText), {}}; }
Verdict Info(std::string aText) { return {Verdict::Kind::Info, std::move(aText), {}}; }
Verdict Fail(std::string aText, std::string aAdvice) {
  return {Verdict::Kind::Fail, std::move(aText), std::move(aAdvice)};
}

// The library is loaded and let go again at the end of the try block; any exception from loading
// or from reading the version becomes a Fail.
Verdict CheckLibrary(const std::string& aPath) {
  try {
    HostLibrary library(aPath);
    const std::string version = LibraryVersion(aPath);
    return Ok("the library " + aPath + " loads, version " + (version.empty() ? "unknown" : version));
  } catch (const std::exception& error) {
    return Fail("the library does not load: " + std::string(error.what()),
                "install the package qzfp-driver, or name the library with --library PATH");
  }
}

// Writable means a file can be made there: a probe file is created and removed at once.
Verdict CheckWritable(const std::string& aWhat, const std::string& aFolder, const std::string& aAdvice) {
  std::error_code error;
  // A folder that is missing, or whose status cannot be read, is reported as not existing.
  if (!fs::is_directory(aFolder, error)) return Fail(aWhat + " " + aFolder + " does not exist", aAdvice);
  // mkstemp needs the six trailing X characters and rewrites them in place in probe's buffer.
  std::string probe = fs::path(aFolder) / ".qzfp-check-XXXXXX";
  const int fd = mkstemp(probe.data());
  // errno from mkstemp gives the reason, such as a denied write.
  if (fd < 0) return Fail(aWhat + " " + aFolder + " is not writable: " + std::strerror(errno), aAdvice);
  close(fd);
  unlink(probe.c_str());
  return Ok(aWhat + " " + aFolder + " is writable");
}

// Treats a trimmed line as a comment when it starts with ';' or '#'.
bool IsCommentOrBlank(const std::string& aLine) {
  const std::string line = qztext::Trim(aLine);
  return line.empty() || line.starts_with(';') || line.starts_with('#');
}

// The settings file as the driver reads it at OPEN: the [ReceiptSubTypes] lines, the first line of a name
// winning.
Verdict CheckSettings(const std::string& aPath) {
  const std::string advice = "give each receipt sub type its document type code in the section [" +
                             std::string(kSettingsSection) + "] of " + aPath + ", one Name=CODE a line";
  std::vector<std::string> lines;
  try {
    // A false return means there is no settings file, which is a valid setup with the default
    // codes.
    if (!kFiscalProcessor::LoadIniSection(aPath, kSettingsSection, lines))
      return Ok("no settings file " + aPath + ": every receipt goes to the proxy as SC (refunds as RS)");
  } catch (const std::exception& error) {
    // A file the driver cannot read at all is a matter of rights or encoding, not of sub types.
    return Fail("the settings file cannot be read: " + std::string(error.what()),
                "let the till program's user read " + aPath +
                    " (the group qzfp, mode 0640), and keep it in UTF-8 or with a byte-order mark");
  }
  std::string mapped;
  std::string ignored;
  for (const std::string& line : lines) {
    if (IsCommentOrBlank(line)) continue;
    // A line without '=' is collected as ignored, for example "Sale" gives "\"Sale\"".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      ignored += (ignored.empty() ? "\"" : ", \"") + line + "\"";
      continue;
    }
    // "Name=CODE" reads as "Name as CODE", and "=X" reads as "an empty sub type as X".
    const std::string name = equals == 0 ? "an empty sub type" : line.substr(0, equals);
    mapped += (mapped.empty() ? "" : ", ") + name + " as " + line.substr(equals + 1);
  }
  // Ignored lines fail first, even when other lines map sub types.
  if (!ignored.empty())
    return Fail("the settings file " + aPath + " has lines the driver ignores: " + ignored, advice);
  // A file with only comments and blank lines maps nothing and fails.
  if (mapped.empty())
    return Fail("the settings file " + aPath + " maps no receipt sub type", advice + ", or remove the file");
  return Ok("the settings file " + aPath + " maps " + mapped);
}

// The till program as the library will see it: its executable's full path.
std::string ResolveProgram(const std::string& aProgram) {
  // A name with a slash is taken as a path, made absolute and normalised; when that fails, the
  // name is returned as given.
  if (aProgram.find('/') != std::string::npos) {
    std::error_code error;
    const fs::path absolute = fs::absolute(aProgram, error);
    return error ? aProgram : absolute.lexically_normal().string();
  }
  const char* path = std::getenv("PATH");
  // The default search path is used when PATH is unset.
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // Using <= also visits the part after the last colon, and an empty part stands for the current
  // folder: in "/bin::/usr/bin" the middle part gives ".".
  while (start <= folders.size()) {
    // min turns npos, meaning no further colon, into the end of the text.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + aProgram;
    // The candidate contains a slash, so the recursive call takes the first branch and returns its
    // absolute, normalised path.
    if (access(candidate.c_str(), X_OK) == 0) return ResolveProgram(candidate);
    start = end + 1;
  }
  // Empty when no PATH folder holds an executable of that name.
  return {};
}

// Phrases the source of the chosen log folder for the report.
const char* SourceText(qzplatform::LogFolderChoice::Source aSource) {
  using Source = qzplatform::LogFolderChoice::Source;
  switch (aSource) {
    case Source::AppDir:
      return "QZFP_APP_DIR";
    case Source::HostFolder:
      return "beside the program";
    case Source::SystemLog:
      return "the shared log folder";
    case Source::UserState:
      return "the user's state folder";
  }
  return "";
}

// The log folder and the settings file the library will use for the till program, chosen exactly as the
// library chooses them at load and at each OPEN.
void CheckTillProgramFolders(const std::string& aProgram, const std::string& aAppDir,
                             std::vector<Verdict>& aVerdicts) {
  const bool appDirSet = !aAppDir.empty();
  // With neither a program nor an app folder there is nothing to resolve, so only advice is given.
  if (aProgram.empty() && !appDirSet) {
    aVerdicts.push_back(
        Info("the log folder and the settings file depend on the till program: check them with --for PROGRAM "
             "(the till program's executable, as it runs), or with --app-dir DIR when the till program sets "
             "QZFP_APP_DIR"));
    return;
  }
  std::string executable;
  std::string who = "the till program";
  if (!aProgram.empty()) {
    executable = ResolveProgram(aProgram);
    // Also catches a slashed path that was returned unresolved and does not exist.
    if (executable.empty() || access(executable.c_str(), F_OK) != 0) {
      aVerdicts.push_back(Fail("no till program " + aProgram + " (not a file, and not found in PATH)",
                               "give --for the till program's executable, as the cashier starts it"));
      return;
    }
    who = executable;
  }
  // The places come from the environment as seen for the resolved executable, which is empty when
  // only --app-dir is given. The app folder is then overridden with the one given here.
  qzplatform::LogFolderPlaces places = qzplatform::LogFolderPlaces::FromEnvironment(executable);
  places.fAppDir = aAppDir;
  const qzplatform::LogFolderChoice logs = qzplatform::ChooseLogFolder(places);
  const std::string why = logs.fWhy.empty() ? "" : " (" + logs.fWhy + ")";
  if (!logs.fUsable) {
    aVerdicts.push_back(Fail("the logs of " + who + " cannot be written anywhere" + why,
                             "add the till program's user to the group qzfp (adduser USER qzfp, then log "
                             "in again: a new group counts only from the next login), or set QZFP_APP_DIR "
                             "to a folder it may write"));
  } else if (logs.fSource == qzplatform::LogFolderChoice::Source::AppDir) {
    // A trailing slash is added to the folder before the writable check.
    std::string folder = aAppDir;
    if (folder.back() != '/') folder += '/';
    aVerdicts.push_back(CheckWritable("the app folder", folder,
                                      "give --app-dir (QZFP_APP_DIR) a folder the till program's user may "
                                      "write: the logs go there and the settings file is read there"));
  } else {
    aVerdicts.push_back(
        Ok("the logs of " + who + " go to " + logs.fFolder + ", " + SourceText(logs.fSource) + why));
  }
  const std::string settings =
      qzplatform::SettingsFilePath(kSettingsFileName, executable, aAppDir, "/etc/qzfp/");
  // The settings file is checked at the path the platform chooses for this program and app folder.
  aVerdicts.push_back(CheckSettings(settings));
}

// Only opens and closes a connection, with no request sent. A false return is the time-out, and an
// exception carries its own reason.
Verdict CheckProxy() {
  const std::string where = std::string(kProxyHost) + ":" + std::to_string(kProxyPort);
  const std::string advice = "start the VELMO Proxy service on this computer (it must listen on port " +
                             std::to_string(kProxyPort) + ") before the first receipt";
  TcpClient client;
  client.SetHost(kProxyHost);
  client.SetPort(kProxyPort);
  client.SetConnectTimeout(kProxyConnectTimeoutMs);
  try {
    if (!client.Connect())
      return Fail("the VELMO Proxy does not answer on " + where + " within " +
                      std::to_string(kProxyConnectTimeoutMs / 1000) + " s",
                  advice);
  } catch (const std::exception& error) {
    return Fail("the VELMO Proxy does not answer on " + where + ": " + error.what(), advice);
  }
  client.Disconnect();
  return Ok("the VELMO Proxy accepts connections on " + where);
}

struct HelperRun {
  int fStatus = -1;  // exit status, -1 for a signal or a time-out
  std::string fOutput;
};

// Runs the helper with its output captured, ended when it takes longer than aTimeoutMs.
HelperRun RunCaptured(const std::string& aProgram, const std::vector<std::string>& aArguments,
                      int aTimeoutMs) {
  // O_CLOEXEC on both ends of the pipe, so only the copies dup2'd onto the child's stdout and
  // stderr reach it.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, std::strerror(errno)};
  // argv[0] is the program's path, followed by the given arguments.
  std::vector<std::string> args = {aProgram};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  std::vector<char*> argv;
  // data() gives the mutable char* that argv needs; args outlives the spawn call.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  // The child reads from /dev/null, so it never waits for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // Given a path, posix_spawn does no PATH search; the return value is an error number, not -1
  // with errno.
  const int error = posix_spawn(&pid, aProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed, so read sees end of file once the child's copies close.
  close(pipeFds[1]);
  HelperRun run;
  // On a failed spawn fStatus stays -1 and the output is the error text.
  if (error != 0) {
    close(pipeFds[0]);
    run.fOutput = std::strerror(error);
    return run;
  }
  // One deadline covers the whole run, not each read: 10000 ms in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{pipeFds[0], POLLIN, 0};
    // When time is up, or poll times out or fails, the child is killed. Output read so far is
    // kept, with a note added.
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      run.fOutput += "(no answer within " + std::to_string(aTimeoutMs / 1000) + " s)";
      break;
    }
    char buffer[512];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    // End of file (the child closed its output) or a read error ends the loop.
    if (n <= 0) break;
    run.fOutput.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // The child is always reaped, even after SIGKILL, and the wait is retried when a signal
  // interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A killed child did not exit normally, so fStatus keeps -1.
  if (WIFEXITED(status)) run.fStatus = WEXITSTATUS(status);
  return run;
}

// Where the library looks for its window helper: $QZFP_CONFIRM_PROGRAM, else qzfp-confirm beside itself.
std::string ConfirmProgramFor(const std::string& aLibraryPath) {
  const char* program = std::getenv("QZFP_CONFIRM_PROGRAM");
  if (program != nullptr && program[0] != '\0') return program;
  return (fs::path(aLibraryPath).parent_path() / "qzfp-confirm").string();
}

// A callback that answers makes the helper unnecessary, so it is not looked for.
Verdict CheckSmacQuestion(const TillCheckSettings& aSettings) {
  if (aSettings.fCallbackAnswers)
    return Ok("the SMAC question is answered by the till program's confirm callback; no window is needed");
  const std::string callbackAdvice =
      ", or let the till program answer through a confirm callback (QZFP_SetConfirmCallback) and check "
      "with --smac yes";
  const std::string helper = ConfirmProgramFor(aSettings.fLibraryPath);
  // The helper must exist and be executable before it is run.
  if (access(helper.c_str(), X_OK) != 0)
    return Fail("no window helper to ask the SMAC question: " + helper + " cannot be run",
                "install the package qzfp-confirm" + callbackAdvice);
  // Runs the helper with the single argument "check".
  const HelperRun run = RunCaptured(helper, {"check"}, kHelperTimeoutMs);
  const std::string output = qztext::Trim(run.fOutput);
  // The helper's trimmed output names what it reached; when it printed nothing, the text says
  // "display".
  if (run.fStatus == 0)
    return Ok("the window helper " + helper + " reaches the " + (output.empty() ? "display" : output));
  const char* display = std::getenv("DISPLAY");
  const std::string displayText = display != nullptr && display[0] != '\0'
                                      ? "DISPLAY=" + std::string(display)
                                      : std::string("DISPLAY is not set");
  if (run.fStatus == kHelperNoDisplay)
    return Fail("the window helper cannot open a display (" + displayText + ")",
                "run the till program in the cashier's graphical session" + callbackAdvice);
  return Fail("the window helper " + helper + " failed: " + output,
              "reinstall the package qzfp-confirm" + callbackAdvice);
}

// Whether a live process holds the till's counters lock (then what is in flight in Queue is its own).
bool TillInUse(const fs::path& aTill) {
  const std::string lockPath = (aTill / "counters.actual.fprc.lock").string();
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A missing or unopenable lock file, including a symbolic link refused by O_NOFOLLOW, means not
  // in use.
  if (fd < 0) return false;
  // Only EWOULDBLOCK means that another process holds the lock; any other flock error counts as
  // not held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // releases the lock if it was taken here
  return held;
}

// What waits in a till's Queue: the receipt in flight of a process that ended (the next OPEN finishes or
// records it), records of older versions, and entries that have no business there. Answers how many.
int CheckQueue(const fs::path& aTill, std::vector<Verdict>& aVerdicts) {
  // A till's serial is its folder's name.
  const std::string serial = aTill.filename().string();
  const std::string queue = (aTill / "Queue").string();
  // A till in use is skipped and counts 0, since its Queue belongs to the live program.
  if (TillInUse(aTill)) {
    aVerdicts.push_back(
        Info("till " + serial + ": a program is working on the till now; its Queue is its own"));
    return 0;
  }
  int waiting = 0;
  // A write-ahead file that is not idle counts as one waiting thing.
  if (!velmopending::WriteAheadFile(queue).IsIdle()) {
    ++waiting;
    aVerdicts.push_back(Fail("till " + serial + ": a receipt in flight was left in " + queue + "/" +
                                 velmopending::kWriteAheadFileName + " by a program that ended",
                             "start the till program (its OPEN finishes the receipt or records it in "
                             "Errors), then check again"));
  }
  // Each Queue entry counts, records and other entries alike.
  for (const velmopending::QueueEntry& entry : velmopending::ListQueue(queue)) {
    ++waiting;
    if (entry.fRecord) {
      aVerdicts.push_back(
          Fail("till " + serial + ": the record " + entry.fPath + " of a program that ended waits in Queue",
               "start the till program: its OPEN moves the record to Errors"));
    } else {
      aVerdicts.push_back(
          Fail("till " + serial + ": " + entry.fPath + " is " + entry.fWhat + ", not a receipt record",
               "remove it from the Queue folder"));
    }
  }
  return waiting;
}

// Receipts whose outcome at the proxy stayed unknown are moved to their till's Errors folder as
// "*.pending" records; until someone settles them the till's fiscal record may miss a receipt.
void CheckUnknownOutcomes(const std::string& aDataRoot, std::vector<Verdict>& aVerdicts) {
  std::error_code error;
  // Without a data root this check adds no verdict at all, not even Ok.
  if (!fs::is_directory(aDataRoot, error)) return;
  std::map<std::string, fs::path> tills;  // sorted by serial, for a stable report
  // Only tills with an Errors folder are collected; an iteration error ends the loop silently.
  for (const fs::directory_entry& entry : fs::directory_iterator(aDataRoot, error))
    if (entry.is_directory(error) && fs::is_directory(entry.path() / "Errors", error))
      tills[entry.path().filename().string()] = entry.path() / "Errors";
  int waiting = 0;
  // A separate pass checks Queue in every till that has one, including tills without Errors, which
  // are still left out of the count in the final message.
  for (const fs::directory_entry& entry : fs::directory_iterator(aDataRoot, error))
    if (entry.is_directory(error) && fs::is_directory(entry.path() / "Queue", error))
      waiting += CheckQueue(entry.path(), aVerdicts);
  for (const auto& [serial, errors] : tills) {
    std::vector<std::string> pending;
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(errors, error)) {
      // Subfolders such as Settled are skipped.
      if (!entry.is_regular_file(error)) continue;
      const std::string name = entry.path().filename().string();
      (IsRecordName(name) ? pending : others).push_back(name);
    }
    if (!pending.empty()) {
      waiting += static_cast<int>(pending.size());
      aVerdicts.push_back(Fail("till " + serial + ": " + std::to_string(pending.size()) +
                                   " receipt(s) with an unknown outcome wait in " + errors.string(),
                               "list them with qzfp-host pending, ask the VELMO Proxy whether each was "
                               "fiscalised, and record the finding with qzfp-host settle"));
    }
    // Other files in Errors are reported as Info, so they never fail the check.
    if (!others.empty()) {
      std::string names;
      for (const std::string& name : others) names += (names.empty() ? "" : ", ") + name;
      aVerdicts.push_back(Info("till " + serial + ": " + errors.string() + " also holds " +
                               std::to_string(others.size()) + " other file(s): " + names));
    }
  }
  // Ok appears only when no Queue and no Errors folder held anything.
  if (waiting == 0)
    aVerdicts.push_back(Ok("no receipt with an unknown outcome waits (" + std::to_string(tills.size()) +
                           " till folder(s) in " + aDataRoot + ")"));
}

}  // namespace

// Checks in a fixed order; the data root is looked up once and used both for the writable check
// and for the scan of waiting receipts.
std::vector<Verdict> RunTillCheck(const TillCheckSettings& aSettings) {
  std::vector<Verdict> verdicts;
  verdicts.push_back(CheckLibrary(aSettings.fLibraryPath));
  const std::string dataRoot = qzplatform::DataRoot();
  verdicts.push_back(
      CheckWritable("the data root", dataRoot,
                    "install the package qzfp-driver (it makes /var/lib/QZ_FPR_DB/ for the group qzfp) and "
                    "add the till program's user to the group qzfp (then log in again: a new group counts "
                    "only from the next login), or set QZFP_DATA_ROOT to a folder it may write"));
  CheckTillProgramFolders(aSettings.fForProgram, aSettings.fTillAppDir, verdicts);
  verdicts.push_back(CheckProxy());
  verdicts.push_back(CheckSmacQuestion(aSettings));
  CheckUnknownOutcomes(dataRoot, verdicts);
  return verdicts;
}

// Returns true when no verdict is a Fail; Info lines never count as failures.
bool PrintVerdicts(const std::vector<Verdict>& aVerdicts, std::FILE* aOut) {
  int failures = 0;
  for (const Verdict& verdict : aVerdicts) {
    switch (verdict.fKind) {
      case Verdict::Kind::Ok:
        std::fprintf(aOut, "ok    %s\n", verdict.fText.c_str());
        break;
      case Verdict::Kind::Info:
        std::fprintf(aOut, "info  %s\n", verdict.fText.c_str());
        break;
      case Verdict::Kind::Fail:
        ++failures;
        // The advice goes on a second line, indented to sit under the verdict text.
        std::fprintf(aOut, "FAIL  %s\n      what to do: %s\n", verdict.fText.c_str(),
                     verdict.fAdvice.c_str());
        break;
    }
  }
  if (failures == 0)
    std::fprintf(aOut, "all well: this till is ready\n");
  else
    std::fprintf(aOut, "%d check(s) failed: this till is not ready\n", failures);
  return failures == 0;
}

}  // namespace qzhost
