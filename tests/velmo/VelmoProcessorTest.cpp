/*
 * Drives kFiscalProcessor_VELMO as the receipt manager does. Each test builds an OPEN request for
 * a till serial, opens a processor, then calls status, X and Z report and printer operations, and
 * checks the reports and the files under the till's data folder. Environment variables point the
 * data root and application folder into a temporary folder, and LC_ALL is set to Italian, so
 * amounts print with comma decimals and dot thousands. Receipts are counted through a separate
 * kFiscalProcessorCounters on the same counters file, which the processor picks up at its next
 * operation.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "TempFolder.h"
#include "drivers/velmo/uQZFP_VELMO_10.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

namespace fs = std::filesystem;

// Reaches the operations the base class keeps protected, as its public operations would.
class TestableVelmo : public kFiscalProcessor_VELMO {
 public:
  using kFiscalProcessor_VELMO::BeginTraining;
  using kFiscalProcessor_VELMO::GetDayOpened;
  using kFiscalProcessor_VELMO::kFiscalProcessor_VELMO;
};

// Builds the XML OPEN request that Deserialize takes. Only FPTillSerial varies, and it is also the
// name of the till's folder under the data root.
std::string OpenRequest(const std::string& aTillSerial) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><ReceiptPrinterManager>"
         "<Type>FiscalPrinter</Type><Driver>QZFP_VELMO_10</Driver><Method>OPEN</Method><LogId>velmotest</"
         "LogId>"
         "<Parameters><Processor>QZFP_VELMO_10</Processor><FPTillSerial>" +
         aTillSerial + "</FPTillSerial></Parameters></ReceiptPrinterManager>";
}

// Splits on CRLF only and keeps a trailing empty piece. "a\r\nb\r\n" gives a, b and an empty
// string, so a report ending in CRLF would count one extra line.
std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = aText.find("\r\n", start);
    lines.push_back(aText.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

// Formats the local date as eight digits, year then month then day, matching the Processed
// subfolder a Z report writes into.
std::string Today() {
  const DateTime::Parts today = DateTime::Now().Decode();
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", today.Year, today.Month, today.Day);
  return text;
}

class VelmoProcessorTest : public ::testing::Test {
 protected:
  // Creates the app folder before any settings file is written there; both folder variables end in
  // a slash.
  void SetUp() override {
    fs::create_directories(fFolder.Path() / "app");
    ::setenv("QZFP_DATA_ROOT", (fFolder.Path() / "data").string().append("/").c_str(), 1);
    ::setenv("QZFP_APP_DIR", (fFolder.Path() / "app").string().append("/").c_str(), 1);
    // Report texts are checked as an Italian till shows them.
    const char* locale = ::getenv("LC_ALL");
    // An LC_ALL already set is saved for TearDown to put back; otherwise TearDown unsets it.
    if (locale != nullptr) fSavedLocale = locale;
    ::setenv("LC_ALL", "it_IT.UTF-8", 1);
  }
  void TearDown() override {
    fProcessors.clear();  // drains the logs before the folder goes
    if (fSavedLocale) {
      ::setenv("LC_ALL", fSavedLocale->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }

  // Each processor is built from the deserialized request and then opened with the same handler.
  // The unique_ptr keeps its address fixed as the vector grows, so the returned reference stays
  // good until TearDown.
  TestableVelmo& OpenTill(const std::string& aTillSerial = "0042") {
    kFiscalProcessorHandler handler;
    handler.Deserialize(OpenRequest(aTillSerial), qzReceiptHandlerDocumentTypes{});
    fProcessors.push_back(std::make_unique<TestableVelmo>(handler));
    fProcessors.back()->Open(handler);
    return *fProcessors.back();
  }
  // Each call replaces the held handler with a fresh one for till 0042, so a returned handler is
  // used before the next call.
  kFiscalProcessorHandler& Handler() {
    fHandler = std::make_unique<kFiscalProcessorHandler>();
    fHandler->Deserialize(OpenRequest("0042"), qzReceiptHandlerDocumentTypes{});
    return *fHandler;
  }
  fs::path TillFolder(const std::string& aTillSerial = "0042") const {
    return fFolder.Path() / "data" / aTillSerial;
  }
  fs::path CountersFile() const { return TillFolder() / "counters.actual.fprc"; }
  // Counts receipts as the receipt processing does, through a second view of the same file.
  void CountReceipts(const std::vector<std::pair<qzReceiptType, const char*>>& aReceipts) {
    kFiscalProcessorCounters counters;
    counters.Init(CountersFile().string(), "0042");
    // An ASSERT failure inside this void helper returns from the helper only: the remaining
    // receipts are skipped, not the calling test.
    for (const auto& [type, amount] : aReceipts) ASSERT_TRUE(counters.Update(type, *Currency::Parse(amount)));
  }

  TempFolder fFolder;
  std::optional<std::string> fSavedLocale;
  std::vector<std::unique_ptr<TestableVelmo>> fProcessors;
  std::unique_ptr<kFiscalProcessorHandler> fHandler;
};

TEST_F(VelmoProcessorTest, OpenCreatesTheCountersAndStatusDescribesTheTill) {
  TestableVelmo& processor = OpenTill();
  // OPEN alone creates the counters file, starting at Z number 1.
  ASSERT_TRUE(fs::exists(CountersFile()));
  EXPECT_EQ(processor.FPCounters().CurrentZReportNo(), 1);
  EXPECT_TRUE(processor.ReceiptSubTypes().empty());  // no settings file: not an error

  // The status time must fall between two clock readings taken around the call.
  const DateTime before = DateTime::Now();
  ASSERT_TRUE(processor.ProcessGetStatus(Handler()));
  const qzProcessorStatus& status = processor.Status();
  EXPECT_FALSE(status.DayOpened);
  EXPECT_GE(status.DateTime, before);
  EXPECT_LE(status.DateTime, DateTime::Now());
  EXPECT_FALSE(status.TrainingMode);
  EXPECT_EQ(status.FirmwareVersion, "1.04");
  EXPECT_EQ(status.SerialNumber, "0042");
  EXPECT_EQ(status.FiscalMode, "MF");

  // One counted receipt is what turns DayOpened true at the next status call.
  CountReceipts({{rt_Sale, "1"}});
  ASSERT_TRUE(processor.ProcessGetStatus(Handler()));
  EXPECT_TRUE(processor.Status().DayOpened);
  EXPECT_TRUE(processor.GetDayOpened());

  // The log name is taken before the processors are destroyed. Each expected entry must appear as
  // a line preceded by " - " and ending in CRLF.
  const std::string logFile = processor.IOHandler().GetLogFileName();
  fProcessors.clear();
  const std::string log = ReadText(logFile);
  for (const char* line : {"OPEN:BEGIN", "OPEN:END", "GETSTATUS:BEGIN", "FiscalMode=MF", "TrainingMode=False",
                           "SerialNumber=0042", "GETSTATUS:END"}) {
    EXPECT_NE(log.find(std::string(" - ") + line + "\r\n"), std::string::npos) << line << " in\n" << log;
  }
}

TEST_F(VelmoProcessorTest, SettingsSectionIsReadAtEveryOpen) {
  const fs::path ini = fFolder.Path() / "app" / "QZPA_VELMO_10.ini";
  WriteText(ini, "[Other]\r\nGift=XX\r\n[receiptsubtypes]\r\nGift=GC\r\nNoEquals\r\n\r\n[Next]\r\nb=2\r\n");
  // The section name matches regardless of case, and its lines are kept raw up to the next
  // section: Gift=GC, the line without an equals sign and the blank line, but not Gift=XX from
  // [Other].
  EXPECT_EQ(OpenTill().ReceiptSubTypes(), (std::vector<std::string>{"Gift=GC", "NoEquals", ""}));

  WriteText(ini, "[ReceiptSubTypes]\nVoucher=VC\n");
  // A second OPEN reads the rewritten file, which now has plain LF line endings.
  TestableVelmo& processor = OpenTill();
  EXPECT_EQ(processor.ReceiptSubTypes(), (std::vector<std::string>{"Voucher=VC"}));
}

TEST_F(VelmoProcessorTest, OpenFailsOnAMalformedCountersFile) {
  fs::create_directories(TillFolder());
  WriteText(CountersFile(), "<FPRCounters><CurrentZReportNo>one</CurrentZReportNo></FPRCounters>");
  try {
    OpenTill();
    FAIL() << "OPEN succeeded";
  } catch (const QzError& error) {
    // rfind from position 0 checks that the message starts with this text.
    EXPECT_EQ(std::string(error.what()).rfind("Error in processing node CurrentZReportNo as integer.\r\n", 0),
              0u);
  }
  // A failed OPEN leaves the bad file exactly as it was.
  EXPECT_EQ(ReadText(CountersFile()), "<FPRCounters><CurrentZReportNo>one</CurrentZReportNo></FPRCounters>");
}

TEST_F(VelmoProcessorTest, XReportShowsTheRunningDayAndChangesNothing) {
  TestableVelmo& processor = OpenTill();
  CountReceipts({{rt_Sale, "12.50"}, {rt_Sale, "7.50"}, {rt_Refund, "2.50"}});
  const std::string countersBefore = ReadText(CountersFile());

  ASSERT_TRUE(processor.ProcessXReport(Handler()));
  const qzFiscalCounters& report = processor.Counters();
  // Three counted receipts. DailyTotal is 12.50 + 7.50 - 2.50 = 17.5, while GrandTotalSales is
  // 12.50 + 7.50 = 20 because no day has been closed.
  EXPECT_EQ(report.CurrentReceiptNo, 3);
  EXPECT_EQ(report.CurrentReportNo, 1);
  // The report date is today with its time of day cleared.
  EXPECT_EQ(report.ReportDateTime, DateTime::Now().DateOnly());
  EXPECT_EQ(report.DailyTotal, *Currency::Parse("17.5"));
  EXPECT_EQ(report.GrandTotalSales, *Currency::Parse("20"));

  const std::vector<std::string> lines = SplitLines(report.Text);
  const std::string dashes(44, '-');
  // The lines as it_IT shows them, with comma decimals and amounts right-aligned. "<date>" marks
  // the line holding the current time, which is matched by a pattern below.
  const std::vector<std::string> expected = {
      "X-REPORT",
      dashes,
      "",
      "Cassa 0042",
      "<date>",
      "",
      dashes,
      "",
      "Totale Giorno                          17,50",
      "",
      "Totale Giorno Vendite                  20,00",
      "Totale Giorno Resi                      2,50",
      "Totale Giorno Annullamenti              0,00",
      "",
      dashes,
      "",
      "Scontrini Emessi                           3",
  };
  ASSERT_EQ(lines.size(), expected.size()) << report.Text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] == "<date>") {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(Data \d\d/\d\d/\d{4} \d\d:\d\d)"))) << lines[i];
    } else {
      EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
  }
  // Lines are joined by CRLF with nothing after the last one.
  EXPECT_NE(report.Text.back(), '\n');

  ASSERT_TRUE(processor.ProcessXReport(Handler()));
  // A second X report leaves the counters file byte for byte the same and creates no previous-day
  // archive.
  EXPECT_EQ(ReadText(CountersFile()), countersBefore);
  EXPECT_FALSE(fs::exists(TillFolder() / "counters.previous.fprc"));
}

TEST_F(VelmoProcessorTest, ZReportArchivesTheDayAndClosesIt) {
  TestableVelmo& processor = OpenTill();
  CountReceipts({{rt_Sale, "1234.5"}, {rt_Refund, "2.5"}, {rt_Void, "1"}});
  const std::string dayBefore = ReadText(CountersFile());

  ASSERT_TRUE(processor.ProcessZReport(Handler()));
  const std::vector<std::string> lines = SplitLines(processor.Counters().Text);
  // The Z report has 26 lines. Index 9 holds the grand total 1234.5 - 2.5 - 1 = 1231, printed as
  // 1.231,00.
  ASSERT_EQ(lines.size(), 26u) << processor.Counters().Text;
  EXPECT_EQ(lines[0], "Z-REPORT # 0001");
  EXPECT_EQ(lines[4], "Cassa 0042");
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(Data \d\d/\d\d/\d{4} \d\d:\d\d)"))) << lines[5];
  EXPECT_EQ(lines[9], "Grantotale                          1.231,00");
  EXPECT_EQ(lines[11], "Grantotale Vendite                  1.234,50");
  EXPECT_EQ(lines[12], "Grantotale Resi                         2,50");
  EXPECT_EQ(lines[13], "Grantotale Annullamenti                 1,00");
  EXPECT_EQ(lines[17], "Totale Giorno                       1.231,00");
  EXPECT_EQ(lines[25], "Scontrini Emessi                           3");
  EXPECT_EQ(processor.Counters().CurrentReportNo, 1);

  // Both archives hold the day that was closed; the counters start the next one.
  EXPECT_EQ(ReadText(TillFolder() / "counters.previous.fprc"), dayBefore);
  EXPECT_EQ(ReadText(TillFolder() / "Processed" / Today() / "0001-9999.fprd"), dayBefore);
  kFiscalProcessorCounters after;
  after.Init(CountersFile().string(), "0042");
  EXPECT_EQ(after.CurrentZReportNo(), 2);
  EXPECT_EQ(after.CurrentReceiptNo(), 0);
  EXPECT_EQ(after.DailyTotal(), Currency());
  // The new day keeps the grand total of 1231 and starts at receipt 0 with Z number 2.
  EXPECT_EQ(after.GrandTotalTotal(), *Currency::Parse("1231"));

  // A day without receipts still closes.
  ASSERT_TRUE(processor.ProcessZReport(Handler()));
  EXPECT_EQ(SplitLines(processor.Counters().Text)[0], "Z-REPORT # 0002");
  EXPECT_EQ(SplitLines(processor.Counters().Text)[17], "Totale Giorno                           0,00");
  EXPECT_TRUE(fs::exists(TillFolder() / "Processed" / Today() / "0002-9999.fprd"));
}

// A Z report that died after its snapshot was made left the day open with the snapshot in place: the next
// Z moves it into "Errors" (never over a file there) and closes the day.
TEST_F(VelmoProcessorTest, ZReportMovesAStaleSnapshotAsideAndClosesTheDay) {
  TestableVelmo& processor = OpenTill();
  CountReceipts({{rt_Sale, "5"}});
  const fs::path snapshot = TillFolder() / "Processed" / Today() / "0001-9999.fprd";
  fs::create_directories(snapshot.parent_path());
  WriteText(snapshot, "left by an interrupted Z");
  WriteText(TillFolder() / "Errors" / "0001-9999.fprd", "moved aside before");
  const std::string dayBefore = ReadText(CountersFile());

  // The stale snapshot is replaced with the closed day. Since Errors already holds a file of that
  // name, the old content goes to that name with ".1" appended.
  ASSERT_TRUE(processor.ProcessZReport(Handler()));
  EXPECT_EQ(ReadText(snapshot), dayBefore);
  EXPECT_EQ(ReadText(TillFolder() / "Errors" / "0001-9999.fprd"), "moved aside before");
  EXPECT_EQ(ReadText(TillFolder() / "Errors" / "0001-9999.fprd.1"), "left by an interrupted Z");
  EXPECT_EQ(processor.FPCounters().CurrentZReportNo(), 2);
}

TEST_F(VelmoProcessorTest, ZReportWithoutACountersFileClosesTheDayFromMemory) {
  TestableVelmo& processor = OpenTill();
  CountReceipts({{rt_Sale, "5"}});
  // The X report loads the single sale into the processor. With the file then gone, the Z report
  // archives nothing and writes a new counters file from memory, with Z number 2 and grand sales
  // of 5.
  ASSERT_TRUE(processor.ProcessXReport(Handler()));  // the processor now holds one receipt
  fs::remove(CountersFile());

  ASSERT_TRUE(processor.ProcessZReport(Handler()));
  EXPECT_EQ(processor.Counters().CurrentReceiptNo, 1);
  EXPECT_FALSE(fs::exists(TillFolder() / "counters.previous.fprc"));
  EXPECT_FALSE(fs::exists(TillFolder() / "Processed" / Today() / "0001-9999.fprd"));
  kFiscalProcessorCounters after;
  after.Init(CountersFile().string(), "0042");
  EXPECT_EQ(after.CurrentZReportNo(), 2);
  EXPECT_EQ(after.GrandTotalSales(), *Currency::Parse("5"));
}

TEST_F(VelmoProcessorTest, LargeNumbersInTheZReport) {
  fs::create_directories(TillFolder());
  // Values far beyond a normal day: Z number 10000, receipt 12345 and grand totals in the
  // millions.
  WriteText(
      CountersFile(),
      "<FPRCounters><CurrentReceiptNo>12345</CurrentReceiptNo><CurrentZReportNo>10000</CurrentZReportNo>"
      "<GrandTotalTotal>2000000</GrandTotalTotal><GrandTotalSales>1234567.89</GrandTotalSales>"
      "</FPRCounters>");
  TestableVelmo& processor = OpenTill();
  ASSERT_TRUE(processor.ProcessZReport(Handler()));
  const std::vector<std::string> lines = SplitLines(processor.Counters().Text);
  // The Z number shows as 0000 in both the title and the snapshot name. Amounts of a million or
  // more print in exponent form, as 2E06 and 1,23457E06, and the receipt count prints with a dot
  // for thousands.
  EXPECT_EQ(lines[0], "Z-REPORT # 0000");
  EXPECT_EQ(lines[9], "Grantotale                              2E06");
  EXPECT_EQ(lines[11], "Grantotale Vendite                1,23457E06");
  EXPECT_EQ(lines[25], "Scontrini Emessi                      12.345");
  EXPECT_TRUE(fs::exists(TillFolder() / "Processed" / Today() / "0000-9999.fprd"));
}

// Training mode begun by one processor is reported by a processor opened later on the same till.
TEST_F(VelmoProcessorTest, TrainingModeStaysOnForEveryLaterProcessor) {
  TestableVelmo& first = OpenTill();
  ASSERT_TRUE(first.BeginTraining());
  ASSERT_TRUE(first.ProcessGetStatus(Handler()));
  EXPECT_TRUE(first.Status().TrainingMode);

  TestableVelmo& second = OpenTill();
  ASSERT_TRUE(second.ProcessGetStatus(Handler()));
  EXPECT_TRUE(second.Status().TrainingMode);
}

// The printer operations report no error, return empty tables, file lists and journal text, and
// leave the counters file as it was.
TEST_F(VelmoProcessorTest, PrinterOperationsSucceedWithoutEffect) {
  TestableVelmo& processor = OpenTill();
  kFiscalProcessorHandler& handler = Handler();
  const std::string countersBefore = ReadText(CountersFile());

  const _int_GETEJFILES_result files = processor.Pub_GetEJFiles(handler);
  EXPECT_FALSE(files.Error);
  EXPECT_EQ(files.FilesCount, 0);
  const _int_GETVATTABLE_result vat = processor.Pub_GetVatTable(handler);
  EXPECT_FALSE(vat.Error);
  EXPECT_TRUE(vat.VATTable.empty());
  const _int_GETDEPTTABLE_result dept = processor.Pub_GetDeptTable(handler);
  EXPECT_FALSE(dept.Error);
  EXPECT_TRUE(dept.DeptTable.empty());
  EXPECT_FALSE(processor.Pub_SetVatTable(handler).Error);
  EXPECT_FALSE(processor.Pub_SetDeptTable(handler).Error);
  EXPECT_FALSE(processor.Pub_OpenDrawer(handler).Error);
  const _int_EJREPORT_result journal = processor.Pub_EJReport(handler);
  EXPECT_FALSE(journal.Error);
  EXPECT_TRUE(journal.Text.empty());
  EXPECT_EQ(ReadText(CountersFile()), countersBefore);
}

}  // namespace
