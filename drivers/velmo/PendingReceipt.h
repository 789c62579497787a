#pragma once
// The till's own record of a receipt whose outcome at the VELMO Proxy is not known yet.
//
// From the moment the request may reach the proxy until the receipt is counted and journaled, the record
// lies in the till's "Queue" folder. It goes away when the outcome is known (counted and journaled, or
// the proxy certainly fiscalised nothing). When the outcome stays unknown (request sent and no valid
// reply, or the host died meanwhile) it moves to the "Errors" folder, where an operator reconciles it
// with the proxy: the proxy may have fiscalised a document the till never counted.
//
// The record is written without flushing it to the disk: it must survive the death of the host process
// (the common case), which it does once written, and it is on the path of every receipt.

#include <cstdint>
#include <string>
#include <vector>

namespace velmopending {

// What a record holds, as read back from its file.
struct PendingReceiptInfo {
  std::string fPath;
  std::int32_t fReceiptNumber = 0;
  std::int32_t fZReportNumber = 0;
  bool fReadable = false;  // false: a record torn by the death of its writer; only its name is known
};

// Names end in this: the till check and operators find the records in "Errors" by it.
inline constexpr const char* kRecordSuffix = ".pending";

class PendingReceipt {
 public:
  // Writes the record into aQueueFolder. Raises the system's message when it cannot be written (a full
  // disk shows here, before anything is sent).
  PendingReceipt(const std::string& aQueueFolder, std::int32_t aReceiptNumber, std::int32_t aZReportNumber,
                 const std::string& aProxyRequest, const std::string& aReceiptXml);
  PendingReceipt(const PendingReceipt&) = delete;
  PendingReceipt& operator=(const PendingReceipt&) = delete;
  // A record neither discarded nor moved stays in "Queue": the next OPEN moves it to "Errors".
  ~PendingReceipt() = default;

  // The outcome is known: the record goes away.
  void Discard();
  // The outcome is unknown: the record moves to aErrorsFolder (never replacing a file there); answers its
  // new path.
  std::string MoveToErrors(const std::string& aErrorsFolder);

  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
  bool fSettled = false;
};

// Moves every record left in aQueueFolder into aErrorsFolder. Only for a caller that holds the till's
// counters lock: a receipt holds that lock from before its record is written until it is settled, so
// every record found under it was left by a process that died.
std::vector<PendingReceiptInfo> MoveAbandonedToErrors(const std::string& aQueueFolder,
                                                      const std::string& aErrorsFolder);

}  // namespace velmopending
