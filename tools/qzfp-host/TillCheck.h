#pragma once
// A till's pre-flight before it goes live: everything the driver will need at its first receipt, checked
// now, each answered with a verdict line and, when it fails, what to do about it. Nothing is fiscalised and
// no till file is written: the proxy is only connected to, the folders only probed with a file that is
// removed at once.

#include <cstdio>
#include <string>
#include <vector>

namespace qzhost {

struct Verdict {
  enum class Kind { Ok, Fail, Info };
  Kind fKind = Kind::Ok;
  std::string fText;    // what was found
  std::string fAdvice;  // what to do about it (a failure only)
};

struct TillCheckSettings {
  std::string fLibraryPath;
  // The till program answers the SMAC question through its confirm callback, so no window is needed.
  bool fCallbackAnswers = false;
  // The till program whose log folder and settings file are checked (a path, or a name found in PATH);
  // empty: only a QZFP_APP_DIR the till program shares with this check names them.
  std::string fForProgram;
  // QZFP_APP_DIR as the till program has it ("" when unset); this program's own may differ.
  std::string fTillAppDir;
};

// Runs every check in order (the library, the data root, the till program's log folder and settings file,
// the VELMO Proxy, the SMAC question's way to the cashier, receipts with an unknown outcome) and answers the
// verdicts.
// The environment (QZFP_DATA_ROOT, QZFP_APP_DIR, QZFP_CONFIRM_PROGRAM, DISPLAY) is the one the library sees.
std::vector<Verdict> RunTillCheck(const TillCheckSettings& aSettings);

// Prints the verdicts and a closing line; answers whether every check passed.
bool PrintVerdicts(const std::vector<Verdict>& aVerdicts, std::FILE* aOut);

}  // namespace qzhost
