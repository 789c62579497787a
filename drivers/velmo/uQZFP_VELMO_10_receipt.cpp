// Receipt processing: the SMAC question, the exchange with the VELMO Proxy, the counting of the receipt,
// and the host's own request XML handed back (and journaled) with number, date-time, Z number and ticket.

#include <unistd.h>

#include <filesystem>
#include <pugixml.hpp>
#include <utility>

#include "documents/RequestXml.h"
#include "documents/krptUtil.h"
#include "drivers/velmo/DurableFile.h"
#include "drivers/velmo/VelmoProxyMessage.h"
#include "drivers/velmo/uQZFP_VELMO_10.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"
#include "platform/Text.h"
#include "support/uQZ_Base.h"
#include "support/uQZ_Confirm.h"

namespace {

constexpr const char* kTitle = "PROCESSRECEIPT";
constexpr std::int32_t kProxyReadTimeoutMs = 180000;

// The room a receipt reserves before it is sent: a receipt the proxy accepted must never meet a full disk.
// A reply of at most 1 MiB can hold one line break every two characters, and each ticket line becomes a
// <Text> element of 71 bytes in the journal; the host's request may grow six-fold when written out again
// (a quote in an attribute becomes "&quot;"). The record holds the request twice (as sent and as XML) and
// the reply, each escaped as JSON (at most six bytes a character).
constexpr std::uint64_t kJournalBytesPerReplyCharacter = 36;
constexpr std::uint64_t kRecordBytesPerReplyCharacter = 6;
constexpr std::uint64_t kBytesPerRequestByte = 6 + 6 + 6;
constexpr std::uint64_t kFixedReserve = 1u << 20;  // counters file, proxy request, event lines
constexpr std::uint64_t kReserveGranule = 1u << 20;

constexpr const char* kSmacTitle = "Conferma utilizzo SMAC";
constexpr const char* kSmacQuestion = "Il cliente dispone di una SMAC Card?";
constexpr std::uint32_t kSmacColor = 0x7FF7;  // window colour value: an orange

// The element's whole content becomes aText.
void SetElementText(pugi::xml_node aElement, const std::string& aText) {
  while (aElement.first_child()) aElement.remove_child(aElement.first_child());
  aElement.append_child(pugi::node_pcdata).set_value(aText.c_str());
}

void SetOrAppendValue(pugi::xml_node aReceipt, const char* aName, const std::string& aText) {
  pugi::xml_node element = aReceipt.child(aName);
  if (!element) element = aReceipt.append_child(aName);
  SetElementText(element, aText);
}

pugi::xml_node ChildOrAppended(pugi::xml_node aReceipt, const char* aName) {
  pugi::xml_node element = aReceipt.child(aName);
  return element ? element : aReceipt.append_child(aName);
}

// <Text><Alignment>..</Alignment><Value>..</Value><Size>1</Size></Text> inserted before aBefore (appended
// when aBefore is empty).
void InsertTextLine(pugi::xml_node aParent, pugi::xml_node aBefore, const char* aAlignment,
                    const std::string& aValue) {
  pugi::xml_node text = aBefore ? aParent.insert_child_before("Text", aBefore) : aParent.append_child("Text");
  SetElementText(text.append_child("Alignment"), aAlignment);
  SetElementText(text.append_child("Value"), aValue);
  SetElementText(text.append_child("Size"), "1");
}

// The document's text: each top-level node (declaration, root, comments) on a line of its own ending in
// CR LF, elements without indentation.
std::string DocumentText(const pugi::xml_document& aDocument) {
  krptStringWriter writer;
  for (pugi::xml_node node : aDocument.children()) {
    node.print(writer, "", pugi::format_raw);
    writer.fText += "\r\n";
  }
  return writer.fText;
}

// The journal is UTF-8 whatever the host declared; a declaration naming another encoding would lie.
std::string JournalText(pugi::xml_document& aDocument, const std::string& aOutput) {
  pugi::xml_node declaration = aDocument.first_child();
  if (declaration.type() != pugi::node_declaration) return aOutput;
  pugi::xml_attribute encoding = declaration.attribute("encoding");
  if (!encoding || qztext::EqualsIgnoreCaseAscii(encoding.value(), "UTF-8")) return aOutput;
  encoding.set_value("UTF-8");
  return DocumentText(aDocument);
}

// Receipt sub type to the proxy's document type: refunds, voids and negative totals are "RS"; otherwise
// the first settings line whose name matches the sub type, letter case ignored; "SC" when none does.
std::string DocumentTypeCode(const kReceipt& aReceipt, const std::vector<std::string>& aSubTypes) {
  if (aReceipt.TotalAmount() < Currency() || aReceipt.ReceiptType() == rt_Refund ||
      aReceipt.ReceiptType() == rt_Void) {
    return "RS";
  }
  for (const std::string& line : aSubTypes) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (qztext::EqualsIgnoreCaseAscii(line.substr(0, equals), aReceipt.ReceiptSubtype())) {
      return line.substr(equals + 1);
    }
  }
  return "SC";
}

