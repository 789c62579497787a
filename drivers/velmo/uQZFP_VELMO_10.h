#pragma once
// The VELMO fiscal processor. No printer stands behind it: a local service, the VELMO Proxy, fiscalises
// each sale, and everything a fiscal printer would keep (receipt numbers, daily and grand totals, Z
// numbers, training mode) the driver keeps itself in the till's counters file, from which it also builds
// the Z and X reports.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/qzReceiptEnums.h"
#include "drivers/velmo/PendingReceipt.h"
#include "framework/uQzFiscalProcessor.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"

// The till's persistent receipt numbers and totals: an image of the counters file. The file is the
// authority: every operation re-reads it first and every change is written back at once, so several
// processors or library loads on one till see the same numbers.
//
// The file is replaced atomically and durably on every save, and Update and Z hold an advisory lock on a
// lock file beside it ("counters.actual.fprc.lock") across their read-modify-write, so two processes
// counting on one till never lose a receipt.
class kFiscalProcessorCounters {
 public:
  // A counters file is under a kibibyte; a larger one (damaged, or not a counters file) is refused rather
  // than read into the host's memory.
  static constexpr std::size_t kMaxFileBytes = 1u << 20;

  kFiscalProcessorCounters() = default;
  ~kFiscalProcessorCounters();
  kFiscalProcessorCounters(const kFiscalProcessorCounters&) = delete;
  kFiscalProcessorCounters& operator=(const kFiscalProcessorCounters&) = delete;

  // Binds the object to aFileName; a missing file is created with Z number 1 and everything else zero.
  void Init(const std::string& aFileName, const std::string& aTillSerial);
  // Re-reads every counter from the file; false when it is missing, which changes nothing. An unreadable or
  // malformed file raises the reader's message and leaves the object as it was.
  bool Refresh();
  // The file's text as the last Refresh that found it read it.
  const std::string& LastReadText() const { return fLastRead; }
  // Writes every counter to the file, LastUpdatedAt being the moment of the save.
  void Save();
  // Counts one receipt of aReceiptType with aAmount (an absolute value) and saves, under the lock.
  bool Update(qzReceiptType aReceiptType, Currency aAmount);
  // Raises what Update would raise for the counters as they are now (a receipt number or a total past its
  // range), changing nothing: a receipt is checked before the proxy fiscalises it.
  void CheckUpdate(qzReceiptType aReceiptType, Currency aAmount) const;
  // Closes the day: Z number plus one, receipt number and daily totals zero; saved under the lock.
  bool Z();
  // Raises what Z would raise (the Z number at the end of its range), changing nothing: a Z report that
  // will be refused writes nothing.
  void CheckZ() const;
  // Take and release the lock. They nest: only the outermost Unlock releases it, so a caller may bracket
  // a Refresh, its own work and Z with one Lock/Unlock pair. Lock waits for another process's lock at most
  // as long as a receipt may hold it (kLockWaitSeconds, or $QZFP_LOCK_WAIT_SECONDS) and then answers
  // false, as it does when the lock file cannot be opened or locked (LockError then says why). TryLock
  // does not wait: false with an empty LockError means another process holds the lock.
  bool Lock();
  bool TryLock();
  bool Unlock();
  // A receipt holds the lock while the proxy may take its stretched read time-out (180 s) and its
  // connect; ten seconds more cover the counting and journaling around them.
  static constexpr int kLockWaitSeconds = 190;
  const std::string& LockError() const { return fLockError; }

  // Holds the lock for a scope; raises LockError when it cannot be taken.
  class ScopedLock {
   public:
    explicit ScopedLock(kFiscalProcessorCounters& aCounters);
    ~ScopedLock() { fCounters.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    kFiscalProcessorCounters& fCounters;
  };

