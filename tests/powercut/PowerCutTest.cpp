// Power cuts: a till whose data root is a file system that keeps only what was made durable
// (fs/powercut_fs.cpp, whose header states the model). Hosts run receipts and Z reports on it, the power is
// cut (before every change of one OPEN, receipt and Z report in turn, and at random moments of two hosts
// at work), and a fresh host opens the till from what survived; a host killed before each of those changes
// instead, with the power on, is held to the same. What must hold after every cut:
//
//   - the counters parse and never go back;
//   - every receipt the proxy accepted is counted and journaled, or recorded in Errors as unknown when the
//     power went before its reply was durable (never left counted and unjournaled), and what a record says
//     is true (a record that calls a receipt unknown or uncounted is not one the till counted or
//     journaled);
//   - the counters hold exactly the receipts journaled plus those recorded as counted;
//   - no journal is lost or replaced;
//   - nothing is left in Queue after that OPEN, and the next Z report succeeds.
//
// QZ_POWERCUT_ROUNDS sets the number of cuts (a long run by hand), QZ_POWERCUT_SEED the random moments.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>

#include "e2e/ReceiptFixture.h"

namespace qze2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kTill = "PC1";

// Amounts in ten-thousandths, as the counters keep them; every receipt of a run has its own amount, which
// names it in the proxy's log, the journals and the records alike.
long long Units(const std::string& aDecimal) {
  const std::size_t point = aDecimal.find('.');
  long long units = std::stoll(aDecimal.substr(0, point)) * 10000;
  if (point != std::string::npos) {
    std::string fraction = aDecimal.substr(point + 1);
    fraction.resize(4, '0');
    units += std::stoll(fraction);
  }
  return units;
}

std::string AmountText(long long aCents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", aCents / 100, aCents % 100);
  return text;
}

