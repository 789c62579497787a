#include "drivers/velmo/PendingReceipt.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "drivers/velmo/DurableFile.h"
#include "platform/DateTime.h"
#include "platform/QzError.h"
#include "support/uQZ_Base.h"

namespace velmopending {
namespace {

using Json = nlohmann::ordered_json;

// Z and receipt number as in the journal names, then the moment, the process and a sequence: the same
// receipt number comes back after a crash, and two processes may write at the same millisecond.
std::string RecordName(std::int32_t aReceiptNumber, std::int32_t aZReportNumber) {
  static std::atomic<unsigned> sSequence{0};
  const DateTime::Parts now = DateTime::Now().Decode();
  char moment[32];
  std::snprintf(moment, sizeof moment, "%04d%02d%02d%02d%02d%02d%03d", now.Year, now.Month, now.Day, now.Hour,
                now.Minute, now.Second, now.Millisecond);
  return FormatNumberZeroPadded(aZReportNumber, 4, 0) + "-" + FormatNumberZeroPadded(aReceiptNumber, 4, 0) +
         "-" + moment + "-" + std::to_string(::getpid()) + "-" + std::to_string(sSequence++) + kRecordSuffix;
}

[[noreturn]] void RaiseRecordError(const std::string& aPath, int aErrno) {
  throw QzError("Cannot write the pending receipt record \"" + aPath + "\": " + std::strerror(aErrno));
}

std::string CreateRecord(const std::string& aFolder, std::int32_t aReceiptNumber, std::int32_t aZReportNumber,
                         const std::string& aContent) {
  for (;;) {
    const std::string path =
        (std::filesystem::path(aFolder) / RecordName(aReceiptNumber, aZReportNumber)).string();
    const int error = velmofile::CreateFileUnflushed(path, aContent);
    if (error == 0) return path;
    if (error != EEXIST) RaiseRecordError(path, error);
  }
}

PendingReceiptInfo ReadInfo(const std::string& aPath) {
  PendingReceiptInfo info;
  info.fPath = aPath;
  try {
    const Json record = Json::parse(velmofile::ReadWholeFile(aPath));
    info.fReceiptNumber = record.at("receiptNumber").get<std::int32_t>();
    info.fZReportNumber = record.at("zReportNumber").get<std::int32_t>();
    info.fReadable = true;
  } catch (const std::exception&) {
    // Torn or foreign: it is moved all the same, and named by its path alone.
  }
  return info;
}

}  // namespace

PendingReceipt::PendingReceipt(const std::string& aQueueFolder, std::int32_t aReceiptNumber,
                               std::int32_t aZReportNumber, const std::string& aProxyRequest,
                               const std::string& aReceiptXml) {
  Json record;
  record["receiptNumber"] = aReceiptNumber;
  record["zReportNumber"] = aZReportNumber;
  record["time"] = DateTimeToXml(true, DateTime::Now());
  record["proxyRequest"] = aProxyRequest;
  record["receiptXml"] = aReceiptXml;
  // Host text that is not valid UTF-8 must not stop the record; it is kept with replacement characters.
  fPath = CreateRecord(aQueueFolder, aReceiptNumber, aZReportNumber,
                       record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PendingReceipt::Discard() {
  if (fSettled) return;
  fSettled = true;
  ::unlink(fPath.c_str());
}

std::string PendingReceipt::MoveToErrors(const std::string& aErrorsFolder) {
  fSettled = true;
  return velmofile::MoveFileAside(fPath, aErrorsFolder);
}

std::vector<PendingReceiptInfo> MoveAbandonedToErrors(const std::string& aQueueFolder,
                                                      const std::string& aErrorsFolder) {
  std::vector<PendingReceiptInfo> moved;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(aQueueFolder, error)) {
    if (!entry.is_regular_file(error) || !entry.path().string().ends_with(kRecordSuffix)) continue;
    PendingReceiptInfo info = ReadInfo(entry.path().string());
    info.fPath = velmofile::MoveFileAside(entry.path().string(), aErrorsFolder);
    moved.push_back(std::move(info));
  }
  return moved;
}

}  // namespace velmopending
