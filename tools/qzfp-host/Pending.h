#pragma once
// The operator's commands for receipts whose outcome needed a person: "pending" lists what waits, in plain
// words and with what to do; "settle" records the operator's finding in a record and files it away in
// Errors/Settled. Neither ever touches a till's counters or journal.

#include <string>
#include <vector>

namespace qzhost {

// qzfp-host pending [--data-root DIR] [TILL...] [--json]: exit 0 when nothing waits, 1 when something does.
int RunPendingCommand(const std::vector<std::string>& aArgs);

// qzfp-host settle RECORD --fiscalised | --not-fiscalised [--note TEXT]: exit 0 when settled.
int RunSettleCommand(const std::vector<std::string>& aArgs);

}  // namespace qzhost
