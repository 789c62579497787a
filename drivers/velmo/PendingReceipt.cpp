/*
 * Keeps one receipt's write-ahead record in a single reused file, written in place with pwrite and
 * read back by path. Begin puts the compact JSON "sent" line at offset 0, each later event line is
 * written over the previous ending NUL together with a new NUL, and Clear makes the file idle by
 * putting a NUL back at offset 0 alone. Reading takes the bytes before the first NUL, requires a
 * "sent" first line and applies later lines until one is torn or belongs to another id. The file's
 * size past the record is the disk reserve that Reserve allocates and ReleaseReserve cuts back.
 * Records for the operator are written to "Errors" under names that never collide, and old "Queue"
 * records are listed and moved there.
 */
#include "drivers/velmo/PendingReceipt.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "drivers/velmo/DurableFile.h"
#include "platform/DateTime.h"
#include "platform/QzError.h"
#include "support/uQZ_Base.h"

namespace velmopending {
namespace {

using Json = nlohmann::ordered_json;

// A record is read back only this far: the largest a receipt writes (its request, the reply of at most
// 1 MiB escaped) stays far below, and a damaged file cannot make the reader take the host's memory.
constexpr std::size_t kMaxRecordRead = 64u << 20;
// Written with zeros when the file is made, so that the record's own blocks are real data: a sync of
// them then writes those blocks and nothing of the file system's bookkeeping.
constexpr std::size_t kWrittenHead = 64u << 10;
// An old record in "Queue" larger than this is moved unread.
constexpr std::size_t kMaxQueueRecordRead = 16u << 20;

// The moment with its time zone, as DateTimeToXml gives it when its first argument is true; every
// event line and each "Errors" record takes its "time" or "recordedAt" from here.
std::string Now() { return DateTimeToXml(true, DateTime::Now()); }

// Marked noreturn so that callers can use it as the last statement of a path that has no value to
// answer.
[[noreturn]] void RaiseFileError(const std::string& aWhat, const std::string& aPath, int aErrno) {
  throw QzError(aWhat + " \"" + aPath + "\": " + std::strerror(aErrno));
}

// pwrite may write only part of the buffer, so the loop continues from the bytes already written
// until aSize reaches 0. An interrupted call is retried. Any other failure answers errno rather
// than raising, so Clear can close the descriptor before it raises.
int WriteAt(int aFd, const char* aData, std::size_t aSize, std::uint64_t aOffset) {
  while (aSize > 0) {
    const ssize_t written = ::pwrite(aFd, aData, aSize, static_cast<off_t>(aOffset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    aData += written;
    aSize -= static_cast<std::size_t>(written);
    aOffset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

// Length of the valid UTF-8 sequence starting at aText[aAt], or 0.
std::size_t Utf8SequenceLength(std::string_view aText, std::size_t aAt) {
  // Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) give length 0, and leads
  // above 0xF4 are refused after the length is chosen. The second-byte checks refuse overlong
  // three- and four-byte forms, surrogates (0xED followed by 0xA0 or above) and code points past
  // U+10FFFF (0xF4 followed by 0x90 or above). For example, "\xE0\x80\x80" answers 0 and
  // "\xC3\xA9" answers 2.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(aText[i]); };
  const unsigned char lead = byte(aAt);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead > 0xF4 || length == 0 || aAt + length > aText.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(aAt + i) & 0xC0) != 0x80) return 0;
  const unsigned char second = byte(aAt + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

// aText as a JSON string: the host's text is kept as it is, bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& aOut, std::string_view aText) {
  // Each step copies a run of plain ASCII with one append and then handles the single byte that
  // stopped the run. A NUL or a newline in aText is therefore always escaped, so each record line
  // holds no raw newline or NUL. The reader's split on '\n' and the NUL end marker depend on this.
  static const char* const kHex = "0123456789abcdef";
  aOut += '"';
  std::size_t i = 0;
  while (i < aText.size()) {
    const std::size_t plainStart = i;
    while (i < aText.size()) {
      const unsigned char c = static_cast<unsigned char>(aText[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    aOut.append(aText.data() + plainStart, i - plainStart);
    if (i == aText.size()) break;
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    if (c == '"' || c == '\\') {
      aOut += '\\';
      aOut += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      aOut += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "";
      if (c != '\n' && c != '\r' && c != '\t') {
        aOut += "\\u00";
        aOut += kHex[c >> 4];
        aOut += kHex[c & 0xF];
      }
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(aText, i)) {
      aOut.append(aText.data() + i, length);
      i += length;
    } else {
      aOut += "\\ufffd";
      ++i;
    }
  }
  aOut += '"';
}

// Builds one compact JSON object by hand, always starting with "event" and "id", so that the id
// check in ApplyEvent finds the id on every line. Finish closes it with "}\n", the line terminator
// the reader splits on.
class Line {
 public:
  Line(const std::string& aEvent, const std::string& aId) {
    fText = "{";
    Add("event", aEvent);
    Add("id", aId);
  }
  Line& Add(const char* aName, std::string_view aValue) {
    Name(aName);
    AppendJsonString(fText, aValue);
    return *this;
  }
  Line& AddNumber(const char* aName, long aValue) {
    Name(aName);
    fText += std::to_string(aValue);
    return *this;
  }
  std::string Finish() { return fText + "}\n"; }

 private:
  // A comma is needed only once something follows the opening brace, so "{" alone has size 1.
  void Name(const char* aName) {
    if (fText.size() > 1) fText += ',';
    AppendJsonString(fText, aName);
    fText += ':';
  }
  std::string fText;
};

// The process id and the current DateTime value separate processes and moments. The static atomic
// counter separates records started by the same process at the same moment, even from different
// threads.
std::string NewRecordId() {
  static std::atomic<unsigned> sSequence{0};
  return std::to_string(::getpid()) + "-" + std::to_string(DateTime::Now().Value()) + "-" +
         std::to_string(sSequence++);
}

// Z and receipt number as in the journal names, then the moment, the process and a sequence: the same
// receipt number comes back after a crash, and two processes may write at the same millisecond.
std::string ErrorsRecordName(std::int32_t aZReportNumber, std::int32_t aReceiptNumber) {
  // Shared by every call in the process, so two records named at the same millisecond for the same
  // receipt still differ in their last number.
  static std::atomic<unsigned> sSequence{0};
  const DateTime::Parts now = DateTime::Now().Decode();
  char moment[32];
  // Seventeen digits, from the four-digit year to the three-digit millisecond, with no separators.
  std::snprintf(moment, sizeof moment, "%04d%02d%02d%02d%02d%02d%03d", now.Year, now.Month, now.Day, now.Hour,
                now.Minute, now.Second, now.Millisecond);
  return FormatNumberZeroPadded(aZReportNumber, 4, 0) + "-" + FormatNumberZeroPadded(aReceiptNumber, 4, 0) +
         "-" + moment + "-" + std::to_string(::getpid()) + "-" + std::to_string(sSequence++) + kRecordSuffix;
}

// A name can still be taken (by another process, or by a record of the same receipt). When
// creation fails and an entry, even a dangling link, now sits at the path, the loop tries again
// with a fresh sequence number. A failure with nothing at the path is a real error and is raised.
std::string CreateInErrors(const std::string& aFolder, std::int32_t aZ, std::int32_t aReceipt,
                           const std::string& aContent) {
  velmofile::CreateFoldersDurably(aFolder);
  for (;;) {
    const std::string path = (std::filesystem::path(aFolder) / ErrorsRecordName(aZ, aReceipt)).string();
    try {
      velmofile::CreateFileAtomically(path, aContent);
      return path;
    } catch (const QzError&) {
      if (!std::filesystem::exists(std::filesystem::symlink_status(path))) throw;
    }
  }
}

template <typename T>
std::optional<T> Member(const Json& aLine, const char* aName) {
  const auto it = aLine.find(aName);
  // A missing member and a JSON null both answer none, so a reply recorded as null reads the same
  // as no reply.
  if (it == aLine.end() || it->is_null()) return std::nullopt;
  // A member of another type (a damaged or foreign line) is as good as missing.
  try {
    return it->get<T>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// A whole-number member that T holds. Anything else (a fraction, a number out of T's range, another type)
// raises: the JSON library's own conversion of such a number is undefined.
template <typename T>
T WholeMember(const Json& aLine, const char* aName) {
  // at raises when the member is missing. A fraction fails both tests and falls through to the
  // throw. For example, 3000000000 as an int32 is unsigned and above 2147483647, so it raises
  // rather than wrapping.
  const Json& member = aLine.at(aName);
  // Checked first because the library also counts unsigned numbers as integers, and the unsigned
  // value must not pass through int64.
  if (member.is_number_unsigned()) {
    const std::uint64_t value = member.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(value);
  } else if (member.is_number_integer()) {
    const std::int64_t value = member.get<std::int64_t>();
    if (value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max())
      return static_cast<T>(value);
  }
  throw std::out_of_range(std::string("\"") + aName + "\" is not a whole number of its range");
}

// Every member of the "sent" line is required and must have its type. A missing member or a wrong
// type raises, and ReadRecord turns that into "cannot be read". The reply, counted and journal
// fields start empty and come only from later events.
ReceiptRecord RecordFromSentLine(const Json& aLine) {
  ReceiptRecord record;
  record.fId = aLine.at("id").get<std::string>();
  record.fReceiptNumber = WholeMember<std::int32_t>(aLine, "receiptNumber");
  record.fZReportNumber = WholeMember<std::int32_t>(aLine, "zReportNumber");
  record.fTime = aLine.at("time").get<std::string>();
  record.fPid = WholeMember<long>(aLine, "pid");
  record.fReceiptType = aLine.at("receiptType").get<std::string>();
  record.fAmount = aLine.at("amount").get<std::string>();
  record.fDocumentType = aLine.at("documentType").get<std::string>();
  record.fJournalPath = aLine.at("journalPath").get<std::string>();
  record.fProxyRequest = aLine.at("proxyRequest").get<std::string>();
  record.fReceiptXml = aLine.at("receiptXml").get<std::string>();
  return record;
}

// Applies one later event line; false when the line is not one of this record's (a torn line, or an
// older record's line a power cut uncovered), which ends the record.
bool ApplyEvent(ReceiptRecord& aRecord, const std::string& aText) {
  // Parsed without exceptions, so a torn tail ends the record instead of raising.
  const Json line = Json::parse(aText, nullptr, false);
  if (line.is_discarded() || !line.is_object() || Member<std::string>(line, "id") != aRecord.fId)
    return false;
  const std::string event = Member<std::string>(line, "event").value_or("");
  if (event == "reply") {
    // Member answers none for a missing, null or non-string "reply", which leaves the record as if
    // no reply had come.
    aRecord.fReply = Member<std::string>(line, "reply");
  } else if (event == "counted") {
    aRecord.fCounted = true;
  } else if (event == "journaled") {
    aRecord.fJournalSha256 = Member<std::string>(line, "journalSha256");
  } else {
    // An unknown event, including a second "sent", ends the record here.
    return false;
  }
  return true;
}

// The entry's kind, read without following it.
std::string KindOf(const std::filesystem::file_status& aStatus) {
  // Fed by symlink_status, so a link is reported as a link and never as what it points to.
  switch (aStatus.type()) {
    case std::filesystem::file_type::directory:
      return "a folder";
    case std::filesystem::file_type::symlink:
      return "a symbolic link";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::socket:
      return "a socket";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "a device";
    default:
      return "not a regular file";
  }
}

void ReadOldRecord(QueueEntry& aEntry) {
  try {
    // A record past the bound is refused before it is read: unreadable, like a torn one.
    const Json record = Json::parse(velmofile::ReadWholeFile(aEntry.fPath, kMaxQueueRecordRead));
    aEntry.fReceiptNumber = WholeMember<std::int32_t>(record, "receiptNumber");
    aEntry.fZReportNumber = WholeMember<std::int32_t>(record, "zReportNumber");
    // Set only after both numbers have been read, so a record that fails halfway keeps zeros and
    // fReadable false.
    aEntry.fReadable = true;
  } catch (const std::exception&) {
    // Torn or foreign: moved all the same, and named by its path alone.
  }
}

}  // namespace

// The path is built from fFolder, which is declared and so initialised first.
WriteAheadFile::WriteAheadFile(std::string aQueueFolder)
    : fFolder(std::move(aQueueFolder)),
      fPath((std::filesystem::path(fFolder) / kWriteAheadFileName).string()) {}

WriteAheadFile::~WriteAheadFile() {
  if (fFd >= 0) ::close(fFd);
}

// The file's status is read and dropped; only the opening, or the creating, is wanted.
void WriteAheadFile::Open() {
  if (fFd >= 0) return;
  struct stat status {};
  OpenForWriting(status);
}

void WriteAheadFile::OpenIfPresent() {
  if (fFd >= 0) return;
  // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open. Any failure
  // other than ENOENT leaves both fFd at -1 and fMissing false, so later calls try the path again.
  fFd = ::open(fPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  fMissing = fFd < 0 && errno == ENOENT;
}

// Hands back a status read through the descriptor in use. Reserve compares the current size with
// it, and a new file is checked to be a regular file.
void WriteAheadFile::OpenForWriting(struct stat& aStatus) {
  if (fFd >= 0) {
    if (::fstat(fFd, &aStatus) != 0) RaiseFileError("Cannot read the receipt record file", fPath, errno);
    return;
  }
  int fd = ::open(fPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Made full of zeros, so its first byte is NUL and the new file reads as idle.
  if (fd < 0 && errno == ENOENT) {
    // Made complete beside its name and linked in place, so no process ever sees it half made.
    velmofile::CreateFoldersDurably(fFolder);
    try {
      // Every till program of the group rewrites the record in place.
      velmofile::CreateFileAtomically(fPath, std::string(kWrittenHead, '\0'),
                                      qzplatform::kSharedFiscalFileMode);
    } catch (const QzError&) {
      // Another process may have created the file between the failed open and this create. Its
      // "exists" failure is then harmless, and the open below uses that file.
      if (!std::filesystem::exists(std::filesystem::symlink_status(fPath))) throw;
    }
    fd = ::open(fPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) RaiseFileError("Cannot open the receipt record file", fPath, errno);
  // The status comes from the descriptor just opened, so it describes exactly the file that will
  // be written.
  if (::fstat(fd, &aStatus) != 0 || !S_ISREG(aStatus.st_mode)) {
    ::close(fd);
    throw QzError("Cannot use the receipt record file \"" + fPath + "\": not a regular file");
  }
  fFd = fd;
  fMissing = false;
}

// Space is allocated for the whole file from offset 0, and posix_fallocate grows its size to
// aBytes. A file already that large is left as it is, so calling this again costs nothing.
void WriteAheadFile::Reserve(std::uint64_t aBytes) {
  struct stat status {};
  OpenForWriting(status);
  if (static_cast<std::uint64_t>(status.st_size) >= aBytes) return;
  // posix_fallocate answers its error number directly instead of setting errno, which is why error
  // is passed on rather than errno.
  const int error = ::posix_fallocate(fFd, 0, static_cast<off_t>(aBytes));
  if (error == 0) return;
  // The size in MiB is rounded up for the message. For example, 3 MiB plus one byte, 3145729,
  // gives (3145729 + 1048575) >> 20 = 4.
  const std::uint64_t mebibytes = (aBytes + (1u << 20) - 1) >> 20;
  throw QzError("A receipt needs " + std::to_string(mebibytes) + " MiB reserved in \"" + fFolder +
                "\" before it is sent to the Velmo Proxy (for its record, journal and counters): " +
                std::strerror(error));
}

void WriteAheadFile::ReleaseReserve() {
  // Keeps bytes 0 to fEnd: every line recorded plus the NUL at fEnd. After a 500-byte record the
  // file is cut to 501 bytes. With no record taken, fEnd is 0 and only the first byte stays.
  if (fFd >= 0 && ::ftruncate(fFd, static_cast<off_t>(fEnd + 1)) != 0)
    RaiseFileError("Cannot release the disk reserve of", fPath, errno);
}

void WriteAheadFile::Begin(ReceiptRecord& aRecord) {
  Open();
  aRecord.fId = NewRecordId();
  fId = aRecord.fId;
  std::string line = Line("sent", fId)
                         .AddNumber("receiptNumber", aRecord.fReceiptNumber)
                         .AddNumber("zReportNumber", aRecord.fZReportNumber)
                         .Add("time", aRecord.fTime)
                         .AddNumber("pid", aRecord.fPid)
                         .Add("receiptType", aRecord.fReceiptType)
                         .Add("amount", aRecord.fAmount)
                         .Add("documentType", aRecord.fDocumentType)
                         .Add("journalPath", aRecord.fJournalPath)
                         .Add("proxyRequest", aRecord.fProxyRequest)
                         .Add("receiptXml", aRecord.fReceiptXml)
                         .Finish();
  // The NUL is written in the same pwrite as the line, so the reader's end mark sits right after
  // the new line. Writing the line's first byte, '{', also takes the file out of idle.
  line += '\0';
  if (const int error = WriteAt(fFd, line.data(), line.size(), 0))
    RaiseFileError("Cannot write the receipt record", fPath, error);
  // The record is on the disk before anything can reach the proxy.
  fEnd = line.size() - 1;
  // fdatasync, so the "sent" line is on the disk before Begin returns.
  Flush();
}

void WriteAheadFile::Flush() {
  if (fFd >= 0 && ::fdatasync(fFd) != 0) RaiseFileError("Cannot flush the receipt record", fPath, errno);
}

void WriteAheadFile::AppendLine(const std::string& aLine) {
  // Without a descriptor or a record begun or resumed there is nowhere to append, and the event is
  // dropped silently. Appends are not synced; they become durable with the next Flush or the next
  // sync of the file.
  if (fFd < 0 || fId.empty()) return;
  std::string text = aLine;
  text += '\0';
  // The line goes over the previous end NUL and carries its own. For example, with fEnd at 500, an
  // 80-byte line fills bytes 500 to 579, the NUL lands at 580, and fEnd becomes 580.
  if (const int error = WriteAt(fFd, text.data(), text.size(), fEnd))
    RaiseFileError("Cannot write the receipt record", fPath, error);
  fEnd += aLine.size();
}

void WriteAheadFile::RecordReply(const std::string& aReply) {
  AppendLine(Line("reply", fId).Add("time", Now()).Add("reply", aReply).Finish());
}

void WriteAheadFile::RecordCounted() { AppendLine(Line("counted", fId).Add("time", Now()).Finish()); }

void WriteAheadFile::RecordJournaled(const std::string& aJournalPath, const std::string& aSha256) {
  AppendLine(Line("journaled", fId)
                 .Add("time", Now())
                 .Add("journalPath", aJournalPath)
                 .Add("journalSha256", aSha256)
                 .Finish());
}

void WriteAheadFile::Clear(bool aDurably) {
  // A file that OpenIfPresent found missing already reads as idle. If the file cannot be opened
  // here either, there is nothing to clear.
  if (fFd < 0 && fMissing) return;
  if (fFd < 0) {
    int fd = ::open(fPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    fFd = fd;
  }
  const char idle = '\0';
  // Only the first byte is rewritten. The old lines stay behind it and are never read, because
  // reading stops at the first NUL.
  const int error = WriteAt(fFd, &idle, 1, 0);
  const bool synced = error == 0 && (!aDurably || ::fdatasync(fFd) == 0);
  // Taken before Release, whose close may change errno. It is read only when fdatasync failed,
  // since synced is false only when error is 0.
  const int syncError = errno;
  // Released before either raise, so a failed clear still lets go of the descriptor and the
  // record's id.
  Release();
  if (error != 0) RaiseFileError("Cannot write the receipt record", fPath, error);
  if (!synced) RaiseFileError("Cannot flush the receipt record", fPath, syncError);
}

void WriteAheadFile::Release() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
  fMissing = false;
  fEnd = 0;
  fId.clear();
}

bool WriteAheadFile::IsIdle() const {
  // pread answers an error for anything but a regular file (a folder, a FIFO, a socket), which is never
  // idle; an empty regular file is.
  const auto idleAt = [](int aFd) {
    char first = 0;
    const ssize_t got = ::pread(aFd, &first, 1, 0);
    // An empty file reads 0 bytes and is idle. A read error answers -1, so a folder, FIFO or
    // socket is not idle.
    return got == 0 || (got == 1 && first == '\0');
  };
  if (fFd >= 0) return idleAt(fFd);
  if (fMissing) return true;
  const int fd = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A missing file is idle. Any other failure to open, such as a link refused by O_NOFOLLOW or a
  // denied access, is not idle.
  if (fd < 0) return errno == ENOENT;
  const bool idle = idleAt(fd);
  ::close(fd);
  return idle;
}

std::string WriteAheadFile::ReadRaw(std::size_t aLimit) const {
  const int fd = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) RaiseFileError("Cannot open the receipt record file", fPath, errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw QzError("Cannot use the receipt record file \"" + fPath + "\": not a regular file");
  }
  std::string raw;
  char buffer[65536];
  // The offset is the number of bytes kept so far. Each piece is read in full unless it holds a
  // NUL, and then the loop stops, so the offset never skips bytes. EINTR is retried, while end of
  // file or an error ends the read.
  while (raw.size() < aLimit) {
    const ssize_t got =
        ::pread(fd, buffer, std::min(sizeof buffer, aLimit - raw.size()), static_cast<off_t>(raw.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* nul = static_cast<const char*>(std::memchr(buffer, '\0', static_cast<std::size_t>(got)));
    // The NUL itself is not kept, so the text answered is exactly the lines before the end mark.
    raw.append(buffer, nul ? static_cast<std::size_t>(nul - buffer) : static_cast<std::size_t>(got));
    if (nul) break;
  }
  ::close(fd);
  return raw;
}

std::optional<ReceiptRecord> WriteAheadFile::Read() const {
  std::uint64_t end = 0;
  return ReadRecord(end);
}

std::optional<ReceiptRecord> WriteAheadFile::Resume() {
  std::uint64_t end = 0;
  // Read by path, not through fFd, so it also works before this object has opened the file.
  std::optional<ReceiptRecord> record = ReadRecord(end);
  if (!record) return record;
  Open();
  fId = record->fId;
  // fEnd is placed just after the last line accepted, so a torn or foreign tail is overwritten by
  // the next event.
  fEnd = end;
  return record;
}

std::optional<ReceiptRecord> WriteAheadFile::ReadRecord(std::uint64_t& aEnd) const {
  // An idle file answers none without being read.
  if (IsIdle()) return std::nullopt;
  const std::string raw = ReadRaw(kMaxRecordRead);
  const std::size_t firstEnd = raw.find('\n');
  // With no newline, substr takes the whole text, and the npos test below refuses it either way.
  const Json first = Json::parse(raw.substr(0, firstEnd), nullptr, false);
  if (firstEnd == std::string::npos || first.is_discarded() || !first.is_object() ||
      Member<std::string>(first, "event") != "sent") {
    throw QzError("The receipt record \"" + fPath + "\" cannot be read");
  }
  ReceiptRecord record;
  try {
    record = RecordFromSentLine(first);
  } catch (const std::exception&) {
    throw QzError("The receipt record \"" + fPath + "\" cannot be read");
  }
  // Just past the first line's newline, where Begin left its NUL. For a 499-character line with
  // its newline at index 499, this is 500, which is the value Begin gave fEnd.
  aEnd = firstEnd + 1;
  for (std::size_t at = firstEnd + 1; at < raw.size();) {
    const std::size_t end = raw.find('\n', at);
    // A last line without its newline is treated as torn and ends the record.
    if (end == std::string::npos || !ApplyEvent(record, raw.substr(at, end - at))) break;
    at = end + 1;
    aEnd = at;
  }
  return record;
}

std::string ReceiptName(const ReceiptRecord& aRecord) {
  return "Receipt " + std::to_string(aRecord.fReceiptNumber) + " of Z report " +
         std::to_string(aRecord.fZReportNumber);
}

namespace {

std::string HexDigest(sha256_ctx& aContext) {
  // SHA-256 gives 32 bytes; each byte becomes two lower-case hex digits, for 64 characters.
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&aContext, sizeof digest, digest);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(const std::string& aText) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, aText.size(), reinterpret_cast<const std::uint8_t*>(aText.data()));
  return HexDigest(context);
}

std::string Sha256HexOfFile(const std::string& aPath) {
  sha256_ctx context;
  sha256_init(&context);
  // The file is hashed piece by piece as ReadInPieces hands each one over. Only one piece is held
  // at a time, and any read failure raises through this call.
  velmofile::ReadInPieces(aPath, [&](std::string_view aPiece) {
    sha256_update(&context, aPiece.size(), reinterpret_cast<const std::uint8_t*>(aPiece.data()));
  });
  return HexDigest(context);
}

std::string RecordToJson(const ReceiptRecord& aRecord, const ErrorsVerdict& aVerdict,
                         const std::string& aRecordedAt) {
  // An unknown value is written as JSON null, not false, so a reader can tell "not known" from
  // "no".
  const auto optionalBool = [](const std::optional<bool>& aValue) {
    return aValue ? Json(*aValue) : Json(nullptr);
  };
  // ordered_json keeps the members in the order they are set here.
  Json json;
  json["receiptNumber"] = aRecord.fReceiptNumber;
  json["zReportNumber"] = aRecord.fZReportNumber;
  json["time"] = aRecord.fTime;
  json["proxyRequest"] = aRecord.fProxyRequest;
  json["receiptXml"] = aRecord.fReceiptXml;
  json["pid"] = aRecord.fPid;
  json["receiptType"] = aRecord.fReceiptType;
  json["amount"] = aRecord.fAmount;
  json["documentType"] = aRecord.fDocumentType;
  json["journalPath"] = aRecord.fJournalPath;
  json["reply"] = aRecord.fReply ? Json(*aRecord.fReply) : Json(nullptr);
  json["accepted"] = optionalBool(aVerdict.fAccepted);
  json["counted"] = aVerdict.fCounted;
  json["journaled"] = aVerdict.fJournaled;
  json["journalSha256"] = aRecord.fJournalSha256 ? Json(*aRecord.fJournalSha256) : Json(nullptr);
  json["journalIsThisReceipt"] = optionalBool(aVerdict.fJournalIsThisReceipt);
  json["outcome"] = aVerdict.fOutcome;
  json["why"] = aVerdict.fWhy;
  json["recordedAt"] = aRecordedAt;
  // Indented by 2 with non-ASCII kept as it is. Invalid UTF-8 from the host is replaced instead of
  // making dump raise, so a record always reaches "Errors".
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string WriteToErrors(const std::string& aErrorsFolder, const ReceiptRecord& aRecord,
                          const ErrorsVerdict& aVerdict) {
  return CreateInErrors(aErrorsFolder, aRecord.fZReportNumber, aRecord.fReceiptNumber,
                        RecordToJson(aRecord, aVerdict, Now()));
}

std::string WriteUnreadableToErrors(const std::string& aErrorsFolder, const std::string& aRaw,
                                    const std::string& aWhy) {
  Json json;
  json["outcome"] = "unknown";
  json["why"] = aWhy;
  json["recordedAt"] = Now();
  json["raw"] = aRaw;
  return CreateInErrors(aErrorsFolder, 0, 0, json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::vector<QueueEntry> ListQueue(const std::string& aQueueFolder) {
  std::vector<QueueEntry> entries;
  std::error_code error;
  // The error_code form answers an empty list when the folder cannot be opened, for instance when
  // it does not exist yet.
  for (const auto& entry : std::filesystem::directory_iterator(aQueueFolder, error)) {
    const std::string name = entry.path().filename().string();
    // The write-ahead file and the temporaries its creation leaves behind belong to the current
    // process, not to the queue.
    if (name == kWriteAheadFileName || name.starts_with(std::string(kWriteAheadFileName) + ".tmp")) continue;
    const std::filesystem::file_status status = entry.symlink_status(error);
    QueueEntry item;
    item.fPath = entry.path().string();
    if (status.type() == std::filesystem::file_type::regular) {
      // A regular file without the record suffix is neither moved nor reported.
      if (!name.ends_with(kRecordSuffix)) continue;
      item.fRecord = true;
      ReadOldRecord(item);
    } else {
      item.fWhat = KindOf(status);
    }
    entries.push_back(std::move(item));
  }
  return entries;
}

void MoveRecordsToErrors(std::vector<QueueEntry>& aEntries, const std::string& aErrorsFolder) {
  for (QueueEntry& entry : aEntries) {
    // MoveFileAside raises on failure. Entries already moved keep their new paths, and the rest
    // keep their old ones.
    if (entry.fRecord) entry.fPath = velmofile::MoveFileAside(entry.fPath, aErrorsFolder);
  }
}

}  // namespace velmopending
