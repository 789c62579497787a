// What the till does about work a dead process left unfinished: the receipt in flight in the write-ahead
// file, records of older versions in "Queue", temporary files of the durable writers.

#include <filesystem>

#include "documents/RequestXml.h"
#include "drivers/velmo/DurableFile.h"
#include "drivers/velmo/VelmoProxyMessage.h"
#include "drivers/velmo/uQZFP_VELMO_10.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"
#include "support/uQZ_Base.h"

// Cleans up only when this process gets the counters lock: it removes abandoned temporary files
// from four folders, settles the write-ahead record, then moves every queued record to the errors
// folder and logs each one for a check against the Velmo Proxy.
void kFiscalProcessor_VELMO::RecoverAfterCrash() {
  velmopending::WriteAheadFile::Scope call(*fWriteAhead);
  // A lock held elsewhere means the queue and temporaries may belong to a live process, so nothing
  // is touched; a non-empty LockError tells a failure to lock apart from a lock held by another
  // process.
  if (!fFPCounters.TryLock()) {
    if (!fFPCounters.LockError().empty()) {
      fIOHandler->WriteLog(let_error, "OPEN", fFPCounters.LockError());
    } else {
      fIOHandler->WriteLog(
          let_info, "OPEN",
          "Another process is working on the till: what may be left in \"" + fDirQueue + "\" is its own");
    }
    return;
  }
  kFiscalProcessorCounters::ScopedLock held(fFPCounters);
  fFPCounters.Unlock();  // the scope now owns the lock TryLock took
  // The till's own folder is the one that holds the counters file.
  const std::string tillFolder = std::filesystem::path(fCountersActualFileName).parent_path().string();
  // The processed folder is named by today's date, so day folders of earlier days are not swept
  // here.
  for (const std::string& folder : {tillFolder, TodayProcessedFolderName(), fDirQueue, fDirErrors}) {
    const int removed = velmofile::RemoveAbandonedTemporaries(folder);
    if (removed > 0) {
      fIOHandler->WriteLog(let_info, "OPEN",
                           "Removed " + std::to_string(removed) + " temporary file(s) left in \"" + folder +
                               "\" by a process that ended while writing");
    }
  }
  // A record that cannot be settled is logged, and the queue is still recovered; the thrown
  // message tells the operator that nothing more is sent until it is.
  try {
    RollForwardIfBusy("OPEN");
  } catch (const std::exception& error) {
    fIOHandler->WriteLog(let_error, "OPEN", error.what());
  }
  // The loop below relies on MoveRecordsToErrors leaving a moved entry with an fPath that no
  // longer starts with fDirQueue.
  std::vector<velmopending::QueueEntry> entries = velmopending::ListQueue(fDirQueue);
  try {
    velmopending::MoveRecordsToErrors(entries, fDirErrors);
  } catch (const std::exception& error) {
    fIOHandler->WriteLog(let_error, "OPEN", error.what());
  }
  for (const velmopending::QueueEntry& entry : entries) {
    // Files that are not receipt records are neither moved nor read; fWhat names what they are.
    if (!entry.fRecord) {
      fIOHandler->WriteLog(let_error, "OPEN",
                           "\"" + entry.fPath + "\" is " + entry.fWhat +
                               ", not a receipt record: it was left as it is, unread");
      continue;
    }
    if (entry.fPath.starts_with(fDirQueue)) continue;  // the move failed and was logged above
    // When fReadable is false the receipt and Z numbers could not be read, so a generic name is
    // logged.
    const std::string receipt = entry.fReadable ? "Receipt " + std::to_string(entry.fReceiptNumber) +
                                                      " of Z report " + std::to_string(entry.fZReportNumber)
                                                : "A receipt";
    fIOHandler->WriteLog(let_error, "OPEN",
                         receipt +
                             " must be checked against the Velmo Proxy: the process sending it ended "
                             "before its outcome was known. Record: " +
                             entry.fPath);
  }
}

void kFiscalProcessor_VELMO::TryRollForward(const char* aTitle) {
  // Checks the cheap idle state first; a lock held by another process makes this a quiet no-op
  // rather than a wait.
  if (fWriteAhead->IsIdle() || !fFPCounters.TryLock()) return;
  kFiscalProcessorCounters::ScopedLock held(fFPCounters);
  fFPCounters.Unlock();
  RollForwardIfBusy(aTitle);
}

// The callers shown here hold the counters lock before calling; an idle write-ahead file returns
// at once.
void kFiscalProcessor_VELMO::RollForwardIfBusy(const char* aTitle) {
  if (fWriteAhead->IsIdle()) return;
  // Here false can only come from RecordInErrors.
  if (!SettleRecordInFlight(aTitle)) {
    throw QzError("The record of a receipt a process left unfinished in \"" + fWriteAhead->Path() +
                  "\" could not be settled: see the error above. Nothing more is sent until it is");
  }
}

