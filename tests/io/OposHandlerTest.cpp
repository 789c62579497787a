// The OPOS fiscal printer handler driving the simulated fiscal printer through the control layer and its
// registry: the connect and disconnect sequences, the log line of every operation, what the device is sent,
// how result codes become the error state, and errors raised by the control.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "OposRegistry.h"
#include "platform/QzError.h"

namespace {

// The banner bodies exactly as the log writer puts them. OperationLines compares each whole entry
// against these values.
const std::string kStart = "*************************** START ***************************";
const std::string kStop = "*************************** STOP ****************************";
const std::string kBanner = "*************************************************************";

// The log without its start and stop banners and without the banner blocks of Connect, so only what the
// handler itself says remains.
std::vector<LogLine> OperationLines(const std::vector<LogLine>& aLog) {
  // Collects the entries that are neither START, STOP nor part of a Connect banner. Because START
  // and STOP are matched by value anywhere in the log, the banners of several handlers sharing one
  // registry log all drop out.
  std::vector<LogLine> lines;
  for (std::size_t i = 0; i < aLog.size(); ++i) {
    // The banner line and the four lines after it are skipped: i += 4 plus the loop's ++i. In the
    // first test's log those four are the handler name, the version, ConnectTimeout=1500 and
    // ReadTimeout=1000, so DeviceName is the first entry kept.
    if (aLog[i] == Info(kBanner)) {
      i += 4;
      continue;
    }
    if (aLog[i] != Info(kStart) && aLog[i] != Info(kStop)) lines.push_back(aLog[i]);
  }
  return lines;
}

// The optional from Parse is dereferenced without a check, so only literals that parse may be
// passed.
Currency Amount(const char* aText) { return *Currency::Parse(aText); }

TEST(OposHandlerTest, ConnectAndDisconnectRunTheirSequencesAndLogThem) {
  OposRegistry registry;
  registry.AddSimulatedPrinter("FP1");
  {
    // The second argument becomes the logged ConnectTimeout and the ClaimDevice argument.
    // ReadTimeout stays at 1000.
    auto handler = registry.Handler("FP1", 1500);
    handler->SetVersion("QZFP_VELMO_10 1.0");
    EXPECT_FALSE(handler->Connected());
    EXPECT_TRUE(handler->Connect());
    EXPECT_TRUE(handler->Connected());
    EXPECT_TRUE(handler->Disconnect());
    EXPECT_FALSE(handler->Connected());
    EXPECT_FALSE(handler->ErrorFound());
  }
  // The log is read after the handler's block has ended, so its destruction has already written
  // the STOP entry.
  EXPECT_EQ(registry.Log(), (std::vector<LogLine>{
                                Info(kStart),
                                Info(kBanner),
                                Info("kIOHandler_OPOS"),
                                Info("QZFP_VELMO_10 1.0"),
                                Info("ConnectTimeout=1500"),
                                Info("ReadTimeout=1000"),
                                Info("DeviceName=FP1"),
                                Info("[Connect]->Open(FP1)"),
                                Info("[Connect]->ClaimDevice(1500)"),
                                Info("[Connect]->DeviceEnabled:=true"),
                                Info("[Disconnect]->DeviceEnabled:=false"),
                                Info("[Disconnect]->ReleaseDevice"),
                                Info("[Disconnect]->Close"),
                                Info(kStop),
                            }));
  // Record lists every interaction with the simulated control in order. Each set of DeviceEnabled
  // is followed by a get, so the handler reads the property back after writing it.
  EXPECT_EQ(registry.Record("FP1"), (std::vector<std::string>{
                                        "call Open(\"FP1\") = 0",
                                        "call ClaimDevice(1500) = 0",
                                        "set DeviceEnabled = True",
                                        "get DeviceEnabled = True",
                                        "set DeviceEnabled = False",
                                        "get DeviceEnabled = False",
                                        "call ReleaseDevice() = 0",
                                        "call Close() = 0",
                                    }));
}

// A second Connect on a connected handler first runs the whole disconnect sequence. Destroying the
// still-connected handler runs it once more, which gives two ReleaseDevice and Close pairs. With
// no timeout given, ClaimDevice receives 1000.
TEST(OposHandlerTest, ConnectingAgainDisconnectsFirstAndDestroyDisconnects) {
  OposRegistry registry;
  registry.AddSimulatedPrinter("FP1");
  {
    auto handler = registry.Handler("FP1");
    EXPECT_TRUE(handler->Connect());
    EXPECT_TRUE(handler->Connect());
  }
  // The second argument keeps only record entries that start with that prefix, here the method
  // calls.
  EXPECT_EQ(registry.Record("FP1", "call "),
            (std::vector<std::string>{"call Open(\"FP1\") = 0", "call ClaimDevice(1000) = 0",
                                      "call ReleaseDevice() = 0", "call Close() = 0",
                                      "call Open(\"FP1\") = 0", "call ClaimDevice(1000) = 0",
                                      "call ReleaseDevice() = 0", "call Close() = 0"}));
}

TEST(OposHandlerTest, AnUnknownDeviceAnswers109AndDestroyStillRunsTheDisconnect) {
  OposRegistry registry;
  // The expected text names the registry folder with a trailing slash, where the device's
  // description file would be.
  const std::string text = "No OPOS device named NOPE is registered in " + registry.Folder() + "/";
  {
    auto handler = registry.Handler("NOPE");
    EXPECT_FALSE(handler->Connect());
    EXPECT_EQ(handler->ErrorCode(), 109);
    EXPECT_TRUE(handler->ErrorFound());
    // An error message takes the form "[code] NAME - text".
    EXPECT_EQ(handler->ErrorMessage(), "[109] OPOS_E_NOEXIST - " + text);
    // The sequence ran to its end, so the handler counts as connected and will be disconnected.
    EXPECT_TRUE(handler->Connected());
  }
  // At destruction the disconnect sets DeviceEnabled and calls ReleaseDevice. Release answers 101
  // because Open never succeeded, and no Close line follows that failed result.
  EXPECT_EQ(OperationLines(registry.Log()), (std::vector<LogLine>{
                                                Info("DeviceName=NOPE"),
                                                Info("[Connect]->Open(NOPE)"),
                                                Error("[109] OPOS_E_NOEXIST - " + text),
                                                Info("[Disconnect]->DeviceEnabled:=false"),
                                                Info("[Disconnect]->ReleaseDevice"),
                                                Error("[101] OPOS_E_CLOSED - The control is closed"),
                                            }));
}

TEST(OposHandlerTest, AClaimThatTimesOutAnswers112) {
  OposRegistry registry;
  // The description line "Claim=taken" makes the simulated claim fail. It gives 112 within the 50
  // ms timeout.
  registry.AddSimulatedPrinter("FP1", "Claim=taken\n");
  auto handler = registry.Handler("FP1", 50);
  EXPECT_FALSE(handler->Connect());
  EXPECT_EQ(handler->ErrorCode(), 112);
  EXPECT_EQ(handler->ErrorMessage(), "[112] OPOS_E_TIMEOUT - The device is claimed by another application");
  // As with 109, the connect sequence ran to its end despite the failed result, so the handler
  // counts as connected.
  EXPECT_TRUE(handler->Connected());
}

// Result codes through CheckResult: the error state and the one error line, for the codes a device gives.
TEST(OposHandlerTest, ResultCodesBecomeTheErrorStateWithTheirNames) {
  OposRegistry registry;
  // "Paper=out" makes BeginFiscalReceipt fail. "VatCodes=1,2" programs only those two VAT codes.
  // "Fail=" entries force a result on a method: a plain code, or a code and an extended code
  // separated by '/'.
  registry.AddSimulatedPrinter("PAPER", "Paper=out\n");
  registry.AddSimulatedPrinter("FP1", "VatCodes=1,2\nFail=PrintXReport:116,PrintZReport:114/250\n");
  // Each case names the device to use, the operation, and the error code and message expected once
  // the operation answers false.
  struct Case {
    std::string device;
    std::function<bool(kIOHandler_OPOS&)> call;
    int code;
    std::string message;
  };
  // 114 carries its extended code, and both names appear in the message. Codes 116 and extended
  // 250 have no name, so they show as UNKNOWN.
  const Case cases[] = {
      {"PAPER", [](kIOHandler_OPOS& h) { return h.BeginFiscalReceipt(); }, 114,
       "[114] OPOS_E_EXTENDED [203] OPOS_EFPTR_REC_EMPTY - Receipt paper is out"},
      {"FP1",
       [](kIOHandler_OPOS& h) {
         return h.PrintRecItem("", "Pane", Amount("1"), "pz", 1, Amount("1"), Amount("1"));
       },
       106, "[106] OPOS_E_ILLEGAL - Not allowed outside a fiscal receipt"},
      {"FP1",
       [](kIOHandler_OPOS& h) {
         return h.BeginFiscalReceipt() &&
                h.PrintRecItem("", "Pane", Amount("1"), "pz", 7, Amount("1"), Amount("1"));
       },
       114, "[114] OPOS_E_EXTENDED [217] OPOS_EFPTR_BAD_VAT - VAT code 7 is not programmed"},
      {"FP1", [](kIOHandler_OPOS& h) { return h.PrintXReport(); }, 116,
       "[116] UNKNOWN - Simulated failure of PrintXReport"},
      {"FP1", [](kIOHandler_OPOS& h) { return h.PrintZReport(); }, 114,
       "[114] OPOS_E_EXTENDED [250] UNKNOWN - Simulated failure of PrintZReport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto handler = registry.Handler(c.device, 1000, false);
    ASSERT_TRUE(handler->Connect());
    // The handler reports the failed result by returning false, not by throwing.
    EXPECT_FALSE(c.call(*handler));
    EXPECT_TRUE(handler->ErrorFound());
    EXPECT_EQ(handler->ErrorCode(), c.code);
    EXPECT_EQ(handler->ErrorMessage(), c.message);
    // The next call that succeeds clears the state.
    bool opened = false;
    // GetDayOpened succeeds yet leaves the error state set. ResetPrinter is the call whose success
    // here clears the flag, code and message.
    EXPECT_TRUE(handler->GetDayOpened(opened));
    EXPECT_TRUE(handler->ErrorFound());
    EXPECT_TRUE(handler->ResetPrinter());
    EXPECT_FALSE(handler->ErrorFound());
    EXPECT_EQ(handler->ErrorCode(), 0);
    EXPECT_EQ(handler->ErrorMessage(), "");
  }
  // The error line is the message itself.
  auto handler = registry.Handler("FP1");
  handler->Connect();
  handler->PrintXReport();
  // Resetting the pointer destroys the handler, which disconnects and closes its log before the
  // log is read.
  handler.reset();
  const auto lines = registry.Log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), Error("[116] UNKNOWN - Simulated failure of PrintXReport")),
            lines.end());
}

