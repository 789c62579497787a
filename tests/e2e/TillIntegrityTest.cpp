// A receipt the proxy fiscalises is one the till can count: everything the till could refuse is found
// before the proxy is contacted, counters at the edge of their range are refused cleanly, and two host
// processes on one till issue unique numbers with exact totals.

#include <sys/stat.h>

#include <set>

#include "ReceiptFixture.h"

namespace qze2e {
namespace {

class TillIntegrity : public Receipts {
 protected:
  Reply Call(Library::Export aExport) {
    return Library::Get().Call(
        aExport,
        fTill.Request(aExport == Library::Export::PROCESSZREPORT ? "PROCESSZREPORT" : "PROCESSXREPORT"));
  }
};

// Each case spoils the till in one way; the receipt is refused with the case's error, the proxy never hears
// of it and nothing is counted or journaled, so the host's retry cannot fiscalise it twice.
TEST_F(TillIntegrity, WhatTheTillWouldRefuseIsFoundBeforeTheProxy) {
  ProxySimulator proxy({"--mode", "accept"});
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
    const char* error;
  } cases[] = {
      {"lock cannot be taken",
       [&] {
         fs::remove(fTill.Folder() / "counters.actual.fprc.lock");
         fs::create_directory(fTill.Folder() / "counters.actual.fprc.lock");
       },
       [&] { fs::remove(fTill.Folder() / "counters.actual.fprc.lock"); }, "Cannot lock counters file"},
      {"receipt record cannot be written",
       [&] {
         fs::remove_all(fTill.Folder() / "Queue");
         std::ofstream(fTill.Folder() / "Queue") << "not a folder";
       },
       [&] {
         fs::remove(fTill.Folder() / "Queue");
         fs::create_directory(fTill.Folder() / "Queue");
       },
       "Cannot open the receipt record file"},
      {"grand total would overflow", [&] { SetCounter(fTill, "GrandTotalSales", "922337203685477.5807"); },
       [&] { SetCounter(fTill, "GrandTotalSales", "0"); }, "overflow"},
      {"receipt number at the end of its range", [&] { SetCounter(fTill, "CurrentReceiptNo", "2147483647"); },
       [&] { SetCounter(fTill, "CurrentReceiptNo", "0"); }, "The receipt number cannot go past 2147483647"},
  };
  for (const auto& c : cases) {
    c.spoil();
    const std::string counters = Counters();
    Reply reply = Send(ReceiptBody("Sale", "", "5.00"));
    EXPECT_EQ(reply.Result, -1) << c.name;
    EXPECT_NE(reply.Error.find(c.error), std::string::npos) << c.name << ": " << reply.Error;
    EXPECT_EQ(Counters(), counters) << c.name;
    c.mend();
  }
  EXPECT_EQ(CountOf(proxy.Log(), " request: "), 0u) << proxy.Log();
  EXPECT_TRUE(Journal().empty());
  Reply mended = Send(ReceiptBody("Sale", "", "5.00"));
  ASSERT_EQ(mended.Result, 0) << mended.Error;
  EXPECT_EQ(ElementText(mended.Output, "Number"), "1");
}

// The request is read once, with the rules its journal is written by: a text those rules refuse is
// refused before the question, whatever part of it the receipt reader needs.
TEST_F(TillIntegrity, ARequestIsReadOnceBeforeAnythingIsAskedOrSent) {
  ProxySimulator proxy({"--mode", "accept"});
  std::string request = fTill.Request("PROCESSRECEIPT", ReceiptBody("Sale", "", "5.00"));
  request.insert(request.find("<TotalAmount>"), "<?xml version=\"1.0\"?>");
  Reply reply = Library::Get().Call(Library::Export::PROCESSRECEIPT, request);
  EXPECT_EQ(reply.Result, -1);
  EXPECT_NE(reply.Error.find("Error parsing document declaration/processing instruction at offset"),
            std::string::npos)
      << reply.Error;
  EXPECT_EQ(gQuestions.Asked, 0);
  EXPECT_EQ(CountOf(proxy.Log(), " request: "), 0u);
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "0");