pid_t Spawn(const std::vector<std::string>& aArguments, const std::vector<std::string>& aEnvironment,
            const fs::path& aOutput) {
  std::fflush(nullptr);  // what this process printed must not be printed again by the child
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& setting : aEnvironment) putenv(strdup(setting.c_str()));
    if (!aOutput.empty()) {
      freopen(aOutput.c_str(), "w", stdout);
      freopen(aOutput.c_str(), "a", stderr);
    }
    std::vector<char*> argv;
    for (const std::string& argument : aArguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t aPid) {
  int status = 0;
  waitpid(aPid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The till's data root aMount on powercut-fs, backed by aBacking; Cut() leaves the durable state in the
// survivor folder and powers the mount off. Records name their files by absolute path, so the disk that
// comes back is put where the mount was (PowerUp).
class CutFileSystem {
 public:
  CutFileSystem(const fs::path& aBacking, const fs::path& aWork, const fs::path& aMount) : fMount(aMount) {
    fs::create_directories(fMount);
    fs::create_directories(aWork / "attic");
    fSurvivor = aWork / "survivor";
    fPid = Spawn({QZ_POWERCUT_FS_PATH, "--backing", aBacking.string(), "--attic", (aWork / "attic").string(),
                  "--survivor", fSurvivor.string(), fMount.string(), "-f"},
                 {}, aWork / "fs.log");
    fLog = aWork / "fs.log";
    for (int i = 0; i < 500; ++i) {
      struct stat control {};
      if (stat((fMount / ".powercut").c_str(), &control) == 0) {
        fMounted = true;
        return;
      }
      if (waitpid(fPid, nullptr, WNOHANG) == fPid) {
        fPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~CutFileSystem() { Unmount(); }

  bool Mounted() const { return fMounted; }
  std::string Log() const { return ReadFile(fLog); }
  const fs::path& Mount() const { return fMount; }
  const fs::path& Survivor() const { return fSurvivor; }

  bool Cut() {
    std::FILE* control = std::fopen((fMount / ".powercut").c_str(), "w");
    if (control == nullptr) return false;
    const bool written = std::fputs("cut", control) >= 0 && std::fflush(control) == 0;
    std::fclose(control);
    return written;
  }

  // Arms a stop (see the control commands of powercut-fs): "cut at TEXT", "cut after N", "kill after N".
  bool Control(const std::string& aCommand) {
    std::ofstream control(fMount / ".powercut");
    control << aCommand << std::flush;
    return static_cast<bool>(control);
  }
  // Whether the power is still on: the mount answers.
  bool Intact() const { return access((fMount / kTill).c_str(), F_OK) == 0; }

  void Unmount() {
    if (fPid <= 0) return;
    const pid_t unmount = Spawn({"/bin/fusermount3", "-u", "-z", fMount.string()}, {}, {});
    WaitFor(unmount);
    WaitFor(fPid);
    fPid = -1;
  }

  // Unmounts, and puts what survived the cut where the data root was.
  void PowerUp() {
    Unmount();
    fs::remove(fMount);
    fs::rename(fSurvivor, fMount);
  }

 private:
  fs::path fMount;
  fs::path fSurvivor;
  fs::path fLog;
  pid_t fPid = -1;
  bool fMounted = false;
};

// qzfp-host running a script of calls on the till under aDataRoot, its logs in a folder of its own.
class Host {
 public:
  Host(const fs::path& aFolder, const fs::path& aDataRoot, const std::vector<std::string>& aCalls)
      : fFolder(aFolder) {
    fs::create_directories(aFolder / "app");
    Write("open.xml", Request("OPEN", 0, ""));
    Write("z.xml", Request("PROCESSZREPORT", 1, ""));
    std::ofstream script(aFolder / "script.qzh");
    script << "OPEN open.xml\nSMAC yes\n";
    int receipt = 0;
    for (const std::string& call : aCalls) {
      if (call == "Z") {
        script << "PROCESSZREPORT z.xml\n";
      } else {
        const std::string file = "r" + std::to_string(++receipt) + ".xml";
        Write(file, Request("PROCESSRECEIPT", 1, ReceiptBody("Sale", "", call)));
        script << "PROCESSRECEIPT " << file << "\n";
      }
    }
    script.close();
    fPid = Spawn({QZ_BINARY_DIR "/tools/qzfp-host/qzfp-host", "--library", QZ_LIBRARY_PATH, "--smac", "yes",
                  "--keep-going", "--script", (aFolder / "script.qzh").string()},
                 {"QZFP_DATA_ROOT=" + aDataRoot.string() + "/",
                  "QZFP_APP_DIR=" + (aFolder / "app").string() + "/", "LC_ALL=it_IT.UTF-8"},
                 aFolder / "output.txt");
  }
  ~Host() { Kill(); }

  void Kill() {
    if (fPid <= 0) return;
    kill(fPid, SIGKILL);
    WaitFor(fPid);
    fPid = -1;
  }
  int Wait() {
    const int status = WaitFor(fPid);
    fPid = -1;
    return status;
  }
  std::string Output() const { return ReadFile(fFolder / "output.txt"); }

 private:
  void Write(const std::string& aName, const std::string& aText) {
    std::ofstream(fFolder / aName, std::ios::binary) << aText;
  }
  static std::string Request(const std::string& aMethod, int aHandle, const std::string& aBody) {
    RequestParts parts;
    parts.Handle = aHandle == 0 ? 0 : 999999;
    parts.TillSerial = kTill;
    parts.LogId = "PC";
    parts.Method = aMethod;
    parts.Body = aBody;
    std::string request = BuildRequest(parts);
    if (aHandle != 0) request.replace(request.find("999999"), 6, "{HANDLE}");
    return request;
  }

  fs::path fFolder;
  pid_t fPid = -1;
};

struct Counters {
  long long fZ = 0;
  long long fReceipt = 0;
  long long fSales = 0;  // GrandTotalSales in ten-thousandths
  bool operator<(const Counters& aOther) const {
    return std::tie(fZ, fReceipt) < std::tie(aOther.fZ, aOther.fReceipt) || fSales < aOther.fSales;
  }
};

// The counters file of aTill; fails the test when it does not parse.
std::optional<Counters> ReadCounters(const fs::path& aTill) {
  const fs::path file = aTill / "counters.actual.fprc";
  if (!fs::exists(file)) return std::nullopt;
  const std::string text = ReadFile(file);
  Counters counters;
  try {
    if (text.rfind("<?xml", 0) != 0 || text.find("</FPRCounters>") == std::string::npos)
      throw std::invalid_argument("not a counters document");
    counters.fZ = std::stoll(ElementText(text, "CurrentZReportNo"));
    counters.fReceipt = std::stoll(ElementText(text, "CurrentReceiptNo"));
    counters.fSales = Units(ElementText(text, "GrandTotalSales"));
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the counters do not parse (" << error.what() << "): " << text;
    return std::nullopt;
  }
  return counters;
}

// What the till's folders say about its receipts.
struct TillBooks {
  std::map<std::string, std::string> fFiscalFiles;  // Processed/**.fprd: path -> content
  std::map<long long, int> fJournaled;              // amount -> journal files (receipts of an amount)
  std::vector<Json> fRecords;                       // Errors/*.pending
  int fMovedSnapshots = 0;                          // Errors/NNNN-9999.fprd*
};

TillBooks ReadBooks(const fs::path& aTill) {
  TillBooks books;
  static const std::regex kJournal(R"([0-9]{4}-[0-9]{4}\.fprd)");
  if (fs::exists(aTill / "Processed")) {
    for (const auto& entry : fs::recursive_directory_iterator(aTill / "Processed")) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !std::regex_match(name, kJournal)) continue;
      const std::string text = ReadFile(entry.path());
      books.fFiscalFiles[fs::relative(entry.path(), aTill).string()] = text;
      if (name.ends_with("-9999.fprd")) continue;  // a Z snapshot
      // Receipts of no amount never reach the proxy and are not told apart.
      const long long amount = Units(ElementText(text, "TotalAmount"));
      if (amount != 0) ++books.fJournaled[amount];
    }
  }
  for (const fs::path& file : FilesIn(aTill / "Errors")) {
    if (file.extension() == ".pending") {
      books.fRecords.push_back(Json::parse(ReadFile(file), nullptr, false));
    } else if (file.filename().string().find("-9999.fprd") != std::string::npos) {
      ++books.fMovedSnapshots;
    }
  }
  return books;
}

// The amounts of the receipts the proxy accepted: requests answered by an accepting reply.
std::set<long long> AcceptedByProxy(const std::string& aLog) {
  static const std::regex kLine(R"(#([0-9]+) (request|reply \(accept\)): (.*))");
  std::map<std::string, long long> requested;
  std::set<long long> accepted;
  std::istringstream lines(aLog);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, kLine)) continue;
    if (match[2] == "request") {
      const Json request = Json::parse(match[3].str(), nullptr, false);
      if (request.is_object() && request.contains("data"))
        requested[match[1]] = std::llround(request["data"]["amount"].get<double>() * 10000);
    } else if (requested.count(match[1])) {
      accepted.insert(requested[match[1]]);
    }
  }
  return accepted;
}

