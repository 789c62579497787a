/*
 * Implements the operator's two commands on receipt records. The listing reads each selected
 * till's records through ReadTillRecords and turns each one into a text line or a JSON object that
 * pairs what the record tells (KnownFacts) with advice (WhatToDo). Settle checks that one record
 * lies in a till's Errors folder, writes a copy with the operator's finding into Errors/Settled,
 * and only then unlinks the original and flushes the folder, so the settled copy exists before the
 * original is removed. The listing only reads. WhatToDo tests its cases in order, so the first one
 * that matches decides the advice.
 */
#include "tools/qzfp-host/Pending.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "drivers/velmo/DurableFile.h"
#include "platform/DateTime.h"
#include "support/uQZ_Base.h"
#include "tools/qzfp-host/ReceiptRecords.h"
#include "tools/qzfp-host/TillFolders.h"

namespace qzhost {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Place = ReceiptRecord::Place;

// Printed after the count of waiting things when a listing is not empty.
constexpr const char* kSettleHint = "qzfp-host settle RECORD --fiscalised|--not-fiscalised";

// The process a record names: its "pid", or for a record of the first format the fourth part of its name
// "ZZZZ-RRRR-<time>-<pid>-<n>.pending".
long WriterOf(const ReceiptRecord& aRecord) {
  // A pid stored in the record wins; the name is parsed only when fPid is 0.
  if (aRecord.fPid != 0) return aRecord.fPid;
  const std::string name = fs::path(aRecord.fPath).filename().string();
  std::size_t at = std::string::npos;
  // Walks to the third dash. In "ZZZZ-RRRR-T-4711-1.pending" the dashes sit at 4, 9 and 11, so the
  // pid text starts at 12. A name with fewer than three dashes yields 0, which ProcessIsRunning
  // treats as not running.
  for (int dash = 0; dash < 3; ++dash) {
    // The first search starts at 0, and each later one starts just past the dash found before.
    at = name.find('-', at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return 0;
  }
  // strtol stops at the next non-digit, so "-1.pending" is ignored; a part that is not numeric
  // yields 0.
  return std::strtol(name.c_str() + at + 1, nullptr, 10);
}

bool ProcessIsRunning(long aPid) {
  // Signal 0 only probes. Success or EPERM (the process exists but belongs to another user) both
  // mean alive. A pid of 0 or below is never passed to kill, which would address a process group.
  return aPid > 0 && (::kill(static_cast<pid_t>(aPid), 0) == 0 || errno == EPERM);
}

std::string YesNo(const std::optional<bool>& aValue, const char* aYes, const char* aNo,
                  const char* aUnknown) {
  // Maps a tri-state flag to one of three texts: value true, value false, or nullopt.
  return aValue ? (*aValue ? aYes : aNo) : aUnknown;
}

// What the record tells, in the order the receipt went: sent, reply, counted, journaled.
std::string KnownFacts(const ReceiptRecord& aRecord) {
  // Nothing beyond the name is trusted for a torn record, so no other fact is reported.
  if (!aRecord.fReadable) return "the record is torn or not a record: only its name is known";
  std::string reply = "reply unknown";
  // With fReplyKnown false the text stays "reply unknown". Known with no fReply means the exchange
  // ended without a reply. A reply whose errorId could not be parsed leaves fAccepted empty and
  // reads as "not valid".
  if (aRecord.fReplyKnown) {
    if (!aRecord.fReply) {
      reply = "no reply";
    } else {
      reply = YesNo(aRecord.fAccepted, "accepted by the proxy", "refused by the proxy",
                    "a reply that is not valid");
    }
  }
  std::string journal = "no journal file";
  // nullopt means no file at the journal path and keeps "no journal file". false names the file
  // that holds a different receipt.
  if (aRecord.fJournalIsThisReceipt)
    journal = *aRecord.fJournalIsThisReceipt
                  ? "the journal file is this receipt's"
                  : "the journal file " + fs::path(aRecord.fJournalPath).filename().string() +
                        " holds another receipt";
  // Example of a result: "sent; accepted by the proxy; not counted; not journaled (no journal
  // file)".
  return "sent; " + reply + "; " + YesNo(aRecord.fCounted, "counted", "not counted", "counted unknown") +
         "; " + YesNo(aRecord.fJournaled, "journaled", "not journaled", "journaled unknown") + " (" +
         journal + ")";
}

std::string WhatToDo(const ReceiptRecord& aRecord) {
  // A record in Queue or the write-ahead file is not yet the operator's, so the advice depends
  // only on whether its writer still runs.
  if (aRecord.fPlace != Place::Errors) {
    const long writer = WriterOf(aRecord);
    // A writer of 0 (no pid and a name that cannot be parsed) is never running, so the record is
    // treated as left by a host that died.
    if (ProcessIsRunning(writer))
      return "in flight now in process " + std::to_string(writer) + ": wait for it to end, then look again";
    return "its host ended before the receipt did: the till's next call (OPEN, a receipt or a Z report) "
           "completes it or files it in Errors; then look again";
  }
  // An unreadable record in Errors has no fields to reason on; only the reason text, if any, is
  // added.
  if (!aRecord.fReadable)
    return "the record cannot be read" + (aRecord.fWhy.empty() ? std::string() : " (" + aRecord.fWhy + ")") +
           ": look for its request in the connection log at the time of the file, ask the VELMO Proxy, then "
           "settle it";
  const std::string why = aRecord.fWhy.empty() ? std::string() : " (" + aRecord.fWhy + ")";
  // The cases from here on are tried in order. For example, a "completedAtRecovery" record gets
  // this advice whatever fAccepted says.
  if (aRecord.fOutcome == "completedAtRecovery")
    return "the till counted and journaled it after its host died, so the till program never had its answer: "
           "check that the sale was not rung a second time (void or refund one if it was), then settle it "
           "--fiscalised";
  // A record of the first format whose journal file is its own was finished before its host died.
  if (aRecord.fOldFormat && aRecord.fJournalIsThisReceipt == true)
    return "the till counted and journaled it with the proxy's ticket: nothing to redo; settle it "
           "--fiscalised";
  // Holds only for a reply that was parsed and had a nonzero errorId; an unknown acceptance
  // (nullopt) falls through.
  if (aRecord.fAccepted == false)
    return "the proxy refused it: nothing was fiscalised; settle it --not-fiscalised";
  // A counted receipt without a journal: the record itself stands in as the journal, so it must be
  // kept.
  if (aRecord.fOutcome == "notCompleted" && aRecord.fCounted == true)
    return "the proxy fiscalised it and the till counted it, but it has no journal" + why +
           ": keep this record as its journal; settle it --fiscalised";
  // Reached by "notCompleted" records whose counted flag is false or unknown, and by every
  // accepted record that no earlier case matched.
  if (aRecord.fOutcome == "notCompleted" || aRecord.fAccepted == true)
    return "the proxy fiscalised it and the till did not count it" + why +
           ": void or refund it at the proxy, or record it by hand, then settle it --fiscalised";
  // The fallback: no accepted or refused reply is known (for example outcome "unknown" with no
  // reply), so the proxy must be asked by document number and time.
  return "ask the VELMO Proxy whether it fiscalised document " + std::to_string(aRecord.fReceiptNumber) +
         " of " + aRecord.fTime +
         ": if it did, the till never counted it (void or refund it there, or record it by hand), then "
         "settle "
         "it --fiscalised; if not, make the sale again if it is still due, then settle it --not-fiscalised";
}

// Names the place for JSON. The write-ahead place is shown as "inFlight", the same word
// ReadWriteAheadFile puts into fOutcome.
std::string PlaceName(Place aPlace) {
  switch (aPlace) {
    case Place::Errors:
      return "Errors";
    case Place::Queue:
      return "Queue";
    case Place::WriteAhead:
      return "inFlight";
  }
  // Reached only by a value outside the enum's three members.
  return {};
}

// JSON null stands for "not known", so consumers can tell it apart from false.
Json OptionalJson(const std::optional<bool>& aValue) { return aValue ? Json(*aValue) : Json(nullptr); }

Json RecordJson(const ReceiptRecord& aRecord) {
  Json record;
  record["path"] = aRecord.fPath;
  record["place"] = PlaceName(aRecord.fPlace);
  record["readable"] = aRecord.fReadable;
  record["oldFormat"] = aRecord.fOldFormat;
  record["receiptNumber"] = aRecord.fReceiptNumber;
  record["zReportNumber"] = aRecord.fZReportNumber;
  record["time"] = aRecord.fTime;
  record["receiptType"] = aRecord.fReceiptType;
  record["amount"] = aRecord.fAmount;
  record["documentType"] = aRecord.fDocumentType;
  record["replyKnown"] = aRecord.fReplyKnown;
  // The reply text, or null when no reply came or it is not known.
  record["reply"] = aRecord.fReply ? Json(*aRecord.fReply) : Json(nullptr);
  record["accepted"] = OptionalJson(aRecord.fAccepted);
  record["counted"] = OptionalJson(aRecord.fCounted);
  record["journaled"] = OptionalJson(aRecord.fJournaled);
  record["journalPath"] = aRecord.fJournalPath;
  record["journalIsThisReceipt"] = OptionalJson(aRecord.fJournalIsThisReceipt);
  record["outcome"] = aRecord.fOutcome;
  record["why"] = aRecord.fWhy;
  record["known"] = KnownFacts(aRecord);
  record["toDo"] = WhatToDo(aRecord);
  return record;
}

// One line per record: the till, then the receipt's details when readable, then its place unless
// it is in Errors, the facts, the advice and the path. Example: "T1: receipt 42 of Z report 7,
// <time>, amount 12.5 SC, in Queue, sent; ...".
std::string RecordLine(const ReceiptRecord& aRecord) {
  std::string line = aRecord.fTill + ": ";
  if (aRecord.fReadable) {
    line += "receipt " + std::to_string(aRecord.fReceiptNumber) + " of Z report " +
            std::to_string(aRecord.fZReportNumber) + ", " + aRecord.fTime + ", amount " +
            (aRecord.fAmount.empty() ? "?" : aRecord.fAmount) + " " +
            (aRecord.fDocumentType.empty() ? "?" : aRecord.fDocumentType) +
            (aRecord.fReceiptType.empty() ? "" : " (" + aRecord.fReceiptType + ")") + ", ";
  }
  // Records in Errors get no place word; every other place is either Queue or the write-ahead file
  // ("in flight").
  if (aRecord.fPlace != Place::Errors) line += aRecord.fPlace == Place::Queue ? "in Queue, " : "in flight, ";
  return line + KnownFacts(aRecord) + ". To do: " + WhatToDo(aRecord) + ". Record: " + aRecord.fPath;
}

// The finding's author: the user the command runs as, and who became that user through sudo.
std::string OperatorName() {
  // Falls back to "uid N" when the passwd lookup finds no entry or the entry has no name.
  std::string name = "uid " + std::to_string(::getuid());
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_name != nullptr)
    name = user->pw_name;
  const char* sudoUser = std::getenv("SUDO_USER");
  // The sudo suffix appears only when SUDO_USER is set, not empty and different from the effective
  // user's name, for example "root (sudo by USER)".
  if (sudoUser != nullptr && sudoUser[0] != '\0' && name != sudoUser)
    name += " (sudo by " + std::string(sudoUser) + ")";
  return name;
}

// fsync on the folder itself makes a file's removal from it durable.
void SyncFolder(const fs::path& aFolder) {
  const int fd = ::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + aFolder.string() + ": " + std::strerror(errno));
  const int synced = ::fsync(fd);
  // errno is saved before close can overwrite it.
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw std::runtime_error("cannot flush " + aFolder.string() + ": " + std::strerror(error));
}

