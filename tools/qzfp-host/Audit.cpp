/*
 * Audits one till's data folder, reading it only and never writing, and lists findings where its
 * books disagree. It reads the receipt records in Queue, Errors and Errors/Settled, the counters
 * file, the Z snapshots and the per-receipt journal files in the day folders of Processed. It then
 * checks each Z period: every receipt number the counters or snapshot counted has a journal file
 * or a counted record explaining it, nothing is journaled beyond that count, and the journal sums
 * match the Daily figures. It also checks that grand totals chain from one Z to the next and that
 * counters.previous.fprc equals the last snapshot. TillAuditor gathers everything before it
 * checks, since the checks need the records and snapshots already mapped. RunAuditCommand prints
 * each till's findings as text or JSON and exits 0 only when every selected till agrees.
 */
#include "tools/qzfp-host/Audit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <thread>

#include "documents/krptUtil.h"
#include "tools/qzfp-host/ReceiptRecords.h"
#include "tools/qzfp-host/TillFolders.h"

namespace qzhost {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Kind = AuditFinding::Kind;

// This bounds the reader threads; ReadJournalFiles uses fewer for small tills.
constexpr std::size_t kJournalReaders = 8;

// The figures of a counters file or of a Z snapshot (a copy of the counters file as the Z found them).
struct CountersFigures {
  // A default-constructed value has zero figures; CheckGrandTotals uses one as the state before
  // the first Z.
  std::string fPath;
  std::int32_t fReceiptNo = 0;
  std::int32_t fZReportNo = 0;
  Currency fDailyTotal, fDailySales, fDailyRefunds, fDailyVoids;
  Currency fGrandTotal, fGrandSales, fGrandRefunds, fGrandVoids;
};

struct JournalEntry {
  std::string fPath;
  std::int32_t fZReportNo = 0;
  std::int32_t fNumber = 0;
  qzReceiptType fType = rt_Sale;
  // The absolute value of the receipt's TotalAmount, so the sign the journal stores does not
  // affect the sums.
  Currency fAmount;
};

// Read-only: the driver's own counters object creates a missing file, which an audit must never do.
CountersFigures ReadCounters(const std::string& aPath) {
  // The whole file is parsed from memory; a parse error throws with pugixml's description and byte
  // offset.
  const std::string text = ReadTillFile(aPath);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed)
    throw std::runtime_error(std::string(parsed.description()) + " at offset " +
                             std::to_string(parsed.offset));
  const pugi::xml_node root = document.document_element();
  CountersFigures figures;
  figures.fPath = aPath;
  figures.fReceiptNo = krptUtil::GetNodeValueAsInteger(root, "CurrentReceiptNo");
  figures.fZReportNo = krptUtil::GetNodeValueAsInteger(root, "CurrentZReportNo");
  figures.fDailyTotal = krptUtil::GetNodeValueAsCurrency(root, "DailyTotal");
  figures.fDailySales = krptUtil::GetNodeValueAsCurrency(root, "DailySales");
  figures.fDailyRefunds = krptUtil::GetNodeValueAsCurrency(root, "DailyRefunds");
  figures.fDailyVoids = krptUtil::GetNodeValueAsCurrency(root, "DailyVoids");
  figures.fGrandTotal = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalTotal");
  figures.fGrandSales = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalSales");
  figures.fGrandRefunds = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalRefunds");
  figures.fGrandVoids = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalVoids");
  return figures;
}

