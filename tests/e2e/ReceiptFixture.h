#pragma once
// Receipts through the loaded library: the development proxy on the fixed port for one test, the SMAC
// question answered through the host callback export, and a till opened for each test.

#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <regex>

#include "LibraryFixture.h"

namespace qze2e {

// velmo-proxy-sim on the fixed proxy port for one test; stopped (SIGTERM) at the end.
class ProxySimulator {
 public:
  explicit ProxySimulator(std::vector<std::string> aOptions) {
    fLog = Folders::Get().Root / ("proxy-" + std::to_string(++fCount) + ".log");
    std::vector<std::string> args = {QZ_BINARY_DIR "/tools/velmo-proxy-sim/velmo-proxy-sim", "--log",
                                     fLog.string()};
    args.insert(args.end(), aOptions.begin(), aOptions.end());
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    fPid = fork();
    if (fPid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The first line on its standard output says it listens.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
    }
    close(out[0]);
  }
  ~ProxySimulator() {
    kill(fPid, SIGTERM);
    int status = 0;
    waitpid(fPid, &status, 0);
  }
  std::string Log() const { return ReadFile(fLog); }

 private:
  static inline int fCount = 0;
  pid_t fPid = -1;
  fs::path fLog;
};

// The host's answerer: records each question and answers what the test set.
struct Questions {
  int Answer = 0;  // 0 Yes, 1 No, 2 Cancel
  int Asked = 0;
  std::string Title, Message;
  unsigned Options = 0, Color = 0;
};
inline Questions gQuestions;

inline int AnswerQuestion(void*, const char* aTitle, const char* aMessage, unsigned aOptions,
                          unsigned aColor) {
  ++gQuestions.Asked;
  gQuestions.Title = aTitle;
  gQuestions.Message = aMessage;
  gQuestions.Options = aOptions;
  gQuestions.Color = aColor;
  return gQuestions.Answer;
}

inline std::string ReceiptBody(const std::string& aType, const std::string& aSubType,
                               const std::string& aTotal, const std::string& aExtra = "",
                               const std::string& aTrailer =
                                   "<TrailerMessages><Text><Alignment>Left</Alignment>"
                                   "<Value>Grazie</Value><Size>1</Size></Text></TrailerMessages>") {
  return "<Receipt><Type>" + aType + "</Type><SubType>" + aSubType + "</SubType><TotalAmount>" + aTotal +
         "</TotalAmount>" + aExtra +
         "<Lines><ProductSale><Description>Caff\xC3\xA8 \xE2\x82\xAC</Description><Quantity>2</Quantity>"
         "<Amount>" +
         aTotal +
         "</Amount></ProductSale><ProductSale><Quantity>1</Quantity></ProductSale></Lines>"
         "<Taxes/><Payments><Payment><Type>Cash</Type><Amount>" +
         aTotal + "</Amount></Payment></Payments>" + aTrailer + "</Receipt>";
}

class Receipts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto setCallback =
        reinterpret_cast<void (*)(int (*)(void*, const char*, const char*, unsigned, unsigned), void*)>(
            Library::Get().Symbol("QZFP_SetConfirmCallback"));
    ASSERT_NE(setCallback, nullptr);
    setCallback(&AnswerQuestion, nullptr);
    gQuestions = Questions();
    std::ofstream(Folders::Get().AppDir / "QZPA_VELMO_10.ini")
        << "[Other]\r\nGift=XX\r\n[ReceiptSubTypes]\r\nNoEquals\r\nGift=GC\r\nGift=G2\r\nTicket=TK\r\n";
    fTill = NewTill("R");
    OpenTill(fTill);
  }

  Reply Send(const std::string& aBody) {
    return Library::Get().Call(Library::Export::PROCESSRECEIPT, fTill.Request("PROCESSRECEIPT", aBody));
  }
  std::string Counters() const { return ReadFile(fTill.CountersFile()); }
  std::vector<fs::path> Journal() const {
    std::vector<fs::path> files;
    if (fs::exists(fTill.ProcessedToday()))
      for (auto& entry : fs::directory_iterator(fTill.ProcessedToday()))
        files.push_back(entry.path().filename());
    return files;
  }

  Till fTill;
};

