// The counters file of a till: reading, writing and the locked read-modify-write of a receipt or a Z.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <pugixml.hpp>
#include <thread>

#include "documents/krptUtil.h"
#include "drivers/velmo/DurableFile.h"
#include "drivers/velmo/uQZFP_VELMO_10.h"
#include "platform/FileModes.h"
#include "platform/QzError.h"
#include "support/uQZ_Base.h"

namespace {

const char* const kRootName = "FPRCounters";
// Before Init there is no file to lock or write: a save then would land in the current folder.
const char* const kNotBound = "Counters file not set";

std::string XmlParseMessage(const pugi::xml_parse_result& aResult) {
  return std::string(aResult.description()) + " at offset " + std::to_string(aResult.offset);
}

// Receipt and Z numbers only count up; past the 32-bit range they would wrap to negative names.
std::int32_t NextNumber(std::int32_t aNumber, const char* aWhat) {
  if (aNumber == std::numeric_limits<std::int32_t>::max()) {
    throw QzError(std::string("The ") + aWhat + " cannot go past " + std::to_string(aNumber));
  }
  return aNumber + 1;
}

// A counters file is written by the till itself, which never stores a negative number.
std::int32_t ReadCount(const pugi::xml_node aRoot, const char* aName, const std::string& aFileName) {
  const std::int32_t value = krptUtil::GetNodeValueAsInteger(aRoot, aName);
  if (value < 0) {
    throw QzError("Counters file \"" + aFileName + "\" is damaged: " + aName + " is negative (" +
                  std::to_string(value) + ")");
  }
  return value;
}

void AddText(pugi::xml_node aParent, const char* aName, const std::string& aText) {
  aParent.append_child(aName).text().set(aText.c_str());
}

}  // namespace

kFiscalProcessorCounters::~kFiscalProcessorCounters() {
  if (fLockFd >= 0) ::close(fLockFd);
}

kFiscalProcessorCounters::Values kFiscalProcessorCounters::TakeValues() const {
  return Values{fCreatedAt,       fLastUpdatedAt,       fCurrentReceiptNo, fCurrentZReportNo,
                fDailyTotal,      fDailySales,          fDailyRefunds,     fDailyVoids,
                fDailyDiscounts,  fGrandTotalTotal,     fGrandTotalSales,  fGrandTotalRefunds,
                fGrandTotalVoids, fGrandTotalDiscounts, fTrainingMode};
}

void kFiscalProcessorCounters::RestoreValues(const Values& aValues) {
  fCreatedAt = aValues.CreatedAt;
  fLastUpdatedAt = aValues.LastUpdatedAt;
  fCurrentReceiptNo = aValues.CurrentReceiptNo;
  fCurrentZReportNo = aValues.CurrentZReportNo;
  fDailyTotal = aValues.DailyTotal;
  fDailySales = aValues.DailySales;
  fDailyRefunds = aValues.DailyRefunds;
  fDailyVoids = aValues.DailyVoids;
  fDailyDiscounts = aValues.DailyDiscounts;
  fGrandTotalTotal = aValues.GrandTotalTotal;
  fGrandTotalSales = aValues.GrandTotalSales;
  fGrandTotalRefunds = aValues.GrandTotalRefunds;
  fGrandTotalVoids = aValues.GrandTotalVoids;
  fGrandTotalDiscounts = aValues.GrandTotalDiscounts;
  fTrainingMode = aValues.TrainingMode;
}

