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

#include "drivers/velmo/DurableFile.h"
#include "drivers/velmo/VelmoProxyMessage.h"
#include "tools/qzfp-host/TillFolders.h"

namespace qzhost {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The write-ahead file is a preallocated reserve of tens of MiB; its events are a few KiB. Nothing past
// this is read, whatever the file holds.
constexpr std::size_t kMaxWriteAheadText = 64u << 20;

std::string TextOf(const Json& aObject, const char* aName) {
  const auto member = aObject.find(aName);
  if (member == aObject.end() || member->is_null()) return {};
  return member->is_string() ? member->get<std::string>() : member->dump();
}

std::optional<bool> FlagOf(const Json& aObject, const char* aName) {
  const auto member = aObject.find(aName);
  if (member == aObject.end() || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

std::int32_t NumberOf(const Json& aObject, const char* aName) {
  const auto member = aObject.find(aName);
  if (member == aObject.end() || !member->is_number_integer()) return 0;
  return member->get<std::int32_t>();
}

// errorId 0 accepts, another refuses, and a reply that cannot be read tells nothing.
std::optional<bool> AcceptedBy(const std::string& aReply) {
  try {
    return ParseVelmoProxyReply(aReply).fErrorId == 0;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The receipt's own type as the host sent it ("Sale", "Refund", ...).
std::string ReceiptTypeOf(const std::string& aReceiptXml) {
  pugi::xml_document document;
  if (!document.load_buffer(aReceiptXml.data(), aReceiptXml.size())) return {};
  return document.document_element().child("Receipt").child("Type").text().get();
}

// A record of the first format holds what was sent and nothing of what followed; the rest is read off
// the request itself and the journal file of the receipt's name, if one was written.
void FillFromOldFormat(ReceiptRecord& aRecord, const Json& aObject) {
  aRecord.fOldFormat = true;
  aRecord.fReceiptType = ReceiptTypeOf(TextOf(aObject, "receiptXml"));
  try {
    const Json request = Json::parse(TextOf(aObject, "proxyRequest"));
    const Json& data = request.at("data");
    aRecord.fAmount = data.at("amount").dump();
    aRecord.fDocumentType = TextOf(data, "typeDocument");
  } catch (const std::exception&) {
  }
  // The journal goes into the day folder of the moment the receipt was sent ("yyyy-mm-ddThh:...").
  const std::string& time = aRecord.fTime;
  if (time.size() >= 10) {
    const std::string day = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2);
    const fs::path tillFolder = fs::path(aRecord.fPath).parent_path().parent_path();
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
  aRecord.fReadable = aObject.contains("receiptNumber") && aObject.contains("zReportNumber");
  if (!aObject.contains("outcome")) {
    FillFromOldFormat(aRecord, aObject);
    return;
  }
  aRecord.fReceiptType = TextOf(aObject, "receiptType");
  aRecord.fAmount = TextOf(aObject, "amount");
  aRecord.fDocumentType = TextOf(aObject, "documentType");
  aRecord.fJournalPath = TextOf(aObject, "journalPath");
  aRecord.fReplyKnown = true;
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

// The text up to the first NUL (the end of the events), read without following a link or blocking on
// anything that is not a regular file.
std::optional<std::string> ReadEvents(const std::string& aPath) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count <= 0) break;
      const char* end = static_cast<const char*>(std::memchr(buffer, '\0', static_cast<std::size_t>(count)));
      const char* const stop = end != nullptr ? end : buffer + count;
      text.append(buffer, static_cast<std::size_t>(stop - buffer));
      if (end != nullptr || text.size() >= kMaxWriteAheadText) break;
    }
  }
  ::close(fd);
  return text;
}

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
    child.print(text, "", pugi::format_raw);
  }
  return text.str();
}

}  // namespace

ReceiptRecord ReadRecordFile(const std::string& aTill, const std::string& aPath,
                             ReceiptRecord::Place aPlace) {
  ReceiptRecord record;
  record.fTill = aTill;
  record.fPath = aPath;
  record.fPlace = aPlace;
  try {
    record.fText = velmofile::ReadWholeFile(aPath);
    const Json object = Json::parse(record.fText);
    if (object.is_object()) FillFromObject(record, object);
  } catch (const std::exception&) {
    record.fReadable = false;
  }
  return record;
}

