// qzfp-opos-fiscal-sim: a simulated fiscal printer, loaded as an OPOS service through the registry. It keeps
// the state a real fiscal printer keeps (open, claimed, enabled; idle, in a fiscal receipt, paying, ending,
// non-fiscal; the day, the totals and the Z number), answers with the UnifiedPOS result codes a device
// gives, and appends every call and every printed line to a record file a test or a developer reads.
//
// Settings of its description file (all optional):
//   Record=FILE           the record: "call Name(args) = code" (code/extended for 114), "get Name = value",
//                         "set Name = value" and "print TEXT" lines; CR and LF inside texts appear as \r \n
//   Claim=taken           another application holds the device: ClaimDevice waits its time-out, then 112
//   Paper=out|near-end    out: every printing call answers 114 with extended 203 (receipt paper empty)
//   Cover=open            CoverOpen reads true
//   VatCodes=1,2,3,4      the VAT codes the printer knows; an item with another answers 114 with 217
//   DayOpened=true        the fiscal day is open from the start
//   Fail=Name:code[/ext]  the named calls (comma-separated) answer that code, with that extended code
//   Raise=Name,...        the named calls raise an error instead of answering
//   RemainingFiscalMemory=N
//   Date=TEXT             the text GetDate answers until a SetDate (a device may add seconds or more)
// The device also answers 106 for calls out of their state (an item outside a fiscal receipt), 105 while
// disabled, 103 while not claimed. DirectIO echoes: Data := Command + Data, String := "echo:" + String.
// GetData knows items 1 (current receipt total), 2 (daily total), 3 (receipt number) and 7 (Z number).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/OposFiscalPrinter.h"

namespace {

using qzopos::FiscalPrinter;
using qzopos::ServiceSettings;

// UnifiedPOS result codes the simulator answers. 203, 217 and 219 are extended codes: they only
// ever travel with 114, as the value ResultCodeExtended reads afterwards.
constexpr std::int32_t kClosed = 101;
constexpr std::int32_t kNotClaimed = 103;
constexpr std::int32_t kDisabled = 105;
constexpr std::int32_t kIllegal = 106;
constexpr std::int32_t kTimeout = 112;
constexpr std::int32_t kExtended = 114;
constexpr std::int32_t kRecEmpty = 203;
constexpr std::int32_t kBadVat = 217;
constexpr std::int32_t kBadDate = 219;
// A claim never waits longer than this, whatever the caller asks: a stuck test is worse than a short wait.
constexpr std::int32_t kLongestClaimWait = 5000;

// UnifiedPOS printer states.
enum PrinterStates : std::int32_t {
  // A fiscal receipt moves from ps_Monitor (idle) to 2, then to 3 while it is partly paid, then to
  // 4 once payments cover the total, and back to 1 at EndFiscalReceipt. A non-fiscal document goes
  // from 1 to 9 and back.
  ps_Monitor = 1,
  ps_FiscalReceipt = 2,
  ps_FiscalReceiptTotal = 3,
  ps_FiscalReceiptEnding = 4,
  ps_NonFiscal = 9,
};

// A key that is present with an empty value gives the empty value, not the default.
std::string Setting(const ServiceSettings& aSettings, const std::string& aName, const std::string& aDefault) {
  const auto found = aSettings.find(aName);
  return found == aSettings.end() ? aDefault : found->second;
}

// Empty pieces are dropped and duplicates collapse, so "1,,2,2," gives {"1","2"}. Spaces are kept,
// so "1, 2" holds " 2", which never matches Text(2) in the VAT lookups.
std::set<std::string> SplitList(const std::string& aText) {
  std::set<std::string> items;
  std::stringstream in(aText);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) items.insert(item);
  }
  return items;
}