// 100 and 116 lie outside the named result codes, and 0 has no name either, so all three give
// UNKNOWN.
TEST(OposHandlerTest, ResultCodeNamesFollowTheStandardTables) {
  const std::pair<int, std::string> codes[] = {
      {100, "UNKNOWN"},        {101, "OPOS_E_CLOSED"},     {104, "OPOS_E_NOSERVICE"}, {109, "OPOS_E_NOEXIST"},
      {112, "OPOS_E_TIMEOUT"}, {115, "OPOS_E_DEPRECATED"}, {116, "UNKNOWN"},          {0, "UNKNOWN"}};
  for (const auto& [code, name] : codes) EXPECT_EQ(kIOHandler_OPOS::ResultCodeName(code), name) << code;
  // The named extended codes tested lie from 201 to 224. 200 and 225, just outside them, give
  // UNKNOWN.
  const std::pair<int, std::string> extended[] = {{200, "UNKNOWN"},
                                                  {201, "OPOS_EFPTR_COVER_OPEN"},
                                                  {211, "OPOS_EFPTR_FISCAL_MEMORY_DISCONNECTED"},
                                                  {217, "OPOS_EFPTR_BAD_VAT"},
                                                  {224, "OPOS_EFPTR_DAY_END_REQUIRED"},
                                                  {225, "UNKNOWN"}};
  for (const auto& [code, name] : extended)
    EXPECT_EQ(kIOHandler_OPOS::ExtendedResultCodeName(code), name) << code;
}

