#pragma once
// A till's books checked against each other, without changing anything: the counters, the Z snapshots,
// the receipt journal of every Z period, and what a crash may leave behind. A till whose books agree
// proves that every receipt it counted is journaled and every Z report closed what was counted.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Currency.h"

namespace qzhost {

struct AuditFinding {
  enum class Kind { Fault, Explained, Info };
  Kind fKind = Kind::Fault;
  std::string fText;                // what disagrees, with the figures
  std::vector<std::string> fFiles;  // the files it concerns
};

struct ReceiptSums {
  std::int64_t fSalesCount = 0, fRefundsCount = 0, fVoidsCount = 0, fOtherCount = 0;
  Currency fSales, fRefunds, fVoids;
};

struct AuditPeriod {
  std::int32_t fZNumber = 0;
  bool fOpen = false;  // the current period, not closed by a Z report yet
  std::int64_t fJournaled = 0;
  ReceiptSums fSums;
};

struct TillAudit {
  std::string fTill;
  std::string fFolder;
  std::vector<AuditPeriod> fPeriods;
  std::vector<AuditFinding> fFindings;
  bool Agrees() const;
};

// Reads every file of the till folder aFolder and answers what was found.
TillAudit AuditTill(const std::string& aTill, const std::string& aFolder);

// qzfp-host audit [--data-root DIR] [TILL...] [--json]: exit 0 only when every till's books agree.
int RunAuditCommand(const std::vector<std::string>& aArgs);

}  // namespace qzhost
