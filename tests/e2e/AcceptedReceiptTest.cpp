// A receipt the proxy accepted is counted and journaled: whatever its ticket holds, on a disk that fills up
// meanwhile, and when its host dies between the reply and the counting (the next call that takes the
// till's lock finishes it). Nobody waits for a till without end, and what a dead host left is reported
// and handled without following or reading what has no business in the till's folders.

#include <sys/mount.h>
#include <sys/stat.h>

#include <thread>

#include "ReceiptFixture.h"

namespace qze2e {
namespace {

class AcceptedReceipts : public Receipts {
 protected:
  fs::path Errors() const { return fTill.Folder() / "Errors"; }
  Reply ZReport() {
    return Library::Get().Call(Library::Export::PROCESSZREPORT, fTill.Request("PROCESSZREPORT"));
  }
  // A simulator answering every receipt with exactly aReply.
  std::unique_ptr<ProxySimulator> ProxyAnswering(const std::string& aReply) {
    const fs::path file = Folders::Get().Root / ("reply-" + fTill.Serial + ".json");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << aReply;
    return std::make_unique<ProxySimulator>(
        std::vector<std::string>{"--mode", "file", "--reply-file", file.string()});
  }
  static std::string TicketOfLines(int aLines) {
    std::string ticket;
    for (int i = 1; i <= aLines; ++i) ticket += "riga " + std::to_string(i) + " del documento commerciale\\n";
    return R"({"errorId":0,"data":{"timeStamp":"2024-05-02T09:15:03","ticketFormat":")" + ticket + "\"}}";
  }
  // Waits until the proxy has a request, so the host is in the exchange and holds the till.
  static void AwaitRequest(const ProxySimulator& aProxy) {
    for (int i = 0; i < 500 && aProxy.Log().find("request:") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(aProxy.Log().find("request:"), std::string::npos);
  }
  std::string LogText(const std::string& aAwaited) { return WaitForFileText(fTill.LogFile(), aAwaited); }
};

// A host killed at an exact point after the proxy's reply; the next call that takes the till's lock does
// what the host did not, exactly as it would have, and keeps the record for the operator: the till
// program never had its answer and may have rung the sale again.
TEST_F(AcceptedReceipts, AReceiptWhoseHostDiedAfterTheReplyIsFinishedByTheNextCall) {
  struct Case {
    const char* name;
    std::string killAt;          // environment setting of the host
    const char* countersBefore;  // CurrentReceiptNo the dead host left
    std::string recoveredBy;     // OPEN or PROCESSZREPORT
    const char* done;
  } cases[] = {
      {"before counting", "QZ_KILL_AT_RENAME=counters.actual.fprc", "0", "OPEN", "counted and journaled"},
      {"before journaling", "QZ_KILL_AT_LINK=0001-0001.fprd", "1", "PROCESSZREPORT", "journaled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh till for each case
    ProxySimulator proxy({"--mode", "accept"});
    HostChild host(fTill, {"PROCESSRECEIPT PROCESSRECEIPT.xml"}, {"LD_PRELOAD=" QZ_KILL_AT_PATH, c.killAt});
    EXPECT_EQ(host.Wait(), -1) << "the host was to die by SIGKILL";
    ASSERT_EQ(ElementText(Counters(), "CurrentReceiptNo"), c.countersBefore);
    ASSERT_NE(WriteAheadText(fTill).find(R"({"event":"reply")"), std::string::npos) << WriteAheadText(fTill);
    const fs::path journal = fTill.ProcessedToday() / "0001-0001.fprd";
    ASSERT_FALSE(fs::exists(journal));

    std::string title = c.recoveredBy;
    if (c.recoveredBy == "OPEN") {
      Till again = fTill;
      OpenTill(again);
    } else {
      Reply z = ZReport();
      ASSERT_EQ(z.Result, 0) << z.Error;
      // The Z report closed a day that holds the finished receipt.
      EXPECT_NE(ReadFile(fTill.ProcessedToday() / "0001-9999.fprd").find("<CurrentReceiptNo>1<"),
                std::string::npos);
    }
    EXPECT_TRUE(QueueIdle(fTill));
    EXPECT_EQ(ElementText(Counters(), "GrandTotalSales"), "1");
    // The journal is what the host would have written: number, the reply's time, the proxy's ticket.
    const std::string text = ReadFile(journal);
    EXPECT_EQ(ElementText(text, "Number"), "1");
    EXPECT_EQ(ElementText(text, "ZReportNumber"), "1");
    EXPECT_NE(text.find("<Value>Documento SC n. 1</Value>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Value>EURO</Value>"), std::string::npos);

    const std::vector<fs::path> records = FilesIn(Errors(), ".pending");
    ASSERT_EQ(records.size(), 1u);
    const std::string record = ReadFile(records[0]);
    for (const char* field :
         {R"("outcome": "completedAtRecovery")", R"("accepted": true)", R"("counted": true)",
          R"("journaled": true)", R"("journalIsThisReceipt": true)", R"("reply": "{\"errorId\":0)"}) {
      EXPECT_NE(record.find(field), std::string::npos) << field << "\n" << record;
    }
    const std::string log = LogText("was completed at recovery");
    EXPECT_NE(log.find("ERROR - " + title + ":Receipt 1 of Z report 1 was completed at recovery (" + c.done +
                       " at recovery after the process that sent it ended): the Velmo Proxy had "
                       "accepted it, and the host that sent it never had its answer, so the till "
                       "program may have rung the sale again. Record: " +
                       records[0].string()),
              std::string::npos)
        << log;
  }
}

// Only the bounds that keep the host's memory safe remain on a reply; a ticket of any shape is journaled.
// A disk that fills up between the question and the reply cannot refuse the receipt: its room was
// reserved before the request left. A till without that room refuses before anything is asked or sent.
TEST_F(AcceptedReceipts, AFullDiskNeverRefusesAReceiptTheProxyAccepted) {
  // The till on a small file system of its own, made before OPEN.
  fTill = NewTill("F");
  fs::create_directories(fTill.Folder());
  if (mount("tmpfs", fTill.Folder().c_str(), "tmpfs", 0, "size=48m") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
  struct Unmount {
    fs::path fFolder;
    ~Unmount() { umount2(fFolder.c_str(), MNT_DETACH); }
  } unmount{fTill.Folder()};
  OpenTill(fTill);
  auto proxy = ProxyAnswering(TicketOfLines(400));
  ASSERT_EQ(Send(ReceiptBody("Sale", "", "1.00")).Result, 0);

  // Fill the disk to the last byte.
  const fs::path filler = fTill.Folder() / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  {
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    while (out.put('x')) out.flush();
  }
  Reply accepted = Send(ReceiptBody("Sale", "", "2.00"));
  ASSERT_EQ(accepted.Result, 0) << accepted.Error;
  const std::string journal = ReadFile(fTill.ProcessedToday() / "0001-0002.fprd");
  EXPECT_EQ(journal, accepted.Output);
  EXPECT_NE(journal.find("<Value>riga 400 del documento commerciale</Value>"), std::string::npos);
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "2");
  EXPECT_EQ(ElementText(Counters(), "GrandTotalSales"), "3");
  EXPECT_TRUE(FilesIn(Errors()).empty());
  EXPECT_TRUE(QueueIdle(fTill));

  // The reserve is gone with the disk's room: the next receipt is refused before the question.
  const int asked = gQuestions.Asked;
  const std::size_t sent = CountOf(proxy->Log(), " request: ");
  Reply refused = Send(ReceiptBody("Sale", "", "4.00"));
  EXPECT_EQ(refused.Result, -1);
  EXPECT_NE(refused.Error.find("MiB reserved in \"" + (fTill.Folder() / "Queue").string() +
                               "\" before it is sent to the Velmo Proxy"),
            std::string::npos)
      << refused.Error;
  EXPECT_EQ(gQuestions.Asked, asked);
  EXPECT_EQ(CountOf(proxy->Log(), " request: "), sent);
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "2");

  fs::remove(filler);
  Reply again = Send(ReceiptBody("Sale", "", "4.00"));
  ASSERT_EQ(again.Result, 0) << again.Error;
  EXPECT_EQ(ElementText(again.Output, "Number"), "3");
}

// OPEN never waits for a till another process holds, even a stopped one; receipts and Z reports wait
// only as long as a receipt may hold the till, then say it is busy.
TEST_F(AcceptedReceipts, NobodyWaitsForABusyTillWithoutEnd) {
  ProxySimulator proxy({"--mode", "accept", "--delay", "2500"});
  HostChild host(fTill, {"PROCESSRECEIPT PROCESSRECEIPT.xml"});
  AwaitRequest(proxy);
  kill(host.Pid(), SIGSTOP);

  Till again = fTill;
  OpenTill(again);
  EXPECT_FALSE(QueueIdle(fTill)) << "the live host's record is its own";
  EXPECT_TRUE(FilesIn(Errors()).empty());
  EXPECT_NE(LogText("is its own").find("- OPEN:Another process is working on the till"), std::string::npos);

  setenv("QZFP_LOCK_WAIT_SECONDS", "1", 1);
  Reply receipt = Send(ReceiptBody("Sale", "", "3.00"));
  Reply z = ZReport();
  unsetenv("QZFP_LOCK_WAIT_SECONDS");
  const std::string busy = "The till is busy in another process: the counters file \"" +
                           fTill.CountersFile().string() + "\" stayed locked for 1 s";
  for (const Reply& reply : {receipt, z}) {
    EXPECT_EQ(reply.Result, -1);
    EXPECT_EQ(reply.Error, busy);
  }
  EXPECT_EQ(CountOf(proxy.Log(), " request: "), 1u);

  kill(host.Pid(), SIGCONT);
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "1");
  EXPECT_TRUE(QueueIdle(fTill));
}

// What a dead host leaves is reported by the till check, and OPEN never fails because of it: not when
// "Errors" cannot be written (the record then stays for a later call), and not when "Queue" holds things
// that are no records (they are reported, never read or followed).
TEST_F(AcceptedReceipts, WhatADeadHostLeftIsReportedAndNeverStopsOpen) {
  {
    ProxySimulator proxy({"--mode", "accept", "--delay", "3000"});
    HostChild host(fTill, {"PROCESSRECEIPT PROCESSRECEIPT.xml"});
    AwaitRequest(proxy);
    host.Kill();
  }
  const fs::path queue = fTill.Folder() / "Queue";
  fs::create_symlink("/dev/zero", queue / "endless.pending");
  ASSERT_EQ(mkfifo((queue / "fifo.pending").c_str(), 0600), 0);
  fs::create_directory(queue / "folder.pending");

  const std::string check = QZ_BINARY_DIR "/tools/qzfp-host/qzfp-host --library " QZ_LIBRARY_PATH " --check";
  auto runCheck = [&] {
    std::string output;
    FILE* pipe = popen((check + " 2>&1").c_str(), "r");
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = pclose(pipe);
    return std::make_pair(WEXITSTATUS(status), output);
  };
  const auto [status, output] = runCheck();
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("till " + fTill.Serial + ": a receipt in flight was left in " + queue.string() +
                        "/receipt.wal by a program that ended"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find((queue / "endless.pending").string() + " is a symbolic link, not a receipt record"),
            std::string::npos)
      << output;

  // "Errors" cannot be written: OPEN succeeds, says why, and the record stays in flight.
  fs::remove_all(Errors());
  std::ofstream(Errors()) << "not a folder";
  Till again = fTill;
  OpenTill(again);
  EXPECT_FALSE(QueueIdle(fTill));
  const std::string log = LogText("not a receipt record");
  EXPECT_NE(log.find("(left there: Cannot create folder \"" + Errors().string() + "\": Not a directory)"),
            std::string::npos)
      << log;
  for (const char* entry :
       {"endless.pending\" is a symbolic link", "fifo.pending\" is a FIFO", "folder.pending\" is a folder"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry;
  // A receipt is refused while a dead host's record cannot be settled: it would be overwritten.
  ProxySimulator proxy({"--mode", "accept"});
  Reply refused = Send(ReceiptBody("Sale", "", "2.00"));
  EXPECT_EQ(refused.Result, -1);
  EXPECT_NE(refused.Error.find("could not be settled"), std::string::npos) << refused.Error;
  EXPECT_EQ(CountOf(proxy.Log(), " request: "), 0u);

  fs::remove(Errors());
  OpenTill(again);
  EXPECT_TRUE(WriteAheadText(fTill).empty());
  EXPECT_EQ(FilesIn(Errors(), ".pending").size(), 1u);
  EXPECT_TRUE(fs::is_symlink(queue / "endless.pending"));
  EXPECT_TRUE(fs::is_directory(queue / "folder.pending"));
  ASSERT_EQ(Send(ReceiptBody("Sale", "", "2.00")).Result, 0);
}

// A Z report finds the snapshot of an interrupted Z whatever day it was made on, and a Z that will be
// refused writes nothing.
TEST_F(AcceptedReceipts, ZReportsFindOldSnapshotsAndWriteNothingWhenRefused) {
  const fs::path yesterday = fTill.Folder() / "Processed" / "20261101";
  fs::create_directories(yesterday);
  std::ofstream(yesterday / "0001-9999.fprd") << "snapshot of a Z interrupted on another day";
  Reply z = ZReport();
  ASSERT_EQ(z.Result, 0) << z.Error;
  EXPECT_FALSE(fs::exists(yesterday / "0001-9999.fprd"));
  EXPECT_EQ(ReadFile(Errors() / "0001-9999.fprd"), "snapshot of a Z interrupted on another day");
  EXPECT_NE(LogText("20261101/0001-9999.fprd").find("of an interrupted Z report was moved to"),
            std::string::npos);

  SetCounter(fTill, "CurrentZReportNo", "2147483647");
  fs::remove(fTill.PreviousCountersFile());
  const std::string counters = Counters();
  const std::vector<fs::path> today = FilesIn(fTill.ProcessedToday());
  Reply refused = ZReport();
  EXPECT_EQ(refused.Result, -1);
  EXPECT_EQ(refused.Error, "The Z report number cannot go past 2147483647");
  EXPECT_EQ(Counters(), counters);
  EXPECT_FALSE(fs::exists(fTill.PreviousCountersFile()));
  EXPECT_EQ(FilesIn(fTill.ProcessedToday()), today);
}

}  // namespace
}  // namespace qze2e