const char* ReceiptTypeName(qzReceiptType aType) {
  switch (aType) {
    case rt_Sale:
      return "Sale";
    case rt_Refund:
      return "Refund";
    case rt_Void:
      return "Void";
    case rt_InvoiceSale:
      return "InvoiceSale";
    case rt_InvoiceSaleFromReceipt:
      return "InvoiceSaleFromReceipt";
  }
  return "Sale";
}

qzReceiptType ReceiptTypeFromName(const std::string& aName) {
  for (qzReceiptType type : {rt_Sale, rt_Refund, rt_Void, rt_InvoiceSale, rt_InvoiceSaleFromReceipt}) {
    if (aName == ReceiptTypeName(type)) return type;
  }
  throw QzError("Unknown receipt type \"" + aName + "\" in the receipt record");
}

// Runs aStep; when it fails, gives the disk reserve back and runs it once more: the reserve is there
// so that this second try finds the room the first one may have lacked. Both steps are safe to repeat.
template <typename Step>
void WithReserveFallback(velmopending::WriteAheadFile& aWriteAhead, Step aStep) {
  try {
    aStep();
  } catch (const QzError&) {
    aWriteAhead.ReleaseReserve();
    aStep();
  }
}

// Creates the journal; on a second try, not when the same text is already there (the first try failed
// after putting it in place).
void CreateJournal(const std::string& aPath, const std::string& aText, bool aMakeFolder, bool aSecondTry) {
  std::error_code error;
  if (aSecondTry && std::filesystem::exists(std::filesystem::symlink_status(aPath, error)) &&
      velmopending::Sha256HexOfFile(aPath) == velmopending::Sha256Hex(aText)) {
    return;
  }
  if (aMakeFolder) velmofile::CreateFoldersDurably(std::filesystem::path(aPath).parent_path().string());
  velmofile::CreateFileAtomically(aPath, aText);
}

// A missing TotalAmount reads as 0, and a zero total goes to no proxy: a sale whose host forgot the
// element would be journaled as a zero-amount receipt with its money taken and no fiscal document. Only
// a total written out, 0 included, says what the receipt is worth.
void RefuseReceiptWithoutTotal(const kReceipt& aReceipt) {
  if (aReceipt.TotalAmountGiven() || aReceipt.Lines().empty()) return;
  throw QzError(
      "Receipt without TotalAmount: a receipt with lines must give its total in the element "
      "Receipt/TotalAmount (0 for a zero-amount receipt)");
}

}  // namespace