// The receipt as the driver counted it: its type and the absolute value of its total.
JournalEntry ReadJournal(const std::string& aPath) {
  std::string text = ReadTillFile(aPath);
  pugi::xml_document document;
  // The parse is in place, so the document points into text, which lives as long as the document
  // in this scope.
  const pugi::xml_parse_result parsed = document.load_buffer_inplace(text.data(), text.size());
  if (!parsed)
    throw std::runtime_error(std::string(parsed.description()) + " at offset " +
                             std::to_string(parsed.offset));
  const pugi::xml_node receipt = document.document_element().child("Receipt");
  if (!receipt) throw std::runtime_error("no Receipt element");
  JournalEntry entry;
  entry.fPath = aPath;
  entry.fNumber = krptUtil::GetNodeValueAsInteger(receipt, "Number");
  entry.fZReportNo = krptUtil::GetNodeValueAsInteger(receipt, "ZReportNumber");
  entry.fType = krptUtil::DecodeReceiptType(krptUtil::GetNodeValueAsString(receipt, "Type"));
  entry.fAmount = krptUtil::GetNodeValueAsCurrency(receipt, "TotalAmount").Abs();
  return entry;
}

// Sales, refunds and voids each add their count and amount; every other type adds only to
// fOtherCount.
void Count(ReceiptSums& aSums, qzReceiptType aType, Currency aAmount) {
  switch (aType) {
    case rt_Sale:
      ++aSums.fSalesCount;
      aSums.fSales += aAmount;
      break;
    case rt_Refund:
      ++aSums.fRefundsCount;
      aSums.fRefunds += aAmount;
      break;
    case rt_Void:
      ++aSums.fVoidsCount;
      aSums.fVoids += aAmount;
      break;
    default:  // invoices are only numbered
      ++aSums.fOtherCount;
      break;
  }
}