void kFiscalProcessorCounters::Init(const std::string& aFileName, const std::string& aTillSerial) {
  fFileName = aFileName;
  fTillSerial = aTillSerial;
  if (std::filesystem::exists(fFileName)) {
    Refresh();
    return;
  }
  // Created under the lock, and only if no other process created it meanwhile: a blank file written over
  // a fresh one would lose the receipts already counted in it.
  if (!Lock()) throw QzError(fLockError);
  try {
    if (std::filesystem::exists(fFileName)) {
      Refresh();
    } else {
      const DateTime now = DateTime::Now();
      RestoreValues(Values{now, now, 0, 1, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, false});
      Save();
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

bool kFiscalProcessorCounters::Refresh() {
  std::optional<std::string> content = velmofile::ReadFileIfPresent(fFileName, kMaxFileBytes);
  // Read twice in a receipt (before the cashier is asked and under the lock): the same text holds the same
  // counters, which are not parsed again.
  if (!content) return false;
  if (*content != fLastRead) {
    fLastReadValues = ParseValues(*content);
    fLastRead = std::move(*content);
  }
  RestoreValues(fLastReadValues);
  return true;
}

kFiscalProcessorCounters::Values kFiscalProcessorCounters::ParseValues(const std::string& aContent) const {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(aContent.data(), aContent.size());
  if (!parsed) throw QzError(XmlParseMessage(parsed));
  const pugi::xml_node root = document.document_element();
  if (!root) throw QzError("No document element found");

  // Everything is read before anything is assigned, so a bad element leaves the object as it was. The
  // stored TillSerial is not taken back: the object keeps the serial of its OPEN request.
  Values read;
  read.CreatedAt = krptUtil::GetNodeValueAsDateTime(root, "CreatedAt");
  read.LastUpdatedAt = krptUtil::GetNodeValueAsDateTime(root, "LastUpdatedAt");
  read.CurrentReceiptNo = ReadCount(root, "CurrentReceiptNo", fFileName);
  read.CurrentZReportNo = ReadCount(root, "CurrentZReportNo", fFileName);
  read.DailyTotal = krptUtil::GetNodeValueAsCurrency(root, "DailyTotal");
  read.DailySales = krptUtil::GetNodeValueAsCurrency(root, "DailySales");
  read.DailyRefunds = krptUtil::GetNodeValueAsCurrency(root, "DailyRefunds");
  read.DailyVoids = krptUtil::GetNodeValueAsCurrency(root, "DailyVoids");
  read.DailyDiscounts = krptUtil::GetNodeValueAsCurrency(root, "DailyDiscounts");
  read.GrandTotalTotal = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalTotal");
  read.GrandTotalSales = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalSales");
  read.GrandTotalRefunds = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalRefunds");
  read.GrandTotalVoids = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalVoids");
  read.GrandTotalDiscounts = krptUtil::GetNodeValueAsCurrency(root, "GrandTotalDiscounts");
  read.TrainingMode = krptUtil::GetNodeValueAsBoolean(root, "TrainingMode", false);
  return read;
}

std::string kFiscalProcessorCounters::ToXml(const DateTime& aSavedAt) const {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = document.append_child(kRootName);
  AddText(root, "TillSerial", fTillSerial);
  AddText(root, "CreatedAt", DateTimeToXml(false, fCreatedAt));
  AddText(root, "LastUpdatedAt", DateTimeToXml(false, aSavedAt));
  AddText(root, "CurrentReceiptNo", std::to_string(fCurrentReceiptNo));
  AddText(root, "CurrentZReportNo", std::to_string(fCurrentZReportNo));
  AddText(root, "DailyTotal", CurrencyToXml(fDailyTotal));
  AddText(root, "DailySales", CurrencyToXml(fDailySales));
  AddText(root, "DailyRefunds", CurrencyToXml(fDailyRefunds));
  AddText(root, "DailyVoids", CurrencyToXml(fDailyVoids));
  AddText(root, "DailyDiscounts", CurrencyToXml(fDailyDiscounts));
  AddText(root, "GrandTotalTotal", CurrencyToXml(fGrandTotalTotal));
  AddText(root, "GrandTotalSales", CurrencyToXml(fGrandTotalSales));
  AddText(root, "GrandTotalRefunds", CurrencyToXml(fGrandTotalRefunds));
  AddText(root, "GrandTotalVoids", CurrencyToXml(fGrandTotalVoids));
  AddText(root, "GrandTotalDiscounts", CurrencyToXml(fGrandTotalDiscounts));
  AddText(root, "TrainingMode", BooleanToXml(fTrainingMode));

  krptStringWriter text;
  document.save(text, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(text.fText);
}

void kFiscalProcessorCounters::Save() {
  if (fFileName.empty()) throw QzError(kNotBound);
  velmofile::WriteFileAtomically(fFileName, ToXml(DateTime::Now()));
}

bool kFiscalProcessorCounters::Lock() { return TakeLock(LockWaitLimit()); }

bool kFiscalProcessorCounters::TryLock() { return TakeLock(std::chrono::milliseconds(0)); }

std::chrono::milliseconds kFiscalProcessorCounters::LockWaitLimit() {
  const char* text = std::getenv("QZFP_LOCK_WAIT_SECONDS");
  const long seconds = text && *text ? std::strtol(text, nullptr, 10) : kLockWaitSeconds;
  return std::chrono::seconds(seconds >= 0 ? seconds : kLockWaitSeconds);
}

bool kFiscalProcessorCounters::TakeLock(std::chrono::milliseconds aWaitLimit) {
  if (fLockDepth > 0) {
    ++fLockDepth;
    return true;
  }
  if (fFileName.empty()) {
    fLockError = kNotBound;
    return false;
  }
  // The lock lives on a file of its own: the counters file is replaced by rename on every save, so a lock
  // on it would stay behind on the replaced file.
  const std::string lockPath = fFileName + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        qzplatform::kSharedFiscalFileMode);
  if (fd < 0) {
    fLockError = "Cannot lock counters file \"" + fFileName + "\": " + std::strerror(errno);
    return false;
  }
  // Every till program of the group opens the lock file for writing, whatever umask its maker had.
  qzplatform::SetModeOfOwn(fd, qzplatform::kSharedFiscalFileMode);
  // Never a wait without end: a holder that hangs (or is stopped) makes the till busy, not the host stuck.
  const auto deadline = std::chrono::steady_clock::now() + aWaitLimit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      fLockError = "Cannot lock counters file \"" + fFileName + "\": " + std::strerror(error);
      ::close(fd);
      return false;
    }
    if (error == EWOULDBLOCK && std::chrono::steady_clock::now() >= deadline) {
      fLockError =
          aWaitLimit.count() == 0
              ? std::string()
              : "The till is busy in another process: the counters file \"" + fFileName +
                    "\" stayed locked for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(aWaitLimit).count()) +
                    " s";
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  fLockFd = fd;
  fLockDepth = 1;
  fLockError.clear();
  return true;
}

kFiscalProcessorCounters::ScopedLock::ScopedLock(kFiscalProcessorCounters& aCounters) : fCounters(aCounters) {
  if (!fCounters.Lock()) throw QzError(fCounters.LockError());
}

bool kFiscalProcessorCounters::Unlock() {
  if (fLockDepth == 0) return true;
  if (--fLockDepth == 0) {
    ::close(fLockFd);  // closing the last descriptor releases the flock
    fLockFd = -1;
  }
  return true;
}

template <typename Change>
bool kFiscalProcessorCounters::ChangeUnderLock(Change aChange) {
  // A lock that cannot be taken is raised, not answered false: a receipt the proxy has fiscalised must
  // never be reported counted when it was not.
  // Under a lock the caller already holds, the caller has just read the file: nobody else can have
  // changed it since, and a second reading would only cost the receipt time.
  const bool alreadyLocked = fLockDepth > 0;
  if (!Lock()) throw QzError(fLockError);
  const Values before = TakeValues();
  try {
    if (!alreadyLocked) Refresh();
    aChange();
    Save();
  } catch (...) {
    RestoreValues(before);
    Unlock();
    throw;
  }
  Unlock();
  return true;
}

void kFiscalProcessorCounters::CountReceipt(Values& aValues, qzReceiptType aReceiptType, Currency aAmount) {
  aValues.CurrentReceiptNo = NextNumber(aValues.CurrentReceiptNo, "receipt number");
  switch (aReceiptType) {
    case rt_Sale:
      aValues.DailySales += aAmount;
      aValues.GrandTotalSales += aAmount;
      break;
    case rt_Refund:
      aValues.DailyRefunds += aAmount;
      aValues.GrandTotalRefunds += aAmount;
      break;
    case rt_Void:
      aValues.DailyVoids += aAmount;
      aValues.GrandTotalVoids += aAmount;
      break;
    default:  // invoices are only numbered
      break;
  }
  aValues.DailyTotal = aValues.DailySales - aValues.DailyRefunds - aValues.DailyVoids;
  aValues.GrandTotalTotal = aValues.GrandTotalSales - aValues.GrandTotalRefunds - aValues.GrandTotalVoids;
}

void kFiscalProcessorCounters::CheckUpdate(qzReceiptType aReceiptType, Currency aAmount) const {
  Values counted = TakeValues();
  CountReceipt(counted, aReceiptType, aAmount);
}

bool kFiscalProcessorCounters::Update(qzReceiptType aReceiptType, Currency aAmount) {
  return ChangeUnderLock([&] {
    Values counted = TakeValues();
    CountReceipt(counted, aReceiptType, aAmount);
    RestoreValues(counted);
  });
}

void kFiscalProcessorCounters::CheckZ() const { NextNumber(fCurrentZReportNo, "Z report number"); }

bool kFiscalProcessorCounters::Z() {
  return ChangeUnderLock([&] {
    fCurrentZReportNo = NextNumber(fCurrentZReportNo, "Z report number");
    fCurrentReceiptNo = 0;
    fDailyTotal = fDailySales = fDailyRefunds = fDailyVoids = fDailyDiscounts = Currency();
  });
}
