// PROCESSRECEIPT through the loaded library against the development proxy on 127.0.0.1:5001, the SMAC
// question answered through the host callback export.

#include <sys/stat.h>

#include <regex>

#include "ReceiptFixture.h"

namespace qze2e {
namespace {

TEST_F(Receipts, SaleAskedAndFiscalisedComesBackJournaledAndCounted) {
  ProxySimulator proxy({"--mode", "accept"});
  Reply reply = Send(
      ReceiptBody("Sale", "GIFT", "12.50", "<Number>99</Number><DateTime>2020-01-01T00:00:00</DateTime>"));
  ASSERT_EQ(reply.Result, 0) << reply.Error;
  EXPECT_TRUE(reply.ErrorNull);

  EXPECT_EQ(gQuestions.Asked, 1);
  EXPECT_EQ(gQuestions.Title, "Conferma utilizzo SMAC");
  EXPECT_EQ(gQuestions.Message, "Il cliente dispone di una SMAC Card?");
  EXPECT_EQ(gQuestions.Options, 3u);
  EXPECT_EQ(gQuestions.Color, 0xF77F00u);
  EXPECT_NE(proxy.Log().find(R"({"type":"smac","data":{"isPresent":true,"amount":12.5,"numberPieces":3,)"
                             R"("numberDocument":1,"typeDocument":"GC"}})"),
            std::string::npos)
      << proxy.Log();

  const std::string& out = reply.Output;
  EXPECT_EQ(ElementText(out, "Number"), "1");
  EXPECT_TRUE(
      std::regex_search(out, std::regex("<DateTime>20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:]{8}</DateTime>")));
  EXPECT_EQ(out.find("2020-01-01"), std::string::npos);
  EXPECT_EQ(out.find("<Number>", out.find("<Number>") + 1), std::string::npos) << "one Number only";
  EXPECT_EQ(ElementText(out, "ZReportNumber"), "1");
  // The ticket, framed by two empty lines, comes before the host's own trailer line; EURO leads.
  const std::size_t trailer = out.find("<TrailerMessages>");
  ASSERT_NE(trailer, std::string::npos);
  const std::string empty = "<Text><Alignment>Center</Alignment><Value></Value><Size>1</Size></Text>";
  const std::string emptyShort = "<Text><Alignment>Center</Alignment><Value/><Size>1</Size></Text>";
  const std::size_t firstLine = out.find("<Text>", trailer);
  EXPECT_TRUE(out.compare(firstLine, empty.size(), empty) == 0 ||
              out.compare(firstLine, emptyShort.size(), emptyShort) == 0)
      << out.substr(firstLine, 80);
  EXPECT_LT(out.find("Alignment>Center"), out.find("<Value>Grazie</Value>"));
  EXPECT_NE(out.find("<LeaderLines><Text><Alignment>Right</Alignment><Value>EURO</Value><Size>1</Size></"
                     "Text></LeaderLines>"),
            std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");

  // The journal holds the same text, in UTF-8, named Z number - receipt number.
  const fs::path journal = fTill.ProcessedToday() / "0001-0001.fprd";
  ASSERT_TRUE(fs::exists(journal));
  EXPECT_EQ(ReadFile(journal), out);
  EXPECT_NE(ReadFile(journal).find("Caff\xC3\xA8 \xE2\x82\xAC"), std::string::npos);

  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "1");
  EXPECT_EQ(ElementText(Counters(), "DailySales"), "12.5");
  EXPECT_NE(WaitForFileText(fTill.LogFile(), "PROCESSRECEIPT:Updated Receipt:").find("PROCESSRECEIPT:END"),
            std::string::npos);
}

TEST_F(Receipts, DocumentTypeAndCardAnswerReachTheProxy) {
  ProxySimulator proxy({"--mode", "accept"});
  struct Case {
    const char* type;
    const char* subType;
    const char* total;
    int answer;
    const char* request;
    const char* counter;
  } cases[] = {
      {"Refund", "Gift", "12.50", 0,
       R"("isPresent":true,"amount":12.5,"numberPieces":3,"numberDocument":1,"typeDocument":"RS")",
       "DailyRefunds"},
      {"Sale", "", "-7.25", 1,
       R"("isPresent":false,"amount":7.25,"numberPieces":3,"numberDocument":2,"typeDocument":"RS")",
       "DailySales"},
      {"Sale", "Unknown", "10.00", 2,
       R"("isPresent":false,"amount":10,"numberPieces":3,"numberDocument":3,"typeDocument":"SC")",
       "DailySales"},
      {"Void", "Ticket", "1.00", 0, R"("amount":1,"numberPieces":3,"numberDocument":4,"typeDocument":"RS")",
       "DailyVoids"},
      {"Sale", "ticket", "0.35", 0,
       R"("amount":0.35,"numberPieces":3,"numberDocument":5,"typeDocument":"TK")", "DailySales"},
  };
  for (const auto& c : cases) {
    gQuestions.Answer = c.answer;
    Reply reply = Send(ReceiptBody(c.type, c.subType, c.total));
    ASSERT_EQ(reply.Result, 0) << c.type << " " << reply.Error;
    EXPECT_NE(proxy.Log().find(c.request), std::string::npos) << c.request << "\n" << proxy.Log();
  }
  EXPECT_EQ(ElementText(Counters(), "DailyRefunds"), "12.5");
  EXPECT_EQ(ElementText(Counters(), "DailyVoids"), "1");
  EXPECT_EQ(ElementText(Counters(), "DailySales"), "17.6");
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "5");
}

TEST_F(Receipts, ZeroTotalAndSmacPaymentSkipQuestionAndProxy) {
  // No proxy runs: a receipt that needs none must not try to connect.
  Reply zero = Send(ReceiptBody("Sale", "", "0", "", ""));
  ASSERT_EQ(zero.Result, 0) << zero.Error;
  Reply smac = Send(ReceiptBody("Sale", "SmacPayment", "25.00"));
  ASSERT_EQ(smac.Result, 0) << smac.Error;
  EXPECT_EQ(gQuestions.Asked, 0);

  EXPECT_EQ(ElementText(zero.Output, "Number"), "1");
  EXPECT_EQ(ElementText(zero.Output, "DateTime"), "1899-12-30T00:00:00");
  // Without TrailerMessages the element is created at the end and holds only the two empty lines.
  const std::size_t trailer = zero.Output.find("<TrailerMessages>");
  ASSERT_NE(trailer, std::string::npos);
  const std::string trailerText =
      zero.Output.substr(trailer, zero.Output.find("</TrailerMessages>") - trailer);
  const std::string emptyLine = "<Text><Alignment>Center</Alignment><Value></Value><Size>1</Size></Text>";
  EXPECT_EQ(trailerText, "<TrailerMessages>" + emptyLine + emptyLine);
  EXPECT_EQ(zero.Output.find("</TrailerMessages>") + 18, zero.Output.find("<LeaderLines>")) << zero.Output;
  EXPECT_EQ(ElementText(smac.Output, "Number"), "2");
  EXPECT_EQ(ElementText(Counters(), "DailySales"), "25");
  EXPECT_EQ(Journal().size(), 2u);
  EXPECT_NE(WaitForFileText(fTill.LogFile(), "END [Zero Amount]").find("PROCESSRECEIPT:END [Zero Amount]"),
            std::string::npos);
}

TEST_F(Receipts, FailedExchangesCountNothingAndJournalNothing) {
  struct Case {
    std::vector<std::string> proxy;  // empty: no proxy at all
    const char* error;
  } cases[] = {
      {{}, "Unable to connect to device localhost:5001"},
      {{"--mode", "refuse", "--error-id", "7", "--error-msg", "Carta SMAC non valida"},
       "Carta SMAC non valida"},
      {{"--mode", "no-errormsg", "--error-id", "5"}, "Value 'errorMsg' not found"},
      {{"--mode", "garbage"}, "Invalid reply from Velmo Proxy: the reply is not JSON"},
      {{"--mode", "nothing"}, "Invalid reply from Velmo Proxy: the reply is empty"},
  };
  const std::string countersBefore = Counters();
  for (const auto& c : cases) {
    std::unique_ptr<ProxySimulator> proxy;
    if (!c.proxy.empty()) proxy = std::make_unique<ProxySimulator>(c.proxy);
    const int asked = gQuestions.Asked;
    Reply reply = Send(ReceiptBody("Sale", "", "3.00"));
    EXPECT_EQ(reply.Result, -1);
    EXPECT_EQ(reply.Error, c.error);
    EXPECT_TRUE(reply.OutputNull);
    EXPECT_EQ(gQuestions.Asked, asked + 1) << "the question comes before any connection";
    EXPECT_EQ(Counters(), countersBefore);
    EXPECT_TRUE(Journal().empty());
  }
  EXPECT_NE(WaitForFileText(fTill.LogFile(), "Carta SMAC non valida")
                .find("ERROR - PROCESSRECEIPT:Carta SMAC non valida"),
            std::string::npos);

  // The next receipt gets the number the failed ones would have had.
  ProxySimulator proxy({"--mode", "accept", "--timestamp-ms-zone"});
  Reply reply = Send(ReceiptBody("Sale", "", "3.00"));
  ASSERT_EQ(reply.Result, 0) << reply.Error;
  EXPECT_EQ(ElementText(reply.Output, "Number"), "1");
  // The time stamp came with milliseconds and a zone; only its date and time are kept.
  std::smatch sent;
  const std::string log = proxy.Log();
  ASSERT_TRUE(
      std::regex_search(log, sent, std::regex(R"re("timeStamp":"([0-9T:-]{19})\.[0-9]{3}[+-][0-9:]{5}")re")))
      << log;
  EXPECT_EQ(ElementText(reply.Output, "DateTime"), sent[1].str());
}

TEST_F(Receipts, FailuresOutsideTheExchange) {
  ProxySimulator proxy({"--mode", "accept"});

  // A damaged counters file stops the receipt before the question and before the proxy.
  const std::string counters = Counters();
  std::ofstream(fTill.CountersFile(), std::ios::binary | std::ios::trunc)
      << "<FPRCounters><CurrentReceiptNo>x";
  Reply damaged = Send(ReceiptBody("Sale", "", "3.00"));
  EXPECT_EQ(damaged.Result, -1);
  EXPECT_FALSE(damaged.Error.empty());
  EXPECT_EQ(gQuestions.Asked, 0);
  EXPECT_EQ(proxy.Log().find("request:"), std::string::npos) << proxy.Log();
  std::ofstream(fTill.CountersFile(), std::ios::binary | std::ios::trunc) << counters;

  // A sale whose host left out TotalAmount would read as a zero-amount receipt and go to no proxy: it is
  // refused, naming the element, before anything is asked, sent or counted.
  std::string untotalled = ReceiptBody("Sale", "", "12.50");
  untotalled.erase(untotalled.find("<TotalAmount>"), std::string("<TotalAmount>12.50</TotalAmount>").size());
  Reply noTotal = Send(untotalled);
  EXPECT_EQ(noTotal.Result, -1);
  EXPECT_NE(noTotal.Error.find("TotalAmount"), std::string::npos) << noTotal.Error;
  EXPECT_EQ(gQuestions.Asked, 0);
  EXPECT_EQ(proxy.Log().find("request:"), std::string::npos) << proxy.Log();
  EXPECT_EQ(Counters(), counters);
  EXPECT_TRUE(Journal().empty());

  // A journal folder that cannot be made is found before the proxy is contacted: nothing is sent or
  // counted, so the host's retry cannot fiscalise the receipt twice.
  fs::create_directories(fTill.Folder() / "Processed");
  std::ofstream(fTill.ProcessedToday()) << "a file where the day's folder goes";
  Reply unjournaled = Send(ReceiptBody("Sale", "", "3.00"));
  EXPECT_EQ(unjournaled.Result, -1);
  EXPECT_NE(unjournaled.Error.find("Cannot create folder"), std::string::npos) << unjournaled.Error;
  EXPECT_TRUE(unjournaled.OutputNull);
  EXPECT_EQ(proxy.Log().find("request:"), std::string::npos) << proxy.Log();
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "0");
}

