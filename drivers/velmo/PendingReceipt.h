#pragma once
// The till's write-ahead record of a receipt sent to the VELMO Proxy, and the records an operator must see.
//
// A receipt is a small transaction. Before its request leaves, the holder of the till's counters lock
// writes what it is about to send into "Queue/receipt.wal" and makes it durable; the proxy's reply is
// added as soon as it is read, before the counting; then "counted" and "journaled" follow, and the file
// goes back to idle. Whoever takes the lock next and finds the file busy knows that a process died with
// that receipt in flight (a live one would still hold the lock), and finishes it: counts and journals it
// when the proxy accepted it (roll-forward), or keeps it in "Errors" for the operator when its outcome is
// unknown.
//
// The file is kept for the purpose and never removed: a receipt's durable record costs two data syncs of
// blocks written in place (what is sent, then an accepting reply), not new files and folder syncs. Its size
// is also the till's disk reserve: the room the journal and the counters of an accepted receipt need is held
// in it before the request is sent, and given back only when those writes find the disk full, so that a full
// disk can no longer refuse a receipt the proxy has fiscalised.
//
// Layout: newline-terminated compact JSON objects from offset 0, ended by the first NUL byte; the rest is
// reserve. A NUL first byte means idle. Every line carries the receipt's "id", so lines of an older,
// longer record that a power cut left behind are never read as this one's.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmopending {

// Records that need an operator are files of this suffix in "Errors" (and, written by older versions of
// the driver, in "Queue").
inline constexpr const char* kRecordSuffix = ".pending";
inline constexpr const char* kWriteAheadFileName = "receipt.wal";

// One receipt as its record knows it.
struct ReceiptRecord {
  std::string fId;
  std::int32_t fReceiptNumber = 0;
  std::int32_t fZReportNumber = 0;
  std::string fTime;
  long fPid = 0;
  std::string fReceiptType;  // "Sale", "Refund", "Void", "InvoiceSale", "InvoiceSaleFromReceipt"
  std::string fAmount;       // the absolute total counted, as the counters file writes amounts
  std::string fDocumentType;
  std::string fJournalPath;
  std::string fProxyRequest;
  std::string fReceiptXml;
  std::optional<std::string> fReply;  // verbatim, once read
  bool fCounted = false;
  std::optional<std::string> fJournalSha256;  // once the journal is written
};

// What is known of a record when it reaches "Errors".
struct ErrorsVerdict {
  std::string fOutcome;  // "unknown", "completedAtRecovery", "notCompleted"
  std::string fWhy;
  std::optional<bool> fAccepted;  // the reply's errorId was 0; none when no valid reply came
  bool fCounted = false;
  bool fJournaled = false;
  std::optional<bool> fJournalIsThisReceipt;  // none when no file is at the journal path
};

// The till's write-ahead file in aQueueFolder. A descriptor is held at most for one call of the till (from
// Reserve or Begin to Clear or Release): the file is made once and never replaced or removed, so within a
// call the descriptor names the file every process of the till writes to.
class WriteAheadFile {
 public:
  explicit WriteAheadFile(std::string aQueueFolder);
  WriteAheadFile(const WriteAheadFile&) = delete;
  WriteAheadFile& operator=(const WriteAheadFile&) = delete;
  ~WriteAheadFile();

  const std::string& Path() const { return fPath; }

  // The file's size is at least aBytes, allocated on the disk; made when missing. Raises a message naming
  // the folder and the room needed when the disk has not got it.
  void Reserve(std::uint64_t aBytes);
  // Opens the file for this call (made when missing), so that the checks of the call read it through one
  // descriptor. Raises when it cannot be opened or is not a regular file.
  void Open();
  // Opens the file for this call when it is there, so that the call's check and clearing go through one
  // descriptor; a file found missing reads as idle for the rest of the call (only the holder of the lock
  // writes a record).
  void OpenIfPresent();
  // Gives the reserve back to the disk, keeping the record written so far.
  void ReleaseReserve();