// "1-4, 7, 9-12"
std::string Ranges(const std::vector<std::int32_t>& aNumbers) {
  // Expects ascending numbers, which both callers supply. {3,4,5,8} gives "3-5, 8", and an empty
  // list gives "".
  std::string text;
  for (std::size_t i = 0; i < aNumbers.size();) {
    std::size_t j = i;
    while (j + 1 < aNumbers.size() && aNumbers[j + 1] == aNumbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(aNumbers[i]) + (j > i ? "-" + std::to_string(aNumbers[j]) : "");
    i = j + 1;
  }
  return text;
}

// Use once: Run moves fAudit out.
class TillAuditor {
 public:
  TillAuditor(const std::string& aTill, const std::string& aFolder) {
    fAudit.fTill = aTill;
    fAudit.fFolder = aFolder;
  }

  // The order matters. Records are read before the periods are checked, so that explanations
  // exist. If the counters file does not read, the journals are still scanned for unreadable
  // files, but no period or total checks run.
  TillAudit Run() {
    const fs::path folder(fAudit.fFolder);
    // The empty entry stands for the till folder itself.
    for (const char* sub : {"", "Queue", "Errors"})
      LookForTemporaries(sub[0] == '\0' ? folder : folder / sub);
    ReadRecords();
    std::optional<CountersFigures> counters;
    try {
      counters = ReadCounters((folder / "counters.actual.fprc").string());
    } catch (const std::exception& error) {
      Fault("the counters file does not read: " + std::string(error.what()),
            {(folder / "counters.actual.fprc").string()});
    }
    ReadProcessed(folder / "Processed");
    if (counters) {
      CheckPeriods(*counters);
      CheckGrandTotals(*counters);
      CheckPreviousCounters(*counters, folder / "counters.previous.fprc");
    }
    return std::move(fAudit);
  }

 private:
  void Add(Kind aKind, const std::string& aText, std::vector<std::string> aFiles) {
    fAudit.fFindings.push_back({aKind, aText, std::move(aFiles)});
  }
  void Fault(const std::string& aText, std::vector<std::string> aFiles) {
    Add(Kind::Fault, aText, std::move(aFiles));
  }

  // The error_code overload makes a missing folder yield no entries instead of throwing.
  void LookForTemporaries(const fs::path& aFolder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(aFolder, error)) {
      if (IsDurableWriteTemporary(entry.path().filename().string()))
        Fault("a temporary file of an interrupted write is left (the till's next OPEN removes it)",
              {entry.path().string()});
    }
  }

  // Records explain receipts that were counted and never journaled; records in Queue are receipts in
  // flight, or left by a host that died, that the till's next call must finish.
  void ReadRecords() {
    // Records placed in Errors count as waiting for an operator; every other place is reported as
    // a record in Queue.
    const TillRecords found = ReadTillRecords(fAudit.fTill, fAudit.fFolder);
    std::size_t waiting = 0;
    for (const ReceiptRecord& record : found.fRecords) {
      if (record.fPlace == ReceiptRecord::Place::Errors) {
        ++waiting;
      } else {
        Fault(
            "receipt " + std::to_string(record.fReceiptNumber) + " of Z period " +
                std::to_string(record.fZReportNumber) +
                " waits in Queue: in flight, or left by a host that died (the till's next call finishes it)",
            {record.fPath});
      }
      KeepAsExplanation(record);
    }
    for (const TillRecords::Stranger& stranger : found.fStrangers)
      Fault("Queue holds " + stranger.fWhat + ", which the driver never reads or follows", {stranger.fPath});
    // Settled records are not waiting, but they can still explain a counted receipt.
    const fs::path settled = fs::path(fAudit.fFolder) / "Errors" / "Settled";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(settled, error)) {
      const std::string name = entry.path().filename().string();
      if (IsDurableWriteTemporary(name)) {
        Fault("a temporary file of an interrupted settlement is left", {entry.path().string()});
      } else if (entry.is_regular_file(error) && IsRecordName(name)) {
        ReceiptRecord record =
            ReadRecordFile(fAudit.fTill, entry.path().string(), ReceiptRecord::Place::Errors);
        KeepAsExplanation(record);
      }
    }
    if (waiting > 0)
      Add(Kind::Info,
          std::to_string(waiting) + " record(s) in Errors wait for an operator (qzfp-host pending)",
          {(fs::path(fAudit.fFolder) / "Errors").string()});
  }

  // Only a record that may have been counted explains a counted receipt without a journal: one that says it
  // was not counted is another receipt, whose number the next one took. Of several, the counted one.
  void KeepAsExplanation(const ReceiptRecord& aRecord) {
    // fCounted has three states. Unreadable records and those that say they were not counted are
    // skipped, and unknown is kept. For a duplicate key, a later record that says it was counted
    // replaces an earlier one that does not: a Queue record of unknown state yields to its
    // settled, counted copy.
    if (!aRecord.fReadable || aRecord.fCounted == false) return;
    const auto key = std::make_pair(aRecord.fZReportNumber, aRecord.fReceiptNumber);
    const auto [at, added] = fRecords.emplace(key, aRecord);
    if (!added && at->second.fCounted != true && aRecord.fCounted == true) at->second = aRecord;
  }

  void ReadProcessed(const fs::path& aProcessed) {
    std::error_code error;
    std::vector<fs::path> days;
    // The day folders are sorted so findings come in a stable order; the entries within a day keep
    // the directory's order.
    for (const auto& entry : fs::directory_iterator(aProcessed, error))
      if (entry.is_directory(error)) days.push_back(entry.path());
    std::sort(days.begin(), days.end());
    std::vector<std::pair<std::string, std::pair<int, int>>> journals;
    for (const fs::path& day : days) {
      for (const auto& entry : fs::directory_iterator(day, error)) {
        const std::string name = entry.path().filename().string();
        const std::string path = entry.path().string();
        if (IsDurableWriteTemporary(name)) {
          Fault("a temporary file of an interrupted write is left (the till's next OPEN removes it)", {path});
          continue;
        }
        const auto numbers = ParseJournalName(name);
        if (!numbers) continue;
        // A name whose receipt part is 9999 is the Z snapshot of the period its Z part names; it
        // is read at once, while journals are deferred to the parallel readers.
        if (numbers->second == 9999) {
          ReadSnapshot(path, numbers->first);
        } else {
          journals.push_back({path, *numbers});
        }
      }
    }
    ReadJournalFiles(journals);
  }

  // A till of a busy year holds hundreds of thousands of small files: read from a cold disk one at a time,
  // each waits for the one before. Several readers keep the disk busy; the findings keep the listing's order.
  void ReadJournalFiles(const std::vector<std::pair<std::string, std::pair<int, int>>>& aFiles) {
    struct Outcome {
      std::optional<JournalEntry> fEntry;
      std::string fError;
    };
    std::vector<Outcome> outcomes(aFiles.size());
    std::atomic<std::size_t> next{0};
    auto read = [&] {
      // Each index is taken once through the atomic counter, so every outcome slot is written by
      // exactly one thread and read only after the joins.
      for (std::size_t i = next++; i < aFiles.size(); i = next++) {
        try {
          outcomes[i].fEntry = ReadJournal(aFiles[i].first);
        } catch (const std::exception& error) {
          outcomes[i].fError = error.what();
        }
      }
    };
    // One reader per 64 files, up to 8. 100 files give 2, this thread plus one more; none or few
    // files give 1 and no extra thread.
    const std::size_t readers = std::min<std::size_t>(kJournalReaders, aFiles.size() / 64 + 1);
    std::vector<std::thread> threads;
    for (std::size_t r = 1; r < readers; ++r) threads.emplace_back(read);
    read();
    for (std::thread& thread : threads) thread.join();
    // Findings and fJournals are touched only here, after all readers have joined, in the
    // listing's order.
    for (std::size_t i = 0; i < aFiles.size(); ++i) {
      if (outcomes[i].fEntry) {
        AddJournal(std::move(*outcomes[i].fEntry), aFiles[i].second);
      } else {
        Fault("the journal file does not read: " + outcomes[i].fError, {aFiles[i].first});
      }
    }
  }

  // The snapshot is keyed by the Z inside it, not the one in its name; a mismatch between the two
  // is reported and compared as FourDigits renders both. A second snapshot of the same Z is
  // reported with both paths and not kept.
  void ReadSnapshot(const std::string& aPath, int aNameZ) {
    try {
      CountersFigures snapshot = ReadCounters(aPath);
      if (FourDigits(snapshot.fZReportNo) != FourDigits(aNameZ))
        Fault("the Z snapshot's name says Z " + FourDigits(aNameZ) + ", its content Z " +
                  std::to_string(snapshot.fZReportNo),
              {aPath});
      auto [at, added] = fSnapshots.emplace(snapshot.fZReportNo, snapshot);
      if (!added)
        Fault("two Z snapshots of Z period " + std::to_string(snapshot.fZReportNo),
              {at->second.fPath, aPath});
    } catch (const std::exception& error) {
      Fault("the Z snapshot does not read: " + std::string(error.what()), {aPath});
    }
  }

  // A name that disagrees is reported, but the entry is still filed under the numbers inside the
  // file.
  void AddJournal(JournalEntry aEntry, std::pair<int, int> aName) {
    if (FourDigits(aEntry.fZReportNo) != FourDigits(aName.first) ||
        FourDigits(aEntry.fNumber) != FourDigits(aName.second))
      Fault("the journal file's name does not match the receipt it holds (receipt " +
                std::to_string(aEntry.fNumber) + " of Z period " + std::to_string(aEntry.fZReportNo) + ")",
            {aEntry.fPath});
    // Several files of one receipt are kept together; CheckPeriod reports them as duplicates.
    fJournals[aEntry.fZReportNo][aEntry.fNumber].push_back(std::move(aEntry));
  }

  void CheckPeriods(const CountersFigures& aCounters) {
    for (const auto& [z, numbers] : fJournals) {
      // Journals of a Z below 1 or above the counters' Z are reported once per such period.
      if (z < 1 || z > aCounters.fZReportNo) {
        std::vector<std::string> files;
        for (const auto& [number, entries] : numbers)
          for (const JournalEntry& entry : entries) files.push_back(entry.fPath);
        Fault(std::to_string(files.size()) + " journal file(s) of Z period " + std::to_string(z) +
                  ", which the counters (Z " + std::to_string(aCounters.fZReportNo) + ") never opened",
              files);
      }
    }
    // The counters' own Z is the open period, checked against the live counters. Each earlier Z is
    // checked against its snapshot, and one without a snapshot gets only its sums. With counters
    // at Z 3, periods 1 and 2 need 0001-9999 and 0002-9999.
    for (std::int32_t z = 1; z <= aCounters.fZReportNo; ++z) {
      const bool open = z == aCounters.fZReportNo;
      const auto snapshot = fSnapshots.find(z);
      if (!open && snapshot == fSnapshots.end()) {
        Fault("Z period " + std::to_string(z) + " has no Z snapshot (" + FourDigits(z) +
                  "-9999.fprd in Processed)",
              {(fs::path(fAudit.fFolder) / "Processed").string()});
      }
      const CountersFigures* expected = open                           ? &aCounters
                                        : snapshot != fSnapshots.end() ? &snapshot->second
                                                                       : nullptr;
      CheckPeriod(z, open, expected);
    }
  }

  // Every journal file enters the sums, duplicates included. The expected sums then add the
  // records that explain counted receipts without journals.
  void CheckPeriod(std::int32_t aZ, bool aOpen, const CountersFigures* aExpected) {
    AuditPeriod period;
    period.fZNumber = aZ;
    period.fOpen = aOpen;
    const std::string name = "Z period " + std::to_string(aZ);
    const auto found = fJournals.find(aZ);
    // The shared empty map lets a period without journal files go through the same checks.
    static const std::map<std::int32_t, std::vector<JournalEntry>> kNone;
    const auto& numbers = found != fJournals.end() ? found->second : kNone;
    for (const auto& [number, entries] : numbers) {
      for (const JournalEntry& entry : entries) {
        Count(period.fSums, entry.fType, entry.fAmount);
        ++period.fJournaled;
      }
      if (entries.size() > 1) {
        std::vector<std::string> files;
        for (const JournalEntry& entry : entries) files.push_back(entry.fPath);
        Fault(name + ": receipt " + std::to_string(number) + " is journaled " +
                  std::to_string(entries.size()) + " times",
              files);
      }
    }
    // Without counters or a snapshot only the journal sums are kept for the period.
    if (aExpected == nullptr) {
      fAudit.fPeriods.push_back(period);
      return;
    }
    const std::string source = aOpen ? "the counters" : "the Z snapshot";
    // Receipts the counters counted (numbers 1..CurrentReceiptNo) and the journal does not hold.
    ReceiptSums expectedSums = period.fSums;
    std::vector<std::int32_t> missing;
    // Receipts 1 to fReceiptNo were counted. With fReceiptNo 5, journals 1, 2 and 4, and a record
    // for 3, receipt 3 is explained and "receipt(s) 5" is reported missing.
    for (std::int32_t number = 1; number <= aExpected->fReceiptNo; ++number) {
      if (numbers.count(number) != 0) continue;
      const auto record = fRecords.find({aZ, number});
      if (record == fRecords.end()) {
        missing.push_back(number);
        continue;
      }
      const ReceiptRecord& known = record->second;
      // An amount that does not parse counts as zero, and a type that does not decode counts as a
      // sale.
      const std::optional<Currency> amount = Currency::Parse(known.fAmount);
      qzReceiptType type = rt_Sale;
      try {
        type = krptUtil::DecodeReceiptType(known.fReceiptType);
      } catch (const std::exception&) {
      }
      Count(expectedSums, type, amount.value_or(Currency()));
      Add(Kind::Explained,
          name + ": receipt " + std::to_string(number) + " (" + known.fReceiptType + " " + known.fAmount +
              ") is counted without a journal file; a record explains it",
          {known.fPath});
    }
    if (!missing.empty())
      Fault(name + ": receipt(s) " + Ranges(missing) + " are counted by " + source + " (" +
                std::to_string(aExpected->fReceiptNo) + " receipts) and have no journal file",
            {aExpected->fPath});
    std::vector<std::int32_t> beyond;
    std::vector<std::string> beyondFiles;
    for (const auto& [number, entries] : numbers) {
      // Numbers below 1 or above the count are listed together with the counters or snapshot file
      // they contradict.
      if (number >= 1 && number <= aExpected->fReceiptNo) continue;
      beyond.push_back(number);
      for (const JournalEntry& entry : entries) beyondFiles.push_back(entry.fPath);
    }
    if (!beyond.empty()) {
      beyondFiles.push_back(aExpected->fPath);
      Fault(name + ": receipt(s) " + Ranges(beyond) + " are journaled but " + source + " count only " +
                std::to_string(aExpected->fReceiptNo) + " receipts",
            beyondFiles);
    }
    // The sums compared include the explained receipts, not just the journaled ones.
    CompareSums(name, source, expectedSums, *aExpected);
    fAudit.fPeriods.push_back(period);
  }

  void CompareSums(const std::string& aName, const std::string& aSource, const ReceiptSums& aSums,
                   const CountersFigures& aExpected) {
    const struct {
      const char* fWhat;
      const char* fElement;
      std::int64_t fCount;
      Currency fJournaled, fCounted;
    } rows[] = {{"sales", "DailySales", aSums.fSalesCount, aSums.fSales, aExpected.fDailySales},
                {"refunds", "DailyRefunds", aSums.fRefundsCount, aSums.fRefunds, aExpected.fDailyRefunds},
                {"voids", "DailyVoids", aSums.fVoidsCount, aSums.fVoids, aExpected.fDailyVoids}};
    for (const auto& row : rows) {
      if (row.fJournaled == row.fCounted) continue;
      Fault(aName + ": the journal's " + row.fWhat + " add up to " + row.fJournaled.ToText() + " (" +
                std::to_string(row.fCount) + " receipt(s)); " + row.fElement + " in " + aSource + " is " +
                row.fCounted.ToText(),
            {aExpected.fPath});
    }
    // This check is independent of the journals: sales 100.00, refunds 10.00 and voids 5.00 need a
    // DailyTotal of 85.00.
    const Currency net = aExpected.fDailySales - aExpected.fDailyRefunds - aExpected.fDailyVoids;
    if (net != aExpected.fDailyTotal)
      Fault(aName + ": DailyTotal in " + aSource + " is " + aExpected.fDailyTotal.ToText() +
                ", sales - refunds - voids make " + net.ToText(),
            {aExpected.fPath});
  }

  // Each Z adds its day to the grand totals it found: every snapshot's grand totals are the previous
  // snapshot's plus its own daily totals, and so are the current counters'.
  void CheckGrandTotals(const CountersFigures& aCounters) {
    const CountersFigures* previous = nullptr;
    CountersFigures zero;
    zero.fPath = "the till's start (all zero)";
    for (std::int32_t z = 1; z <= aCounters.fZReportNo; ++z) {
      const CountersFigures* current = nullptr;
      if (z == aCounters.fZReportNo) {
        current = &aCounters;
      } else if (const auto found = fSnapshots.find(z); found != fSnapshots.end()) {
        current = &found->second;
      }
      if (z == 1) previous = &zero;
      if (current != nullptr && previous != nullptr) CheckGrandStep(*previous, *current);
      previous = current;
    }
  }

  // Each grand figure must equal the one before plus this period's daily figure: 1000.00 before
  // and 250.00 today need 1250.00.
  void CheckGrandStep(const CountersFigures& aBefore, const CountersFigures& aAfter) {
    const struct {
      const char* fWhat;
      Currency fBefore, fDaily, fAfter;
    } rows[] = {{"GrandTotalSales", aBefore.fGrandSales, aAfter.fDailySales, aAfter.fGrandSales},
                {"GrandTotalRefunds", aBefore.fGrandRefunds, aAfter.fDailyRefunds, aAfter.fGrandRefunds},
                {"GrandTotalVoids", aBefore.fGrandVoids, aAfter.fDailyVoids, aAfter.fGrandVoids},
                {"GrandTotalTotal", aBefore.fGrandTotal, aAfter.fDailyTotal, aAfter.fGrandTotal}};
    for (const auto& row : rows) {
      const Currency expected = row.fBefore + row.fDaily;
      if (expected == row.fAfter) continue;
      std::vector<std::string> files = {aAfter.fPath};
      // Only the zero start has Z 0; its fPath names no file, so it is left out of the files.
      if (aBefore.fZReportNo != 0) files.insert(files.begin(), aBefore.fPath);
      Fault("Z period " + std::to_string(aAfter.fZReportNo) + ": " + row.fWhat + " is " +
                row.fAfter.ToText() + ", the previous " + row.fBefore.ToText() + " plus this period's " +
                row.fDaily.ToText() + " make " + expected.ToText(),
            files);
    }
  }

  // The Z report keeps the counters it closed twice, as the day's snapshot and as counters.previous.fprc.
  void CheckPreviousCounters(const CountersFigures& aCounters, const fs::path& aPrevious) {
    // Checked only once a closed period exists and its snapshot was found.
    if (aCounters.fZReportNo <= 1) return;
    const auto snapshot = fSnapshots.find(aCounters.fZReportNo - 1);
    if (snapshot == fSnapshots.end()) return;
    std::error_code error;
    if (!fs::exists(aPrevious, error)) {
      Fault("counters.previous.fprc is missing after " + std::to_string(aCounters.fZReportNo - 1) +
                " Z report(s)",
            {aPrevious.string()});
      return;
    }
    try {
      // A Z report saves counters.previous.fprc before it makes its snapshot: one that died in between
      // left the open period's counters there, and the next Z report saves them again.
      if (ReadCounters(aPrevious.string()).fZReportNo == aCounters.fZReportNo) {
        Add(Kind::Info,
            "a Z report of Z period " + std::to_string(aCounters.fZReportNo) +
                " was interrupted after it saved counters.previous.fprc; the next Z report saves it again",
            {aPrevious.string()});
      } else if (ReadTillFile(aPrevious.string()) != ReadTillFile(snapshot->second.fPath)) {
        Fault("counters.previous.fprc differs from the snapshot of the last Z report",
              {aPrevious.string(), snapshot->second.fPath});
      }
    } catch (const std::exception& error) {
      Fault("counters.previous.fprc does not read: " + std::string(error.what()), {aPrevious.string()});
    }
  }

  TillAudit fAudit;
  // Only records that may have been counted are kept here (see KeepAsExplanation).
  std::map<std::pair<std::int32_t, std::int32_t>, ReceiptRecord> fRecords;  // (Z, receipt) -> record
  std::map<std::int32_t, CountersFigures> fSnapshots;                       // Z -> snapshot
  std::map<std::int32_t, std::map<std::int32_t, std::vector<JournalEntry>>>
      fJournals;  // Z -> number -> files
};

