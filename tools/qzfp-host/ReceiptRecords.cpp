/*
 * Builds ReceiptRecord values from what a till folder holds. Record files in Errors and Queue are
 * parsed as JSON objects, while the write-ahead file in Queue is read through the driver's own
 * reader. Members that are missing or of the wrong type leave their fields at the defaults.
 * ReadTillRecords gathers all three sources and sorts them. JournalHoldsReceipt decides whether a
 * journal file holds a given receipt by comparing only the XML children the driver does not
 * rewrite.
 */
#include "tools/qzfp-host/ReceiptRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>
#include <tuple>

#include "drivers/velmo/PendingReceipt.h"
#include "drivers/velmo/VelmoProxyMessage.h"
#include "tools/qzfp-host/TillFolders.h"

namespace qzhost {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A missing or null member gives an empty text. A member that is not a string is dumped as JSON,
// so the number 12.5 becomes "12.5".
std::string TextOf(const Json& aObject, const char* aName) {
  const auto member = aObject.find(aName);
  if (member == aObject.end() || member->is_null()) return {};
  return member->is_string() ? member->get<std::string>() : member->dump();
}

// Only a real boolean counts; a string such as "true" reads as unknown.
std::optional<bool> FlagOf(const Json& aObject, const char* aName) {
  const auto member = aObject.find(aName);
  if (member == aObject.end() || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

// A missing member or one that is not an integer reads as 0.
std::int32_t NumberOf(const Json& aObject, const char* aName) {
  const auto member = aObject.find(aName);
  if (member == aObject.end() || !member->is_number_integer()) return 0;
  return member->get<std::int32_t>();
}

// errorId 0 accepts, another refuses, and a reply that cannot be read tells nothing.
std::optional<bool> AcceptedBy(const std::string& aReply) {
  try {
    // A reply that fails to parse throws, and that gives nullopt: it tells nothing about
    // acceptance.
    return ParseVelmoProxyReply(aReply).fErrorId == 0;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The receipt's own type as the host sent it ("Sale", "Refund", ...).
std::string ReceiptTypeOf(const std::string& aReceiptXml) {
  pugi::xml_document document;
  // XML that does not parse gives an empty type.
  if (!document.load_buffer(aReceiptXml.data(), aReceiptXml.size())) return {};
  // pugixml returns an empty text for a missing node, so a document without Receipt/Type also
  // gives an empty type.
  return document.document_element().child("Receipt").child("Type").text().get();
}

// A record of the first format holds what was sent and nothing of what followed; the rest is read off
// the request itself and the journal file of the receipt's name, if one was written.
void FillFromOldFormat(ReceiptRecord& aRecord, const Json& aObject) {
  aRecord.fOldFormat = true;
  aRecord.fReceiptType = ReceiptTypeOf(TextOf(aObject, "receiptXml"));
  // A missing member makes at() throw. Whatever was set before the throw stays and the rest stays
  // empty, so a request without "amount" leaves both fields empty.
  try {
    const Json request = Json::parse(TextOf(aObject, "proxyRequest"));
    const Json& data = request.at("data");
    // dump turns a numeric amount into its text; a string amount keeps its JSON quotes.
    aRecord.fAmount = data.at("amount").dump();
    aRecord.fDocumentType = TextOf(data, "typeDocument");
  } catch (const std::exception&) {
  }
  // The journal goes into the day folder of the moment the receipt was sent ("yyyy-mm-ddThh:...").
  const std::string& time = aRecord.fTime;
  // Time texts shorter than 10 characters leave the journal path empty and fJournalIsThisReceipt
  // unknown. Characters 0-3, 5-6 and 8-9 give the day folder, for example "yyyymmdd" from
  // "yyyy-mm-dd...".
  if (time.size() >= 10) {
    const std::string day = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
    // The record lies in <till>/Errors or <till>/Queue, so two levels up is the till folder.
    const fs::path tillFolder = fs::path(aRecord.fPath).parent_path().parent_path();
    // The file name is the Z report number and the receipt number as FourDigits gives them, joined
    // by a dash, with ".fprd".
    aRecord.fJournalPath =
        (tillFolder / "Processed" / day /
         (FourDigits(aRecord.fZReportNumber) + "-" + FourDigits(aRecord.fReceiptNumber) + ".fprd"))
            .string();
    aRecord.fJournalIsThisReceipt = JournalHoldsReceipt(aRecord.fJournalPath, TextOf(aObject, "receiptXml"));
  }
}

void FillFromObject(ReceiptRecord& aRecord, const Json& aObject) {
  aRecord.fReceiptNumber = NumberOf(aObject, "receiptNumber");
  aRecord.fZReportNumber = NumberOf(aObject, "zReportNumber");
  aRecord.fTime = TextOf(aObject, "time");
  // Readable means that both numbers are present, whatever their type; a number of the wrong type
  // still reads as 0.
  aRecord.fReadable = aObject.contains("receiptNumber") && aObject.contains("zReportNumber");
  // The absence of "outcome" marks a record of the first format, which is filled from its request
  // and journal instead.
  if (!aObject.contains("outcome")) {
    FillFromOldFormat(aRecord, aObject);
    return;
  }
  aRecord.fReceiptType = TextOf(aObject, "receiptType");
  aRecord.fAmount = TextOf(aObject, "amount");
  aRecord.fDocumentType = TextOf(aObject, "documentType");
  aRecord.fJournalPath = TextOf(aObject, "journalPath");
  if (const auto pid = aObject.find("pid"); pid != aObject.end() && pid->is_number_integer())
    aRecord.fPid = pid->get<long>();
  // Every record of the later format tells whether a reply came: when "reply" is absent, no reply
  // came.
  aRecord.fReplyKnown = true;
  // A reply that is not a string is treated as no reply.
  if (aObject.contains("reply") && aObject["reply"].is_string())
    aRecord.fReply = aObject["reply"].get<std::string>();
  aRecord.fAccepted = FlagOf(aObject, "accepted");
  aRecord.fCounted = FlagOf(aObject, "counted");
  aRecord.fJournaled = FlagOf(aObject, "journaled");
  aRecord.fJournalIsThisReceipt = FlagOf(aObject, "journalIsThisReceipt");
  aRecord.fOutcome = TextOf(aObject, "outcome");
  aRecord.fWhy = TextOf(aObject, "why");
  aRecord.fRecordedAt = TextOf(aObject, "recordedAt");
}

// Concatenates the raw XML of every element child except the ones the driver writes. Text and
// comment nodes between the elements are skipped, and the children's order takes part in the
// comparison.
std::string NormalisedChildren(const pugi::xml_node& aReceipt) {
  // What the driver writes into a journal; everything else is the host's and stays as it was.
  static const char* const kWritten[] = {"Number", "DateTime", "ZReportNumber", "TrailerMessages",
                                         "LeaderLines"};
  std::ostringstream text;
  for (const pugi::xml_node child : aReceipt.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::any_of(std::begin(kWritten), std::end(kWritten),
                    [&](const char* aName) { return std::strcmp(aName, child.name()) == 0; }))
      continue;
    // format_raw adds no indentation, so the same element prints the same text from either
    // document.
    child.print(text, "", pugi::format_raw);
  }
  return text.str();
}

}  // namespace

// fText keeps the stored text whenever the file could be read, even when it is not JSON. Valid
// JSON that is not an object leaves fReadable false without an exception.
ReceiptRecord ReadRecordFile(const std::string& aTill, const std::string& aPath,
                             ReceiptRecord::Place aPlace) {
  ReceiptRecord record;
  record.fTill = aTill;
  record.fPath = aPath;
  record.fPlace = aPlace;
  try {
    record.fText = ReadTillFile(aPath);
    const Json object = Json::parse(record.fText);
    if (object.is_object()) FillFromObject(record, object);
  } catch (const std::exception&) {
    // Covers read errors and JSON parse errors alike; only the till, path and place are then
    // known.
    record.fReadable = false;
  }
  return record;
}

// Reads the receipt in flight from the driver's write-ahead file and maps its fields one by one
// onto a ReceiptRecord.
std::optional<ReceiptRecord> ReadWriteAheadFile(const std::string& aTill, const std::string& aQueueFolder) {
  const velmopending::WriteAheadFile file(aQueueFolder);
  if (file.IsIdle()) return std::nullopt;
  ReceiptRecord record;
  record.fTill = aTill;
  record.fPath = file.Path();
  record.fPlace = ReceiptRecord::Place::WriteAhead;
  // Set before the read, so even an unreadable write-ahead file is listed as in flight.
  record.fOutcome = "inFlight";
  std::optional<velmopending::ReceiptRecord> read;
  try {
    read = file.Read();
  } catch (const std::exception& error) {
    record.fWhy = error.what();  // torn, or not a regular file: the till's next call files it in Errors
    // Returned with fReadable false and the reason in fWhy.
    return record;
  }
  if (!read) return std::nullopt;  // gone idle meanwhile
  record.fReadable = true;
  // The write-ahead state always says whether a reply came.
  record.fReplyKnown = true;
  record.fReceiptNumber = read->fReceiptNumber;
  record.fZReportNumber = read->fZReportNumber;
  record.fTime = read->fTime;
  record.fPid = read->fPid;
  record.fReceiptType = read->fReceiptType;
  record.fAmount = read->fAmount;
  record.fDocumentType = read->fDocumentType;
  record.fJournalPath = read->fJournalPath;
  record.fReply = read->fReply;
  // Acceptance is judged only when a reply exists; without one fAccepted stays unknown.
  if (read->fReply) record.fAccepted = AcceptedBy(*read->fReply);
  record.fCounted = read->fCounted;
  // Journaled exactly when the write-ahead state holds the journal's checksum.
  record.fJournaled = read->fJournalSha256.has_value();
  // A host may die between putting its journal in place and saying so.
  record.fJournalIsThisReceipt = JournalHoldsReceipt(record.fJournalPath, read->fReceiptXml);
  return record;
}

// The Errors folder is read without recursion, and only regular files with record names are taken,
// so the Settled subfolder never appears. When Errors or Queue is missing, the error_code ends its
// loop at once.
TillRecords ReadTillRecords(const std::string& aTill, const std::string& aTillFolder) {
  TillRecords found;
  std::error_code error;
  const fs::path errors = fs::path(aTillFolder) / "Errors";
  for (const auto& entry : fs::directory_iterator(errors, error)) {
    if (entry.is_regular_file(error) && IsRecordName(entry.path().filename().string()))
      found.fRecords.push_back(ReadRecordFile(aTill, entry.path().string(), ReceiptRecord::Place::Errors));
  }
  const std::string queue = (fs::path(aTillFolder) / "Queue").string();
  if (auto inFlight = ReadWriteAheadFile(aTill, queue)) found.fRecords.push_back(*inFlight);
  for (const velmopending::QueueEntry& entry : velmopending::ListQueue(queue)) {
    if (entry.fRecord) {
      found.fRecords.push_back(ReadRecordFile(aTill, entry.fPath, ReceiptRecord::Place::Queue));
    } else {
      found.fStrangers.push_back({entry.fPath, entry.fWhat});
    }
  }
  // Oldest first by Z report, then receipt number, then time, then path. Unreadable records have 0
  // for both numbers and sort first.
  std::sort(found.fRecords.begin(), found.fRecords.end(), [](const ReceiptRecord& a, const ReceiptRecord& b) {
    return std::tie(a.fZReportNumber, a.fReceiptNumber, a.fTime, a.fPath) <
           std::tie(b.fZReportNumber, b.fReceiptNumber, b.fTime, b.fPath);
  });
  return found;
}

// nullopt only when nothing exists at the path. A journal that cannot be read, or either XML text
// that does not parse, gives false.
std::optional<bool> JournalHoldsReceipt(const std::string& aJournalPath, const std::string& aReceiptXml) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(aJournalPath, error))) return std::nullopt;
  pugi::xml_document journal, request;
  std::string journalText;
  try {
    journalText = ReadTillFile(aJournalPath);
  } catch (const std::exception&) {
    return false;
  }
  if (!journal.load_buffer(journalText.data(), journalText.size()) ||
      !request.load_buffer(aReceiptXml.data(), aReceiptXml.size()))
    return false;
  const pugi::xml_node journaled = journal.document_element().child("Receipt");
  const pugi::xml_node sent = request.document_element().child("Receipt");
  // Both documents need a Receipt element under their root; otherwise the answer is false.
  return journaled && sent && NormalisedChildren(journaled) == NormalisedChildren(sent);
}

}  // namespace qzhost
