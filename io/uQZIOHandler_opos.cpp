// The OPOS fiscal printer handler. Every operation logs what it sends before the call, so the log shows the
// last thing the printer was asked even when the call never comes back.

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>

#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

// A text argument in the log: in single quotes, every quote inside doubled.
std::string Quoted(const std::string& aText) {
  // For example, it's is logged as 'it''s', and empty text as ''.
  std::string quoted = "'";
  for (const char c : aText) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// The overloads let LoggedRead print flags as True or False and counts as plain integers.
std::string ValueText(bool aValue) { return aValue ? "True" : "False"; }
std::string ValueText(std::int32_t aValue) { return std::to_string(aValue); }

// The control counts item quantities in whole thousandths; anything finer is cut off, not rounded. A
// quantity the control cannot hold is refused rather than sent wrapped round to another number.
std::int32_t QuantityInThousandths(Currency aQuantity) {
  // Integer division truncates toward zero for negative quantities as well. With a scale of four
  // decimals, 1.2345 becomes 1234 and -1.2345 becomes -1234.
  const std::int64_t thousandths = aQuantity.Raw() / (Currency::kScale / 1000);
  // The check runs on the 64-bit value before narrowing, so an out-of-range quantity throws
  // instead of reaching the control.
  if (thousandths < INT32_MIN || thousandths > INT32_MAX) {
    throw QzError("Quantity " + aQuantity.ToText() + " is out of range");
  }
  return static_cast<std::int32_t>(thousandths);
}

// Only the whole part goes into the log text; the control itself gets thousandths. A quantity of
// 2.75 is logged as 2 but sent as 2750.
std::string WholeQuantity(Currency aQuantity) { return std::to_string(aQuantity.Raw() / Currency::kScale); }

// Day, month, four-digit year, hour and minute, each zero-padded, make twelve characters; seconds
// are dropped.
std::string DeviceDateText(DateTime aDateTime) {
  const DateTime::Parts parts = aDateTime.Decode();
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%04d%02d%02d", parts.Day, parts.Month, parts.Year, parts.Hour,
                parts.Minute);
  return text;
}

// The device's date text is read by position, ddmmyyyyhhnn in its first twelve characters: what a device
// adds after them (seconds, a zone) is not part of the date.
DateTime DeviceDateToDateTime(const std::string& aText) {
  // substr from position 0 never throws. A text shorter than twelve characters comes back whole
  // and fails the size check below.
  const std::string date = aText.substr(0, 12);
  // Because only digits pass, stoi cannot meet text it fails to parse.
  const bool digits = date.size() == 12 && date.find_first_not_of("0123456789") == std::string::npos;
  std::optional<DateTime> value;
  if (digits) {
    const auto field = [&](std::size_t aStart, std::size_t aLength) {
      return std::stoi(date.substr(aStart, aLength));
    };
    // Arguments go in the order year, month, day, hour, minute, read from offsets 4, 2, 0, 8 and
    // 10 of the text.
    value = DateTime::Encode(field(4, 4), field(2, 2), field(0, 2), field(8, 2), field(10, 2));
  }
  // The message quotes the device's full text, trailing part included, so the log shows what the
  // device actually answered.
  if (!value) throw QzError("'" + aText + "' is not a valid date and time");
  return *value;
}

}  // namespace

// Nothing touches the device here: a null connection gives an empty device name, and Open runs
// only in Connect.
kIOHandler_OPOS::kIOHandler_OPOS(const kConnection* aConnection, const std::string& aDirectory,
                                 const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName),
      fOPOS(std::make_unique<qzopos::FiscalPrinterControl>()),
      fDeviceName(aConnection != nullptr ? aConnection->DeviceName() : std::string()) {}

// Disconnect runs only when fConnected is set. Connect sets that flag even after a partial
// failure, so a device left open is closed here.
kIOHandler_OPOS::~kIOHandler_OPOS() {
  // A device opened but not claimed or enabled still has to be closed.
  if (GetConnected()) Disconnect();
  fOPOS.reset();
}

bool kIOHandler_OPOS::GetConnected() { return fConnected; }