std::optional<ReceiptRecord> ReadWriteAheadFile(const std::string& aTill, const std::string& aPath) {
  const std::optional<std::string> events = ReadEvents(aPath);
  if (!events || events->empty()) return std::nullopt;
  ReceiptRecord record;
  record.fTill = aTill;
  record.fPath = aPath;
  record.fPlace = ReceiptRecord::Place::WriteAhead;
  record.fReplyKnown = true;
  record.fCounted = false;
  record.fJournaled = false;
  std::istringstream lines(*events);
  for (std::string line; std::getline(lines, line);) {
    if (lines.eof()) break;  // no newline: a torn last line
    Json event;
    try {
      event = Json::parse(line);
    } catch (const std::exception&) {
      break;
    }
    const std::string kind = TextOf(event, "event");
    if (kind == "sent") {
      record.fText = line;
      record.fReceiptNumber = NumberOf(event, "receiptNumber");
      record.fZReportNumber = NumberOf(event, "zReportNumber");
      record.fTime = TextOf(event, "time");
      record.fReceiptType = TextOf(event, "receiptType");
      record.fAmount = TextOf(event, "amount");
      record.fDocumentType = TextOf(event, "documentType");
      record.fJournalPath = TextOf(event, "journalPath");
      record.fReadable = true;
    } else if (kind == "reply") {
      record.fReply = TextOf(event, "reply");
      record.fAccepted = AcceptedBy(*record.fReply);
    } else if (kind == "counted") {
      record.fCounted = true;
    } else if (kind == "journaled") {
      record.fJournaled = true;
    }
  }
  if (!record.fReadable) return std::nullopt;  // nothing complete was written: nothing was sent
  record.fOutcome = "inFlight";
  return record;
}

TillRecords ReadTillRecords(const std::string& aTill, const std::string& aTillFolder) {
  TillRecords found;
  std::error_code error;
  const fs::path errors = fs::path(aTillFolder) / "Errors";
  for (const auto& entry : fs::directory_iterator(errors, error)) {
    if (entry.is_regular_file(error) && IsRecordName(entry.path().filename().string()))
      found.fRecords.push_back(ReadRecordFile(aTill, entry.path().string(), ReceiptRecord::Place::Errors));
  }
  const fs::path queue = fs::path(aTillFolder) / "Queue";
  for (const auto& entry : fs::directory_iterator(queue, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) {
      found.fStrangers.push_back(entry.path().string());
    } else if (name == "receipt.wal") {
      if (auto inFlight = ReadWriteAheadFile(aTill, entry.path().string()))
        found.fRecords.push_back(*inFlight);
    } else if (IsRecordName(name)) {
      found.fRecords.push_back(ReadRecordFile(aTill, entry.path().string(), ReceiptRecord::Place::Queue));
    }
  }
  std::sort(found.fRecords.begin(), found.fRecords.end(), [](const ReceiptRecord& a, const ReceiptRecord& b) {
    return std::tie(a.fZReportNumber, a.fReceiptNumber, a.fTime, a.fPath) <
           std::tie(b.fZReportNumber, b.fReceiptNumber, b.fTime, b.fPath);
  });
  return found;
}

std::optional<bool> JournalHoldsReceipt(const std::string& aJournalPath, const std::string& aReceiptXml) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(aJournalPath, error))) return std::nullopt;
  pugi::xml_document journal, request;
  std::string journalText;
  try {
    journalText = velmofile::ReadWholeFile(aJournalPath);
  } catch (const std::exception&) {
    return false;
  }
  if (!journal.load_buffer(journalText.data(), journalText.size()) ||
      !request.load_buffer(aReceiptXml.data(), aReceiptXml.size()))
    return false;
  const pugi::xml_node journaled = journal.document_element().child("Receipt");
  const pugi::xml_node sent = request.document_element().child("Receipt");
  return journaled && sent && NormalisedChildren(journaled) == NormalisedChildren(sent);
}

}  // namespace qzhost