// Reads the record and weighs it against the counters: a record with no reply is either unknown or
// counted, a refused reply is simply cleared, and an accepted reply is completed only when the
// counters stand at the receipt or at the one before it.
bool kFiscalProcessor_VELMO::SettleRecordInFlight(const char* aTitle) {
  std::optional<velmopending::ReceiptRecord> read;
  try {
    read = fWriteAhead->Resume();
  } catch (const QzError& error) {
    // Kept for the operator as it is; the file is then free for the next receipt.
    const std::string where =
        velmopending::WriteUnreadableToErrors(fDirErrors, fWriteAhead->ReadRaw(1u << 20), error.what());
    // The raw bytes, capped at 1u << 20 (1,048,576), are already copied to the errors folder, so
    // clearing the file loses nothing.
    fWriteAhead->Clear(true);
    fIOHandler->WriteLog(let_error, aTitle,
                         std::string(error.what()) +
                             ": a receipt may have been fiscalised without being "
                             "counted. Record: " +
                             where);
    // An unreadable record counts as settled once it is kept aside, so it does not block later
    // receipts.
    return true;
  }
  // An empty result means there is no record in flight to settle.
  if (!read) return true;
  velmopending::ReceiptRecord& record = *read;

  // The counters are the truth of whether it was counted: the receipt's own number means counted (only an
  // accepted receipt is), the one before it means not; anything else means the till has moved on since.
  fFPCounters.Refresh();
  // Example: a record of Z 12, receipt 40; counters at Z 12 and receipt 40 mean counted, 39 means
  // not counted, and 41 or Z 13 means neither.
  const bool sameZ = fFPCounters.CurrentZReportNo() == record.fZReportNumber;
  const bool counted = sameZ && fFPCounters.CurrentReceiptNo() == record.fReceiptNumber;
  const bool notCounted = sameZ && fFPCounters.CurrentReceiptNo() + 1 == record.fReceiptNumber;
  std::error_code error;
  // symlink_status also sees a dangling link, and a failure to stat reads as absent without
  // throwing.
  const bool journalThere =
      std::filesystem::exists(std::filesystem::symlink_status(record.fJournalPath, error));

  velmopending::ErrorsVerdict verdict;
  if (!record.fReply) {
    if (!counted) {
      verdict.fOutcome = "unknown";
      verdict.fWhy = "the process sending it ended before a reply was read";
      return RecordInErrors(record, verdict, aTitle);
    }
    // Counted, so accepted; its reply went with a power cut. While the counters hold its number, a
    // journal of its name can only be its own.
    if (journalThere) return SettleFinished(record, aTitle);
    verdict.fOutcome = "notCompleted";
    verdict.fAccepted = true;
    verdict.fCounted = true;
    verdict.fWhy = "it was counted, but its reply was lost when the till stopped: it cannot be journaled";
    return RecordInErrors(record, verdict, aTitle);
  }
  qzVelmoProxyReply reply;
  try {
    reply = ParseVelmoProxyReply(*record.fReply);
  } catch (const std::exception& failure) {
    verdict.fOutcome = "unknown";
    verdict.fWhy = failure.what();
    return RecordInErrors(record, verdict, aTitle);
  }
  // A non-zero fErrorId is a refusal: nothing was counted, so the record is cleared and settled.
  if (reply.fErrorId != 0) {
    fWriteAhead->Clear(true);
    fIOHandler->WriteLog(let_info, aTitle,
                         velmopending::ReceiptName(record) +
                             " was refused by the Velmo Proxy before the process sending it ended: nothing "
                             "to count");
    return true;
  }
  verdict.fAccepted = true;
  // fAccepted is already set, so every verdict below carries it.
  if (!counted && !notCounted) {
    verdict.fOutcome = "notCompleted";
    verdict.fWhy = "the till has moved on: its counters stand at receipt " +
                   std::to_string(fFPCounters.CurrentReceiptNo()) + " of Z report " +
                   std::to_string(fFPCounters.CurrentZReportNo());
    return RecordInErrors(record, verdict, aTitle);
  }
  std::string done;
  try {
    std::unique_ptr<pugi::xml_document> document = ParseRequestXml(record.fReceiptXml);
    std::string output;
    // counted tells it whether the counters already hold the receipt; output is discarded here.
    done = CompleteAcceptedReceipt(record, *document, reply.fTicketFormat, reply.fTimeStamp, counted, true,
                                   output);
  } catch (const std::exception& failure) {
    verdict.fOutcome = "notCompleted";
    verdict.fWhy = failure.what();
    // The record's own fCounted is reported, not the counters' answer.
    verdict.fCounted = record.fCounted;
    return RecordInErrors(record, verdict, aTitle);
  }
  // An empty answer means nothing was left to do, so the receipt was already finished.
  if (done.empty()) return SettleFinished(record, aTitle);
  verdict.fOutcome = "completedAtRecovery";
  verdict.fWhy = done + " at recovery after the process that sent it ended";
  verdict.fCounted = true;
  return RecordInErrors(record, verdict, aTitle);
}

bool kFiscalProcessor_VELMO::SettleFinished(const velmopending::ReceiptRecord& aRecord, const char* aTitle) {
  // Its process finished everything but clearing the record: the till's books hold it already.
  fWriteAhead->Clear(true);
  fIOHandler->WriteLog(let_info, aTitle,
                       velmopending::ReceiptName(aRecord) +
                           " was counted and journaled before the process that sent it ended");
  return true;
}