// Any earlier session is closed first. The steps then run in order: Open, ClaimDevice with the
// connect timeout, then enable. Each step runs only if the one before succeeded, and CheckResult
// records the error of the first step that fails.
bool kIOHandler_OPOS::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "DeviceName=" + fDeviceName);
  try {
    if (GetConnected()) Disconnect();
    Debug(let_info, "[Connect]->Open(" + fDeviceName + ")");
    bool result = CheckResult(fOPOS->Open(fDeviceName));
    if (result) {
      Debug(let_info, "[Connect]->ClaimDevice(" + std::to_string(ConnectTimeout()) + ")");
      result = CheckResult(fOPOS->ClaimDevice(ConnectTimeout()));
    }
    if (result) {
      Debug(let_info, "[Connect]->DeviceEnabled:=true");
      fOPOS->SetDeviceEnabled(true);
      // Enabling returns no result code, so success is read back from the DeviceEnabled property.
      result = fOPOS->DeviceEnabled();
    }
    // Marked connected whatever the result, so a device opened but not claimed is still closed later.
    fConnected = true;
    return result;
  } catch (const std::exception& e) {
    // An exception skips setting fConnected and returns false, so a device opened before the throw
    // is not marked for closing.
    Debug(let_error, std::string("[Connect]:") + e.what());
  } catch (...) {
    Debug(let_error, "[Connect]:Unknown error");
  }
  return false;
}

// Undoes Connect in reverse order. Release runs only once the device reports itself disabled, and
// Close only if Release succeeded.
bool kIOHandler_OPOS::Disconnect() {
  try {
    Debug(let_info, "[Disconnect]->DeviceEnabled:=false");
    fOPOS->SetDeviceEnabled(false);
    bool result = false;
    if (!fOPOS->DeviceEnabled()) {
      Debug(let_info, "[Disconnect]->ReleaseDevice");
      result = CheckResult(fOPOS->ReleaseDevice());
    }
    if (result) {
      Debug(let_info, "[Disconnect]->Close");
      result = CheckResult(fOPOS->Close());
    }
    // The flag is cleared even when Release or Close failed, so the destructor will not try again.
    // An exception leaves it set.
    fConnected = false;
    return result;
  } catch (const std::exception& e) {
    Debug(let_error, std::string("[Disconnect]:") + e.what());
  } catch (...) {
    Debug(let_error, "[Disconnect]:Unknown error");
  }
  return false;
}

void kIOHandler_OPOS::ClearBuffers() {}
// The byte-stream operations raise unsupported; this handler drives the printer only through the
// fiscal calls below.
bool kIOHandler_OPOS::Write(const std::string&) { RaiseUnsupported("Write"); }
std::string kIOHandler_OPOS::ReadUpTo(const std::vector<std::uint8_t>&) { RaiseUnsupported("ReadUpto"); }
std::string kIOHandler_OPOS::ReadChars(int) { RaiseUnsupported("ReadChars"); }
std::string kIOHandler_OPOS::ReadAll() { RaiseUnsupported("ReadAll"); }
std::string kIOHandler_OPOS::DecodeError(int) { return std::string(); }
bool kIOHandler_OPOS::InputBufferContainsData() { RaiseUnsupported("InputBufferContainsData"); }
void kIOHandler_OPOS::SetParameter(const std::string&, const std::string&) {}

// The previous custom error is cleared first, so a successful call leaves none behind. The
// extended code is asked for only when the result is OPOS_E_EXTENDED; any other failure passes 0.
bool kIOHandler_OPOS::CheckResult(std::int32_t aResultCode) {
  ResetCustomError();
  if (aResultCode == qzopos::OPOS_SUCCESS) return true;
  const std::int32_t extended = aResultCode == qzopos::OPOS_E_EXTENDED ? fOPOS->ResultCodeExtended() : 0;
  const std::string text = DescribeResult(aResultCode, extended);
  Debug(let_error, text);
  SetCustomError(aResultCode, text);
  return false;
}

// For example: "[114] OPOS_E_EXTENDED [201] OPOS_EFPTR_COVER_OPEN - " followed by the control's
// ErrorString.
std::string kIOHandler_OPOS::DescribeResult(std::int32_t aResultCode, std::int32_t aExtendedCode) {
  if (aResultCode == qzopos::OPOS_SUCCESS) return std::string();
  std::string text = "[" + std::to_string(aResultCode) + "] " + ResultCodeName(aResultCode);
  if (aExtendedCode != 0) {
    text += " [" + std::to_string(aExtendedCode) + "] " + ExtendedResultCodeName(aExtendedCode);
  }
  return text + " - " + fOPOS->ErrorString();
}