// Journals and counters hold sales data: the group of the till programs reads them and nobody else,
// whatever the umask of the host that made them. The files every till program writes in place (the lock,
// the receipt in flight) are the group's to write.
TEST_F(Receipts, WhatTheTillWritesIsTheGroupsOnlyWhateverTheUmask) {
  for (const mode_t hostUmask : {mode_t(0), mode_t(077)}) {
    SCOPED_TRACE(hostUmask);
    const mode_t before = umask(hostUmask);
    fTill = NewTill("M");
    OpenTill(fTill);
    {
      ProxySimulator proxy({"--mode", "accept"});
      Reply sale = Send(ReceiptBody("Sale", "", "12.50"));
      ASSERT_EQ(sale.Result, 0) << sale.Error;
    }
    Reply z = Library::Get().Call(Library::Export::PROCESSZREPORT, fTill.Request("PROCESSZREPORT"));
    umask(before);
    ASSERT_EQ(z.Result, 0) << z.Error;
    const fs::path till = fTill.Folder();
    const std::pair<fs::path, fs::perms> expected[] = {
        {till, fs::perms(02770)},
        {till / "Queue", fs::perms(02770)},
        {till / "Errors", fs::perms(02770)},
        {fTill.ProcessedToday(), fs::perms(02770)},
        {till / "counters.actual.fprc", fs::perms(0640)},
        {till / "counters.previous.fprc", fs::perms(0640)},
        {fTill.ProcessedToday() / "0001-0001.fprd", fs::perms(0640)},
        {fTill.ProcessedToday() / "0001-9999.fprd", fs::perms(0640)},
        {till / "counters.actual.fprc.lock", fs::perms(0660)},
        {till / "Queue" / "receipt.wal", fs::perms(0660)},
    };
    for (const auto& [path, mode] : expected) EXPECT_EQ(fs::status(path).permissions(), mode) << path;
  }
}

