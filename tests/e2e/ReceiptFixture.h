#pragma once
// Receipts through the loaded library: the development proxy on the fixed port 127.0.0.1:5001, the SMAC
// question answered through the host callback export, and a till opened for each test.

#include <signal.h>
#include <sys/wait.h>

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

extern "C" inline int AnswerQuestion(void*, const char* aTitle, const char* aMessage, unsigned aOptions,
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

}  // namespace qze2e