std::string kIOHandler_OPOS::ResultCodeName(std::int32_t aCode) {
  static const char* const kNames[] = {
      "OPOS_E_CLOSED",  "OPOS_E_CLAIMED",    "OPOS_E_NOTCLAIMED", "OPOS_E_NOSERVICE", "OPOS_E_DISABLED",
      "OPOS_E_ILLEGAL", "OPOS_E_NOHARDWARE", "OPOS_E_OFFLINE",    "OPOS_E_NOEXIST",   "OPOS_E_EXISTS",
      "OPOS_E_FAILURE", "OPOS_E_TIMEOUT",    "OPOS_E_BUSY",       "OPOS_E_EXTENDED",  "OPOS_E_DEPRECATED"};
  constexpr std::int32_t kFirst = 101;
  if (aCode < kFirst || aCode >= kFirst + static_cast<std::int32_t>(std::size(kNames))) return "UNKNOWN";
  return kNames[aCode - kFirst];
}

// The name of code n sits at index n - 201, so 213 gives OPOS_EFPTR_BAD_ITEM_QUANTITY. Codes
// outside 201..224 give UNKNOWN.
std::string kIOHandler_OPOS::ExtendedResultCodeName(std::int32_t aCode) {
  static const char* const kNames[] = {"OPOS_EFPTR_COVER_OPEN",
                                       "OPOS_EFPTR_JRN_EMPTY",
                                       "OPOS_EFPTR_REC_EMPTY",
                                       "OPOS_EFPTR_SLP_EMPTY",
                                       "OPOS_EFPTR_SLP_FORM",
                                       "OPOS_EFPTR_MISSING_DEVICES",
                                       "OPOS_EFPTR_WRONG_STATE",
                                       "OPOS_EFPTR_TECHNICAL_ASSISTANCE",
                                       "OPOS_EFPTR_CLOCK_ERROR",
                                       "OPOS_EFPTR_FISCAL_MEMORY_FULL",
                                       "OPOS_EFPTR_FISCAL_MEMORY_DISCONNECTED",
                                       "OPOS_EFPTR_FISCAL_TOTALS_ERROR",
                                       "OPOS_EFPTR_BAD_ITEM_QUANTITY",
                                       "OPOS_EFPTR_BAD_ITEM_AMOUNT",
                                       "OPOS_EFPTR_BAD_ITEM_DESCRIPTION",
                                       "OPOS_EFPTR_RECEIPT_TOTAL_OVERFLOW",
                                       "OPOS_EFPTR_BAD_VAT",
                                       "OPOS_EFPTR_BAD_PRICE",
                                       "OPOS_EFPTR_BAD_DATE",
                                       "OPOS_EFPTR_NEGATIVE_TOTAL",
                                       "OPOS_EFPTR_WORD_NOT_ALLOWED",
                                       "OPOS_EFPTR_BAD_LENGTH",
                                       "OPOS_EFPTR_MISSING_SET_CURRENCY",
                                       "OPOS_EFPTR_DAY_END_REQUIRED"};
  constexpr std::int32_t kFirst = 201;
  if (aCode < kFirst || aCode >= kFirst + static_cast<std::int32_t>(std::size(kNames))) return "UNKNOWN";
  return kNames[aCode - kFirst];
}

// The call text is logged before the control runs, and the control call runs exactly once. An
// exception thrown inside it, such as an out-of-range quantity, leaves Checked before CheckResult.
template <typename Call>
bool kIOHandler_OPOS::Checked(const char* aOperation, const std::string& aCall, Call&& aControlCall) {
  Debug(let_info, std::string("[") + aOperation + "]->" + aCall);
  return CheckResult(aControlCall());
}

// Property reads return no result code, so the result is always true and the custom error is
// neither cleared nor set.
template <typename Value, typename Read>
bool kIOHandler_OPOS::LoggedRead(const char* aOperation, const char* aRead, const char* aAnswer,
                                 Value& aResult, Read&& aControlRead) {
  Debug(let_info, std::string("[") + aOperation + "]->" + aRead);
  aResult = aControlRead();
  Debug(let_info, std::string("[") + aOperation + "]->" + aAnswer + "=" + ValueText(aResult));
  return true;
}

