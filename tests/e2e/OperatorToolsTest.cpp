// The operator's commands of qzfp-host on tills made by real receipts and Z reports through the library:
// "audit" proves a till's books agree and names each kind of disagreement; "pending" and "settle" take
// the records a real unknown outcome and a killed host leave.

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <random>

#include "ReceiptFixture.h"

namespace qze2e {
namespace {

// Runs the qzfp-host operator commands (audit, pending, settle) as a shell child against tills the
// library has filled through real receipts and Z reports, and checks their exit status and their
// text or JSON output. OperatorTools, built on Receipts, opens one till per test; MakeTwoPeriods
// gives it a closed and an open Z period. Each audit case copies the till folder to a data root of
// its own, spoils one thing there and expects status 1 with named findings, so the real till is
// never touched. The other tests make unknown outcomes with a silent proxy or killed HostChild
// hosts, then check that pending lists the record, that the till's next OPEN files or rolls it
// forward, and that settle moves it into Errors/Settled. The statuses these tests expect are 0
// when the books agree or nothing waits, 1 for findings or waiting records, and 2 for refused
// arguments.
struct HostRun {
  int Status = -1;
  std::string Output;
};

// Wraps the text in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen), so "it's" becomes 'it'\''s'; popen hands the command to a shell, and paths or notes
// with spaces would otherwise split into several arguments.
std::string ShellQuoted(const std::string& aText) {
  std::string quoted = "'";
  for (char c : aText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// qzfp-host with aArgs, its standard output and error together.
HostRun RunHost(const std::vector<std::string>& aArgs) {
  // " 2>&1" goes last so the shell merges standard error into the pipe and Output holds refusals
  // and findings alike.
  std::string command = QZ_BINARY_DIR "/tools/qzfp-host/qzfp-host";
  for (const std::string& arg : aArgs) command += " " + ShellQuoted(arg);
  command += " 2>&1";
  HostRun run;
  std::FILE* pipe = popen(command.c_str(), "r");
  // When popen fails, Status stays -1 and Output stays empty; -1 is never a real exit status here.
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, count);
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code; a host ended by a signal is reported as -1, the
  // same as a failed popen.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Only the first occurrence is replaced. A failed ASSERT returns from this helper alone, so the
// test goes on with the file unchanged and fails later on its own findings.
void ReplaceInFile(const fs::path& aPath, const std::string& aFrom, const std::string& aTo) {
  std::string text = ReadFile(aPath);
  const std::size_t at = text.find(aFrom);
  ASSERT_NE(at, std::string::npos) << aFrom << " not in " << aPath;
  text.replace(at, aFrom.size(), aTo);
  // Written back in binary with truncation so the text is stored byte for byte as read, with no
  // line-ending translation.
  std::ofstream(aPath, std::ios::binary | std::ios::trunc) << text;
}

class OperatorTools : public Receipts {
 protected:
  fs::path Errors() const { return fTill.Folder() / "Errors"; }
  fs::path Queue() const { return fTill.Folder() / "Queue"; }
  std::string DataRoot() const { return Folders::Get().DataRoot.string(); }

  // Closes the current Z period; receipts sold after it are counted in the next period.
  void ZReport() {
    Reply z = Library::Get().Call(Library::Export::PROCESSZREPORT, fTill.Request("PROCESSZREPORT"));
    ASSERT_EQ(z.Result, 0) << z.Error;
  }
  void Sell(const std::string& aType, const std::string& aTotal) {
    Reply reply = Send(ReceiptBody(aType, "", aTotal));
    ASSERT_EQ(reply.Result, 0) << aType << " " << aTotal << ": " << reply.Error;
  }
  // A closed Z period (a sale, a refund, a void and a zero total) and an open one (a sale and an invoice).
  void MakeTwoPeriods() {
    // The proxy lives only for this function's scope and is stopped when it returns.
    ProxySimulator proxy({"--mode", "accept"});
    Sell("Sale", "12.50");
    Sell("Refund", "3.00");
    Sell("Void", "2.00");
    // A zero total still counts as a sale: the audit expects "Z 1: 2 sale(s) 12.5" from 12.50 + 0,
    // with the refund of 3 and the void of 2 counted apart.
    Sell("Sale", "0");
    ZReport();
    Sell("Sale", "7.25");
    // The invoice is counted as "other" in period 2, next to the one sale of 7.25.
    Sell("InvoiceSale", "5.00");
  }
  // Extra arguments such as --json go after the till serial.
  HostRun Pending(const std::vector<std::string>& aMore = {}) {
    std::vector<std::string> args = {"pending", "--data-root", DataRoot(), fTill.Serial};
    args.insert(args.end(), aMore.begin(), aMore.end());
    return RunHost(args);
  }
  HostRun Audit(const std::string& aDataRoot) {
    return RunHost({"audit", "--data-root", aDataRoot, fTill.Serial});
  }
};

TEST_F(OperatorTools, AuditFindsAndNamesEachDisagreement) {
  MakeTwoPeriods();
  HostRun clean = Audit(DataRoot());
  EXPECT_EQ(clean.Status, 0) << clean.Output;
  EXPECT_NE(clean.Output.find("Z 1: 2 sale(s) 12.5, 1 refund(s) 3, 1 void(s) 2, 0 other"), std::string::npos)
      << clean.Output;
  EXPECT_NE(clean.Output.find("Z 2 (open): 1 sale(s) 7.25, 0 refund(s) 0, 0 void(s) 0, 1 other"),
            std::string::npos)
      << clean.Output;
  EXPECT_NE(clean.Output.find("the books agree"), std::string::npos) << clean.Output;
  // Kept to show at the end that none of the audits wrote to the real till.
  const std::string before = ReadFile(fTill.CountersFile());

  // Journal files are named <Z period>-<receipt>.fprd in the day's Processed folder, and 9999 in
  // the receipt's place is the period's Z snapshot.
  const std::string day = fTill.ProcessedToday().filename().string();
  // A pid that no running process has, so the temporary and queued files below look as if an ended
  // process had left them.
  const std::string deadPid = std::to_string(DeadProcessId());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;  // given the copy's till folder
    std::vector<std::string> found;              // texts of the findings, with the files they name
  } cases[] = {
      {"a journal file removed",
       [&](const fs::path& t) { fs::remove(t / "Processed" / day / "0001-0002.fprd"); },
       {"Z period 1: receipt(s) 2 are counted by the Z snapshot (4 receipts) and have no journal file",
        "/0001-9999.fprd",
        "Z period 1: the journal's refunds add up to 0 (0 receipt(s)); DailyRefunds in the Z snapshot is 3"}},
      {"an amount edited",
       [&](const fs::path& t) {
         // Sales in period 2 then sum to 7.2, while the counters still hold 7.25.
         ReplaceInFile(t / "Processed" / day / "0002-0001.fprd", "<TotalAmount>7.25<", "<TotalAmount>7.20<");
       },
       {"Z period 2: the journal's sales add up to 7.2 (1 receipt(s)); DailySales in the counters is 7.25: ",
        "/counters.actual.fprc"}},
      {"a number repeated",
       [&](const fs::path& t) {
         // Receipt 1 journaled in a second day folder: 12.50 + 0 + 12.50 makes sales of 25 over 3
         // receipts against the snapshot's 12.5.
         fs::create_directories(t / "Processed" / "20000101");
         fs::copy_file(t / "Processed" / day / "0001-0001.fprd",
                       t / "Processed" / "20000101" / "0001-0001.fprd");
       },
       {"Z period 1: receipt 1 is journaled 2 times: ", "/Processed/20000101/0001-0001.fprd",
        "Z period 1: the journal's sales add up to 25 (3 receipt(s)); DailySales in the Z snapshot is 12.5"}},
      {"a counters total changed",
       [&](const fs::path& t) {
         // One edit, three findings: journal 7.25 against 8.25; DailyTotal 7.25 against 8.25 - 0 -
         // 0; GrandTotalSales 19.75 (12.5 + 7.25) against 12.5 + 8.25 = 20.75.
         ReplaceInFile(t / "counters.actual.fprc", "<DailySales>7.25<", "<DailySales>8.25<");
       },
       {"Z period 2: the journal's sales add up to 7.25 (1 receipt(s)); DailySales in the counters is 8.25",
        "Z period 2: DailyTotal in the counters is 7.25, sales - refunds - voids make 8.25",
        "Z period 2: GrandTotalSales is 19.75, the previous 12.5 plus this period's 8.25 make 20.75: "}},
      {"a snapshot removed",
       [&](const fs::path& t) { fs::remove(t / "Processed" / day / "0001-9999.fprd"); },
       {"Z period 1 has no Z snapshot (0001-9999.fprd in Processed)"}},
      {"a journal the counters never counted",
       [&](const fs::path& t) {
         // With the counter at 1, receipt 2 of period 2 (the invoice, 0002-0002.fprd) is journaled
         // but not counted.
         ReplaceInFile(t / "counters.actual.fprc", "<CurrentReceiptNo>2<", "<CurrentReceiptNo>1<");
       },
       {"Z period 2: receipt(s) 2 are journaled but the counters count only 1 receipts: ",
        "/Processed/" + day + "/0002-0002.fprd"}},
      {"a journal name that is a FIFO",
       [&](const fs::path& t) { mkfifo((t / "Processed" / day / "0002-0003.fprd").c_str(), 0600); },
       {"FAIL the journal file does not read: ", "/0002-0003.fprd"}},
      {"a temporary file and a receipt left in Queue",
       [&](const fs::path& t) {
         // Named like an interrupted counters write, with the dead pid; the Queue record below
         // stands for receipt 3 of period 2.
         std::ofstream(t / ("counters.actual.fprc.tmp" + deadPid + ".0")) << "half";
         fs::create_directories(t / "Queue");
         std::ofstream(t / "Queue" / ("0002-0003-20260101120000000-" + deadPid + "-0.pending"))
             << R"({"receiptNumber":3,"zReportNumber":2,"time":"2026-01-01T12:00:00.000"})";
       },
       {"a temporary file of an interrupted write is left", "counters.actual.fprc.tmp" + deadPid + ".0",
        "receipt 3 of Z period 2 waits in Queue"}},
  };
  // Numbers give each case the folder audit-N; the JSON check below reads audit-1, so the
  // removed-journal case has to stay first.
  int number = 0;
  for (const Case& c : cases) {
    const fs::path root = Folders::Get().Root / ("audit-" + std::to_string(++number));
    fs::create_directories(root);
    // The copy sits under root/<serial>, so root looks like a data root holding this one till.
    fs::copy(fTill.Folder(), root / fTill.Serial, fs::copy_options::recursive);
    c.spoil(root / fTill.Serial);
    HostRun run = Audit(root.string());
    // Status 1 is the disagreement status; the clean audit above gave 0.
    EXPECT_EQ(run.Status, 1) << c.name << "\n" << run.Output;
    for (const std::string& text : c.found)
      EXPECT_NE(run.Output.find(text), std::string::npos) << c.name << ": " << text << "\n" << run.Output;
    EXPECT_NE(run.Output.find("disagreement(s)"), std::string::npos) << c.name;
  }
  EXPECT_EQ(ReadFile(fTill.CountersFile()), before) << "an audit never changes the till";

  // The same findings for a back office: the first case's, as one JSON document.
  HostRun json = RunHost({"audit", "--json", "--data-root", (Folders::Get().Root / "audit-1").string()});
  EXPECT_EQ(json.Status, 1);
  const nlohmann::json document = nlohmann::json::parse(json.Output);
  EXPECT_EQ(document["agrees"], false);
  const nlohmann::json& till = document["tills"][0];
  EXPECT_EQ(till["till"], fTill.Serial);
  // Amounts come out as decimal strings, not JSON numbers.
  EXPECT_EQ(till["periods"][0]["sums"]["sales"], (nlohmann::json{{"count", 2}, {"amount", "12.5"}}));
  ASSERT_FALSE(till["findings"].empty());
  EXPECT_EQ(till["findings"][0]["kind"], "FAIL");
  EXPECT_FALSE(till["findings"][0]["files"].empty());
}

// A receipt counted without a journal file is no fault when a record in Errors tells why: its amount is
// taken from the record, and the figures agree.
TEST_F(OperatorTools, AGapARecordExplainsIsReportedAsSuch) {
  MakeTwoPeriods();
  const fs::path journal = fTill.ProcessedToday() / "0002-0001.fprd";
  // Receipt 1 of period 2 stays counted but loses its journal file; the record written next gives
  // the reason.
  fs::remove(journal);
  fs::create_directories(Errors());
  // The record's name carries Z period 2 and receipt 1, the same numbers as the journal removed
  // above; proxyRequest is a JSON document stored as a string.
  std::ofstream(Errors() / "0002-0001-20260101120000000-1-0.pending")
      << R"({"receiptNumber":1,"zReportNumber":2,"time":"2026-01-01T12:00:00.000",)"
      << R"("proxyRequest":"{\"type\":\"smac\",\"data\":{\"isPresent\":false,\"amount\":7.25,)"
      << R"(\"numberPieces\":3,\"numberDocument\":1,\"typeDocument\":\"SC\"}}",)"
      << R"("receiptXml":"<R><Receipt><Type>Sale</Type><TotalAmount>7.25</TotalAmount></Receipt></R>"})";
  HostRun run = Audit(DataRoot());
  // Status 0: a gap that a record explains is not counted as a disagreement, although the record
  // still waits.
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(
      run.Output.find("explained Z period 2: receipt 1 (Sale 7.25) is counted without a journal file; a "
                      "record explains it"),
      std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("info 1 record(s) in Errors wait for an operator"), std::string::npos)
      << run.Output;
}

// Records written before the driver kept the steps of an exchange hold only what was sent: whether the
// receipt was finished shows in the journal file of its name, which may also be a later receipt's.
TEST_F(OperatorTools, AnOldRecordIsComparedWithTheJournalOfItsName) {
  {
    ProxySimulator proxy({"--mode", "accept"});
    // The sale is journaled as 0001-0001.fprd; the proxy is stopped before any record is written.
    Sell("Sale", "6.00");
  }
  // The same request as the journaled sale, and one with another total, so only the first matches
  // the journal's content.
  const std::string sent = fTill.Request("PROCESSRECEIPT", ReceiptBody("Sale", "", "6.00"));
  const std::string other = fTill.Request("PROCESSRECEIPT", ReceiptBody("Sale", "", "9.00"));
  struct Case {
    const char* name;
    std::string receiptXml;
    const char* known;
    const char* toDo;
  } cases[] = {
      {"its own journal", sent, "(the journal file is this receipt's)",
       "nothing to redo; settle it --fiscalised"},
      {"another receipt's journal", other, "(the journal file 0001-0001.fprd holds another receipt)",
       "ask the VELMO Proxy whether it fiscalised document 1 of "},
  };
  fs::create_directories(Errors());
  const std::string day = Till::Today("%Y-%m-%d");
  for (const Case& c : cases) {
    // Each case overwrites one record whose name points to receipt 1, so its journal file is
    // 0001-0001.fprd.
    const fs::path record = Errors() / "0001-0001-20260101120000000-1-0.pending";
    std::ofstream(record, std::ios::binary | std::ios::trunc) << nlohmann::json{
        {"receiptNumber", 1},
        {"zReportNumber", 1},
        {"time", day + "T12:00:00.000"},
        {"proxyRequest", R"({"type":"smac","data":{"amount":6,"typeDocument":"SC"}})"},
        {"receiptXml", c.receiptXml}}.dump();
    HostRun run = Pending();
    // A waiting record makes pending exit with 1.
    EXPECT_EQ(run.Status, 1) << c.name;
    EXPECT_NE(
        run.Output.find("sent; reply unknown; counted unknown; journaled unknown " + std::string(c.known)),
        std::string::npos)
        << c.name << "\n"
        << run.Output;
    EXPECT_NE(run.Output.find(c.toDo), std::string::npos) << c.name << "\n" << run.Output;
  }
}

TEST_F(OperatorTools, PendingAndSettleARealUnknownOutcome) {
  {
    ProxySimulator proxy({"--mode", "accept"});
    Sell("Sale", "1.00");
  }
  EXPECT_EQ(Pending().Status, 0);
  {
    // This proxy closes without a reply, so the receipt fails and its outcome stays unknown.
    ProxySimulator silent({"--mode", "nothing"});  // closes without a reply
    ASSERT_EQ(Send(ReceiptBody("Sale", "", "4.00")).Result, -1);
  }
  const std::vector<fs::path> records = FilesIn(Errors(), ".pending");
  ASSERT_EQ(records.size(), 1u);

  HostRun listed = Pending();
  EXPECT_EQ(listed.Status, 1) << listed.Output;
  for (const std::string& text :
       std::vector<std::string>{fTill.Serial + ": receipt 2 of Z report 1, ", ", amount 4 SC (Sale), sent; ",
                                "To do: ask the VELMO Proxy whether it fiscalised document 2 of ",
                                "Record: " + records[0].string()})
    EXPECT_NE(listed.Output.find(text), std::string::npos) << text << "\n" << listed.Output;

  HostRun json = Pending({"--json"});
  EXPECT_EQ(json.Status, 1);
  const nlohmann::json document = nlohmann::json::parse(json.Output);
  EXPECT_EQ(document["waiting"], 1);
  const nlohmann::json& record = document["tills"][0]["records"][0];
  EXPECT_EQ(record["path"], records[0].string());
  EXPECT_EQ(record["receiptNumber"], 2);
  EXPECT_EQ(record["amount"], "4");
  // Null stands for unknown: nothing shows whether the proxy took the receipt or which receipt the
  // journal holds.
  EXPECT_EQ(record["journalIsThisReceipt"], nullptr);
  EXPECT_EQ(record["accepted"], nullptr);

  // Kept to check the settled copy field by field and to write the record again for the later
  // steps.
  const std::string stored = ReadFile(records[0]);
  HostRun settled =
      RunHost({"settle", records[0].string(), "--not-fiscalised", "--note", "no such document at the proxy"});
  EXPECT_EQ(settled.Status, 0) << settled.Output;
  // A settled record keeps its file name and moves to Errors/Settled.
  const fs::path filed = Errors() / "Settled" / records[0].filename();
  EXPECT_NE(settled.Output.find("settled as not fiscalised: " + filed.string()), std::string::npos)
      << settled.Output;
  EXPECT_FALSE(fs::exists(records[0]));
  const nlohmann::json kept = nlohmann::json::parse(ReadFile(filed));
  const nlohmann::json original = nlohmann::json::parse(stored);
  // Every field of the record survives settling; only a settlement object is added.
  for (const auto& [name, value] : original.items()) EXPECT_EQ(kept[name], value) << name;
  EXPECT_EQ(kept["settlement"]["finding"], "notFiscalised");
  EXPECT_EQ(kept["settlement"]["note"], "no such document at the proxy");
  EXPECT_FALSE(kept["settlement"]["by"].get<std::string>().empty());
  EXPECT_EQ(kept["settlement"]["at"].get<std::string>().size(), 23u);  // yyyy-mm-ddThh:nn:ss.zzz

  // With the record settled, nothing waits and the audit finds the books in agreement.
  EXPECT_EQ(Pending().Status, 0);
  HostRun audit = Audit(DataRoot());
  EXPECT_EQ(audit.Status, 0) << audit.Output;

  // A record of a name already settled is filed beside it, never over it.
  std::ofstream(records[0], std::ios::binary) << stored;
  // The same name settled again goes to the next free name, ".1", and leaves the first settlement
  // as it was.
  EXPECT_EQ(RunHost({"settle", records[0].string(), "--fiscalised"}).Status, 0);
  EXPECT_EQ(nlohmann::json::parse(ReadFile(filed))["settlement"]["finding"], "notFiscalised");
  EXPECT_EQ(nlohmann::json::parse(ReadFile(filed.string() + ".1"))["settlement"]["finding"], "fiscalised");

  // What settle refuses, before it touches anything.
  std::ofstream(records[0], std::ios::binary) << stored;
  fs::create_directories(Queue());
  // A copy in Queue, to check that settle refuses records that are still in flight.
  const fs::path queued = Queue() / records[0].filename();
  fs::copy_file(records[0], queued);
  struct Refusal {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"settle", records[0].string()}, "settle needs --fiscalised or --not-fiscalised"},
      {{"settle", records[0].string(), "--fiscalised", "--not-fiscalised"}, "exclude each other"},
      {{"settle", queued.string(), "--fiscalised"}, "is in Queue"},
      {{"settle", fTill.CountersFile().string(), "--fiscalised"}, "is not a receipt record"},
      {{"settle", (Errors() / "none.pending").string(), "--fiscalised"}, "does not exist"},
  };
  for (const Refusal& r : refusals) {
    HostRun run = RunHost(r.args);
    // Status 2 marks refused arguments, apart from 1 for findings.
    EXPECT_EQ(run.Status, 2) << r.says;
    EXPECT_NE(run.Output.find(r.says), std::string::npos) << run.Output;
  }
  // The record and the queued copy are unchanged, so each refusal came before any file was moved
  // or written.
  EXPECT_EQ(ReadFile(records[0]), stored);
  EXPECT_TRUE(fs::exists(queued));
  fs::remove(queued);
}

// A host killed while the proxy holds its receipt: the record waits in Queue, the audit says so, and the
// till's next OPEN files it in Errors for the operator.
TEST_F(OperatorTools, TheRecordOfAKilledHostIsListedWhereverItIs) {
  {
    // The proxy's 3000 ms delay keeps the host waiting for a reply; the loop polls for up to 300 ×
    // 10 ms for the request to reach the proxy log.
    ProxySimulator proxy({"--mode", "accept", "--delay", "3000"});
    HostChild host(fTill, {"PROCESSRECEIPT PROCESSRECEIPT.xml"});
    for (int i = 0; i < 300 && proxy.Log().find("request:") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(proxy.Log().find("request:"), std::string::npos);
    host.Kill();
  }
  HostRun queued = Pending();
  EXPECT_EQ(queued.Status, 1) << queued.Output;
  EXPECT_NE(queued.Output.find("receipt 1 of Z report 1, "), std::string::npos) << queued.Output;
  EXPECT_NE(queued.Output.find("its host ended before the receipt did: the till's next call"),
            std::string::npos)
      << queued.Output;
  HostRun audit = Audit(DataRoot());
  EXPECT_EQ(audit.Status, 1) << audit.Output;
  EXPECT_NE(audit.Output.find("FAIL receipt 1 of Z period 1 waits in Queue"), std::string::npos)
      << audit.Output;

  Till again = fTill;
  // Opening the till again is what moves the Queue record into Errors for the operator.
  OpenTill(again);
  HostRun filed = Pending();
  EXPECT_EQ(filed.Status, 1) << filed.Output;
  EXPECT_NE(filed.Output.find("To do: ask the VELMO Proxy whether it fiscalised document 1 of "),
            std::string::npos)
      << filed.Output;
  const std::vector<fs::path> records = FilesIn(Errors(), ".pending");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(RunHost({"settle", records[0].string(), "--fiscalised", "--note", "voided at the proxy"}).Status,
            0);
  EXPECT_EQ(Pending().Status, 0);
  EXPECT_EQ(Audit(DataRoot()).Status, 0);
}

// A host killed between the proxy's acceptance and the counting: while the receipt waits in flight the
// commands say what the record knows; the next OPEN rolls it forward, after which the books agree and the
// record says there is nothing to redo.
TEST_F(OperatorTools, ARolledForwardReceiptIsToldAsCompleted) {
  {
    ProxySimulator proxy({"--mode", "accept"});
    // The preloaded helper, set by QZ_KILL_AT_RENAME, ends the host at the rename onto
    // counters.actual.fprc, after the proxy has accepted and before the count is stored.
    HostChild host(fTill, {"PROCESSRECEIPT PROCESSRECEIPT.xml"},
                   {"LD_PRELOAD=" QZ_KILL_AT_PATH, "QZ_KILL_AT_RENAME=counters.actual.fprc"});
    // Wait gives -1 when a signal ended the host.
    ASSERT_EQ(host.Wait(), -1) << "the host was to die by SIGKILL";
  }
  HostRun inFlight = Pending();
  EXPECT_EQ(inFlight.Status, 1) << inFlight.Output;
  EXPECT_NE(inFlight.Output.find("receipt 1 of Z report 1, "), std::string::npos) << inFlight.Output;
  EXPECT_NE(inFlight.Output.find("in flight, sent; accepted by the proxy; not counted; not journaled"),
            std::string::npos)
      << inFlight.Output;
  EXPECT_NE(inFlight.Output.find("its host ended before the receipt did"), std::string::npos)
      << inFlight.Output;
  // The audit disagrees while the receipt is still in flight.
  EXPECT_EQ(Audit(DataRoot()).Status, 1);

  Till again = fTill;
  // This OPEN rolls the receipt forward: it becomes counted and journaled, and its record stays
  // listed until it is settled.
  OpenTill(again);
  HostRun completed = Pending({"--json"});
  EXPECT_EQ(completed.Status, 1);
  const nlohmann::json record = nlohmann::json::parse(completed.Output)["tills"][0]["records"][0];
  EXPECT_EQ(record["outcome"], "completedAtRecovery");
  EXPECT_EQ(record["accepted"], true);
  EXPECT_EQ(record["counted"], true);
  EXPECT_EQ(record["journalIsThisReceipt"], true);
  EXPECT_NE(record["toDo"].get<std::string>().find("check that the sale was not rung a second time"),
            std::string::npos)
      << record["toDo"];
  HostRun audit = Audit(DataRoot());
  EXPECT_EQ(audit.Status, 0) << audit.Output;
  // After recovery the rolled-forward sale of 1.00 is counted once, in the still-open period 1.
  EXPECT_NE(audit.Output.find("Z 1 (open): 1 sale(s) 1, "), std::string::npos) << audit.Output;

  EXPECT_EQ(RunHost({"settle", record["path"].get<std::string>(), "--fiscalised"}).Status, 0);
  EXPECT_EQ(Pending().Status, 0);
}

// Hosts killed at random moments while they run receipts and Z reports: once the till has recovered, its
// books agree, every receipt counted without a journal being one a record explains.
TEST_F(OperatorTools, TheBooksOfATillKilledAtRandomMomentsAgree) {
  ProxySimulator proxy({"--mode", "accept"});
  std::vector<std::string> script;
  // Every seventh call is a Z report (i = 7, 14, …), so a complete script holds 28 Z reports and
  // 172 receipts.
  for (int i = 1; i <= 200; ++i)
    script.push_back(i % 7 == 0 ? "PROCESSZREPORT PROCESSZREPORT.xml" : "PROCESSRECEIPT PROCESSRECEIPT.xml");
  // Seeded from random_device, so kill times differ from run to run and a failure will not repeat
  // by seed alone.
  std::mt19937 random(std::random_device{}());
  for (int k = 0; k < 20; ++k) {
    HostChild host(fTill, script);
    // Each host is killed 5 to 200 ms after start, and the next host carries on from whatever the
    // last one left on disk.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 200)(random)));
    host.Kill();
  }
  Till again = fTill;
  // Only after this OPEN's recovery must the audit find the books in agreement.
  OpenTill(again);
  HostRun audit = Audit(DataRoot());
  EXPECT_EQ(audit.Status, 0) << audit.Output;
}

}  // namespace
}  // namespace qze2e