  // Writes aRecord (its first line) and makes it durable. aRecord.fId is set here.
  void Begin(ReceiptRecord& aRecord);
  void RecordReply(const std::string& aReply);
  // Makes what is recorded so far durable. Called once the reply is known to be an acceptance: from then
  // on a power cut can only leave a receipt that the next call finishes, never one it cannot journal.
  void Flush();
  void RecordCounted();
  void RecordJournaled(const std::string& aJournalPath, const std::string& aSha256);
  // Back to idle. aDurably: synced as well (after a record moved to "Errors" it must not come back).
  void Clear(bool aDurably = false);
  // Lets the descriptor go, writing nothing: the end of a call of the till.
  void Release();

  // Releases the file at the end of a scope (a call of the till), however it ends.
  class Scope {
   public:
    explicit Scope(WriteAheadFile& aFile) : fFile(aFile) {}
    ~Scope() { fFile.Release(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    WriteAheadFile& fFile;
  };

  // True when no receipt is in flight: the file is missing or its first byte is NUL. Never blocks and
  // never follows a link.
  bool IsIdle() const;
  // The record in flight, read back with every event that reached the file; none when idle. Raises when the
  // file is not a regular file or the record cannot be read (torn first line, foreign content).
  std::optional<ReceiptRecord> Read() const;
  // Read, and takes the record over: later events are added after its last one, and the reserve given
  // back keeps it whole. For a caller that holds the counters lock and finishes the record.
  std::optional<ReceiptRecord> Resume();
  // The first bytes of a record that cannot be read, for the operator.
  std::string ReadRaw(std::size_t aLimit) const;

 private:
  void AppendLine(const std::string& aLine);
  std::optional<ReceiptRecord> ReadRecord(std::uint64_t& aEnd) const;
  void OpenForWriting(struct stat& aStatus);  // Open, and the file's status

  std::string fFolder;
  std::string fPath;
  int fFd = -1;
  bool fMissing = false;   // found missing by OpenIfPresent in this call
  std::uint64_t fEnd = 0;  // where the next line goes; the NUL after the last line is there
  std::string fId;
};

// Writes aRecord with aVerdict into aErrorsFolder, durably, under a name that never replaces another
// (Z-receipt-moment-pid-sequence.pending); answers its path.
std::string WriteToErrors(const std::string& aErrorsFolder, const ReceiptRecord& aRecord,
                          const ErrorsVerdict& aVerdict);
// Writes the raw bytes of a record that could not be read into aErrorsFolder; answers its path.
std::string WriteUnreadableToErrors(const std::string& aErrorsFolder, const std::string& aRaw,
                                    const std::string& aWhy);

// A "Queue" entry left by an older version of the driver (a .pending file per receipt), or something
// that has no business there.
struct QueueEntry {
  std::string fPath;
  bool fRecord = false;  // a regular *.pending file: moved to "Errors"; anything else is only reported
  std::string fWhat;     // for the others: "a directory", "a symbolic link", ...
  std::int32_t fReceiptNumber = 0;
  std::int32_t fZReportNumber = 0;
  bool fReadable = false;
};

// Every entry of aQueueFolder other than the write-ahead file, never following links or reading anything
// but regular record files (and those only up to a bound).
std::vector<QueueEntry> ListQueue(const std::string& aQueueFolder);
// Moves the regular records among aEntries into aErrorsFolder (their fPath becomes the new path). Only for
// a caller that holds the till's counters lock.
void MoveRecordsToErrors(std::vector<QueueEntry>& aEntries, const std::string& aErrorsFolder);

// "Receipt N of Z report M", as the log names a receipt.
std::string ReceiptName(const ReceiptRecord& aRecord);

// The SHA-256 of aText in lower-case hex: how a record names the journal file that is its own.
std::string Sha256Hex(const std::string& aText);
// The same of a regular file's content, read in pieces (a file of any size found at a journal's name
// costs no memory); raises when it cannot be read.
std::string Sha256HexOfFile(const std::string& aPath);

// The record's text forms, shared with the tools that read records.
std::string RecordToJson(const ReceiptRecord& aRecord, const ErrorsVerdict& aVerdict,
                         const std::string& aRecordedAt);

}  // namespace velmopending