  const std::string& FileName() const { return fFileName; }
  const std::string& TillSerial() const { return fTillSerial; }
  DateTime CreatedAt() const { return fCreatedAt; }
  DateTime LastUpdatedAt() const { return fLastUpdatedAt; }
  std::int32_t CurrentReceiptNo() const { return fCurrentReceiptNo; }
  std::int32_t CurrentZReportNo() const { return fCurrentZReportNo; }
  Currency DailyTotal() const { return fDailyTotal; }
  Currency DailySales() const { return fDailySales; }
  Currency DailyRefunds() const { return fDailyRefunds; }
  Currency DailyVoids() const { return fDailyVoids; }
  Currency DailyDiscounts() const { return fDailyDiscounts; }
  Currency GrandTotalTotal() const { return fGrandTotalTotal; }
  Currency GrandTotalSales() const { return fGrandTotalSales; }
  Currency GrandTotalRefunds() const { return fGrandTotalRefunds; }
  Currency GrandTotalVoids() const { return fGrandTotalVoids; }
  Currency GrandTotalDiscounts() const { return fGrandTotalDiscounts; }
  bool TrainingMode() const { return fTrainingMode; }
  void SetTrainingMode(bool aValue) { fTrainingMode = aValue; }

  // The counters file as Save writes it, with aSavedAt as LastUpdatedAt.
  std::string ToXml(const DateTime& aSavedAt) const;

 private:
  struct Values {
    DateTime CreatedAt;
    DateTime LastUpdatedAt;
    std::int32_t CurrentReceiptNo = 0;
    std::int32_t CurrentZReportNo = 0;
    Currency DailyTotal, DailySales, DailyRefunds, DailyVoids, DailyDiscounts;
    Currency GrandTotalTotal, GrandTotalSales, GrandTotalRefunds, GrandTotalVoids, GrandTotalDiscounts;
    bool TrainingMode = false;
  };
  Values ParseValues(const std::string& aContent) const;
  static void CountReceipt(Values& aValues, qzReceiptType aReceiptType, Currency aAmount);
  Values TakeValues() const;
  void RestoreValues(const Values& aValues);
  // Runs aChange under the lock between a Refresh and a Save; on any failure the object is restored.
  template <typename Change>
  bool ChangeUnderLock(Change aChange);
  bool TakeLock(std::chrono::milliseconds aWaitLimit);
  static std::chrono::milliseconds LockWaitLimit();

  std::string fFileName;
  std::string fTillSerial;
  DateTime fCreatedAt;
  DateTime fLastUpdatedAt;
  std::int32_t fCurrentReceiptNo = 0;
  std::int32_t fCurrentZReportNo = 0;
  Currency fDailyTotal;
  Currency fDailySales;
  Currency fDailyRefunds;
  Currency fDailyVoids;
  Currency fDailyDiscounts;
  Currency fGrandTotalTotal;
  Currency fGrandTotalSales;
  Currency fGrandTotalRefunds;
  Currency fGrandTotalVoids;
  Currency fGrandTotalDiscounts;
  bool fTrainingMode = false;

  std::string fLastRead;  // the file's text as last read, and what it held
  Values fLastReadValues;

  int fLockFd = -1;
  int fLockDepth = 0;
  std::string fLockError;
};

// The one concrete fiscal processor: what a host gets when its OPEN request names "QZFP_VELMO_10".
class kFiscalProcessor_VELMO : public kFiscalProcessor {
 public:
  // The name the driver is registered under, which is also the library's own name.
  static constexpr const char* kDriverName = "QZFP_VELMO_10";
  // The settings file beside the host executable and its one section.
  static constexpr const char* kSettingsFileName = "QZPA_VELMO_10.ini";
  static constexpr const char* kReceiptSubTypesSection = "ReceiptSubTypes";

  // Runs the base construction (I/O handler and log); the counters and the sub types start empty and
  // nothing is read from disk until Open.
  explicit kFiscalProcessor_VELMO(kFiscalProcessorHandler& aHandler);
  ~kFiscalProcessor_VELMO() override;
  // The class reference the registry creates processors through (a kFiscalProcessorClass).
  static std::unique_ptr<kFiscalProcessor> Create(kFiscalProcessorHandler& aHandler);

  bool Init() override;
  bool Open(kFiscalProcessorHandler& aHandler) override;
  bool ProcessReceipt(kFiscalProcessorHandler& aHandler) override;
  bool ProcessZReport(kFiscalProcessorHandler& aHandler) override;
  bool ProcessXReport(kFiscalProcessorHandler& aHandler) override;
  bool ProcessGetStatus(kFiscalProcessorHandler& aHandler) override;

