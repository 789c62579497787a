#pragma once
// What the operator commands share: where the tills are, which of them a command looks at, and the few
// rules of a till's folder that the driver follows when it names its files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzhost {

// The data root the library would use: $QZFP_DATA_ROOT, else the installed default.
std::string DefaultDataRoot();

struct TillSelection {
  std::string fDataRoot;
  std::vector<std::string> fTills;  // folder names of the tills, in the order given or sorted
  bool fJson = false;
};

// Reads "[--data-root DIR] [TILL...] [--json]" from aArgs. No till named: every folder of the data root
// that holds a counters file, a Queue or an Errors folder. Raises std::invalid_argument for a wrong
// command line and std::runtime_error for a data root or till that cannot be read.
TillSelection SelectTills(const std::vector<std::string>& aArgs);

// "0001" for 1: the four digits the driver names journal files with (the last four of larger numbers).
std::string FourDigits(std::int64_t aNumber);

// A temporary file a durable write of the driver leaves when its process dies mid-write:
// "<name>.tmp<pid>.<sequence>".
bool IsDurableWriteTemporary(const std::string& aFileName);

// A journal or snapshot name "ZZZZ-RRRR.fprd"; answers the two numbers.
std::optional<std::pair<int, int>> ParseJournalName(const std::string& aFileName);

// A record that needs an operator: "<...>.pending", or ".pending.<n>" when its name was taken in Errors.
bool IsRecordName(const std::string& aFileName);

// The whole content of a till file the driver wrote: a regular file (nothing that could block the
// reader) of at most aLimit bytes, or a message naming it. A journal holds at most a few tens of MiB.
inline constexpr std::uintmax_t kMaxTillFileSize = 64u << 20;
std::string ReadTillFile(const std::string& aPath, std::uintmax_t aLimit = kMaxTillFileSize);

// Text for JSON and messages: a UTF-8 string escaped as JSON would keep it.
std::string Quoted(const std::string& aText);

}  // namespace qzhost