// A whole sale as the printer sees it: what the handler logs, what reaches the control and what is printed.
TEST(OposHandlerTest, AWholeFiscalReceiptFromBeginToEnd) {
  OposRegistry registry;
  registry.AddSimulatedPrinter("FP1");
  {
    auto handler = registry.Handler("FP1");
    ASSERT_TRUE(handler->Connect());
    EXPECT_TRUE(handler->SetFiscalReceiptType(4));
    EXPECT_TRUE(handler->SetPreLine("Tavolo 3"));
    // true starts the trailer over and false appends to it. The record shows that the first line
    // is stored bare, while each appended line is followed by CR LF. The text becomes
    // "Arrivederci", then "ArrivederciGrazie\r\n", and so the first two lines print as one.
    EXPECT_TRUE(handler->SetAdditionalTrailerLine("Arrivederci", true));
    EXPECT_TRUE(handler->SetAdditionalTrailerLine("Grazie", false));
    EXPECT_TRUE(handler->SetAdditionalTrailerLine("Torna presto", false));
    EXPECT_TRUE(handler->BeginFiscalReceipt());
    // The quantity 1.999 reaches the control as 1999 thousandths. The log shows the quantity
    // without its fraction (1 here, 2 for 2.5) and doubles every single quote in the description.
    EXPECT_TRUE(
        handler->PrintRecItem("C1", "Caffe' d'orzo", Amount("1.999"), "pz", 1, Amount("1.2"), Amount("2.4")));
    EXPECT_TRUE(handler->PrintRecItem("A2", "Acqua", Amount("2.5"), "bt", 2, Amount("0.5"), Amount("1.25")));
    EXPECT_TRUE(handler->PrintRecItemAdjustment(1, "Sconto", Amount("0.40"), 1));
    EXPECT_TRUE(handler->PrintRecSubtotal(Amount("3.25")));
    // Paying 5 against a total of 3.25 makes the simulator print CHANGE 1.75.
    EXPECT_TRUE(handler->PrintRecTotal(Amount("3.25"), Amount("5"), "Contanti"));
    EXPECT_TRUE(handler->PrintRecMessage("Buona giornata"));
    EXPECT_TRUE(handler->EndFiscalReceipt());
    std::string total;
    // With these arguments GetData answers, as text, the total of the receipt just ended.
    EXPECT_TRUE(handler->GetData(2, 0, total));
    EXPECT_EQ(total, "3.25");
  }
  EXPECT_EQ(OperationLines(registry.Log()),
            (std::vector<LogLine>{
                Info("DeviceName=FP1"),
                Info("[Connect]->Open(FP1)"),
                Info("[Connect]->ClaimDevice(1000)"),
                Info("[Connect]->DeviceEnabled:=true"),
                Info("[SetFiscalReceiptType]->FiscalReceiptType=4"),
                Info("[SetPreLine]->PreLine='Tavolo 3'"),
                Info("[SetAdditionalTrailerLine]->AdditionalTrailer='Arrivederci'"),
                Info("[SetAdditionalTrailerLine]->AdditionalTrailer=+'Grazie'"),
                Info("[SetAdditionalTrailerLine]->AdditionalTrailer=+'Torna presto'"),
                Info("[BeginFiscalReceipt]->BeginFiscalReceipt(true)"),
                Info("[PrintRecItem]->PrintRecItem('Caffe'' d''orzo',2.4,1,1,1.2,'pz')"),
                Info("[PrintRecItem]->PrintRecItem('Acqua',1.25,2,2,0.5,'bt')"),
                Info("[PrintRecItemAdjustment]->PrintRecItemAdjustment(1,'Sconto',0.4,1)"),
                Info("[PrintRecSubtotal]->PrintRecSubTotal(3.25)"),
                Info("[PrintRecTotal]->PrintRecTotal(3.25,5,'Contanti')"),
                Info("[PrintRecMessage]->PrintRecMessage('Buona giornata')"),
                Info("[EndFiscalReceipt]->EndFiscalReceipt(false)"),
                Info("[GetData]->GetData(2,0,aOutput)"),
                Info("[GetData]->aOutput=3.25"),
                Info("[Disconnect]->DeviceEnabled:=false"),
                Info("[Disconnect]->ReleaseDevice"),
                Info("[Disconnect]->Close"),
            }));
  // Only calls whose names start with Print are kept, which leaves out Begin and End and the
  // property traffic.
  const auto calls = registry.Record("FP1", "call Print");
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "call PrintRecItem(\"Caffe' d'orzo\", 2.4, 1999, 1, 1.2, \"pz\") = 0",
                       "call PrintRecItem(\"Acqua\", 1.25, 2500, 2, 0.5, \"bt\") = 0",
                       "call PrintRecItemAdjustment(1, \"Sconto\", 0.4, 1) = 0",
                       "call PrintRecSubtotal(3.25) = 0",
                       "call PrintRecTotal(3.25, 5, \"Contanti\") = 0",
                       "call PrintRecMessage(\"Buona giornata\") = 0",
                   }));
  // Each SetAdditionalTrailerLine writes the whole accumulated trailer back to the property.
  EXPECT_EQ(
      registry.Record("FP1", "set AdditionalTrailer"),
      (std::vector<std::string>{"set AdditionalTrailer = \"Arrivederci\"",
                                "set AdditionalTrailer = \"ArrivederciGrazie\\r\\n\"",
                                "set AdditionalTrailer = \"ArrivederciGrazie\\r\\nTorna presto\\r\\n\""}));
  // What the simulated printer printed: the pre-line before the receipt header, and the trailer
  // lines after the final message and before the end line.
  EXPECT_EQ(registry.Record("FP1", "print "), (std::vector<std::string>{
                                                  "print Tavolo 3",
                                                  "print FISCAL RECEIPT 1",
                                                  "print Caffe' d'orzo 1.999 pz x 1.2 2.4 V1",
                                                  "print Acqua 2.500 bt x 0.5 1.25 V2",
                                                  "print ADJUSTMENT Sconto -0.4",
                                                  "print SUBTOTAL 3.25",
                                                  "print TOTAL 3.25",
                                                  "print Contanti 5",
                                                  "print CHANGE 1.75",
                                                  "print Buona giornata",
                                                  "print ArrivederciGrazie",
                                                  "print Torna presto",
                                                  "print END OF FISCAL RECEIPT",
                                              }));
}