TEST_F(Receipts, TenThousandthReceiptKeepsFourDigitsInItsJournalName) {
  std::string counters = Counters();
  counters = std::regex_replace(counters, std::regex("<CurrentReceiptNo>0</CurrentReceiptNo>"),
                                "<CurrentReceiptNo>9999</CurrentReceiptNo>");
  std::ofstream(fTill.CountersFile(), std::ios::binary | std::ios::trunc) << counters;
  Reply reply = Send(ReceiptBody("Sale", "", "0"));
  ASSERT_EQ(reply.Result, 0) << reply.Error;
  EXPECT_EQ(ElementText(reply.Output, "Number"), "10000");
  EXPECT_TRUE(fs::exists(fTill.ProcessedToday() / "0001-0000.fprd"));
}

TEST_F(Receipts, JournalIsUtf8WhateverTheHostDeclared) {
  std::string request = fTill.Request("PROCESSRECEIPT", ReceiptBody("Sale", "", "0"));
  request.replace(request.find("utf-8"), 5, "ISO-8859-1");
  Reply reply = Library::Get().Call(Library::Export::PROCESSRECEIPT, request);
  ASSERT_EQ(reply.Result, 0) << reply.Error;
  EXPECT_EQ(reply.Output.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<", 0), 0u)
      << reply.Output;
  const std::string journal = ReadFile(fTill.ProcessedToday() / "0001-0001.fprd");
  EXPECT_EQ(journal.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<", 0), 0u) << journal;
  EXPECT_NE(journal.find("Caff\xC3\xA8 \xE2\x82\xAC"), std::string::npos);
}

}  // namespace
}  // namespace qze2e