inline std::vector<fs::path> FilesIn(const fs::path& aFolder, const std::string& aSuffix = "") {
  std::vector<fs::path> files;
  if (!fs::exists(aFolder)) return files;
  for (const auto& entry : fs::directory_iterator(aFolder))
    if (entry.path().string().ends_with(aSuffix)) files.push_back(entry.path());
  return files;
}

// True when no receipt is in flight: the till's Queue holds nothing but its write-ahead file, idle (first
// byte NUL).
inline bool QueueIdle(const Till& aTill) {
  const fs::path queue = aTill.Folder() / "Queue";
  for (const fs::path& entry : FilesIn(queue)) {
    if (entry.filename() != "receipt.wal") return false;
    std::ifstream file(entry, std::ios::binary);
    char first = 0;
    if (file.get(first) && first != '\0') return false;
  }
  return true;
}

// The write-ahead file's text up to its first NUL: the lines of the receipt in flight.
inline std::string WriteAheadText(const Till& aTill) {
  std::ifstream file(aTill.Folder() / "Queue" / "receipt.wal", std::ios::binary);
  std::string text;
  std::getline(file, text, '\0');
  return text;
}

inline void SetCounter(const Till& aTill, const std::string& aElement, const std::string& aValue) {
  const std::string counters = ReadFile(aTill.CountersFile());
  std::ofstream(aTill.CountersFile(), std::ios::binary | std::ios::trunc)
      << std::regex_replace(counters, std::regex("<" + aElement + ">[^<]*</" + aElement + ">"),
                            "<" + aElement + ">" + aValue + "</" + aElement + ">");
}

inline std::size_t CountOf(const std::string& aText, const std::string& aNeedle) {
  std::size_t count = 0;
  for (std::size_t at = aText.find(aNeedle); at != std::string::npos; at = aText.find(aNeedle, at + 1))
    ++count;
  return count;
}

// A process id that no process has any more.
inline pid_t DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// qzfp-host running a script of calls on aTill in the test's data and app folders, killed when dropped.
class HostChild {
 public:
  // aEnvironment: NAME=value settings for the host only.
  HostChild(const Till& aTill, const std::vector<std::string>& aScriptLines,
            const std::vector<std::string>& aEnvironment = {}) {
    static int count = 0;
    const fs::path folder =
        Folders::Get().Root / ("host-" + std::to_string(getpid()) + "-" + std::to_string(++count));
    fs::create_directories(folder);
    WriteRequest(folder / "open.xml", aTill.OpenRequest());
    Till withHandle = aTill;
    withHandle.Handle = 999999;  // replaced by {HANDLE} below
    for (const char* call : {"PROCESSRECEIPT", "PROCESSZREPORT"}) {
      std::string request = withHandle.Request(
          call, call == std::string("PROCESSRECEIPT") ? ReceiptBody("Sale", "", "1.00") : std::string());
      request.replace(request.find("999999"), 6, "{HANDLE}");
      WriteRequest(folder / (std::string(call) + ".xml"), request);
    }
    std::ofstream script(folder / "script.qzh");
    script << "OPEN open.xml\nSMAC yes\n";
    for (const std::string& line : aScriptLines) script << line << "\n";
    script.close();

    const std::string host = QZ_BINARY_DIR "/tools/qzfp-host/qzfp-host";
    fPid = fork();
    if (fPid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      for (const std::string& setting : aEnvironment) putenv(strdup(setting.c_str()));
      freopen((folder / "output.txt").c_str(), "w", stdout);
      execl(host.c_str(), host.c_str(), "--library", QZ_LIBRARY_PATH, "--smac", "yes", "--script",
            "script.qzh", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~HostChild() { Kill(); }

  void Kill() {
    if (fPid <= 0) return;
    kill(fPid, SIGKILL);
    waitpid(fPid, nullptr, 0);
    fPid = -1;
  }
  pid_t Pid() const { return fPid; }
  // The exit status, waiting for the end; -1 when a signal ended it.
  int Wait() {
    int status = 0;
    waitpid(fPid, &status, 0);
    fPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static void WriteRequest(const fs::path& aPath, const std::string& aText) {
    std::ofstream(aPath, std::ios::binary) << aText;
  }
  pid_t fPid = -1;
};

}  // namespace qze2e