// The argument is fixed at true here, and at false in EndFiscalReceipt; callers cannot choose it.
bool kIOHandler_OPOS::BeginFiscalReceipt() {
  return Checked("BeginFiscalReceipt", "BeginFiscalReceipt(true)",
                 [&] { return fOPOS->BeginFiscalReceipt(true); });
}
bool kIOHandler_OPOS::EndFiscalReceipt() {
  return Checked("EndFiscalReceipt", "EndFiscalReceipt(false)",
                 [&] { return fOPOS->EndFiscalReceipt(false); });
}
bool kIOHandler_OPOS::BeginNonFiscal() {
  return Checked("BeginNonFiscal", "BeginNonFiscal", [&] { return fOPOS->BeginNonFiscal(); });
}
bool kIOHandler_OPOS::EndNonFiscal() {
  return Checked("EndNonFiscal", "EndNonFiscal", [&] { return fOPOS->EndNonFiscal(); });
}
bool kIOHandler_OPOS::BeginTraining() {
  return Checked("BeginTraining", "BeginTraining", [&] { return fOPOS->BeginTraining(); });
}
bool kIOHandler_OPOS::EndTraining() {
  return Checked("EndTraining", "EndTraining", [&] { return fOPOS->EndTraining(); });
}
bool kIOHandler_OPOS::ResetPrinter() {
  return Checked("ResetPrinter", "ResetPrinter", [&] { return fOPOS->ResetPrinter(); });
}
bool kIOHandler_OPOS::PrintXReport() {
  return Checked("PrintXReport", "PrintXReport", [&] { return fOPOS->PrintXReport(); });
}
bool kIOHandler_OPOS::PrintZReport() {
  return Checked("PrintZReport", "PrintZReport", [&] { return fOPOS->PrintZReport(); });
}

// Text always goes to the receipt station, whatever the caller intends.
bool kIOHandler_OPOS::PrintNormal(const std::string& aText) {
  return Checked("PrintNormal",
                 "PrintNormal(" + std::to_string(qzopos::FPTR_S_RECEIPT) + "," + Quoted(aText) + ")",
                 [&] { return fOPOS->PrintNormal(qzopos::FPTR_S_RECEIPT, aText); });
}

bool kIOHandler_OPOS::PrintRecMessage(const std::string& aText) {
  return Checked("PrintRecMessage", "PrintRecMessage(" + Quoted(aText) + ")",
                 [&] { return fOPOS->PrintRecMessage(aText); });
}

// The first parameter is ignored. The log lists the quantity as its whole part in the control's
// argument order, while the control gets thousandths.
bool kIOHandler_OPOS::PrintRecItem(const std::string&, const std::string& aDescription, Currency aQuantity,
                                   const std::string& aUOM, std::int32_t aVatCode, Currency aPrice,
                                   Currency aAmount) {
  const std::string call = "PrintRecItem(" + Quoted(aDescription) + "," + FormatAmount(aAmount) + "," +
                           WholeQuantity(aQuantity) + "," + std::to_string(aVatCode) + "," +
                           FormatAmount(aPrice) + "," + Quoted(aUOM) + ")";
  return Checked("PrintRecItem", call, [&] {
    return fOPOS->PrintRecItem(aDescription, aAmount, QuantityInThousandths(aQuantity), aVatCode, aPrice,
                               aUOM);
  });
}

// The log text omits the quantity, although the control is still sent it in thousandths.
bool kIOHandler_OPOS::PrintRecItemVoid(const std::string&, const std::string& aDescription,
                                       Currency aQuantity, const std::string& aUOM, std::int32_t aVatCode,
                                       Currency aPrice, Currency aAmount) {
  const std::string call = "PrintRecItemVoid(" + Quoted(aDescription) + "," + FormatAmount(aAmount) + "," +
                           std::to_string(aVatCode) + "," + FormatAmount(aPrice) + "," + Quoted(aUOM) + ")";
  return Checked("PrintRecItemVoid", call, [&] {
    return fOPOS->PrintRecItemVoid(aDescription, aAmount, QuantityInThousandths(aQuantity), aVatCode, aPrice,
                                   aUOM);
  });
}

// Quantity, unit and price are accepted but ignored; only description, amount and VAT code reach
// the control.
bool kIOHandler_OPOS::PrintRecRefund(const std::string&, const std::string& aDescription, Currency,
                                     const std::string&, std::int32_t aVatCode, Currency, Currency aAmount) {
  const std::string call = "PrintRecRefund(" + Quoted(aDescription) + "," + FormatAmount(aAmount) + "," +
                           std::to_string(aVatCode) + ")";
  return Checked("PrintRecRefund", call,
                 [&] { return fOPOS->PrintRecRefund(aDescription, aAmount, aVatCode); });
}