bool kFiscalProcessor_VELMO::ProcessReceipt(kFiscalProcessorHandler& aHandler) {
  fIOHandler->WriteLog(let_info, kTitle, "BEGIN");
  const kReceipt& receipt = aHandler.Receipt();
  RefuseReceiptWithoutTotal(receipt);
  const Currency amount = receipt.TotalAmount().Abs();
  const bool proxyNeeded =
      !receipt.TotalAmount().IsZero() && qztext::ToUpperAscii(receipt.ReceiptSubtype()) != "SMACPAYMENT";
  velmopending::WriteAheadFile::Scope call(*fWriteAhead);
  if (proxyNeeded) fWriteAhead->Open();  // a receipt that cannot keep its record is refused here
  TryRollForward(kTitle);
  fFPCounters.Refresh();
  // A receipt that could not be counted or journaled is refused before the cashier is asked anything.
  fFPCounters.CheckUpdate(receipt.ReceiptType(), amount);
  CheckedJournalPath(TodayProcessedFolderName(), fFPCounters.CurrentZReportNo(),
                     fFPCounters.CurrentReceiptNo() + 1);
  const std::uint64_t reserve = proxyNeeded ? ReserveNeeded(aHandler.XmlString()) : 0;
  if (proxyNeeded) fWriteAhead->Reserve(reserve);

  std::string typeDocument;
  bool cardPresent = false;
  if (proxyNeeded) {
    typeDocument = DocumentTypeCode(receipt, fReceiptSubTypes);
    cardPresent = ConfirmDialog(kSmacTitle, kSmacQuestion, {co_Yes, co_No},
                                tQZ_Color::FromWindowColor(kSmacColor)) == co_Yes;
  }

  // From here the till is held, as a printer prints one receipt at a time: the number is taken, sent,
  // counted and journaled under one lock, and everything the till could refuse afterwards is checked
  // before the proxy is contacted.
  kFiscalProcessorCounters::ScopedLock lock(fFPCounters);
  RollForwardIfBusy(kTitle);
  fFPCounters.Refresh();
  fFPCounters.CheckUpdate(receipt.ReceiptType(), amount);
  const std::int32_t receiptNumber = fFPCounters.CurrentReceiptNo() + 1;
  const std::int32_t zNumber = fFPCounters.CurrentZReportNo();
  const std::string journalPath = CheckedJournalPath(TodayProcessedFolder(), zNumber, receiptNumber);

  if (!proxyNeeded) {
    fIOHandler->WriteLog(let_info, kTitle, "END [Zero Amount]");
    fIOHandler->ResetCustomError();
    // This receipt has no record of its own; as for a Z report, the cleared record of the one before must
    // not come back after the counters moved past it.
    fWriteAhead->Clear(true);
    fFPCounters.Update(receipt.ReceiptType(), amount);
    std::string output;
    velmofile::CreateFileAtomically(journalPath, BuildJournalText(aHandler.RequestDocument(), receiptNumber,
                                                                  zNumber, fReceiptDateTime, "", output));
    fXmlOutput = output;
    fIOHandler->WriteLog(let_info, kTitle, "END");
    return true;
  }

  fWriteAhead->Reserve(reserve);
  velmopending::ReceiptRecord record;
  record.fReceiptNumber = receiptNumber;
  record.fZReportNumber = zNumber;
  record.fTime = DateTimeToXml(true, DateTime::Now());
  record.fPid = ::getpid();
  record.fReceiptType = ReceiptTypeName(receipt.ReceiptType());
  record.fAmount = CurrencyToXml(amount);
  record.fDocumentType = typeDocument;
  record.fJournalPath = journalPath;
  record.fProxyRequest = BuildVelmoProxyRequest(
      {cardPresent, amount, receipt.GetTotalQuantity().Abs(), receiptNumber, typeDocument});
  record.fReceiptXml = aHandler.XmlString();

  std::string ticket;
  if (!FiscaliseAtProxy(record, ticket)) {
    fIOHandler->WriteLog(let_error, kTitle, fIOHandler->ErrorMessage());
    fIOHandler->WriteLog(let_info, kTitle, "END");
    return false;
  }
  try {
    fIOHandler->ResetCustomError();
    CompleteAcceptedReceipt(record, aHandler.RequestDocument(), ticket, fReceiptDateTime, false, false,
                            fXmlOutput);
  } catch (const std::exception& error) {
    velmopending::ErrorsVerdict verdict;
    verdict.fOutcome = "notCompleted";
    verdict.fWhy = error.what();
    verdict.fAccepted = true;
    verdict.fCounted = record.fCounted;
    RecordInErrors(record, verdict, kTitle);
    throw;
  }
  fWriteAhead->Clear();
  fIOHandler->WriteLog(let_info, kTitle, "END");
  return true;
}