// The settled record's new home: its own name in Errors/Settled, or the name followed by ".1", ".2", ...
// when that is taken, as the driver files records aside. Written whole, flushed and linked in: a crash
// leaves the record in Errors, or settled, never half.
fs::path FileSettled(const fs::path& aRecord, const std::string& aContent) {
  // Settled sits inside the record's own Errors folder.
  const fs::path settled = aRecord.parent_path() / "Settled";
  // The folder is created before the first name is tried, so CreateFileAtomically always has a
  // parent.
  velmofile::CreateFoldersDurably(settled.string());
  const std::string name = aRecord.filename().string();
  // Suffix 0 is the bare name. When "x.pending" is taken the next try is "x.pending.1", then
  // "x.pending.2", and so on, until one is created.
  for (int suffix = 0;; ++suffix) {
    const fs::path target = settled / (suffix == 0 ? name : name + "." + std::to_string(suffix));
    std::error_code error;
    // symlink_status counts even a dangling symbolic link as taken. A status error reads as "does
    // not exist", and the create below decides.
    if (fs::exists(fs::symlink_status(target, error))) continue;
    try {
      velmofile::CreateFileAtomically(target.string(), aContent);
      return target;
    } catch (const std::exception&) {
      // When creation failed and the name is still free, the failure is real and is rethrown.
      if (!fs::exists(fs::symlink_status(target, error))) throw;  // taken meanwhile: try the next name
    }
  }
}