bool kIOHandler_OPOS::PrintRecItemAdjustment(std::int32_t aAdjType, const std::string& aDescription,
                                             Currency aAmount, std::int32_t aVatCode) {
  const std::string call = "PrintRecItemAdjustment(" + std::to_string(aAdjType) + "," + Quoted(aDescription) +
                           "," + FormatAmount(aAmount) + "," + std::to_string(aVatCode) + ")";
  return Checked("PrintRecItemAdjustment", call,
                 [&] { return fOPOS->PrintRecItemAdjustment(aAdjType, aDescription, aAmount, aVatCode); });
}

bool kIOHandler_OPOS::PrintRecSubtotal(Currency aAmount) {
  return Checked("PrintRecSubtotal", "PrintRecSubTotal(" + FormatAmount(aAmount) + ")",
                 [&] { return fOPOS->PrintRecSubtotal(aAmount); });
}

bool kIOHandler_OPOS::PrintRecSubtotalAdjustment(std::int32_t aAdjType, const std::string& aDescription,
                                                 Currency aAmount) {
  const std::string call = "PrintRecSubtotalAdjustment(" + std::to_string(aAdjType) + "," +
                           Quoted(aDescription) + "," + FormatAmount(aAmount) + ")";
  return Checked("PrintRecSubtotalAdjustment", call,
                 [&] { return fOPOS->PrintRecSubtotalAdjustment(aAdjType, aDescription, aAmount); });
}

bool kIOHandler_OPOS::PrintRecTotal(Currency aTotalAmount, Currency aPaymentAmount,
                                    const std::string& aDescription) {
  const std::string call = "PrintRecTotal(" + FormatAmount(aTotalAmount) + "," +
                           FormatAmount(aPaymentAmount) + "," + Quoted(aDescription) + ")";
  return Checked("PrintRecTotal", call,
                 [&] { return fOPOS->PrintRecTotal(aTotalAmount, aPaymentAmount, aDescription); });
}

// The control takes the description before the amount, the reverse of this method's parameter
// order.
bool kIOHandler_OPOS::PrintRecNotPaid(Currency aAmount, const std::string& aDescription) {
  const std::string call = "PrintRecNotPaid(" + Quoted(aDescription) + "," + FormatAmount(aAmount) + ")";
  return Checked("PrintRecNotPaid", call, [&] { return fOPOS->PrintRecNotPaid(aDescription, aAmount); });
}

bool kIOHandler_OPOS::PrintRecTaxid(const std::string& aTaxId) {
  return Checked("PrintRecTaxid", "PrintRecTaxid(" + Quoted(aTaxId) + ")",
                 [&] { return fOPOS->PrintRecTaxID(aTaxId); });
}

// The same twelve-character text is both logged and sent, so the log shows exactly what the device
// received.
bool kIOHandler_OPOS::SetDate(DateTime aDateTime) {
  const std::string date = DeviceDateText(aDateTime);
  return Checked("SetDate", "SetDate(" + Quoted(date) + ")", [&] { return fOPOS->SetDate(date); });
}

// When the call fails, aDate is set to the current time and false is returned. When it succeeds, a
// text that cannot be parsed throws from DeviceDateToDateTime instead.
bool kIOHandler_OPOS::GetDate(DateTime& aDate) {
  std::string date;
  if (!Checked("GetDate", "GetDate", [&] { return fOPOS->GetDate(date); })) {
    aDate = DateTime::Now();
    return false;
  }
  Debug(let_info, "[GetDate]->aDate=" + date);
  aDate = DeviceDateToDateTime(date);
  return true;
}

bool kIOHandler_OPOS::GetData(std::int32_t aDataItem, std::int32_t aOptArgs, std::string& aOutput) {
  std::string data;
  const std::string call =
      "GetData(" + std::to_string(aDataItem) + "," + std::to_string(aOptArgs) + ",aOutput)";
  const bool result = Checked("GetData", call, [&] { return fOPOS->GetData(aDataItem, aOptArgs, data); });
  // Output is cleared on failure, so a caller never sees partial data from a failed call.
  aOutput = result ? data : std::string();
  if (result) Debug(let_info, "[GetData]->aOutput=" + aOutput);
  return result;
}