  // Comments and processing instructions of the host stay in the text it gets back and in the journal.
  std::string annotated = fTill.Request("PROCESSRECEIPT", ReceiptBody("Sale", "", "5.00"));
  annotated.insert(annotated.find("<TotalAmount>"), "<!-- till 4 --><?pos-note keep?>");
  Reply kept = Library::Get().Call(Library::Export::PROCESSRECEIPT, annotated);
  ASSERT_EQ(kept.Result, 0) << kept.Error;
  EXPECT_NE(kept.Output.find("<!-- till 4 --><?pos-note keep?><TotalAmount>5.00</TotalAmount>"),
            std::string::npos)
      << kept.Output;
  EXPECT_EQ(ReadFile(fTill.ProcessedToday() / "0001-0001.fprd"), kept.Output);
}

TEST_F(TillIntegrity, CountersAtTheEdgeOfTheirRangeOrNegativeAreRefusedClearly) {
  SetCounter(fTill, "CurrentZReportNo", "2147483647");
  const std::string counters = Counters();
  Reply z = Call(Library::Export::PROCESSZREPORT);
  EXPECT_EQ(z.Result, -1);
  EXPECT_EQ(z.Error, "The Z report number cannot go past 2147483647");
  EXPECT_EQ(Counters(), counters);

  // A negative number is no value the till ever writes: the file is damaged, for every call that reads it.
  for (const char* element : {"CurrentReceiptNo", "CurrentZReportNo"}) {
    SetCounter(fTill, "CurrentZReportNo", "1");
    SetCounter(fTill, "CurrentReceiptNo", "0");
    SetCounter(fTill, element, "-4");
    const std::string damaged = "Counters file \"" + fTill.CountersFile().string() +
                                "\" is damaged: " + element + " is negative (-4)";
    for (Library::Export call : {Library::Export::PROCESSZREPORT, Library::Export::PROCESSXREPORT}) {
      EXPECT_EQ(Call(call).Error, damaged);
    }
    EXPECT_EQ(Send(ReceiptBody("Sale", "", "0")).Error, damaged);
    Till again = fTill;
    EXPECT_EQ(Library::Get().Open(again.OpenRequest()).Error, damaged);
  }
}

TEST_F(TillIntegrity, ACountersFileThatIsNoRegularFileFailsOpenInsteadOfBlockingIt) {
  fs::remove(fTill.CountersFile());
  ASSERT_EQ(mkfifo(fTill.CountersFile().c_str(), 0600), 0);
  Till again = fTill;
  Reply open = Library::Get().Open(again.OpenRequest());
  EXPECT_EQ(open.Result, -1);
  EXPECT_EQ(open.Error, "Cannot read file \"" + fTill.CountersFile().string() + "\": not a regular file");
  fs::remove(fTill.CountersFile());
}

// Two host processes on one till, receipts and Z reports mixed: every call of both succeeds (one waits
// for the other), every number is issued once and the totals are exact.
TEST_F(TillIntegrity, TwoProcessesOnOneTillIssueUniqueNumbersWithExactTotals) {
  ProxySimulator proxy({"--mode", "accept"});
  std::vector<std::string> script;
  for (int i = 1; i <= 60; ++i) {
    script.push_back("PROCESSRECEIPT PROCESSRECEIPT.xml");
    if (i % 25 == 0) script.push_back("PROCESSZREPORT PROCESSZREPORT.xml");
  }
  HostChild first(fTill, script);
  HostChild second(fTill, script);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);

  // Each Z period numbers its receipts 1, 2, 3, ... with no gap and no repeat; the journal holds them all.
  std::map<std::string, std::set<int>> numbersByZ;
  std::size_t journaled = 0;
  for (const auto& entry : fs::directory_iterator(fTill.ProcessedToday())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-9999.fprd")) continue;
    ++journaled;
    numbersByZ[name.substr(0, 4)].insert(std::stoi(name.substr(5, 4)));
  }
  EXPECT_EQ(journaled, 120u);
  for (const auto& [z, numbers] : numbersByZ) {
    EXPECT_EQ(*numbers.rbegin(), static_cast<int>(numbers.size())) << "Z " << z;
  }
  EXPECT_EQ(ElementText(Counters(), "GrandTotalSales"), "120");
  EXPECT_EQ(ElementText(Counters(), "CurrentZReportNo"), "5");
  EXPECT_EQ(CountOf(proxy.Log(), " request: "), 120u);
  EXPECT_TRUE(FilesIn(fTill.Folder() / "Errors").empty());
}

}  // namespace
}  // namespace qze2e