// Labels for both the text and the JSON output.
const char* KindName(Kind aKind) {
  switch (aKind) {
    case Kind::Fault:
      return "FAIL";
    case Kind::Explained:
      return "explained";
    case Kind::Info:
      return "info";
  }
  return "";
}

// Amounts go out as ToText strings, not JSON numbers.
Json SumsJson(const ReceiptSums& aSums) {
  return {{"sales", {{"count", aSums.fSalesCount}, {"amount", aSums.fSales.ToText()}}},
          {"refunds", {{"count", aSums.fRefundsCount}, {"amount", aSums.fRefunds.ToText()}}},
          {"voids", {{"count", aSums.fVoidsCount}, {"amount", aSums.fVoids.ToText()}}},
          {"other", {{"count", aSums.fOtherCount}}}};
}

Json AuditJson(const TillAudit& aAudit) {
  Json periods = Json::array();
  for (const AuditPeriod& period : aAudit.fPeriods)
    periods.push_back({{"zReportNumber", period.fZNumber},
                       {"open", period.fOpen},
                       {"journaled", period.fJournaled},
                       {"sums", SumsJson(period.fSums)}});
  Json findings = Json::array();
  for (const AuditFinding& finding : aAudit.fFindings)
    findings.push_back(
        {{"kind", KindName(finding.fKind)}, {"what", finding.fText}, {"files", finding.fFiles}});
  return {{"till", aAudit.fTill},
          {"folder", aAudit.fFolder},
          {"agrees", aAudit.Agrees()},
          {"periods", periods},
          {"findings", findings}};
}