// aData and aString are both sent and received. They are logged again after the call, whether it
// succeeded or not, so the log shows what the control returned.
bool kIOHandler_OPOS::DirectIO(std::int32_t aCommand, std::int32_t& aData, std::string& aString) {
  const std::string call =
      "DirectIO(" + std::to_string(aCommand) + "," + std::to_string(aData) + "," + Quoted(aString) + ")";
  const bool result = Checked("DirectIO", call, [&] { return fOPOS->DirectIO(aCommand, aData, aString); });
  Debug(let_info, "[DirectIO]->Output(Data:=" + std::to_string(aData) + ", Obj:=" + Quoted(aString) + ")");
  return result;
}

// A true aClear replaces the trailer with the text as given. A false aClear appends the text and a
// CRLF, so "A\r\n" followed by "B" becomes "A\r\nB\r\n".
bool kIOHandler_OPOS::SetAdditionalTrailerLine(const std::string& aDescription, bool aClear) {
  if (aClear) {
    Debug(let_info, "[SetAdditionalTrailerLine]->AdditionalTrailer=" + Quoted(aDescription));
    fOPOS->SetAdditionalTrailer(aDescription);
  } else {
    Debug(let_info, "[SetAdditionalTrailerLine]->AdditionalTrailer=+" + Quoted(aDescription));
    fOPOS->SetAdditionalTrailer(fOPOS->AdditionalTrailer() + aDescription + "\r\n");
  }
  return true;
}

// Property setters return no result code, so this and SetFiscalReceiptType always report true and
// never touch the custom error.
bool kIOHandler_OPOS::SetPreLine(const std::string& aDescription) {
  Debug(let_info, "[SetPreLine]->PreLine=" + Quoted(aDescription));
  fOPOS->SetPreLine(aDescription);
  return true;
}

bool kIOHandler_OPOS::SetFiscalReceiptType(std::int32_t aReceiptType) {
  Debug(let_info, "[SetFiscalReceiptType]->FiscalReceiptType=" + std::to_string(aReceiptType));
  fOPOS->SetFiscalReceiptType(aReceiptType);
  return true;
}

// Each of these reads goes through LoggedRead, which always returns true; the value itself comes
// back through the reference.
bool kIOHandler_OPOS::GetDayOpened(bool& aResult) {
  return LoggedRead("GetDayOpened", "DayOpened(aResult)", "aResult", aResult,
                    [&] { return fOPOS->DayOpened(); });
}
bool kIOHandler_OPOS::GetRecEmpty(bool& aResult) {
  return LoggedRead("GetRecEmpty", "RecEmpty(aResult)", "aResult", aResult,
                    [&] { return fOPOS->RecEmpty(); });
}
bool kIOHandler_OPOS::GetRecNearEnd(bool& aResult) {
  return LoggedRead("GetRecNearEmpty", "RecNearEmpty(aResult)", "aResult", aResult,
                    [&] { return fOPOS->RecNearEnd(); });
}
bool kIOHandler_OPOS::GetTrainingModeActive(bool& aResult) {
  return LoggedRead("GetTrainingModeActive", "TrainingModeActive(aResult)", "aResult", aResult,
                    [&] { return fOPOS->TrainingModeActive(); });
}
bool kIOHandler_OPOS::GetCoverOpen(bool& aResult) {
  return LoggedRead("GetCoverOpen", "CoverOpen(aResult)", "CoverOpen", aResult,
                    [&] { return fOPOS->CoverOpen(); });
}
// The printer state is passed through as a raw integer, with no name lookup like the result codes
// get.
bool kIOHandler_OPOS::PrinterState(std::int32_t& aPrinterState) {
  return LoggedRead("PrinterState", "PrinterState(aPrinterState)", "aPrinterState", aPrinterState,
                    [&] { return fOPOS->PrinterState(); });
}
bool kIOHandler_OPOS::RemainingFiscalMemory(std::int32_t& aRemainingFiscalMemory) {
  return LoggedRead("RemainingFiscalMemory", "RemainingFiscalMemory(aRemainingFiscalMemory)",
                    "aRemainingFiscalMemory", aRemainingFiscalMemory,
                    [&] { return fOPOS->RemainingFiscalMemory(); });
}
