// qzfp-host: loads the fiscal driver library exactly as a point-of-sale program does and runs its exports.
//
//   qzfp-host [options] CALL REQUEST.xml      one call (CALL: OPEN, PROCESSRECEIPT, PROCESSZREPORT,
//                                             PROCESSXREPORT, PROCESSGETSTATUS)
//   qzfp-host [options] --script FILE         a sequence of calls in one process (see HostScript.h)
//   qzfp-host [options] --check               the till's pre-flight (see TillCheck.h)
//   qzfp-host pending|settle|audit ...        the operator's commands (see Pending.h, Audit.h)
//
// Exit status: 0 when every call answered as expected (every check passed), 1 when one did not, 2 for a
// wrong command line, an unreadable file or a library that cannot be loaded.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/qzfp-host/Audit.h"
#include "tools/qzfp-host/HostLibrary.h"
#include "tools/qzfp-host/HostScript.h"
#include "tools/qzfp-host/Pending.h"
#include "tools/qzfp-host/TillCheck.h"

namespace {

constexpr const char* kUsage =
    "usage: qzfp-host [options] CALL REQUEST.xml\n"
    "       qzfp-host [options] --script FILE\n"
    "       qzfp-host [options] --check\n"
    "       qzfp-host pending [--data-root DIR] [TILL...] [--json]\n"
    "       qzfp-host settle RECORD --fiscalised|--not-fiscalised [--note TEXT]\n"
    "       qzfp-host audit [--data-root DIR] [TILL...] [--json]\n"
    "options:\n"
    "  --library PATH     the driver library (default: QZFP_VELMO_10.so beside this program, else the\n"
    "                     build tree's, else the installed " QZ_INSTALLED_LIBRARY
    ")\n"
    "  --smac ANSWER      answer the SMAC question yes, no or cancel through the confirm callback;\n"
    "                     helper (the default) leaves it to the qzfp-confirm window\n"
    "  --handle N         the value of {HANDLE} in request texts (a script's OPEN replaces it)\n"
    "  --data-root DIR    sets QZFP_DATA_ROOT (the till data folder) before the library is loaded\n"
    "  --app-dir DIR      sets QZFP_APP_DIR (log files and QZPA_VELMO_10.ini) before the library is loaded\n"
    "  --keep-going       in a script, go on after a call that did not answer as expected\n"
    "  --check            check that this till is ready: the library, the data root, the till program's\n"
    "                     log folder and settings file, the VELMO Proxy, the SMAC question's way to the\n"
    "                     cashier (with --smac yes|no|cancel: the till program's callback) and receipts\n"
    "                     with an unknown outcome; exit 0 only when all is well\n"
    "  --for PROGRAM      with --check: the till program (its executable, or a name found in PATH) whose\n"
    "                     log folder and settings file are checked, chosen as the library chooses them\n"
    "  --help, --version\n"
    "script lines: CALL FILE | !CALL FILE (expected to answer -1) | SMAC yes|no|cancel|helper | ECHO text\n"
    "Without --app-dir and QZFP_APP_DIR, logs and the settings file are in $XDG_STATE_HOME/qzfp-host/\n"
    "(default ~/.local/state/qzfp-host/), never beside this program";

void PrintUsage(std::FILE* aOut) {
  const std::string appFolder = qzhost::DefaultAppDirectory();
  std::fprintf(aOut, "%s%s\n", kUsage, appFolder.empty() ? "." : (": here " + appFolder + ".").c_str());
}

[[noreturn]] void Usage(const std::string& aProblem) {
  std::fprintf(stderr, "qzfp-host: %s\n", aProblem.c_str());
  PrintUsage(stderr);
  std::exit(2);
}

struct Options {
  std::string fLibrary;
  std::string fSmac = "helper";
  std::string fScript;
  std::string fCall;
  std::string fRequest;
  int fHandle = 0;
  bool fKeepGoing = false;
  bool fCheck = false;
  std::string fForProgram;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(option + " needs a value");
      return argv[++i];
    };
    if (option == "--help" || option == "-h") {
      PrintUsage(stdout);
      std::exit(0);
    } else if (option == "--version") {
      std::printf("qzfp-host %s\n", QZ_VERSION);
      std::exit(0);
    } else if (option == "--check") {
      options.fCheck = true;
    } else if (option == "--for") {
      options.fForProgram = value();
    } else if (option == "--library") {
      options.fLibrary = value();
    } else if (option == "--smac") {
      options.fSmac = value();
    } else if (option == "--script") {
      options.fScript = value();
    } else if (option == "--handle") {
      options.fHandle = std::atoi(value().c_str());
    } else if (option == "--data-root") {
      setenv("QZFP_DATA_ROOT", value().c_str(), 1);
    } else if (option == "--app-dir") {
      setenv("QZFP_APP_DIR", value().c_str(), 1);
    } else if (option == "--keep-going") {
      options.fKeepGoing = true;
    } else if (option.rfind("--", 0) == 0) {
      Usage("unknown option " + option);
    } else {
      positional.push_back(option);
    }
  }
  if (!options.fForProgram.empty() && !options.fCheck) Usage("--for goes with --check");
  if (options.fCheck) {
    if (!options.fScript.empty() || !positional.empty()) Usage("--check takes no call and no script");
  } else if (options.fScript.empty()) {
    if (positional.size() != 2) Usage("one call and one request file are needed");
    options.fCall = positional[0];
    options.fRequest = positional[1];
  } else if (!positional.empty()) {
    Usage("a script takes no other call");
  }
  return options;
}