std::uint64_t kFiscalProcessor_VELMO::ReserveNeeded(const std::string& aReceiptXml) {
  const std::uint64_t bytes =
      kFixedReserve + aReceiptXml.size() * kBytesPerRequestByte +
      kMaxVelmoProxyReplySize * (kJournalBytesPerReplyCharacter + kRecordBytesPerReplyCharacter);
  // Whole mebibytes, so the file does not grow by a few bytes with every larger request.
  return (bytes + kReserveGranule - 1) / kReserveGranule * kReserveGranule;
}

std::string kFiscalProcessor_VELMO::CompleteAcceptedReceipt(velmopending::ReceiptRecord& aRecord,
                                                            pugi::xml_document& aDocument,
                                                            const std::string& aTicket, DateTime aDateTime,
                                                            bool aCounted, bool aAtRecovery,
                                                            std::string& aOutput) {
  std::string done;
  if (!aCounted) {
    const qzReceiptType type = ReceiptTypeFromName(aRecord.fReceiptType);
    const std::optional<Currency> amount = Currency::Parse(aRecord.fAmount);
    if (!amount) throw QzError("Invalid amount \"" + aRecord.fAmount + "\" in the receipt record");
    WithReserveFallback(*fWriteAhead, [&] { fFPCounters.Update(type, *amount); });
    done = "counted";
  }
  aRecord.fCounted = true;
  fWriteAhead->RecordCounted();

  std::string output;
  const std::string journal =
      BuildJournalText(aDocument, aRecord.fReceiptNumber, aRecord.fZReportNumber, aDateTime, aTicket, output);
  const std::string digest = velmopending::Sha256Hex(journal);
  std::error_code error;
  const bool journalThere =
      aAtRecovery && std::filesystem::exists(std::filesystem::symlink_status(aRecord.fJournalPath, error));
  if (journalThere) {
    // Only a journal of exactly this text is this receipt's: a file of the same name may be another
    // receipt that took the number after this one's process died.
    if (velmopending::Sha256HexOfFile(aRecord.fJournalPath) != digest)
      throw QzError("\"" + aRecord.fJournalPath + "\" holds another receipt");
  } else {
    WithReserveFallback(*fWriteAhead, [&, secondTry = false]() mutable {
      CreateJournal(aRecord.fJournalPath, journal, aAtRecovery, std::exchange(secondTry, true));
    });
    done += done.empty() ? "journaled" : " and journaled";
  }
  aRecord.fJournalSha256 = digest;
  fWriteAhead->RecordJournaled(aRecord.fJournalPath, digest);
  aOutput = output;
  return done;
}

std::string kFiscalProcessor_VELMO::CheckedJournalPath(const std::string& aFolder, std::int32_t aZNumber,
                                                       std::int32_t aReceiptNumber) {
  const std::string receiptPart = FormatNumberZeroPadded(aReceiptNumber, 4, 0);
  const std::string name = FormatNumberZeroPadded(aZNumber, 4, 0) + "-" + receiptPart + ".fprd";
  const std::string path = (std::filesystem::path(aFolder) / name).string();
  if (receiptPart == "9999") {
    throw QzError("Receipt " + std::to_string(aReceiptNumber) + " would be journaled as \"" + path +
                  "\", the name of the Z report snapshot: the day must be closed with a Z report");
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
    throw QzError("Receipt " + std::to_string(aReceiptNumber) + " cannot be journaled: \"" + path +
                  "\" already exists. The day must be closed with a Z report");
  }
  return path;
}