// Keeps every record entry on one line: CR and LF become the two characters \r and \n, and every
// other byte is copied unchanged.
std::string Escaped(const std::string& aText) {
  std::string out;
  for (const char c : aText) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Quotation marks inside the text are not escaped.
std::string Quote(const std::string& aText) { return "\"" + Escaped(aText) + "\""; }
// These overloads give the record's spelling of a value; Get and the argument lists rely on them.
std::string Text(bool aValue) { return aValue ? "True" : "False"; }
std::string Text(Currency aValue) { return aValue.ToText(); }
std::string Text(std::int32_t aValue) { return std::to_string(aValue); }

// The local clock in the device's layout: day, month, four-digit year, hour and minute, twelve
// digits in all. The 16-byte buffer leaves room for the terminator.
std::string NowAsDeviceDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%d%m%Y%H%M", &local);
  return text;
}

// Accepts exactly twelve digits in the layout NowAsDeviceDate writes, so std::stoi cannot throw
// here. Only the ranges are checked: day 1–31, month 1–12, hour below 24 and minute below 60. The
// year and the length of each month are not checked, so day 31 of month 02 passes.
bool IsDeviceDate(const std::string& aDate) {
  if (aDate.size() != 12 || aDate.find_first_not_of("0123456789") != std::string::npos) return false;
  const int day = std::stoi(aDate.substr(0, 2));
  const int month = std::stoi(aDate.substr(2, 2));
  const int hour = std::stoi(aDate.substr(8, 2));
  const int minute = std::stoi(aDate.substr(10, 2));
  return day >= 1 && day <= 31 && month >= 1 && month <= 12 && hour < 24 && minute < 60;
}

// Every public call goes through Start and ends in Finish, which append one record line each. The
// private state (opened, claimed, enabled, fState and the totals) decides which calls are allowed.
class SimulatedFiscalPrinter : public FiscalPrinter {
 public:
  // The settings are read once here. Their defaults are: claim free, paper ok, cover closed, VAT
  // codes 1–4, day closed, 1000 for remaining memory, and an empty date, which means the clock. A
  // RemainingFiscalMemory value that is not a number makes std::stoi throw out of the constructor.
  explicit SimulatedFiscalPrinter(const ServiceSettings& aSettings)
      : fRecordFile(Setting(aSettings, "Record", "")),
        fClaimTaken(Setting(aSettings, "Claim", "free") == "taken"),
        fPaper(Setting(aSettings, "Paper", "ok")),
        fCoverOpen(Setting(aSettings, "Cover", "closed") == "open"),
        fVatCodes(SplitList(Setting(aSettings, "VatCodes", "1,2,3,4"))),
        fRaise(SplitList(Setting(aSettings, "Raise", ""))),
        fDayOpened(Setting(aSettings, "DayOpened", "false") == "true"),
        fRemainingFiscalMemory(std::stoi(Setting(aSettings, "RemainingFiscalMemory", "1000"))),
        fDate(Setting(aSettings, "Date", "")) {
    // Each Fail entry is "Name:code[/ext]". Entries without a colon are skipped.
    // "PrintRecItem:114/217" stores {114, 217}; "Open:106" stores {106, 0}. A later entry for the
    // same name overwrites an earlier one, and a code that is not a number throws.
    for (const std::string& failure : SplitList(Setting(aSettings, "Fail", ""))) {
      const std::size_t colon = failure.find(':');
      if (colon == std::string::npos) continue;
      const std::string codes = failure.substr(colon + 1);
      const std::size_t slash = codes.find('/');
      fFail[failure.substr(0, colon)] = {std::stoi(codes.substr(0, slash)),
                                         slash == std::string::npos ? 0 : std::stoi(codes.substr(slash + 1))};
    }
  }

  // Open needs nothing, so it is accepted on a closed device; a second Open answers 106.
  std::int32_t Open(const std::string& aDeviceName) override {
    if (const auto refused = Start("Open", Quote(aDeviceName), Needs::Nothing)) return *refused;
    if (fOpened) return Finish(kIllegal, 0, "The device is already open");
    fOpened = true;
    return Finish(0);
  }