void PrintAudit(const TillAudit& aAudit) {
  std::int64_t journaled = 0;
  for (const AuditPeriod& period : aAudit.fPeriods) journaled += period.fJournaled;
  std::printf("till %s: %zu Z period(s), %lld receipt(s) journaled\n", aAudit.fTill.c_str(),
              aAudit.fPeriods.size(), static_cast<long long>(journaled));
  for (const AuditPeriod& period : aAudit.fPeriods) {
    const ReceiptSums& s = period.fSums;
    std::printf("  Z %d%s: %lld sale(s) %s, %lld refund(s) %s, %lld void(s) %s, %lld other\n",
                period.fZNumber, period.fOpen ? " (open)" : "", static_cast<long long>(s.fSalesCount),
                s.fSales.ToText().c_str(), static_cast<long long>(s.fRefundsCount),
                s.fRefunds.ToText().c_str(), static_cast<long long>(s.fVoidsCount), s.fVoids.ToText().c_str(),
                static_cast<long long>(s.fOtherCount));
  }
  std::size_t faults = 0;
  for (const AuditFinding& finding : aAudit.fFindings) {
    // Only Fault findings count as disagreements; explained and info lines are printed but not
    // counted.
    faults += finding.fKind == Kind::Fault;
    std::string files;
    for (const std::string& file : finding.fFiles) files += (files.empty() ? "" : ", ") + file;
    std::printf("%s %s%s%s\n", KindName(finding.fKind), finding.fText.c_str(), files.empty() ? "" : ": ",
                files.c_str());
  }
  if (faults == 0) {
    std::printf("till %s: the books agree\n", aAudit.fTill.c_str());
  } else {
    std::printf("till %s: %zu disagreement(s)\n", aAudit.fTill.c_str(), faults);
  }
}

}  // namespace