// The remaining operations: one log line before each call (and the answer lines after the reads), and the
// arguments as the control receives them.
TEST(OposHandlerTest, EveryOtherOperationLogsWhatItSends) {
  OposRegistry registry;
  // The description puts the paper near its end, opens the cover and gives 321 for the remaining
  // fiscal memory. These values are what the reads below answer.
  registry.AddSimulatedPrinter("FP1", "Paper=near-end\nCover=open\nRemainingFiscalMemory=321\n");
  // data and text are passed to DirectIO by reference. Their answered values are checked after the
  // handler's block ends.
  std::int32_t data = 5;
  std::string text = "it's";
  DateTime date;
  {
    auto handler = registry.Handler("FP1");
    ASSERT_TRUE(handler->Connect());
    EXPECT_TRUE(handler->BeginTraining());
    EXPECT_TRUE(handler->EndTraining());
    EXPECT_TRUE(handler->BeginNonFiscal());
    EXPECT_TRUE(handler->PrintNormal("Buono 'sconto'"));
    EXPECT_TRUE(handler->EndNonFiscal());
    EXPECT_TRUE(handler->BeginFiscalReceipt());
    EXPECT_TRUE(handler->PrintRecItem("", "Pane", Amount("3"), "kg", 1, Amount("2"), Amount("6")));
    EXPECT_TRUE(handler->PrintRecItemVoid("", "Pane", Amount("0.5"), "kg", 1, Amount("2"), Amount("1")));
    EXPECT_TRUE(handler->PrintRecRefund("", "Reso", Amount("9"), "x", 2, Amount("9"), Amount("0.5")));
    EXPECT_TRUE(handler->PrintRecSubtotalAdjustment(2, "Servizio", Amount("0.25")));
    EXPECT_TRUE(handler->PrintRecTaxid("IT01234567890"));
    EXPECT_TRUE(handler->PrintRecTotal(Amount("4.75"), Amount("4"), "Contanti"));
    EXPECT_TRUE(handler->PrintRecNotPaid(Amount("0.75"), "Credito"));
    EXPECT_TRUE(handler->EndFiscalReceipt());
    EXPECT_TRUE(handler->PrintXReport());
    EXPECT_TRUE(handler->PrintZReport());
    // The date is set with 59 seconds, but the log shows 070320260905 (ddmmyyyyhhnn). The seconds
    // are not sent, so the date read back later holds only the minute.
    EXPECT_TRUE(handler->SetDate(*DateTime::Encode(2026, 3, 7, 9, 5, 59)));
    EXPECT_TRUE(handler->GetDate(date));
    EXPECT_TRUE(handler->DirectIO(10, data, text));
    bool flag = true;
    std::int32_t number = 0;
    // flag starts as true, so a false answer shows that the read really wrote it.
    EXPECT_TRUE(handler->GetDayOpened(flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(handler->GetRecEmpty(flag));
    EXPECT_FALSE(flag);
    // With the paper near its end this answers true. The log tag for this read is GetRecNearEmpty.
    EXPECT_TRUE(handler->GetRecNearEnd(flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(handler->GetTrainingModeActive(flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(handler->GetCoverOpen(flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(handler->PrinterState(number));
    EXPECT_EQ(number, 1);
    EXPECT_TRUE(handler->RemainingFiscalMemory(number));
    EXPECT_EQ(number, 321);
  }
  EXPECT_EQ(date, *DateTime::Encode(2026, 3, 7, 9, 5));
  EXPECT_EQ(data, 15);
  EXPECT_EQ(text, "echo:it's");
  const auto lines = OperationLines(registry.Log());
  // Dropping the first four entries skips DeviceName and the three Connect lines. Dropping the
  // last three skips the Disconnect lines.
  const std::vector<LogLine> operations(lines.begin() + 4, lines.end() - 3);
  EXPECT_EQ(operations,
            (std::vector<LogLine>{
                Info("[BeginTraining]->BeginTraining"),
                Info("[EndTraining]->EndTraining"),
                Info("[BeginNonFiscal]->BeginNonFiscal"),
                Info("[PrintNormal]->PrintNormal(2,'Buono ''sconto''')"),
                Info("[EndNonFiscal]->EndNonFiscal"),
                Info("[BeginFiscalReceipt]->BeginFiscalReceipt(true)"),
                Info("[PrintRecItem]->PrintRecItem('Pane',6,3,1,2,'kg')"),
                Info("[PrintRecItemVoid]->PrintRecItemVoid('Pane',1,1,2,'kg')"),
                Info("[PrintRecRefund]->PrintRecRefund('Reso',0.5,2)"),
                Info("[PrintRecSubtotalAdjustment]->PrintRecSubtotalAdjustment(2,'Servizio',0.25)"),
                Info("[PrintRecTaxid]->PrintRecTaxid('IT01234567890')"),
                Info("[PrintRecTotal]->PrintRecTotal(4.75,4,'Contanti')"),
                Info("[PrintRecNotPaid]->PrintRecNotPaid('Credito',0.75)"),
                Info("[EndFiscalReceipt]->EndFiscalReceipt(false)"),
                Info("[PrintXReport]->PrintXReport"),
                Info("[PrintZReport]->PrintZReport"),
                Info("[SetDate]->SetDate('070320260905')"),
                Info("[GetDate]->GetDate"),
                Info("[GetDate]->aDate=070320260905"),
                Info("[DirectIO]->DirectIO(10,5,'it''s')"),
                Info("[DirectIO]->Output(Data:=15, Obj:='echo:it''s')"),
                Info("[GetDayOpened]->DayOpened(aResult)"),
                Info("[GetDayOpened]->aResult=False"),
                Info("[GetRecEmpty]->RecEmpty(aResult)"),
                Info("[GetRecEmpty]->aResult=False"),
                Info("[GetRecNearEmpty]->RecNearEmpty(aResult)"),
                Info("[GetRecNearEmpty]->aResult=True"),
                Info("[GetTrainingModeActive]->TrainingModeActive(aResult)"),
                Info("[GetTrainingModeActive]->aResult=False"),
                Info("[GetCoverOpen]->CoverOpen(aResult)"),
                Info("[GetCoverOpen]->CoverOpen=True"),
                Info("[PrinterState]->PrinterState(aPrinterState)"),
                Info("[PrinterState]->aPrinterState=1"),
                Info("[RemainingFiscalMemory]->RemainingFiscalMemory(aRemainingFiscalMemory)"),
                Info("[RemainingFiscalMemory]->aRemainingFiscalMemory=321"),
            }));
  // The void passes its quantity in thousandths; the refund passes only description, amount and VAT code.
  const auto calls = registry.Record("FP1", "call PrintRec");
  // The void's quantity of 0.5 reaches the control as 500 thousandths.
  EXPECT_EQ(calls.at(1), "call PrintRecItemVoid(\"Pane\", 1, 500, 1, 2, \"kg\") = 0");
  EXPECT_EQ(calls.at(2), "call PrintRecRefund(\"Reso\", 0.5, 2) = 0");
}

TEST(OposHandlerTest, AQuantityTheControlCannotHoldIsRefusedBeforeTheCall) {
  OposRegistry registry;
  registry.AddSimulatedPrinter("FP1");
  auto handler = registry.Handler("FP1", 1000, false);
  ASSERT_TRUE(handler->Connect());
  ASSERT_TRUE(handler->BeginFiscalReceipt());
  try {
    // 2147484 is 2147484000 thousandths, which is more than the largest 32-bit signed value,
    // 2147483647. The handler throws before the control is called.
    handler->PrintRecItem("", "Sabbia", Amount("2147484"), "kg", 1, Amount("1"), Amount("1"));
    ADD_FAILURE() << "a quantity of 2147484000 thousandths reached the control";
  } catch (const QzError& e) {
    EXPECT_EQ(std::string(e.what()), "Quantity 2147484 is out of range");
  }
  // 2147483.647 is exactly 2147483647 thousandths, the largest quantity that passes. The record
  // holds only this call, so the refused one never reached the control.
  EXPECT_TRUE(handler->PrintRecItem("", "Sabbia", Amount("2147483.647"), "kg", 1, Amount("1"), Amount("1")));
  EXPECT_EQ(registry.Record("FP1", "call PrintRecItem"),
            (std::vector<std::string>{"call PrintRecItem(\"Sabbia\", 1, 2147483647, 1, 1, \"kg\") = 0"}));
}

TEST(OposHandlerTest, FailedReadsAnswerTheClockOrNothing) {
  OposRegistry registry;
  // Both reads are forced to answer 111.
  registry.AddSimulatedPrinter("FP1", "Fail=GetDate:111,GetData:111\n");
  auto handler = registry.Handler("FP1", 1000, false);
  ASSERT_TRUE(handler->Connect());
  const DateTime before = DateTime::Now();
  DateTime date;
  EXPECT_FALSE(handler->GetDate(date));
  // A failed GetDate still fills date, with the current clock time, so it falls between the two
  // readings of the clock.
  EXPECT_GE(date, before);
  EXPECT_LE(date, DateTime::Now());
  EXPECT_EQ(handler->ErrorMessage(), "[111] OPOS_E_FAILURE - Simulated failure of GetDate");
  std::string output = "stale";
  EXPECT_FALSE(handler->GetData(1, 0, output));
  // A failed GetData empties the output rather than leaving its old value.
  EXPECT_EQ(output, "");
}

// A device's date text is read by position: ddmmyyyyhhnn in its first twelve characters, whatever follows.
TEST(OposHandlerTest, GetDateReadsTheFirstTwelveCharacters) {
  struct Case {
    std::string text;
    std::optional<DateTime> date;  // none: the text is no date
  };
  const Case cases[] = {
      {"070320260905", DateTime::Encode(2026, 3, 7, 9, 5)},
      {"07032026090559", DateTime::Encode(2026, 3, 7, 9, 5)},  // seconds after the minute
      {"311220252359 +01:00", DateTime::Encode(2025, 12, 31, 23, 59)},
      {"0703202609", std::nullopt},        // too short
      {"07/03/2026 09:05", std::nullopt},  // separators where digits belong
      {"320320260905", std::nullopt},      // no 32nd day
  };
  // Each case needs its own Date= description, so each builds a fresh registry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OposRegistry registry;
    registry.AddSimulatedPrinter("FP1", "Date=" + c.text + "\n");
    auto handler = registry.Handler("FP1", 1000, false);
    ASSERT_TRUE(handler->Connect());
    DateTime date;
    if (c.date) {
      EXPECT_TRUE(handler->GetDate(date));
      EXPECT_EQ(date, *c.date);
    } else {
      // Text that gives no date makes GetDate throw, rather than answer false.
      EXPECT_THROW(handler->GetDate(date), QzError);
    }
  }
}

// An error raised by the control is caught in Connect and Disconnect and reaches the caller elsewhere.
TEST(OposHandlerTest, ErrorsRaisedByTheControl) {
  OposRegistry registry;
  // "Raise=" makes the simulated control throw from the named methods instead of answering a
  // result code.
  registry.AddSimulatedPrinter("CLAIM", "Raise=ClaimDevice\n");
  registry.AddSimulatedPrinter("CLOSE", "Raise=Close,PrintXReport\n");
  {
    auto claim = registry.Handler("CLAIM");
    EXPECT_FALSE(claim->Connect());
    // Connect catches the raised error, logs it and answers false.
    EXPECT_FALSE(claim->Connected());  // unchanged: the sequence did not run to its end

    auto close = registry.Handler("CLOSE");
    ASSERT_TRUE(close->Connect());
    try {
      // Outside Connect and Disconnect, the raised error passes through the handler to the caller.
      close->PrintXReport();
      ADD_FAILURE() << "no error reached the caller";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Simulated device fault in PrintXReport");
    }
    // Close raises during Disconnect. The error is caught and false is answered.
    EXPECT_FALSE(close->Disconnect());
    EXPECT_TRUE(close->Connected());  // unchanged: destroy will try again, and is caught again
  }
  const auto lines = OperationLines(registry.Log());
  // Counts how many times an exact entry appears among the operation lines.
  const auto count = [&](const LogLine& aLine) { return std::count(lines.begin(), lines.end(), aLine); };
  EXPECT_EQ(count(Error("[Connect]:Simulated device fault in ClaimDevice")), 1);
  // At destroy the device is no longer claimed, so the second disconnect stops before Close.
  EXPECT_EQ(count(Error("[Disconnect]:Simulated device fault in Close")), 1);
  // At destruction ReleaseDevice answers 103 and the sequence ends there. That is why the Close
  // error appears once and this error appears once.
  EXPECT_EQ(count(Error("[103] OPOS_E_NOTCLAIMED - The device is not claimed")), 1);
}

TEST(OposHandlerTest, StreamOperationsAreUnsupported) {
  OposRegistry registry;
  // No device is registered and Connect is never called. The stream operations throw regardless.
  auto handler = registry.Handler("FP1", 1000, false);
  const std::pair<std::string, std::function<void()>> operations[] = {
      {"Write Unsupported", [&] { handler->Write("x"); }},
      {"ReadUpto Unsupported", [&] { handler->ReadUpTo({13}); }},
      {"ReadChars Unsupported", [&] { handler->ReadChars(1); }},
      {"ReadAll Unsupported", [&] { handler->ReadAll(); }},
      {"InputBufferContainsData Unsupported", [&] { handler->InputBufferContainsData(); }},
  };
  for (const auto& [message, operation] : operations) {
    try {
      operation();
      ADD_FAILURE() << "no error for " << message;
    } catch (const QzError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // DecodeError answers empty text. ClearBuffers and SetParameter return without touching the
  // error state.
  EXPECT_EQ(handler->DecodeError(5), "");
  handler->ClearBuffers();
  handler->SetParameter("a", "b");
  EXPECT_FALSE(handler->ErrorFound());
}

// Description files that cannot give a device: the error names the file and says what is wrong.
TEST(OposHandlerTest, BrokenDescriptionsGiveAClearErrorNamingTheFile) {
  OposRegistry registry;
  // The path of the description file the registry reads for FP1. Every error message names it.
  const std::string file = registry.DescriptionFile("FP1");
  const std::string prefix = "[104] OPOS_E_NOSERVICE - OPOS device description " + file + ": ";
  struct Case {
    std::string description;
    // A message ending in ": " is checked as a prefix only, and the loader's own text must follow
    // it.
    std::string message;  // after the prefix; a message ending in ": " is followed by the loader's text
  };
  const Case cases[] = {
      {"Library=/nonexistent/fiscal.so\n", "cannot load /nonexistent/fiscal.so: "},
      {"Library=libc.so.6\n", "libc.so.6 is not an OPOS fiscal printer service"},
      {"Library=" + FiscalPrinterSimPath() + "\nthis line is wrong\n", "line 2 is not Name=Value"},
      {"Record=/tmp/x\n", "names no Library"},
      {"Library=a.so\nLibrary=b.so\n", "line 2 gives Library a second time"},
      {"Library=a.so\n#" + std::string(64u << 10, ' ') + "\n", "is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // The same registry is reused, and each case overwrites the description before building a new
    // handler.
    registry.WriteDescription("FP1", c.description);
    auto handler = registry.Handler("FP1", 1000, false);
    EXPECT_FALSE(handler->Connect());
    EXPECT_EQ(handler->ErrorCode(), 104);
    const std::string expected = prefix + c.message;
    if (c.message.ends_with(": ")) {
      EXPECT_EQ(handler->ErrorMessage().substr(0, expected.size()), expected);
      EXPECT_GT(handler->ErrorMessage().size(), expected.size());
    } else {
      EXPECT_EQ(handler->ErrorMessage(), expected);
    }
  }
  // A name that would leave the folder is no device.
  auto handler = registry.Handler("../FP1", 1000, false);
  EXPECT_FALSE(handler->Connect());
  EXPECT_EQ(handler->ErrorCode(), 109);
}

// Counts the open descriptors of the process through /proc/self/fd. The iterator's own descriptor
// is counted the same way in both readings.
int OpenFileCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

// Looks for the simulator's file name anywhere in the process's memory map.
bool SimulatorIsMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("qzfp-opos-fiscal-sim.so") != std::string::npos;
}

// Every connect loads the device's service and every disconnect unloads it: thousands of cycles leave no
// file, mapping or memory behind.
TEST(OposHandlerTest, ThousandsOfConnectionsLeaveNothingBehind) {
  OposRegistry registry;
  registry.WriteDescription("FP1", "Library=" + FiscalPrinterSimPath() + "\n");
  auto handler = registry.Handler("FP1", 1000, false);
  const auto cycles = [&](int aCount) {
    for (int i = 0; i < aCount; ++i) {
      ASSERT_TRUE(handler->Connect());
      ASSERT_TRUE(handler->Disconnect());
    }
  };
  // A hundred cycles before the baselines put anything allocated or opened only once into the
  // baseline.
  cycles(100);
  const int files = OpenFileCount();
  const std::size_t heap = mallinfo2().uordblks;
  cycles(3000);
  EXPECT_EQ(OpenFileCount(), files);
  // mallinfo2().uordblks is the heap in use. The allowed growth of 64 KiB over 3000 cycles is
  // under 22 bytes a cycle.
  EXPECT_LT(mallinfo2().uordblks, heap + 64 * 1024);
  // After the last Disconnect the service library is no longer mapped.
  EXPECT_FALSE(SimulatorIsMapped());
}

}  // namespace