  // With Claim=taken the call sleeps for the requested time-out, clamped to 0..kLongestClaimWait,
  // before it answers 112. A negative time-out such as -1 clamps to 0 and answers at once; 20000
  // waits 5000 ms.
  std::int32_t ClaimDevice(std::int32_t aTimeout) override {
    if (const auto refused = Start("ClaimDevice", Text(aTimeout), Needs::Open)) return *refused;
    if (fClaimTaken) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(aTimeout, 0, kLongestClaimWait)));
      return Finish(kTimeout, 0, "The device is claimed by another application");
    }
    fClaimed = true;
    return Finish(0);
  }

  // DeviceEnabled reads back the effective state, which may be false after the caller set true.
  bool DeviceEnabled() override { return Get("DeviceEnabled", fEnabled); }
  // SetDeviceEnabled does not go through Start, so Fail and Raise never touch it and it is
  // accepted in any state. Enabling an unclaimed device leaves it disabled, and later calls then
  // answer 103.
  void SetDeviceEnabled(bool aValue) override {
    Set("DeviceEnabled", Text(aValue));
    // Only a claimed device can be enabled.
    fEnabled = aValue && fClaimed;
  }

  // Releasing also disables the device, so a new claim needs a new enable. fState and the totals
  // are kept, so an open receipt survives a release.
  std::int32_t ReleaseDevice() override {
    if (const auto refused = Start("ReleaseDevice", "", Needs::Open)) return *refused;
    if (!fClaimed) return Finish(kNotClaimed, 0, "The device is not claimed");
    fClaimed = false;
    fEnabled = false;
    return Finish(0);
  }

  // Close clears only open, claimed and enabled. The document state, the totals and the receipt
  // and Z numbers stay, so after a reopen the same receipt goes on.
  std::int32_t Close() override {
    if (const auto refused = Start("Close", "", Needs::Open)) return *refused;
    fOpened = fClaimed = fEnabled = false;
    return Finish(0);
  }

  // Only from idle. The receipt number is raised before anything prints, so the header shows the
  // new number, and the first receipt is 1. The PreLine prints ahead of the header.
  std::int32_t BeginFiscalReceipt(bool aPrintHeader) override {
    if (const auto refused = Start("BeginFiscalReceipt", Text(aPrintHeader), Needs::Paper)) return *refused;
    if (fState != ps_Monitor) return Finish(kIllegal, 0, "A document is already open");
    fState = ps_FiscalReceipt;
    fDayOpened = true;
    fReceiptTotal = fPaid = Currency();
    ++fReceiptNumber;
    if (!fPreLine.empty()) Print(fPreLine);
    if (aPrintHeader) Print("FISCAL RECEIPT " + std::to_string(fReceiptNumber));
    return Finish(0);
  }

  // Only after payments covered the total (state 4). The trailer lines print first, then the
  // receipt's total joins the daily total; aPrintHeader is only recorded.
  std::int32_t EndFiscalReceipt(bool aPrintHeader) override {
    if (const auto refused = Start("EndFiscalReceipt", Text(aPrintHeader), Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceiptEnding) return Finish(kIllegal, 0, "The receipt is not paid");
    for (const std::string& line : TrailerLines()) Print(line);
    Print("END OF FISCAL RECEIPT");
    fDailyTotal += fReceiptTotal;
    fState = ps_Monitor;
    return Finish(0);
  }

  // A non-fiscal document also needs the printer idle, so it cannot be nested inside a fiscal
  // receipt.
  std::int32_t BeginNonFiscal() override {
    if (const auto refused = Start("BeginNonFiscal", "", Needs::Paper)) return *refused;
    if (fState != ps_Monitor) return Finish(kIllegal, 0, "A document is already open");
    fState = ps_NonFiscal;
    Print("NON-FISCAL DOCUMENT");
    return Finish(0);
  }

  std::int32_t EndNonFiscal() override {
    if (const auto refused = Start("EndNonFiscal", "", Needs::Paper)) return *refused;
    if (fState != ps_NonFiscal) return Finish(kIllegal, 0, "No non-fiscal document is open");
    fState = ps_Monitor;
    Print("END OF NON-FISCAL DOCUMENT");
    return Finish(0);
  }

  // Both go through SetTraining, which refuses a change to the mode already active.
  std::int32_t BeginTraining() override { return SetTraining("BeginTraining", true); }
  std::int32_t EndTraining() override { return SetTraining("EndTraining", false); }

  // Cancels whatever document is open. A cancelled receipt's total never reaches the daily total,
  // but its receipt number stays used.
  std::int32_t ResetPrinter() override {
    if (const auto refused = Start("ResetPrinter", "", Needs::Enabled)) return *refused;
    if (fState != ps_Monitor) Print("DOCUMENT CANCELLED");
    fState = ps_Monitor;
    return Finish(0);
  }

  // The X report changes nothing. It shows the number the next Z report will take: after two Z
  // reports it prints "X REPORT 3".
  std::int32_t PrintXReport() override {
    if (const auto refused = Start("PrintXReport", "", Needs::Paper)) return *refused;
    if (fState != ps_Monitor) return Finish(kIllegal, 0, "A report needs the printer idle");
    Print("X REPORT " + std::to_string(fZNumber + 1) + " TOTAL " + fDailyTotal.ToText());
    return Finish(0);
  }

  // The Z report raises the Z number, prints it with the daily total, then zeroes that total and
  // closes the day. The receipt number is not reset.
  std::int32_t PrintZReport() override {
    if (const auto refused = Start("PrintZReport", "", Needs::Paper)) return *refused;
    if (fState != ps_Monitor) return Finish(kIllegal, 0, "A report needs the printer idle");
    ++fZNumber;
    Print("Z REPORT " + std::to_string(fZNumber) + " TOTAL " + fDailyTotal.ToText());
    fDailyTotal = Currency();
    fDayOpened = false;
    return Finish(0);
  }

  // Text lines print only inside a non-fiscal document; the station is only recorded.
  std::int32_t PrintNormal(std::int32_t aStation, const std::string& aData) override {
    if (const auto refused = Start("PrintNormal", Text(aStation) + ", " + Quote(aData), Needs::Paper)) {
      return *refused;
    }
    if (fState != ps_NonFiscal) return Finish(kIllegal, 0, "No non-fiscal document is open");
    Print(aData);
    return Finish(0);
  }

  // Unlike items, messages and tax IDs are accepted in any of the three receipt states, so they
  // can follow payment.
  std::int32_t PrintRecMessage(const std::string& aMessage) override {
    if (const auto refused = Start("PrintRecMessage", Quote(aMessage), Needs::Paper)) return *refused;
    if (!InReceipt()) return NotInReceipt();
    Print(aMessage);
    return Finish(0);
  }

  // aQuantity is in thousandths (see Item); aPrice is the line amount that enters the total.
  std::int32_t PrintRecItem(const std::string& aDescription, Currency aPrice, std::int32_t aQuantity,
                            std::int32_t aVatInfo, Currency aUnitPrice,
                            const std::string& aUnitName) override {
    return Item("PrintRecItem", aDescription, aPrice, aQuantity, aVatInfo, aUnitPrice, aUnitName, 1);
  }

  // The void of an item subtracts its price through the same path as PrintRecItem.
  std::int32_t PrintRecItemVoid(const std::string& aDescription, Currency aPrice, std::int32_t aQuantity,
                                std::int32_t aVatInfo, Currency aUnitPrice,
                                const std::string& aUnitName) override {
    return Item("PrintRecItemVoid", aDescription, aPrice, aQuantity, aVatInfo, aUnitPrice, aUnitName, -1);
  }

  // A refund lowers the running receipt total, so it can drive the total below zero. It is
  // accepted only before the first payment.
  std::int32_t PrintRecRefund(const std::string& aDescription, Currency aAmount,
                              std::int32_t aVatInfo) override {
    const std::string args = Quote(aDescription) + ", " + Text(aAmount) + ", " + Text(aVatInfo);
    if (const auto refused = Start("PrintRecRefund", args, Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceipt) return NotInReceipt();
    if (fVatCodes.count(Text(aVatInfo)) == 0) return BadVat(aVatInfo);
    fReceiptTotal -= aAmount;
    Print("REFUND " + aDescription + " -" + aAmount.ToText() + " V" + Text(aVatInfo));
    return Finish(0);
  }

  // Item adjustments are accepted only before payment and need a known VAT code; subtotal
  // adjustments below need none.
  std::int32_t PrintRecItemAdjustment(std::int32_t aAdjustmentType, const std::string& aDescription,
                                      Currency aAmount, std::int32_t aVatInfo) override {
    const std::string args =
        Text(aAdjustmentType) + ", " + Quote(aDescription) + ", " + Text(aAmount) + ", " + Text(aVatInfo);
    if (const auto refused = Start("PrintRecItemAdjustment", args, Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceipt) return NotInReceipt();
    if (fVatCodes.count(Text(aVatInfo)) == 0) return BadVat(aVatInfo);
    fReceiptTotal += Adjustment(aAdjustmentType, aAmount);
    Print("ADJUSTMENT " + aDescription + " " + Adjustment(aAdjustmentType, aAmount).ToText());
    return Finish(0);
  }

  // Prints the device's own running total; aAmount is only recorded.
  std::int32_t PrintRecSubtotal(Currency aAmount) override {
    if (const auto refused = Start("PrintRecSubtotal", Text(aAmount), Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceipt) return NotInReceipt();
    Print("SUBTOTAL " + fReceiptTotal.ToText());
    return Finish(0);
  }

  std::int32_t PrintRecSubtotalAdjustment(std::int32_t aAdjustmentType, const std::string& aDescription,
                                          Currency aAmount) override {
    const std::string args = Text(aAdjustmentType) + ", " + Quote(aDescription) + ", " + Text(aAmount);
    if (const auto refused = Start("PrintRecSubtotalAdjustment", args, Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceipt) return NotInReceipt();
    fReceiptTotal += Adjustment(aAdjustmentType, aAmount);
    Print("SUBTOTAL ADJUSTMENT " + aDescription + " " + Adjustment(aAdjustmentType, aAmount).ToText());
    return Finish(0);
  }

  // The first payment (from state 2) prints the TOTAL line and later ones do not, and aTotal is
  // only recorded. Paying 4.00 of 10.00 moves the receipt to state 3. A further 10.00 makes 14.00
  // paid, prints "CHANGE 4.00" and moves it to state 4. A receipt totalling zero reaches state 4
  // on its first call.
  std::int32_t PrintRecTotal(Currency aTotal, Currency aPayment, const std::string& aDescription) override {
    const std::string args = Text(aTotal) + ", " + Text(aPayment) + ", " + Quote(aDescription);
    if (const auto refused = Start("PrintRecTotal", args, Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceipt && fState != ps_FiscalReceiptTotal) return NotInReceipt();
    if (fState == ps_FiscalReceipt) Print("TOTAL " + fReceiptTotal.ToText());
    fPaid += aPayment;
    Print(aDescription + " " + aPayment.ToText());
    if (fPaid >= fReceiptTotal) {
      if (fPaid > fReceiptTotal) Print("CHANGE " + (fPaid - fReceiptTotal).ToText());
      fState = ps_FiscalReceiptEnding;
    } else {
      fState = ps_FiscalReceiptTotal;
    }
    return Finish(0);
  }

  // Only after a partial payment (state 3). The unpaid amount counts as paid, so it can complete
  // the receipt, but it prints no change line.
  std::int32_t PrintRecNotPaid(const std::string& aDescription, Currency aAmount) override {
    const std::string args = Quote(aDescription) + ", " + Text(aAmount);
    if (const auto refused = Start("PrintRecNotPaid", args, Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceiptTotal) return NotInReceipt();
    fPaid += aAmount;
    Print("NOT PAID " + aDescription + " " + aAmount.ToText());
    if (fPaid >= fReceiptTotal) fState = ps_FiscalReceiptEnding;
    return Finish(0);
  }

  std::int32_t PrintRecTaxID(const std::string& aTaxID) override {
    if (const auto refused = Start("PrintRecTaxID", Quote(aTaxID), Needs::Paper)) return *refused;
    if (!InReceipt()) return NotInReceipt();
    Print("TAX ID " + aTaxID);
    return Finish(0);
  }

  // An invalid date answers 114/219 and keeps the previous date.
  std::int32_t SetDate(const std::string& aDate) override {
    if (const auto refused = Start("SetDate", Quote(aDate), Needs::Enabled)) return *refused;
    if (!IsDeviceDate(aDate)) return Finish(kExtended, kBadDate, "The date " + aDate + " is not valid");
    fDate = aDate;
    return Finish(0);
  }

  // The date set last, or the Date setting, and otherwise the current clock in the same layout.
  std::int32_t GetDate(std::string& aDate) override {
    if (const auto refused = Start("GetDate", "", Needs::Enabled)) return *refused;
    aDate = fDate.empty() ? NowAsDeviceDate() : fDate;
    return Finish(0);
  }

  // Item 1 reads the receipt total as it stands, even after EndFiscalReceipt; item 2 is zeroed by
  // each Z report.
  std::int32_t GetData(std::int32_t aDataItem, std::int32_t& aOptArgs, std::string& aData) override {
    if (const auto refused = Start("GetData", Text(aDataItem) + ", " + Text(aOptArgs), Needs::Enabled)) {
      return *refused;
    }
    switch (aDataItem) {
      case 1:
        aData = fReceiptTotal.ToText();
        break;
      case 2:
        aData = fDailyTotal.ToText();
        break;
      case 3:
        aData = std::to_string(fReceiptNumber);
        break;
      case 7:
        aData = std::to_string(fZNumber);
        break;
      default:
        return Finish(kIllegal, 0, "Data item " + Text(aDataItem) + " is not known");
    }
    // The device answers its option back changed; callers must not rely on it.
    aOptArgs = -1;
    return Finish(0);
  }

  // Command 5 with Data 10 and String "x" returns Data 15 and String "echo:x". The record holds
  // the arguments as they came in.
  std::int32_t DirectIO(std::int32_t aCommand, std::int32_t& aData, std::string& aString) override {
    const std::string args = Text(aCommand) + ", " + Text(aData) + ", " + Quote(aString);
    if (const auto refused = Start("DirectIO", args, Needs::Enabled)) return *refused;
    aData += aCommand;
    aString = "echo:" + aString;
    return Finish(0);
  }

  // The property accessors bypass Start: they work in any state, and Fail and Raise do not apply.
  // Each read records a "get" line and each write a "set" line with the value quoted.
  std::string AdditionalTrailer() override { return Get("AdditionalTrailer", fAdditionalTrailer); }
  void SetAdditionalTrailer(const std::string& aValue) override {
    SetProperty("AdditionalTrailer", aValue);
    fAdditionalTrailer = aValue;
  }
  std::string PreLine() override { return Get("PreLine", fPreLine); }
  void SetPreLine(const std::string& aValue) override {
    SetProperty("PreLine", aValue);
    fPreLine = aValue;
  }
  std::int32_t FiscalReceiptType() override { return Get("FiscalReceiptType", fFiscalReceiptType); }
  void SetFiscalReceiptType(std::int32_t aValue) override {
    SetProperty("FiscalReceiptType", Text(aValue));
    fFiscalReceiptType = aValue;
  }
  bool DayOpened() override { return Get("DayOpened", fDayOpened); }
  // Paper=near-end only shows in RecNearEnd; printing still succeeds, unlike Paper=out.
  bool RecEmpty() override { return Get("RecEmpty", fPaper == "out"); }
  bool RecNearEnd() override { return Get("RecNearEnd", fPaper == "near-end"); }
  bool TrainingModeActive() override { return Get("TrainingModeActive", fTraining); }
  bool CoverOpen() override { return Get("CoverOpen", fCoverOpen); }
  std::int32_t PrinterState() override { return Get("PrinterState", fState); }
  std::int32_t RemainingFiscalMemory() override {
    return Get("RemainingFiscalMemory", fRemainingFiscalMemory);
  }
  // These two are not recorded. They return what the last Finish left: zero and an empty text
  // after a success.
  std::int32_t ResultCodeExtended() override { return fResultCodeExtended; }
  std::string ErrorString() override { return fErrorString; }

 private:
  // Each level includes the ones before it: Paper needs an enabled device, Enabled needs a claimed
  // device, and Open needs only an open one.
  enum class Needs { Nothing, Open, Enabled, Paper };

  // Begins a call: notes it for the record, raises or fails it when the description says so and checks the
  // device can take it. Answers the code of a refused call (already recorded), nothing when the call may go
  // on.
  std::optional<std::int32_t> Start(const std::string& aMethod, const std::string& aArgs, Needs aNeeds) {
    // fCall is set first because Finish writes its record line under it, even for a refused call.
    fCall = aMethod + "(" + aArgs + ")";
    // Raise is checked before Fail, and both before any state check, so a forced answer comes even
    // from a closed device.
    if (fRaise.count(aMethod) != 0) {
      Record("call " + fCall + " raises");
      throw std::runtime_error("Simulated device fault in " + aMethod);
    }
    if (const auto forced = fFail.find(aMethod); forced != fFail.end()) {
      return Finish(forced->second.first, forced->second.second, "Simulated failure of " + aMethod);
    }
    if (aNeeds == Needs::Nothing) return std::nullopt;
    // The checks run in this order, so a closed device answers 101 before 103, 103 before 105, and
    // 105 before paper out (114/203).
    if (!fOpened) return Finish(kClosed, 0, "The device is closed");
    if (aNeeds == Needs::Open) return std::nullopt;
    if (!fClaimed) return Finish(kNotClaimed, 0, "The device is not claimed");
    if (!fEnabled) return Finish(kDisabled, 0, "The device is disabled");
    if (aNeeds == Needs::Paper && fPaper == "out")
      return Finish(kExtended, kRecEmpty, "Receipt paper is out");
    return std::nullopt;
  }

  // Stores the extended code and the error text for the properties; a success clears the text. A
  // refused item records "call PrintRecItem(...) = 114/217", and any other code shows without the
  // slash part.
  std::int32_t Finish(std::int32_t aCode, std::int32_t aExtended = 0, const std::string& aText = "") {
    fResultCodeExtended = aExtended;
    fErrorString = aCode == 0 ? std::string() : aText;
    std::string result = Text(aCode);
    if (aCode == kExtended) result += "/" + Text(aExtended);
    Record("call " + fCall + " = " + result);
    return aCode;
  }

  // Item serves both sale and void: aSign -1 subtracts the price and prefixes "VOID ". The
  // quantity prints as thousandths padded to three decimals: 1500 gives "1.500" and 250 gives
  // "0.250", through 1000 + 250 = "1250" with its first digit dropped.
  std::int32_t Item(const std::string& aMethod, const std::string& aDescription, Currency aPrice,
                    std::int32_t aQuantity, std::int32_t aVatInfo, Currency aUnitPrice,
                    const std::string& aUnitName, int aSign) {
    const std::string args = Quote(aDescription) + ", " + Text(aPrice) + ", " + Text(aQuantity) + ", " +
                             Text(aVatInfo) + ", " + Text(aUnitPrice) + ", " + Quote(aUnitName);
    if (const auto refused = Start(aMethod, args, Needs::Paper)) return *refused;
    if (fState != ps_FiscalReceipt) return NotInReceipt();
    if (fVatCodes.count(Text(aVatInfo)) == 0) return BadVat(aVatInfo);
    fReceiptTotal += aSign > 0 ? aPrice : -aPrice;
    Print((aSign > 0 ? "" : "VOID ") + aDescription + " " + std::to_string(aQuantity / 1000) + "." +
          std::to_string(1000 + aQuantity % 1000).substr(1) + " " + aUnitName + " x " + aUnitPrice.ToText() +
          " " + (aSign > 0 ? aPrice : -aPrice).ToText() + " V" + Text(aVatInfo));
    return Finish(0);
  }

  // Training can change only while the printer is idle, and only to the other mode; beginning
  // twice answers 106.
  std::int32_t SetTraining(const std::string& aMethod, bool aActive) {
    if (const auto refused = Start(aMethod, "", Needs::Enabled)) return *refused;
    if (fState != ps_Monitor || fTraining == aActive)
      return Finish(kIllegal, 0, "Training mode cannot change now");
    fTraining = aActive;
    return Finish(0);
  }

  // Adjustment types 1 and 3 are discounts (amount and percentage), 2 and 4 surcharges; a percentage is
  // taken of the receipt so far.
  Currency Adjustment(std::int32_t aType, Currency aAmount) const {
    const Currency value =
        aType == 3 || aType == 4 ? fReceiptTotal * aAmount / Currency::FromUnits(100) : aAmount;
    return aType == 1 || aType == 3 ? -value : value;
  }

  // True from BeginFiscalReceipt until EndFiscalReceipt, through partial and full payment.
  bool InReceipt() const {
    return fState == ps_FiscalReceipt || fState == ps_FiscalReceiptTotal || fState == ps_FiscalReceiptEnding;
  }
  std::int32_t NotInReceipt() { return Finish(kIllegal, 0, "Not allowed outside a fiscal receipt"); }
  std::int32_t BadVat(std::int32_t aVatInfo) {
    return Finish(kExtended, kBadVat, "VAT code " + Text(aVatInfo) + " is not programmed");
  }

  // Splits on CR LF only, so a lone LF stays inside a line. "A\r\nB" gives A and B. A trailing CR
  // LF adds no empty line, "A\r\n\r\nB" keeps the empty middle line, and an empty trailer gives no
  // lines.
  std::vector<std::string> TrailerLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < fAdditionalTrailer.size()) {
      std::size_t end = fAdditionalTrailer.find("\r\n", start);
      if (end == std::string::npos) end = fAdditionalTrailer.size();
      lines.push_back(fAdditionalTrailer.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  // Records the value and passes it through unchanged. The std::string overload is preferred for
  // texts, so they are quoted.
  template <typename Value>
  Value Get(const std::string& aName, Value aValue) {
    Record("get " + aName + " = " + Text(aValue));
    return aValue;
  }
  std::string Get(const std::string& aName, const std::string& aValue) {
    Record("get " + aName + " = " + Quote(aValue));
    return aValue;
  }
  // Set writes the value as given (True/False for DeviceEnabled); SetProperty quotes string
  // values.
  void Set(const std::string& aName, const std::string& aValue) { Record("set " + aName + " = " + aValue); }
  void SetProperty(const std::string& aName, const std::string& aValue) { Set(aName, Quote(aValue)); }
  void Print(const std::string& aLine) { Record("print " + Escaped(aLine)); }

  // Each line opens, appends and closes the file, so the record is complete up to the last call
  // even if the process ends. Without a Record setting nothing is written, and a file that cannot
  // be opened drops the line.
  void Record(const std::string& aLine) {
    if (fRecordFile.empty()) return;
    std::ofstream(fRecordFile, std::ios::binary | std::ios::app) << aLine << '\n';
  }

  // Fixed from the description for the device's lifetime; fFail is not const only because the
  // constructor body fills it.
  const std::string fRecordFile;
  const bool fClaimTaken;
  const std::string fPaper;
  const bool fCoverOpen;
  const std::set<std::string> fVatCodes;
  const std::set<std::string> fRaise;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> fFail;

  bool fOpened = false;
  bool fClaimed = false;
  bool fEnabled = false;
  bool fTraining = false;
  // Set from DayOpened by the constructor and set by BeginFiscalReceipt; only PrintZReport clears
  // it.
  bool fDayOpened;
  std::int32_t fState = ps_Monitor;
  Currency fReceiptTotal;
  Currency fPaid;
  Currency fDailyTotal;
  std::int32_t fReceiptNumber = 0;
  std::int32_t fZNumber = 0;
  std::int32_t fRemainingFiscalMemory;
  // Only stored and read back; nothing else reads it.
  std::int32_t fFiscalReceiptType = 4;
  std::string fAdditionalTrailer;
  std::string fPreLine;
  std::string fDate;
  // The text of the current call, written by Start and used by every Finish line.
  std::string fCall;
  std::int32_t fResultCodeExtended = 0;
  std::string fErrorString;
};

}  // namespace

// Returns null when the caller's interface version differs, so no service is handed over.
// Otherwise ownership leaves the unique_ptr through release.
extern "C" __attribute__((visibility("default"))) FiscalPrinter* QzOposCreateFiscalPrinter(
    std::int32_t aInterfaceVersion, const ServiceSettings& aSettings) {
  if (aInterfaceVersion != qzopos::kOposInterfaceVersion) return nullptr;
  // The control layer takes the service over and destroys it through its virtual destructor.
  return std::make_unique<SimulatedFiscalPrinter>(aSettings).release();
}