// The parsed arguments of settle: the record as an absolute path, the finding as "fiscalised" or
// "notFiscalised", and an optional note.
struct SettleOptions {
  fs::path fRecord;
  std::string fFinding;
  std::string fNote;
};

// Arguments may come in any order. Repeating the same finding is accepted, and conflicting
// findings, unknown options and a second path throw invalid_argument.
SettleOptions ParseSettleOptions(const std::vector<std::string>& aArgs) {
  SettleOptions options;
  for (std::size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& arg = aArgs[i];
    if (arg == "--fiscalised" || arg == "--not-fiscalised") {
      const std::string finding = arg == "--fiscalised" ? "fiscalised" : "notFiscalised";
      // For example "--fiscalised --fiscalised" passes, while "--fiscalised --not-fiscalised"
      // throws.
      if (!options.fFinding.empty() && options.fFinding != finding)
        throw std::invalid_argument("--fiscalised and --not-fiscalised exclude each other");
      options.fFinding = finding;
    } else if (arg == "--note") {
      if (i + 1 >= aArgs.size()) throw std::invalid_argument("--note needs a value");
      // Consumes the next argument as the note, even one that starts with "--".
      options.fNote = aArgs[++i];
    } else if (arg.starts_with("--")) {
      throw std::invalid_argument("unknown option " + arg);
    } else if (options.fRecord.empty()) {
      // Made absolute so that parent_path later names the real folder even when only a file name
      // is given.
      options.fRecord = fs::absolute(arg);
    } else {
      throw std::invalid_argument("settle takes one record");
    }
  }
  // Checked after the loop, so the path may come before or after the options.
  if (options.fRecord.empty()) throw std::invalid_argument("settle needs the record's path");
  if (options.fFinding.empty()) throw std::invalid_argument("settle needs --fiscalised or --not-fiscalised");
  return options;
}