  // The "name=value" lines of the settings section, as loaded by the last Open.
  const std::vector<std::string>& ReceiptSubTypes() const { return fReceiptSubTypes; }
  const kFiscalProcessorCounters& FPCounters() const { return fFPCounters; }
  DateTime ReceiptDateTime() const { return fReceiptDateTime; }

 protected:
  bool CheckReady() override;
  bool GetStatus(bool& aDayOpened, DateTime& aDateTime, bool& aTrainingMode, std::string& aFirmwareVersion,
                 std::string& aSerialNumber, std::string& aFiscalMode) override;
  bool GetDateTime(DateTime& aDateTime) override;
  bool SetDateTime(DateTime aDateTime) override;
  bool BeginTraining() override;
  bool GetVatTable() override;
  bool SetVatTable(const kVatTable& aVatTable) override;
  bool GetEATable() override;
  bool SetEATable(const kEconomicActivityTable& aEATable) override;
  bool GetDeptTable() override;
  bool SetDeptTable(const kDeptTable& aDeptTable) override;
  bool OpenDrawer(std::int32_t aNumber) override;
  bool EJReportZReport(qzEJReportDestination aDestination, DateTime aStartDate, DateTime aEndDate,
                       _int_EJREPORT_result& aResult) override;
  bool EJReportFiscalReceipt(qzEJReportDestination aDestination, DateTime aStartDate, DateTime aEndDate,
                             std::int32_t aStartNumber, std::int32_t aEndNumber,
                             _int_EJREPORT_result& aResult) override;
  bool EJReportNonFiscalReceipt(qzEJReportDestination aDestination, DateTime aStartDate, DateTime aEndDate,
                                std::int32_t aStartNumber, std::int32_t aEndNumber,
                                _int_EJREPORT_result& aResult) override;
  bool EJReportCreditNote(qzEJReportDestination aDestination, DateTime aStartDate, DateTime aEndDate,
                          std::int32_t aStartNumber, std::int32_t aEndNumber,
                          _int_EJREPORT_result& aResult) override;
  bool EJReportInvoice(qzEJReportDestination aDestination, DateTime aStartDate, DateTime aEndDate,
                       std::int32_t aStartNumber, std::int32_t aEndNumber,
                       _int_EJREPORT_result& aResult) override;
  bool GetEJFiles(qzEJFilesRequestType aReqType, DateTime aStartDate, DateTime aEndDate,
                  const std::string& aOutputFolder, std::int32_t& aFilesCount) override;
  bool IsReady() override;
  bool GetDayOpened() override;
  bool GetLotteryReceiptStatus(const kReceiptReference& aReceiptReference) override;
  bool Probe() override;

  // Receipt sub type -> proxy document type code lines, loaded from the settings file.
  std::vector<std::string> fReceiptSubTypes;
  // The till's persistent counters.
  kFiscalProcessorCounters fFPCounters;
  // Time stamp of the last accepted proxy reply; zero until the first one.
  DateTime fReceiptDateTime;

 private:
  // Whether the settings file exists; when it does, fReceiptSubTypes holds its section.
  bool LoadSettings();
  // The electronic journal reports (aKind 0 to 4): this service keeps no journal, so nothing to produce.
  bool DoEJReport(int aKind, qzEJReportDestination aDestination, DateTime aStartDate, DateTime aEndDate,
                  std::int32_t aStartNumber, std::int32_t aEndNumber, _int_EJREPORT_result& aResult);
  // Fills fCounters from the freshly refreshed counters, ReportDateTime being today.
  void FillReportCounters();
  std::string ComposeZReportText() const;
  std::string ComposeXReportText() const;
  // Copies the counters file to "counters.previous.fprc" and to the day's Z snapshot, before the day is
  // closed.
  void ArchiveCountersForZ(const std::string& aActual);
  // Today's folder (yyyymmdd) under Processed, where the receipt journal and the Z snapshots go; made
  // durably when missing.
  std::string TodayProcessedFolder();
  std::string TodayProcessedFolderName() const;
  // At OPEN, when the counters lock is free: what a process killed mid-work left behind. Temporary files
  // of the durable writers are removed, a receipt in flight is finished or recorded, records of older
  // versions in "Queue" go to "Errors". Nothing here fails OPEN: a failure is logged and left for the next
  // call. A lock held by a live process means that process owns the records, and OPEN goes on.
  void RecoverAfterCrash();
  // Flushes the entries of the data root and of the till's folder, so the folders OPEN made survive a
  // power cut; a failure is logged.
  void MakeTillFoldersDurable();
  // Moves the Z snapshot an interrupted Z report left in aPath into "Errors", so the Z can be made again.
  void MoveStaleZSnapshotAside(const std::string& aPath);
  // Every Z snapshot of the current Z number in any day folder: an interrupted Z report may have been made
  // on an earlier day.
  bool ZMayHaveBeenInterrupted() const;
  std::vector<std::string> StaleZSnapshots() const;