// Explained and info findings do not stop a till from agreeing.
bool TillAudit::Agrees() const {
  return std::none_of(fFindings.begin(), fFindings.end(),
                      [](const AuditFinding& aFinding) { return aFinding.fKind == Kind::Fault; });
}

TillAudit AuditTill(const std::string& aTill, const std::string& aFolder) {
  return TillAuditor(aTill, aFolder).Run();
}

int RunAuditCommand(const std::vector<std::string>& aArgs) {
  const TillSelection selection = SelectTills(aArgs);
  // No selected till counts as disagreement, so the exit status is 1.
  bool agree = !selection.fTills.empty();
  Json tills = Json::array();
  for (const std::string& till : selection.fTills) {
    // Every till is audited and reported even after one disagrees.
    const TillAudit audit = AuditTill(till, (fs::path(selection.fDataRoot) / till).string());
    agree = agree && audit.Agrees();
    if (selection.fJson) {
      tills.push_back(AuditJson(audit));
    } else {
      PrintAudit(audit);
    }
  }
  if (selection.fJson) {
    const Json document = {{"dataRoot", selection.fDataRoot}, {"agrees", agree}, {"tills", tills}};
    // The replace handler substitutes invalid UTF-8 in paths or texts instead of letting dump
    // throw.
    std::printf("%s\n", document.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else if (selection.fTills.empty()) {
    std::printf("no till in %s\n", selection.fDataRoot.c_str());
  }
  return agree ? 0 : 1;
}

}  // namespace qzhost