// Only a record the driver filed for an operator is settled: one in a till's Errors folder. A record in
// Queue belongs to a receipt in flight, or to the recovery the till's next call makes.
void CheckSettleable(const fs::path& aRecord) {
  std::error_code error;
  // symlink_status does not follow a link, so a symbolic link fails the regular-file test below.
  const fs::file_status status = fs::symlink_status(aRecord, error);
  if (!fs::exists(status)) throw std::runtime_error(aRecord.string() + " does not exist");
  if (!fs::is_regular_file(status)) throw std::runtime_error(aRecord.string() + " is not a regular file");
  if (!IsRecordName(aRecord.filename().string()))
    throw std::runtime_error(aRecord.string() + " is not a receipt record (*.pending)");
  // Only the last component of the folder is compared. A record already in Errors/Settled has the
  // folder "Settled" and is refused, so it cannot be settled twice.
  const std::string folder = fs::absolute(aRecord).parent_path().filename().string();
  if (folder == "Queue")
    throw std::runtime_error(
        aRecord.string() +
        " is in Queue: its receipt is in flight, or the till's next call files it in Errors; "
        "settle it there");
  if (folder != "Errors") throw std::runtime_error(aRecord.string() + " is not in a till's Errors folder");
}

// Produces the settled file's text: the stored record with a "settlement" member added.
std::string SettledContent(const std::string& aStored, const Json& aSettlement) {
  Json record;
  try {
    // A parse failure leaves record as JSON null, which the next step wraps.
    record = Json::parse(aStored);
  } catch (const std::exception&) {
  }
  // A torn record is kept as it was found, inside the settled one.
  if (!record.is_object()) record = Json{{"unreadableRecord", aStored}};
  // Replaces any "settlement" member the record already had.
  record["settlement"] = aSettlement;
  // Compact output. The replace handler substitutes invalid UTF-8 from a torn record instead of
  // throwing, and a newline ends the file.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

// Lists what waits in every selected till, as text lines or as one JSON document. The exit status
// is 1 whenever anything waits, so scripts can test it.
int RunPendingCommand(const std::vector<std::string>& aArgs) {
  const TillSelection selection = SelectTills(aArgs);
  Json tills = Json::array();
  std::size_t waiting = 0;
  for (const std::string& till : selection.fTills) {
    const TillRecords found = ReadTillRecords(till, (fs::path(selection.fDataRoot) / till).string());
    // Entries in Queue that are not regular files ("strangers") count as waiting too.
    waiting += found.fRecords.size() + found.fStrangers.size();
    if (selection.fJson) {
      Json records = Json::array();
      for (const ReceiptRecord& record : found.fRecords) records.push_back(RecordJson(record));
      Json strangers = Json::array();
      for (const TillRecords::Stranger& stranger : found.fStrangers)
        strangers.push_back({{"path", stranger.fPath}, {"what", stranger.fWhat}});
      tills.push_back({{"till", till}, {"records", records}, {"notRegularFilesInQueue", strangers}});
      // In JSON mode nothing is printed per till; the whole document is printed once after the
      // loop.
      continue;
    }
    for (const ReceiptRecord& record : found.fRecords) std::printf("%s\n", RecordLine(record).c_str());
    for (const TillRecords::Stranger& stranger : found.fStrangers)
      std::printf("%s: Queue holds %s, %s, which the driver never reads or follows: remove it\n",
                  till.c_str(), stranger.fWhat.c_str(), stranger.fPath.c_str());
  }
  if (selection.fJson) {
    const Json document = {{"dataRoot", selection.fDataRoot}, {"waiting", waiting}, {"tills", tills}};
    std::printf("%s\n", document.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else if (waiting == 0) {
    std::printf("nothing waits (%zu till(s) in %s)\n", selection.fTills.size(), selection.fDataRoot.c_str());
  } else {
    std::printf("%zu thing(s) wait; once a record's case is clear: %s [--note TEXT]\n", waiting, kSettleHint);
  }
  // 0 only when no record and no stranger was found in any till.
  return waiting == 0 ? 0 : 1;
}

// The order matters: parse, check the place, read, file the settled copy, then remove the original
// and flush. Any failure before the unlink leaves the original in Errors.
int RunSettleCommand(const std::vector<std::string>& aArgs) {
  const SettleOptions options = ParseSettleOptions(aArgs);
  CheckSettleable(options.fRecord);
  // Read only after the checks, so only a regular record file in Errors is read.
  const std::string stored = ReadTillFile(options.fRecord.string());
  // The finding's author, the current time as XML date-time text, the finding and the note (empty
  // when none was given).
  const Json settlement = {{"by", OperatorName()},
                           {"at", DateTimeToXml(true, DateTime::Now())},
                           {"finding", options.fFinding},
                           {"note", options.fNote}};
  // The copy is made first, so the record is never only in memory.
  const fs::path settled = FileSettled(options.fRecord, SettledContent(stored, settlement));
  if (::unlink(options.fRecord.c_str()) != 0) {
    // Saved before the second unlink can change errno.
    const int error = errno;
    // Another operator settled it at the same moment: theirs stands.
    ::unlink(settled.c_str());
    throw std::runtime_error("cannot take " + options.fRecord.string() +
                             " out of Errors: " + std::strerror(error));
  }
  // Makes the removal from Errors durable.
  SyncFolder(options.fRecord.parent_path());
  std::printf("settled as %s: %s\n", options.fFinding == "fiscalised" ? "fiscalised" : "not fiscalised",
              settled.c_str());
  return 0;
}

}  // namespace qzhost