  // The receipt in flight that a dead process left in the write-ahead file, finished as its process would
  // have finished it (roll-forward) or recorded in "Errors". Only for a caller that holds the counters
  // lock; raises when the record cannot be settled, which leaves it in place.
  void RollForwardIfBusy(const char* aTitle);
  // Settles the record in flight; false when it could not be written to "Errors" (it then stays).
  bool SettleRecordInFlight(const char* aTitle);
  bool SettleFinished(const velmopending::ReceiptRecord& aRecord, const char* aTitle);
  // The same, before a receipt's question, when the lock is free; a lock held by a live process leaves
  // its records to it.
  void TryRollForward(const char* aTitle);
  // Counts (unless the counters already hold it) and journals (unless its journal is there) a receipt the
  // proxy accepted, each step noted in the write-ahead file; a step that fails is tried once more with the
  // disk reserve given back. Answers what was done, for the log.
  // aOutput gets the receipt's text for the host. aAtRecovery: the journal may be there already and its
  // day folder gone; otherwise the call that sent the receipt checked both under the lock.
  std::string CompleteAcceptedReceipt(velmopending::ReceiptRecord& aRecord, pugi::xml_document& aDocument,
                                      const std::string& aTicket, DateTime aDateTime, bool aCounted,
                                      bool aAtRecovery, std::string& aOutput);
  // The disk room a receipt of request text aReceiptXml reserves before it is sent.
  static std::uint64_t ReserveNeeded(const std::string& aReceiptXml);

  // The proxy exchange of a receipt.
  enum class ExchangeResult { NotConnected, SendFailed, Replied };
  // Connect, send, read to the proxy's close, disconnect. Raises when the read fails or the reply is too
  // large: the request may have reached the proxy then.
  ExchangeResult ExchangeWithProxy(const std::string& aRequest, std::string& aReply);
  bool SendProxyRequest(const std::string& aRequest);
  void ReadProxyReply(std::int32_t aTimeoutMs, std::string& aReply);
  // The journal name of receipt aReceiptNumber of Z period aZNumber, refused when it is taken in aFolder
  // or is the Z snapshot's name.
  std::string CheckedJournalPath(const std::string& aFolder, std::int32_t aZNumber,
                                 std::int32_t aReceiptNumber);
  // Sends the receipt whose record aRecord is, records the reply, and answers whether the proxy accepted
  // it (aTicket and fReceiptDateTime then hold its ticket and time). Settles the record itself unless the
  // answer is true.
  bool FiscaliseAtProxy(velmopending::ReceiptRecord& aRecord, std::string& aTicket);
  // The record goes to "Errors" with aVerdict, the write-ahead file back to idle, and the log says what the
  // operator must check. False when the record could not be written there: it then stays in flight.
  bool RecordInErrors(const velmopending::ReceiptRecord& aRecord, const velmopending::ErrorsVerdict& aVerdict,
                      const char* aTitle);
  // The receipt's journal text: number, date-time, Z number, ticket and leader line written into the
  // host's request XML; aOutput gets the text handed back to the host.
  std::string BuildJournalText(pugi::xml_document& aDocument, std::int32_t aReceiptNumber,
                               std::int32_t aZNumber, DateTime aDateTime, const std::string& aTicket,
                               std::string& aOutput);

  // The till's write-ahead file of the receipt in flight; made by Open.
  std::unique_ptr<velmopending::WriteAheadFile> fWriteAhead;
};