bool kFiscalProcessor_VELMO::FiscaliseAtProxy(velmopending::ReceiptRecord& aRecord, std::string& aTicket) {
  // Durable before anything is sent: a till that cannot write it refuses the receipt now.
  fWriteAhead->Begin(aRecord);
  velmopending::ErrorsVerdict unknown;
  unknown.fOutcome = "unknown";
  std::string reply;
  ExchangeResult result;
  try {
    result = ExchangeWithProxy(aRecord.fProxyRequest, reply);
  } catch (const std::exception& error) {
    unknown.fWhy = error.what();
    RecordInErrors(aRecord, unknown, kTitle);
    throw;
  }
  if (result == ExchangeResult::NotConnected) {
    fWriteAhead->Clear();  // nothing left the till
    return false;
  }
  if (result == ExchangeResult::SendFailed) {
    // A failed write may still have delivered the request.
    unknown.fWhy = fIOHandler->ErrorMessage();
    RecordInErrors(aRecord, unknown, kTitle);
    return false;
  }
  qzVelmoProxyReply parsed;
  try {
    aRecord.fReply = reply;
    fWriteAhead->RecordReply(reply);
    parsed = ParseVelmoProxyReply(reply);
  } catch (const std::exception& error) {
    unknown.fWhy = error.what();
    RecordInErrors(aRecord, unknown, kTitle);
    throw;
  }
  if (parsed.fErrorId != 0) {
    fIOHandler->SetCustomError(parsed.fErrorId, parsed.fErrorMsg);
    fWriteAhead->Clear();  // refused: the proxy fiscalised nothing
    return false;
  }
  try {
    // The counters must never hold a receipt whose reply a power cut could take: without the reply its
    // journal cannot be written.
    fWriteAhead->Flush();
  } catch (const std::exception& error) {
    // Accepted all the same: counting it now is still the best a failing disk allows.
    fIOHandler->WriteLog(let_error, kTitle, error.what());
  }
  fReceiptDateTime = parsed.fTimeStamp;
  aTicket = parsed.fTicketFormat;
  return true;
}

bool kFiscalProcessor_VELMO::RecordInErrors(const velmopending::ReceiptRecord& aRecord,
                                            const velmopending::ErrorsVerdict& aVerdict, const char* aTitle) {
  velmopending::ErrorsVerdict verdict = aVerdict;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(aRecord.fJournalPath, error))) {
    verdict.fJournalIsThisReceipt =
        aRecord.fJournalSha256 &&
        velmopending::Sha256HexOfFile(aRecord.fJournalPath) == *aRecord.fJournalSha256;
  }
  verdict.fJournaled = verdict.fJournalIsThisReceipt.value_or(false);
  std::string where;
  bool settled = false;
  try {
    where = velmopending::WriteToErrors(fDirErrors, aRecord, verdict);
    fWriteAhead->Clear(true);
    settled = true;
  } catch (const std::exception& failure) {
    where = fWriteAhead->Path() + " (left there: " + failure.what() + ")";
  }
  std::string line;
  if (verdict.fOutcome == "unknown") {
    line = velmopending::ReceiptName(aRecord) +
           " must be checked against the Velmo Proxy: it may have been fiscalised without being counted (" +
           verdict.fWhy + "). Record: " + where;
  } else if (verdict.fOutcome == "completedAtRecovery") {
    line = velmopending::ReceiptName(aRecord) + " was completed at recovery (" + verdict.fWhy +
           "): the Velmo Proxy had accepted it, and the host that sent it never had its answer, so the till "
           "program may have rung the sale again. Record: " +
           where;
  } else {
    line = velmopending::ReceiptName(aRecord) + " was accepted by the Velmo Proxy but " +
           (verdict.fCounted ? "could not be journaled" : "could not be counted") + " (" + verdict.fWhy +
           "). Record: " + where;
  }
  fIOHandler->WriteLog(let_error, aTitle, line);
  return settled;
}

