// A till killed at any moment recovers by itself: the Z report after an interrupted one, journal names
// that are never reused, no temporary files left behind, and receipts whose outcome at the proxy is
// unknown kept in "Errors" for reconciliation. Host processes are real children killed with SIGKILL.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <regex>

#include "ReceiptFixture.h"

namespace qze2e {
namespace {

class CrashRecovery : public Receipts {
 protected:
  fs::path Queue() const { return fTill.Folder() / "Queue"; }
  fs::path Errors() const { return fTill.Folder() / "Errors"; }
  Reply ZReport() {
    return Library::Get().Call(Library::Export::PROCESSZREPORT, fTill.Request("PROCESSZREPORT"));
  }
};

TEST_F(CrashRecovery, AZReportInterruptedAfterItsSnapshotIsMadeAgain) {
  // A day closed before, so the till's previous copy holds an older Z number.
  ASSERT_EQ(Send(ReceiptBody("Sale", "", "0")).Result, 0);
  ASSERT_EQ(ZReport().Result, 0);
  ASSERT_EQ(Send(ReceiptBody("Sale", "", "0")).Result, 0);
  // A host killed as its Z report was about to close the day, its previous copy and snapshot made.
  HostChild host(fTill, {"PROCESSZREPORT PROCESSZREPORT.xml"},
                 {"LD_PRELOAD=" QZ_KILL_AT_PATH, "QZ_KILL_AT_RENAME=counters.actual.fprc"});
  ASSERT_EQ(host.Wait(), -1) << "the host was to die by SIGKILL";
  const fs::path snapshot = fTill.ProcessedToday() / "0002-9999.fprd";
  ASSERT_TRUE(fs::exists(snapshot));
  ASSERT_EQ(ElementText(Counters(), "CurrentZReportNo"), "2");
  const std::string interrupted = ReadFile(snapshot);

  Reply z = ZReport();
  ASSERT_EQ(z.Result, 0) << z.Error;
  EXPECT_EQ(ElementText(Counters(), "CurrentZReportNo"), "3");
  EXPECT_EQ(ReadFile(snapshot), ReadFile(fTill.PreviousCountersFile()));
  const fs::path movedTo = Errors() / "0002-9999.fprd";
  EXPECT_EQ(ReadFile(movedTo), interrupted);
  const std::string log = WaitForFileText(fTill.LogFile(), movedTo.string());
  EXPECT_NE(log.find("ERROR - PROCESSZREPORT:The Z snapshot \"" + snapshot.string() + "\""),
            std::string::npos)
      << log;
}

TEST_F(CrashRecovery, AReceiptWhoseJournalNameIsNotFreeIsRefusedBeforeTheQuestion) {
  ProxySimulator proxy({"--mode", "accept"});
  ASSERT_EQ(Send(ReceiptBody("Sale", "", "2.00")).Result, 0);
  const int asked = gQuestions.Asked;
  struct Case {
    const char* receiptNo;  // the counters' CurrentReceiptNo before the receipt
    const char* taken;      // a journal file already there, or null
    const char* error;
  } cases[] = {
      // Receipt 10,001 of a day that ran past 9,999 receipts would replace the journal of receipt 1.
      {"10000", "0001-0001.fprd", "0001-0001.fprd\" already exists. The day must be closed with a Z report"},
      // Receipt 9,999 would take the Z snapshot's name.
      {"9998", nullptr,
       "0001-9999.fprd\", the name of the Z report snapshot: the day must be closed with a Z report"},
  };
  for (const auto& c : cases) {
    SetCounter(fTill, "CurrentReceiptNo", c.receiptNo);
    const std::string before = Counters();
    const std::string journal = c.taken ? ReadFile(fTill.ProcessedToday() / c.taken) : "";
    for (const char* total : {"3.00", "0"}) {  // with and without the proxy
      Reply reply = Send(ReceiptBody("Sale", "", total));
      EXPECT_EQ(reply.Result, -1) << c.receiptNo;
      EXPECT_NE(reply.Error.find(c.error), std::string::npos) << reply.Error;
      EXPECT_EQ(Counters(), before);
    }
    if (c.taken) {
      EXPECT_EQ(ReadFile(fTill.ProcessedToday() / c.taken), journal);
    }
  }
  EXPECT_EQ(gQuestions.Asked, asked);
  EXPECT_EQ(CountOf(proxy.Log(), " request: "), 1u) << proxy.Log();  // the first sale only

  // Receipt 10,000 has a free name of its own.
  SetCounter(fTill, "CurrentReceiptNo", "9999");
  Reply tenThousandth = Send(ReceiptBody("Sale", "", "3.00"));
  ASSERT_EQ(tenThousandth.Result, 0) << tenThousandth.Error;
  EXPECT_EQ(ElementText(tenThousandth.Output, "Number"), "10000");
  EXPECT_EQ(ReadFile(fTill.ProcessedToday() / "0001-0000.fprd"), tenThousandth.Output);
}

TEST_F(CrashRecovery, OpenRemovesTheTemporaryFilesOfProcessesThatDied) {
  ASSERT_EQ(Send(ReceiptBody("Sale", "", "0")).Result, 0);
  const std::string dead = std::to_string(DeadProcessId());
  const std::string alive = std::to_string(getpid());
  const std::vector<fs::path> debris = {fTill.Folder() / ("counters.actual.fprc.tmp" + dead + ".3"),
                                        fTill.Folder() / ("counters.previous.fprc.tmp" + dead + ".0"),
                                        fTill.ProcessedToday() / ("0001-0002.fprd.tmp" + dead + ".7")};
  const std::vector<fs::path> kept = {fTill.Folder() / ("counters.actual.fprc.tmp" + alive + ".9"),
                                      fTill.Folder() / "notes.tmp",
                                      fTill.ProcessedToday() / "0001-0001.fprd"};
  for (const fs::path& file : debris) std::ofstream(file) << "half written";
  for (const fs::path& file : kept) std::ofstream(file, std::ios::app) << "";

  Till again = fTill;
  OpenTill(again);
  for (const fs::path& file : debris) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_NE(WaitForFileText(fTill.LogFile(), "OPEN:Removed 1 temporary").find("OPEN:Removed 2 temporary"),
            std::string::npos);
  fs::remove(kept[0]);
}

// The receipt's record: in the write-ahead file, durable, while the proxy works on it; back to idle when
// the outcome is known; in "Errors" with what is known, and an error line, when it is not.
TEST_F(CrashRecovery, TheReceiptRecordFollowsTheOutcomeOfTheExchange) {
  {
    ProxySimulator proxy({"--mode", "accept", "--delay", "2500"});
    std::thread receipt([&] { EXPECT_EQ(Send(ReceiptBody("Sale", "", "4.00")).Result, 0); });
    // The record is complete before the request goes out.
    for (int i = 0; i < 1000 && proxy.Log().find("request:") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string record = WriteAheadText(fTill);
    receipt.join();
    EXPECT_EQ(record.rfind(R"({"event":"sent","id":")", 0), 0u) << record;
    EXPECT_NE(record.find(R"("receiptNumber":1,"zReportNumber":1,"time":")"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("numberDocument\":1)"), std::string::npos) << record;
    EXPECT_NE(record.find("<TotalAmount>4.00</TotalAmount>"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("journalPath":")" + (fTill.ProcessedToday() / "0001-0001.fprd").string()),
              std::string::npos);
    EXPECT_TRUE(QueueIdle(fTill));
    EXPECT_TRUE(FilesIn(Errors()).empty());
  }
  struct Case {
    std::vector<std::string> proxy;  // empty: no proxy at all
    bool unknown;
  } cases[] = {
      {{}, false},
      {{"--mode", "refuse", "--error-id", "7", "--error-msg", "rifiutato"}, false},
      {{"--mode", "nothing"}, true},
      {{"--mode", "garbage"}, true},
  };
  int unknown = 0;
  for (const auto& c : cases) {
    std::unique_ptr<ProxySimulator> proxy;
    if (!c.proxy.empty()) proxy = std::make_unique<ProxySimulator>(c.proxy);
    EXPECT_EQ(Send(ReceiptBody("Sale", "", "4.00")).Result, -1);
    unknown += c.unknown;
    EXPECT_TRUE(QueueIdle(fTill));
    EXPECT_EQ(FilesIn(Errors(), ".pending").size(), static_cast<std::size_t>(unknown));
  }
  const std::string log = WaitForFileText(
      fTill.LogFile(),
      "ERROR - PROCESSRECEIPT:Receipt 2 of Z report 1 must be checked against the Velmo Proxy");
  EXPECT_NE(log.find("(Invalid reply from Velmo Proxy: the reply is empty). Record: " + Errors().string() +
                     "/0001-0002-"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(Invalid reply from Velmo Proxy: the reply is not JSON)"), std::string::npos);
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "1");
  // The record says what is known: sent, the garbage reply verbatim, not accepted, counted or journaled.
  for (const fs::path& record : FilesIn(Errors(), ".pending")) {
    const std::string text = ReadFile(record);
    EXPECT_NE(text.find(R"("outcome": "unknown")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("accepted": null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("counted": false)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("journaled": false)"), std::string::npos) << text;
  }
}

// A host killed while the proxy works: the next OPEN records the receipt as unknown. The next receipt
// takes the same number and its journal the same name, and the record says that file is not its own.
TEST_F(CrashRecovery, AHostKilledMidExchangeLeavesItsReceiptForTheNextOpen) {
  ProxySimulator proxy({"--mode", "accept", "--delay", "3000"});
  HostChild host(fTill, {"PROCESSRECEIPT PROCESSRECEIPT.xml"});
  for (int i = 0; i < 300 && proxy.Log().find("request:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(proxy.Log().find("request:"), std::string::npos);
  host.Kill();
  ASSERT_FALSE(QueueIdle(fTill));

  Till again = fTill;
  OpenTill(again);
  EXPECT_TRUE(QueueIdle(fTill));
  const std::vector<fs::path> errors = FilesIn(Errors(), ".pending");
  ASSERT_EQ(errors.size(), 1u);
  const std::string record = ReadFile(errors[0]);
  EXPECT_NE(record.find(R"("numberDocument\":1)"), std::string::npos);
  EXPECT_NE(record.find(R"("reply": null)"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("outcome": "unknown")"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("journalIsThisReceipt": null)"), std::string::npos) << record;
  const std::string log = WaitForFileText(fTill.LogFile(), "ERROR - OPEN:Receipt 1 of Z report 1");
  EXPECT_NE(log.find("ERROR - OPEN:Receipt 1 of Z report 1 must be checked against the Velmo Proxy: it may "
                     "have been fiscalised without being counted (the process sending it ended before a "
                     "reply was read). Record: " +
                     errors[0].string()),
            std::string::npos)
      << log;
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "0");

  // The number comes back for the next sale; its journal is not the record's receipt.
  ASSERT_EQ(Send(ReceiptBody("Sale", "", "6.00")).Result, 0);
  EXPECT_NE(ReadFile(fTill.ProcessedToday() / "0001-0001.fprd").find("<TotalAmount>6.00</TotalAmount>"),
            std::string::npos);
  EXPECT_NE(record.find(R"("journaled": false)"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("journalSha256": null)"), std::string::npos) << record;
}

// Hosts killed at random moments while they run receipts and Z reports. QZ_KILL_ROUNDS sets how many
// (a long run by hand); the suite runs a few dozen.
TEST_F(CrashRecovery, HostsKilledAtRandomMomentsLoseNothing) {
  const char* rounds = std::getenv("QZ_KILL_ROUNDS");
  const int kills = rounds ? std::atoi(rounds) : 30;
  ProxySimulator proxy({"--mode", "accept"});
  std::vector<std::string> script;
  for (int i = 1; i <= 400; ++i)
    script.push_back(i % 9 == 0 ? "PROCESSZREPORT PROCESSZREPORT.xml" : "PROCESSRECEIPT PROCESSRECEIPT.xml");
  std::mt19937 random(std::random_device{}());
  std::pair<long, long> last{0, 0};
  long lastSales = 0;
  auto checkCounters = [&] {
    const std::string counters = Counters();
    ASSERT_NE(counters.find("</FPRCounters>"), std::string::npos) << counters;
    const std::pair<long, long> now{std::stol(ElementText(counters, "CurrentZReportNo")),
                                    std::stol(ElementText(counters, "CurrentReceiptNo"))};
    const long sales = std::stol(ElementText(counters, "GrandTotalSales"));
    EXPECT_GE(now, last) << "the counters went back";
    EXPECT_GE(sales, lastSales);
    last = now;
    lastSales = sales;
  };
  for (int k = 0; k < kills; ++k) {
    HostChild host(fTill, script);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 250)(random)));
    host.Kill();
    checkCounters();
  }
  HostChild closing(fTill, {"PROCESSZREPORT PROCESSZREPORT.xml"});
  ASSERT_EQ(closing.Wait(), 0) << "the Z report after the kills";
  checkCounters();

  std::size_t journaled = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fTill.Folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(std::regex_match(name, std::regex(R"(.*\.tmp[0-9]+\.[0-9]+)"))) << entry.path();
    if (std::regex_match(name, std::regex(R"([0-9]{4}-[0-9]{4}\.fprd)")) && !name.ends_with("-9999.fprd") &&
        entry.path().parent_path().parent_path().filename() == "Processed") {
      ++journaled;
    }
  }
  EXPECT_TRUE(QueueIdle(fTill));
  const long counted = lastSales;  // every receipt is a sale of 1.00
  const std::size_t unknown = FilesIn(Errors(), ".pending").size();
  const std::string proxyLog = proxy.Log();
  const long seen = static_cast<long>(CountOf(proxy.Log(), " request: "));
  EXPECT_LE(static_cast<long>(journaled), counted);
  EXPECT_LE(counted - static_cast<long>(journaled), kills)
      << "at most one counted receipt without journal per kill";
  EXPECT_LE(seen, counted + static_cast<long>(unknown))
      << "a receipt the proxy saw was neither counted nor recorded";
  std::printf("kills %d, proxy saw %ld, counted %ld, journaled %zu, unknown outcome %zu, Z reports %ld\n",
              kills, seen, counted, journaled, unknown, last.first - 1);
}

}  // namespace
}  // namespace qze2e
