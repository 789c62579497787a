#pragma once
// The driver's records of receipts whose outcome needs a person, as an operator sees them: the records in
// a till's "Errors" folder, the records a dead host left in "Queue", and the receipt in flight in the
// till's write-ahead file. Reading only: nothing here writes a till file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzhost {

struct ReceiptRecord {
  enum class Place { Errors, Queue, WriteAhead };
  std::string fTill;
  std::string fPath;
  Place fPlace = Place::Errors;
  bool fReadable = false;  // false: torn by the death of its writer, or not a record; only its name is known
  bool fOldFormat =
      false;  // written before the driver kept the exchange's steps: only what was sent is known
  std::int32_t fReceiptNumber = 0;
  std::int32_t fZReportNumber = 0;
  std::string fTime;  // when the request was about to leave
  long fPid = 0;      // the process that sent it, when the record says
  std::string fReceiptType;
  std::string fAmount;
  std::string fDocumentType;
  std::string fJournalPath;
  bool fReplyKnown = false;           // whether the record tells if a reply came
  std::optional<std::string> fReply;  // the reply's text, when one came
  std::optional<bool> fAccepted;      // the reply had errorId 0 / a refusal / no valid reply
  std::optional<bool> fCounted;
  std::optional<bool> fJournaled;
  std::optional<bool> fJournalIsThisReceipt;  // nullopt: no file at the journal path
  std::string fOutcome;  // "unknown", "completedAtRecovery", "notCompleted" (empty: not told)
  std::string fWhy;
  std::string fRecordedAt;
  std::string fText;  // the record as stored (the object itself for the write-ahead file)
};

// A record file of "Errors" or "Queue" (one JSON object).
ReceiptRecord ReadRecordFile(const std::string& aTill, const std::string& aPath, ReceiptRecord::Place aPlace);

// The receipt in flight in the write-ahead file of the till's aQueueFolder, or nothing when it is idle (or
// missing). A record that cannot be read is answered unreadable, with the reason in fWhy.
std::optional<ReceiptRecord> ReadWriteAheadFile(const std::string& aTill, const std::string& aQueueFolder);

struct TillRecords {
  std::vector<ReceiptRecord> fRecords;
  // Entries of "Queue" that are not regular files: named, never read or followed.
  struct Stranger {
    std::string fPath;
    std::string fWhat;  // "a directory", "a symbolic link", ...
  };
  std::vector<Stranger> fStrangers;
};

// Every record of the till folder aTillFolder that waits for an operator, oldest first. Records already
// settled (in Errors/Settled) are not among them.
TillRecords ReadTillRecords(const std::string& aTill, const std::string& aTillFolder);

// Whether the journal file aJournalPath holds the receipt the host sent as aReceiptXml: the journal is that
// request with the number, date-time, Z number, the proxy's ticket and a leader line written in, so every
// other part of the receipt must be the same.
std::optional<bool> JournalHoldsReceipt(const std::string& aJournalPath, const std::string& aReceiptXml);

}  // namespace qzhost
