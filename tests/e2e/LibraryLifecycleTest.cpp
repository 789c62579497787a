// The library's life in its host: what it exports, how handles are issued within one load, and what
// unloading it (or ending the process without unloading it) does to the processors it holds.

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "LibraryFixture.h"

extern char** environ;

namespace {

using namespace qze2e;
using Export = Library::Export;

const char* kStopBanner = "*************************** STOP ****************************";
const char* kExitChildVariable = "QZFP_E2E_EXIT_CHILD_LOGID";

int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

std::string RunCommand(const std::string& aCommand) {
  std::string output;
  FILE* pipe = popen(aCommand.c_str(), "r");
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// The host sees the five exports and the OLE string functions; nothing of the library's inside.
TEST(LibraryLifecycle, ExportsOnlyTheHostInterface) {
  std::istringstream symbols(
      RunCommand(std::string("nm -D --defined-only --format=posix '") + QZ_LIBRARY_PATH + "'"));
  std::set<std::string> exported;
  std::string name, type;
  while (symbols >> name >> type) {
    std::string rest;
    std::getline(symbols, rest);
    exported.insert(name);
  }
  exported.erase("QZFP_SetConfirmCallback");  // the host's own way to ask the cashier
  const std::set<std::string> expected = {
      "OPEN",           "PROCESSRECEIPT",    "PROCESSZREPORT", "PROCESSXREPORT", "PROCESSGETSTATUS",
      "SysAllocString", "SysAllocStringLen", "SysFreeString",  "SysStringLen",   "SysStringByteLen"};
  // The C++ library's own template instances are exported too unless the link keeps to
  // library/QZFP_VELMO_10.map (its version script).
  EXPECT_EQ(exported, expected);
}

// Handles count from 1 within one load, are never reused (not even one lost to a failed Open), and a new
// load starts again at 1 and knows none of the old ones.
TEST(LibraryLifecycle, HandlesAreIssuedInOrderPerLoad) {
  Library& lib = Library::Get();
  lib.Reload();
  Till till = NewTill();
  EXPECT_EQ(lib.Open(till.OpenRequest()).Handle, 1);
  EXPECT_EQ(lib.Open(till.OpenRequest()).Handle, 2);  // the same till twice gives two processors

  Till bad = NewTill();
  bad.Serial = "A|B";
  Reply failed = lib.Open(bad.OpenRequest());
  EXPECT_EQ(failed.Result, -1);
  EXPECT_EQ(failed.Error, "Invalid characters in path");
  EXPECT_EQ(failed.Handle, 0);
  // The processor made for it holds handle 3, which the host never learnt; it still answers.
  bad.Handle = 3;
  EXPECT_NE(lib.Call(Export::PROCESSGETSTATUS, bad.Request("GETSTATUS")).Error, "Processor Handle not found");

  EXPECT_EQ(lib.Open(till.OpenRequest()).Handle, 4);
  till.Handle = 5;
  EXPECT_EQ(lib.Call(Export::PROCESSXREPORT, till.Request("XREPORT")).Error, "Processor Handle not found");

  lib.Reload();
  till.Handle = 1;
  EXPECT_EQ(lib.Call(Export::PROCESSGETSTATUS, till.Request("GETSTATUS")).Error,
            "Processor Handle not found");
  EXPECT_EQ(lib.Open(till.OpenRequest()).Handle, 1);
}

// A till folder that cannot be made fails OPEN naming that folder and the system's reason, not a file
// the till would have needed inside it.
TEST(LibraryLifecycle, OpenNamesTheTillFolderItCannotMake) {
  Till till = NewTill();
  std::ofstream(till.Folder()) << "a file where the till folder goes";
  Reply failed = Library::Get().Open(till.OpenRequest());
  EXPECT_EQ(failed.Result, -1);
  EXPECT_EQ(failed.Error, "Cannot create folder \"" + till.Folder().string() + "\": Not a directory");
}

// Unloading ends every processor cleanly: the logs are complete, down to their stop banner, and no thread
// of the library is left running code that is gone.
TEST(LibraryLifecycle, UnloadEndsTheProcessorsAndTheirThreads) {
  Library& lib = Library::Get();
  lib.Unload();
  const int baseline = ThreadCount();
  lib.Reload();
  Till first = NewTill();
  Till second = NewTill();
  OpenTill(first);
  OpenTill(second);
  ASSERT_EQ(lib.Call(Export::PROCESSXREPORT, first.Request("XREPORT")).Result, 0);
  EXPECT_GT(ThreadCount(), baseline);

  lib.Unload();
  EXPECT_EQ(dlopen(QZ_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the library stayed loaded: a unique symbol pins it unless it is linked with "
         "library/QZFP_VELMO_10.map";
  EXPECT_EQ(ThreadCount(), baseline);
  for (const Till& till : {first, second}) {
    const std::string log = ReadFile(till.LogFile());
    EXPECT_NE(log.find("OPEN:Assigned Handle: "), std::string::npos);
    EXPECT_TRUE(log.ends_with(std::string(kStopBanner) + "\r\n")) << log;
  }
  lib.Reload();
}

// Run in a child process by the test below: opens a till and leaves through exit() without unloading.
TEST(LibraryLifecycle, ExitChild) {
  const char* logId = getenv(kExitChildVariable);
  if (logId == nullptr) GTEST_SKIP() << "runs only as the child of ProcessExitEndsTheProcessorsCleanly";
  Till till = NewTill();
  till.LogId = logId;
  OpenTill(till);
  ASSERT_EQ(Library::Get().Call(Export::PROCESSGETSTATUS, till.Request("GETSTATUS")).Result, 0);
  std::fflush(nullptr);
  std::exit(0);
}

// A host that ends without unloading the library still gets complete logs and a clean exit.
TEST(LibraryLifecycle, ProcessExitEndsTheProcessorsCleanly) {
  Folders::Get();  // the child inherits this process's folders through the environment
  Till till = NewTill("X");
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kExitChildVariable) + "=" + till.LogId);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LibraryLifecycle.ExitChild";
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = ReadFile(till.LogFile());
  EXPECT_NE(log.find("GETSTATUS:END"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(std::string(kStopBanner) + "\r\n")) << log;
}

// Every OPEN keeps its processor, but an idle log writer keeps no thread: it ends after a few seconds
// without lines and comes back with the next one.
TEST(LibraryLifecycle, IdleLogThreadsEndAndComeBackWithTheNextLine) {
  Library& lib = Library::Get();
  const int baseline = ThreadCount();
  std::vector<Till> tills;
  for (int i = 0; i < 40; ++i) {
    tills.push_back(NewTill("I"));
    OpenTill(tills.back());
  }
  EXPECT_GT(ThreadCount(), baseline);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ThreadCount() > baseline && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(ThreadCount(), baseline) << "idle log threads stayed";

  ASSERT_EQ(lib.Call(Export::PROCESSGETSTATUS, tills.front().Request("GETSTATUS")).Result, 0);
  EXPECT_NE(WaitForFileText(tills.front().LogFile(), "GETSTATUS:END").find("GETSTATUS:END"),
            std::string::npos);
}

// A till serial or log id whose folder or log file name cannot exist is refused at OPEN; the longest
// names that fit are taken.
TEST(LibraryLifecycle, OpenRefusesNamesTheFileSystemCannotHold) {
  Library& lib = Library::Get();
  Till longLogId = NewTill();
  longLogId.LogId = std::string(240, 'L');
  const Reply logRefused = lib.Open(longLogId.OpenRequest());
  EXPECT_EQ(logRefused.Result, -1);
  EXPECT_EQ(logRefused.Error.rfind("Log file name too long: QZFP_VELMO_10_LLL", 0), 0u) << logRefused.Error;

  Till longSerial = NewTill();
  longSerial.Serial = std::string(256, 'S');
  const Reply serialRefused = lib.Open(longSerial.OpenRequest());
  EXPECT_EQ(serialRefused.Result, -1);
  EXPECT_EQ(serialRefused.Error, "Name too long for the file system: more than 255 bytes");

  // "QZFP_VELMO_10_" + log id + "_yyyymmdd.log", and its rotation name 18 bytes longer, within 255.
  Till longest = NewTill();
  longest.Serial = std::string(250, 'S') + longest.Serial.substr(longest.Serial.size() - 5);
  longest.LogId = std::string(210 - longest.LogId.size(), 'L') + longest.LogId;
  OpenTill(longest);
  EXPECT_TRUE(fs::exists(longest.CountersFile()));
  EXPECT_NE(WaitForFileText(longest.LogFile(), "Assigned Handle").find("Assigned Handle"), std::string::npos);
}

// A log that cannot be written (its file name taken by a folder: not even root appends to that) costs
// the calls nothing and holds up the unload at most a moment, however many lines wait.
TEST(LibraryLifecycle, UnwritableLogNeverHoldsUpTheUnload) {
  Library& lib = Library::Get();
  Till till = NewTill("W");
  fs::create_directories(till.LogFile());
  OpenTill(till);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(lib.Call(Export::PROCESSGETSTATUS, till.Request("GETSTATUS")).Result, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  lib.Unload();
  const auto unload = std::chrono::steady_clock::now() - start;
  lib.Reload();
  fs::remove_all(till.LogFile());
  // Not a speed figure: before, every waiting line cost 10 attempts 50 ms apart (tens of seconds here).
  EXPECT_LT(unload, std::chrono::seconds(5));
}

}  // namespace
