#pragma once
// The modes of what the library creates for a till. Journals and counters hold sales data: they belong
// to the till programs' group and to nobody else, whatever umask the host runs with.

#include <sys/types.h>

#include <functional>
#include <string>

namespace qzplatform {

// Till folders and the folders inside them: the group may make and remove entries, others see nothing;
// setgid, so what is made inside stays the group's.
constexpr mode_t kTillFolderMode = 02770;
// Fiscal files that are only ever replaced whole (journals, counters, records): the group reads them.
constexpr mode_t kFiscalFileMode = 0640;
// Files every till program of the group opens for writing in place (the counters lock, the receipt
// record in flight).
constexpr mode_t kSharedFiscalFileMode = 0660;
// Log folders and logs: in a shared log folder every cashier's run of a till program writes the same
// files, through the group; logs carry receipts, so others get nothing.
constexpr mode_t kLogFolderMode = 02770;
constexpr mode_t kLogFileMode = 0660;

// Gives the folder or file at aPath aMode (only what this process owns can change; anything else keeps
// its mode). Answers 0 or the system's error number.
int SetModeOfOwn(const std::string& aPath, mode_t aMode);
int SetModeOfOwn(int aFd, mode_t aMode);

// Creates aFolder and every missing parent, each with aMode whatever the umask. A folder that cannot be
// made raises QzError naming that folder, the first one missing, and the system's reason:
// Cannot create folder "/var/lib/QZ_FPR_DB/80E1234567": Permission denied. A name on the way taken by
// something that is no folder is named the same way ("Not a directory").
// aEnsured, when given, is called for each folder that was missing, once it exists (made here or by another
// process meanwhile), from the top down: a caller flushes it into its parent there.
void CreateFolders(const std::string& aFolder, mode_t aMode,
                   const std::function<void(const std::string&)>& aEnsured = {});

}  // namespace qzplatform
