#pragma once
// Where the system keeps its files on this platform. The environment is read on every call, so a host (or
// a test) may change it at any time.

#include <string>

namespace qzplatform {

// Full path of the host executable (the program that loaded the library, not the library): the target of
// /proc/self/exe.
std::string HostExecutablePath();
// Folder of the host executable with a trailing "/": $QZFP_APP_DIR when set and not empty (hosts that are
// interpreters, tests), else the folder of HostExecutablePath().
std::string ApplicationDirectory();
// File name of the host executable without its extension ("qzfp-host", "pos" for "pos.bin").
std::string ApplicationName();
// Where a host's logs go: the folder that holds the application log and, in "FiscalPrinter/", the
// connection logs. A packaged till program cannot write beside itself (/usr/bin), and a log lost without a
// sign costs the operator the only account of a receipt whose outcome is unknown, so:
//   1. $QZFP_APP_DIR/LogFiles/ when QZFP_APP_DIR is set;
//   2. LogFiles/ in the host executable's folder when this process can write there, unless that folder is
//      one of the system's program folders (/usr, /bin, /sbin, /lib...), which belong to the packages
//      even when root could write them;
//   3. /var/log/qzfp/<host program>/ (the driver package makes /var/log/qzfp for the group qzfp) when this
//      process can write there or make it;
//   4. $XDG_STATE_HOME/qzfp/<host program>/ (default ~/.local/state/qzfp/<host program>/), made when
//      missing.
// When none can be written, fUsable is false and fFolder names the last one tried.
struct LogFolderChoice {
  enum class Source { AppDir, HostFolder, SystemLog, UserState };
  std::string fFolder;  // with a trailing "/"
  Source fSource = Source::AppDir;
  bool fUsable = true;
  std::string fWhy;  // why the earlier places were passed over ("" for the first two)
};

// The places to choose from; the environment's by default.
struct LogFolderPlaces {
  std::string fExecutablePath;  // the host program
  std::string fAppDir;          // $QZFP_APP_DIR, "" when unset
  std::string fSystemLogRoot;   // /var/log/qzfp/
  std::string fStateHome;       // $XDG_STATE_HOME, else $HOME/.local/state, "" when there is no home
  static LogFolderPlaces FromEnvironment(const std::string& aExecutablePath);
};

LogFolderChoice ChooseLogFolder(const LogFolderPlaces& aPlaces);
// The host's log folder, chosen now (makes the folder of places 3 and 4 when it chooses them).
LogFolderChoice LogFolder();
// The name of aExecutablePath without folder and extension ("pos" for "/usr/bin/pos.bin").
std::string ProgramName(const std::string& aExecutablePath);

// The settings file aFileName a host reads: $QZFP_APP_DIR/aFileName when QZFP_APP_DIR is set; else
// aFileName in the host executable's folder when it is there; else aSettingsFolder/aFileName (/etc/qzfp/,
// where a packaged till keeps its settings).
std::string SettingsFilePath(const std::string& aFileName, const std::string& aExecutablePath,
                             const std::string& aAppDir, const std::string& aSettingsFolder);
std::string SettingsFilePath(const std::string& aFileName);

// The system's fixed data folder, with a trailing "/": $QZFP_DATA_ROOT when set and not empty, else
// /var/lib/QZ_FPR_DB/.
std::string DataRoot();

}  // namespace qzplatform