// An installed program's own folder is not writable: unless told otherwise, the library writes its logs
// (and reads its settings) in the user's state folder. Must happen before the library is loaded.
void ChooseAppDirectory() {
  const char* given = std::getenv("QZFP_APP_DIR");
  if (given != nullptr && given[0] != '\0') return;
  const std::string folder = qzhost::DefaultAppDirectory();
  if (folder.empty()) throw std::runtime_error("no home folder for the logs: give --app-dir");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot make " + folder + " (" + error.message() + "): give --app-dir");
  setenv("QZFP_APP_DIR", folder.c_str(), 1);
}

// The operator's commands read (and settle) till files without loading the library. Answers the exit
// status, or nothing when aCommand is none of them.
std::optional<int> RunOperatorCommand(const std::string& aCommand, const std::vector<std::string>& aArgs) {
  int (*run)(const std::vector<std::string>&) = nullptr;
  if (aCommand == "pending") run = qzhost::RunPendingCommand;
  if (aCommand == "settle") run = qzhost::RunSettleCommand;
  if (aCommand == "audit") run = qzhost::RunAuditCommand;
  if (run == nullptr) return std::nullopt;
  try {
    return run(aArgs);
  } catch (const std::invalid_argument& error) {
    Usage(aCommand + ": " + error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qzfp-host %s: %s\n", aCommand.c_str(), error.what());
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::optional<int> status =
            RunOperatorCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc)))
      return *status;
  }
  Options options = ParseOptions(argc, argv);
  try {
    qzhost::SmacAnswer smac = qzhost::ParseSmacAnswer(options.fSmac);
    std::string libraryPath = options.fLibrary.empty() ? qzhost::DefaultLibraryPath() : options.fLibrary;
    if (options.fCheck) {
      // The check is about the till program's folders, never this program's own: QZFP_APP_DIR as given
      // is the till program's; this program then loads the library with its own folder for logs.
      const char* tillAppDir = std::getenv("QZFP_APP_DIR");
      const qzhost::TillCheckSettings settings = {libraryPath, smac != qzhost::SmacAnswer::Helper,
                                                  options.fForProgram,
                                                  tillAppDir != nullptr ? tillAppDir : ""};
      try {
        ChooseAppDirectory();
      } catch (const std::exception&) {
        // Without a folder of its own the library loads all the same; its logs are then another matter.
      }
      std::vector<qzhost::Verdict> verdicts = qzhost::RunTillCheck(settings);
      return qzhost::PrintVerdicts(verdicts, stdout) ? 0 : 1;
    }
    ChooseAppDirectory();
    qzhost::HostLibrary library(libraryPath);
    library.SetSmacAnswer(smac);
    qzhost::HostScript script(library);
    script.SetHandle(options.fHandle);
    bool asExpected = options.fScript.empty() ? script.RunCall(options.fCall, options.fRequest, false)
                                              : script.RunScript(options.fScript, options.fKeepGoing);
    return asExpected ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qzfp-host: %s\n", error.what());
    return 2;
  }
}