// Waits until every connection the proxy took is closed, so its log holds every reply it gave.
std::string SettledProxyLog(const ProxySimulator& aProxy) {
  std::string log;
  for (int i = 0; i < 500; ++i) {
    log = aProxy.Log();
    if (CountOf(log, " request: ") <= CountOf(log, " closed")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return log;
}

bool QueueIsEmpty(const fs::path& aTill) {
  for (const fs::path& entry : FilesIn(aTill / "Queue")) {
    if (entry.filename() != "receipt.wal") return false;
    std::ifstream file(entry, std::ios::binary);
    char first = 0;
    if (file.get(first) && first != '\0') return false;
  }
  return true;
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse to mount the test file system";
    std::string pattern = (fs::temp_directory_path() / "qzfp-powercut-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fWork = pattern;
  }
  void TearDown() override {
    if (!fWork.empty() && !HasFailure()) fs::remove_all(fWork);
  }

  // Mounts the test file system as the data root over aBacking for one round; null (with fSkipReason) when
  // mounting is not allowed.
  std::unique_ptr<CutFileSystem> Mount(const fs::path& aBacking, const fs::path& aRound) {
    auto mounted = std::make_unique<CutFileSystem>(aBacking, aRound, DataRoot());
    if (!mounted->Mounted()) {
      const std::string log = mounted->Log();
      fSkipReason = "the test file system could not be mounted: " + log;
      // Only a machine that does not let us mount is a reason to skip; anything else is a fault.
      if (log.find("not permitted") == std::string::npos &&
          log.find("ermission denied") == std::string::npos && log.find("/dev/fuse") == std::string::npos) {
        ADD_FAILURE() << fSkipReason;
      }
      return nullptr;
    }
    return mounted;
  }

  // A fresh host on aDataRoot running aCalls to the end; fails the test when a call fails.
  void RunHost(const fs::path& aDataRoot, const std::string& aName, const std::vector<std::string>& aCalls) {
    Host host(fWork / aName, aDataRoot, aCalls);
    const int status = host.Wait();
    EXPECT_EQ(status, 0) << aName << ":\n" << host.Output();
  }

  // What the rounds before a cut knew of the till.
  struct KnownBooks {
    Counters fLast;
    std::map<std::string, std::string> fFiscalFiles;  // every fiscal file seen after a Z report
    std::set<long long> fAccepted;                    // by the proxies of every round so far
    TillBooks fOpened;                                // as the last OPEN after a cut left them
    std::set<long long> fCounted;                     // the amounts those books say were counted
  };

  // What must hold of the till after the power came back: the disk as the power left it, then what a
  // fresh host's OPEN made of it (its books agree with what aProxy and the proxies before it accepted),
  // then a Z report that closes the day. aBooks is brought up to date.
  void CheckAfterCut(const std::string& aName, const ProxySimulator& aProxy, KnownBooks& aBooks) {
    const fs::path till = Till();
    const std::optional<Counters> cut = ReadCounters(till);
    if (cut) {
      EXPECT_FALSE(*cut < aBooks.fLast) << "the counters went back";
      aBooks.fLast = *cut;
    }
    for (const auto& [path, text] : aBooks.fFiscalFiles) {
      EXPECT_TRUE(fs::exists(till / path)) << path << " was lost";
      if (fs::exists(till / path)) {
        EXPECT_EQ(ReadFile(till / path), text) << path << " was replaced";
      }
    }

    // A fresh host opens it: the work a dead host left is finished or recorded.
    RunHost(DataRoot(), aName + "/open", {});
    EXPECT_TRUE(QueueIsEmpty(till)) << "Queue after OPEN";
    const std::optional<Counters> opened = ReadCounters(till);
    if (opened) {
      EXPECT_FALSE(*opened < aBooks.fLast) << "the counters went back at OPEN";
      aBooks.fLast = *opened;
    }
    aBooks.fOpened = ReadBooks(till);
    const TillBooks& books = aBooks.fOpened;
    const std::set<long long> acceptedNow = AcceptedByProxy(SettledProxyLog(aProxy));
    aBooks.fAccepted.insert(acceptedNow.begin(), acceptedNow.end());
    std::set<long long>& counted = aBooks.fCounted;
    counted.clear();
    for (const auto& [amount, files] : books.fJournaled) {
      EXPECT_EQ(files, 1) << AmountText(amount / 100) << " journaled " << files << " times";
      EXPECT_TRUE(aBooks.fAccepted.count(amount)) << AmountText(amount / 100) << " journaled, never accepted";
      counted.insert(amount);
    }
    std::set<long long> recorded;
    for (const Json& record : books.fRecords) {
      ASSERT_TRUE(record.is_object() && record.contains("amount")) << record.dump();
      const long long amount = Units(record["amount"].get<std::string>());
      const std::string outcome = record["outcome"].get<std::string>();
      const bool journaled = books.fJournaled.count(amount) > 0;
      recorded.insert(amount);
      if (outcome == "completedAtRecovery") {
        EXPECT_TRUE(journaled) << record.dump();
      } else {
        // Unknown: never a receipt whose journal is there. An accepted one is never left unfinished: its
        // reply was durable before it was counted.
        EXPECT_EQ(outcome, "unknown") << record.dump();
        EXPECT_FALSE(journaled) << "a journaled receipt recorded as " << outcome << ": " << record.dump();
      }
      if (record["counted"].get<bool>()) counted.insert(amount);
    }
    for (long long amount : aBooks.fAccepted) {
      EXPECT_TRUE(books.fJournaled.count(amount) || recorded.count(amount))
          << AmountText(amount / 100) << " was accepted by the proxy, and the till has no trace of it";
    }
    long long countedSales = 0;
    for (long long amount : counted) countedSales += amount;
    EXPECT_EQ(opened ? opened->fSales : 0, countedSales)
        << "the counters do not hold exactly the receipts journaled or recorded as counted";

    // The next Z report closes the day.
    if (opened) {
      RunHost(DataRoot(), aName + "/z", {"Z"});
      const std::optional<Counters> closed = ReadCounters(till);
      ASSERT_TRUE(closed);
      EXPECT_EQ(closed->fZ, opened->fZ + 1);
      EXPECT_EQ(closed->fReceipt, 0);
      EXPECT_TRUE(QueueIsEmpty(till)) << "Queue after the Z report";
      aBooks.fLast = *closed;
      aBooks.fFiscalFiles = ReadBooks(till).fFiscalFiles;
    }
  }

  enum class Stop { PowerCut, HostKilled };

  // See EveryMomentOfAReceiptAndAZReportIsSurvived.
  void StopAtEveryMoment(Stop aStop) {
    // The till as every stop finds it: opened, one receipt counted and journaled, all of it durable.
    {
      fs::create_directories(fWork / "empty");
      auto mounted = Mount(fWork / "empty", fWork / "prepare");
      if (!mounted) GTEST_SKIP() << fSkipReason;
      ProxySimulator proxy({"--mode", "accept"});
      RunHost(DataRoot(), "prepare/host", {"1.00"});
      ASSERT_TRUE(mounted->Cut());
      mounted->PowerUp();
    }
    const fs::path prepared = fWork / "prepared";
    fs::rename(DataRoot(), prepared);
    KnownBooks before;
    before.fLast = *ReadCounters(prepared / kTill);
    before.fFiscalFiles = ReadBooks(prepared / kTill).fFiscalFiles;
    before.fAccepted = {Units("1.00")};

    const char* const arm = aStop == Stop::PowerCut ? "cut after " : "kill after ";
    bool ranToTheEnd = false;
    int change = 1;
    for (; !ranToTheEnd; ++change) {
      SCOPED_TRACE(arm + std::to_string(change));
      ASSERT_LT(change, 500) << "the calls never ran to the end";
      const std::string name = "stop-" + std::to_string(change);
      fs::create_directories(fWork / name);
      fs::copy(prepared, fWork / name / "disk", fs::copy_options::recursive);
      auto mounted = Mount(fWork / name / "disk", fWork / name);
      ASSERT_TRUE(mounted);
      ASSERT_TRUE(mounted->Control(arm + std::to_string(change)));
      ProxySimulator proxy({"--mode", "accept"});
      const int status = Host(fWork / name / "host", DataRoot(), {"2.00", "0", "Z"}).Wait();
      if (aStop == Stop::PowerCut) {
        ranToTheEnd = mounted->Intact();
        ASSERT_TRUE(mounted->Cut());
        mounted->PowerUp();
      } else {
        ranToTheEnd = status != -1;
        ASSERT_TRUE(mounted->Control("kill after 0"));
      }
      KnownBooks books = before;
      CheckAfterCut(name, proxy, books);
      if (HasFailure()) return;
      mounted.reset();
      fs::remove_all(DataRoot());
      fs::remove_all(fWork / name);
    }
    std::printf("%sN for each N up to %d, and calls that ran to the end\n", arm, change - 2);
  }

  long long NextAmount() { return ++fLastAmount; }
  fs::path DataRoot() const { return fWork / "data"; }
  fs::path Till() const { return DataRoot() / kTill; }

  fs::path fWork;
  std::string fSkipReason;
  long long fLastAmount = 100;  // cents
};

// The file system itself: after the cut, data is as of its last sync and entries as of their folder's.
TEST_F(PowerCut, TheFileSystemKeepsOnlyWhatWasMadeDurable) {
  const fs::path backing = fWork / "backing";
  fs::create_directories(backing);
  std::ofstream(backing / "replaced") << "old";
  std::ofstream(backing / "truncated") << "abcdef";
  auto mounted = Mount(backing, fWork);
  if (!mounted) GTEST_SKIP() << fSkipReason;
  const fs::path root = DataRoot();
  const auto writeFile = [](const fs::path& aPath, const std::string& aText, bool aSync) {
    const int fd = open(aPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    ASSERT_GE(fd, 0) << aPath;
    ASSERT_EQ(write(fd, aText.data(), aText.size()), static_cast<ssize_t>(aText.size()));
    if (aSync) {
      ASSERT_EQ(fdatasync(fd), 0);
    }
    close(fd);
  };
  const auto syncFolder = [](const fs::path& aPath) {
    const int fd = open(aPath.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
  };
  writeFile(root / "synced", "one", true);
  writeFile(root / "synced", "two", false);
  writeFile(root / "unsynced", "lost", false);
  fs::create_directories(root / "folder");
  writeFile(root / "folder" / "inner", "synced, in a folder never synced", true);
  syncFolder(root);
  writeFile(root / "late", "made after the folder's sync", true);
  writeFile(root / "replaced.tmp", "new", true);
  fs::rename(root / "replaced.tmp", root / "replaced");
  const int fd = open((root / "truncated").c_str(), O_RDWR);
  ASSERT_EQ(ftruncate(fd, 2), 0);
  ASSERT_EQ(posix_fallocate(fd, 0, 1 << 20), 0);
  ASSERT_EQ(pwrite(fd, "XY", 2, 0), 2);
  close(fd);
  EXPECT_EQ(ReadFile(root / "replaced"), "new");  // the mount itself is an ordinary file system

  ASSERT_TRUE(mounted->Cut());
  struct stat afterCut {};
  EXPECT_NE(stat((root / "synced").c_str(), &afterCut), 0);
  EXPECT_EQ(errno, EIO) << "the mount works on after the cut";
  mounted->PowerUp();
  std::map<std::string, std::string> survived;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    survived[fs::relative(entry.path(), root).string()] = entry.is_directory() ? "<folder>" : ReadFile(entry);
  const std::map<std::string, std::string> expected = {
      {"synced", "one"},   {"unsynced", ""},        {"folder", "<folder>"},
      {"replaced", "old"}, {"truncated", "abcdef"},
  };
  EXPECT_EQ(survived, expected);
}

// A till folder made by OPEN must outlive a cut together with the receipts counted in it, and a receipt
// finished before the till moved on (a Z report, a receipt the proxy never sees) must not come back from
// its write-ahead record as one whose outcome is unknown.
TEST_F(PowerCut, WorkFinishedBeforeTheCutSurvivesIt) {
  const struct Case {
    const char* name;
    std::vector<std::string> calls;  // amounts, or Z; "0" is a receipt without the proxy
    long long receipts;              // counted and journaled in the till that survives
    long long z;
  } cases[] = {
      {"a receipt of a till just opened", {"1.00"}, 1, 1},
      {"a receipt, then a Z report", {"1.00", "Z"}, 0, 2},
      {"a receipt, then one without the proxy", {"1.00", "0"}, 2, 1},
  };
  ProxySimulator proxy({"--mode", "accept"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path round = fWork / ("case-" + std::to_string(&c - cases));
    fs::create_directories(round / "backing");
    fs::remove_all(DataRoot());
    auto mounted = Mount(round / "backing", round);
    if (!mounted) GTEST_SKIP() << fSkipReason;
    RunHost(DataRoot(), "host-" + round.filename().string(), c.calls);
    ASSERT_TRUE(mounted->Cut());
    mounted->PowerUp();

    const fs::path till = Till();
    const std::optional<Counters> counters = ReadCounters(till);
    if (!counters) {
      ADD_FAILURE() << "the till did not survive";
      continue;
    }
    EXPECT_EQ(counters->fReceipt, c.receipts);
    EXPECT_EQ(counters->fZ, c.z);
    RunHost(DataRoot(), "open-" + round.filename().string(), {});
    EXPECT_TRUE(FilesIn(till / "Errors", ".pending").empty()) << ReadFile(FilesIn(till / "Errors")[0]);
    EXPECT_TRUE(QueueIsEmpty(till));
  }
}

// The power goes once the counters hold a receipt and before its journal is made: the next OPEN journals
// it from its record, which must hold the reply.
TEST_F(PowerCut, AReceiptCountedBeforeTheCutIsJournaledAtTheNextOpen) {
  ProxySimulator proxy({"--mode", "accept"});
  fs::create_directories(fWork / "backing");
  auto mounted = Mount(fWork / "backing", fWork);
  if (!mounted) GTEST_SKIP() << fSkipReason;
  ASSERT_TRUE(mounted->Control("cut at .fprd"));
  Host(fWork / "host", DataRoot(), {"1.00"}).Wait();
  mounted->PowerUp();

  const std::optional<Counters> counters = ReadCounters(Till());
  ASSERT_TRUE(counters);
  ASSERT_EQ(counters->fReceipt, 1) << "the cut came before the counting";
  ASSERT_TRUE(ReadBooks(Till()).fJournaled.empty());
  RunHost(DataRoot(), "open", {});
  const TillBooks books = ReadBooks(Till());
  EXPECT_EQ(books.fJournaled, (std::map<long long, int>{{Units("1.00"), 1}}));
  ASSERT_EQ(books.fRecords.size(), 1u);
  EXPECT_EQ(books.fRecords[0].value("outcome", ""), "completedAtRecovery") << books.fRecords[0].dump();
  EXPECT_TRUE(QueueIsEmpty(Till()));
}

// The power goes, or the host dies, at every moment of its calls in turn: an OPEN, a receipt, one of no
// amount (no proxy) and a Z report of a till that has worked before, stopped before their first change,
// their second, and so on until they run to the end.
TEST_F(PowerCut, EveryMomentOfAReceiptAndAZReportIsSurvived) { StopAtEveryMoment(Stop::PowerCut); }
TEST_F(PowerCut, AHostKilledAtAnyMomentOfAReceiptAndAZReportLosesNothing) {
  StopAtEveryMoment(Stop::HostKilled);
}

// Two hosts run receipts and Z reports until the power goes at a random moment; a fresh host then opens
// what survived, and the till's books must agree with the proxy's.
TEST_F(PowerCut, TillsCutAtRandomMomentsLoseNothing) {
  const char* roundsText = std::getenv("QZ_POWERCUT_ROUNDS");
  const char* seedText = std::getenv("QZ_POWERCUT_SEED");
  const int rounds = roundsText ? std::atoi(roundsText) : 30;
  const unsigned seed =
      seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
  RecordProperty("seed", std::to_string(seed));
  std::printf("QZ_POWERCUT_SEED=%u\n", seed);
  std::mt19937 random(seed);

  fs::path backing = fWork / "start";
  fs::create_directories(backing);
  int failedRounds = 0;
  KnownBooks books;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    const int failuresBefore =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    const fs::path work = fWork / ("round-" + std::to_string(round));
    auto mounted = Mount(backing, work);
    if (!mounted) GTEST_SKIP() << fSkipReason;
    // Mostly accepted; some refused, some closed without an answer (an outcome the till cannot know).
    std::string modes = "accept";
    for (int i = 0; i < 150; ++i) {
      const unsigned roll = random() % 20;
      modes.insert(0, roll < 2 ? "refuse," : roll < 3 ? "nothing," : "accept,");
    }
    auto proxy = std::make_unique<ProxySimulator>(std::vector<std::string>{"--mode", modes});
    {
      std::vector<std::unique_ptr<Host>> hosts;
      for (int h = 0; h < 2; ++h) {
        std::vector<std::string> calls;
        for (int i = 0; i < 60; ++i) {
          const unsigned roll = random() % 20;
          calls.push_back(roll < 2 ? "Z" : roll < 3 ? "0" : AmountText(NextAmount()));  // "0": no proxy
        }
        hosts.push_back(std::make_unique<Host>(work / ("host-" + std::to_string(h)), DataRoot(), calls));
      }
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 1500)(random)));
      ASSERT_TRUE(mounted->Cut()) << mounted->Log();
      for (auto& host : hosts) host->Kill();
    }
    mounted->PowerUp();
    CheckAfterCut("round-" + std::to_string(round), *proxy, books);
    proxy.reset();
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() >
        failuresBefore)
      ++failedRounds;

    // What survived is the disk of the next round.
    const fs::path next = fWork / ("disk-" + std::to_string(round));
    fs::rename(DataRoot(), next);
    if (!HasFailure()) {
      fs::remove_all(backing);
      fs::remove_all(work);
    }
    backing = next;
  }

  const TillBooks& opened = books.fOpened;
  std::map<std::string, int> outcomes;
  for (const Json& record : opened.fRecords) {
    const std::string outcome = record["outcome"].get<std::string>();
    ++outcomes[outcome];
    if (outcome == "unknown" && books.fAccepted.count(Units(record["amount"].get<std::string>())))
      ++outcomes["unknown, accepted by the proxy"];
  }
  std::string figures = "rounds " + std::to_string(rounds) + ", receipts accepted by the proxy " +
                        std::to_string(books.fAccepted.size()) + ", counted " +
                        std::to_string(books.fCounted.size()) + ", journaled " +
                        std::to_string(opened.fJournaled.size()) + ", records in Errors " +
                        std::to_string(opened.fRecords.size());
  for (const auto& [outcome, count] : outcomes) figures += " (" + outcome + " " + std::to_string(count) + ")";
  figures += ", Z snapshots moved aside " + std::to_string(opened.fMovedSnapshots) + ", Z reports " +
             std::to_string(books.fLast.fZ - 1) + ", rounds that failed " + std::to_string(failedRounds);
  std::printf("%s\n", figures.c_str());
  RecordProperty("figures", figures);
}

}  // namespace
}  // namespace qze2e