kFiscalProcessor_VELMO::ExchangeResult kFiscalProcessor_VELMO::ExchangeWithProxy(const std::string& aRequest,
                                                                                 std::string& aReply) {
  if (!fIOHandler->Connect()) {
    std::string host = "localhost";
    std::string port = "5001";
    if (auto* tcp = dynamic_cast<kIOHandler_TCP*>(fIOHandler.get())) {
      host = tcp->TCPClient().Host();
      port = std::to_string(tcp->TCPClient().Port());
    }
    fIOHandler->SetCustomError(101, "Unable to connect to device " + host + ":" + port);
    return ExchangeResult::NotConnected;
  }
  // Every way out of the exchange, an error included, closes the connection: one connection carries
  // exactly one request and one reply.
  struct DisconnectOnExit {
    kIOHandler& fHandler;
    ~DisconnectOnExit() {
      try {
        fHandler.Disconnect();
      } catch (...) {
      }
    }
  } disconnect{*fIOHandler};

  fIOHandler->ClearBuffers();
  if (!SendProxyRequest(aRequest)) {
    fIOHandler->SetCustomError(100, "Write communication error with Velmo Proxy");
    return ExchangeResult::SendFailed;
  }
  ReadProxyReply(kProxyReadTimeoutMs, aReply);
  return ExchangeResult::Replied;
}

bool kFiscalProcessor_VELMO::SendProxyRequest(const std::string& aRequest) {
  return fIOHandler->Write(aRequest);
}

void kFiscalProcessor_VELMO::ReadProxyReply(std::int32_t aTimeoutMs, std::string& aReply) {
  auto* tcp = dynamic_cast<kIOHandler_TCP*>(fIOHandler.get());
  if (tcp != nullptr) tcp->SetMaxReadSize(kMaxVelmoProxyReplySize);
  // The stretched time-out is for this read only, also when the read raises.
  struct TemporaryReadTimeout {
    kIOHandler& fHandler;
    ~TemporaryReadTimeout() {
      try {
        fHandler.ResetTemporaryReadTimeout();
      } catch (...) {
      }
    }
  } restore{*fIOHandler};
  fIOHandler->SetTemporaryReadTimeout(aTimeoutMs);
  aReply = fIOHandler->ReadAll();
  if (tcp != nullptr && tcp->ReadLimitExceeded()) {
    throw QzError("The reply from Velmo Proxy is larger than 1 MiB: it was not read");
  }
}

std::string kFiscalProcessor_VELMO::BuildJournalText(pugi::xml_document& aDocument,
                                                     std::int32_t aReceiptNumber, std::int32_t aZNumber,
                                                     DateTime aDateTime, const std::string& aTicket,
                                                     std::string& aOutput) {
  pugi::xml_node receipt = aDocument.document_element().child("Receipt");
  if (!receipt) throw QzError("Receipt node not found");

  SetOrAppendValue(receipt, "Number", std::to_string(aReceiptNumber));
  SetOrAppendValue(receipt, "DateTime", DateTimeToXml(false, aDateTime));
  SetOrAppendValue(receipt, "ZReportNumber", std::to_string(aZNumber));

  // The ticket goes before any trailer line the host sent, framed by one empty line on each side.
  pugi::xml_node trailer = ChildOrAppended(receipt, "TrailerMessages");
  const pugi::xml_node hostFirstLine = trailer.first_child();
  std::vector<std::string> lines = qztext::SplitLines(aTicket);
  lines.insert(lines.begin(), std::string());
  lines.emplace_back();
  for (const std::string& line : lines) InsertTextLine(trailer, hostFirstLine, "Center", line);

  pugi::xml_node leader = ChildOrAppended(receipt, "LeaderLines");
  InsertTextLine(leader, leader.first_child(), "Right", "EURO");

  aOutput = DocumentText(aDocument);
  return JournalText(aDocument, aOutput);
}
