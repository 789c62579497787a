#include "support/uQZ_LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FileModes.h"
#include "platform/QzError.h"
#include "platform/RegionalSettings.h"
#include "platform/Text.h"

namespace {

struct LocalTime {
  std::tm Calendar{};
  int Millisecond = 0;
};

LocalTime NowLocal() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  LocalTime result;
  localtime_r(&now.tv_sec, &result.Calendar);
  result.Millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return result;
}

// Writes aValue as exactly aWidth decimal digits at aOut.
char* PutDigits(char* aOut, int aValue, int aWidth) {
  for (int i = aWidth - 1; i >= 0; --i) {
    aOut[i] = static_cast<char>('0' + aValue % 10);
    aValue /= 10;
  }
  return aOut + aWidth;
}

// The rotation name adds "_" + yyyymmddhhnnsszzz to the name without its ".log".
constexpr std::size_t kRotationNameGrowth = 18;

// A file whose name, or rotation name, the file system cannot hold would never be written or never move
// aside: such a log is refused when it is made, not found out line by line.
void RefuseNameTooLong(const std::string& aName) {
  if (aName.size() + kRotationNameGrowth <= NAME_MAX) return;
  throw QzError("Log file name too long: " + aName + " (at most " +
                std::to_string(NAME_MAX - kRotationNameGrowth) + " bytes)");
}

std::string FileNamePart(const std::string& aPath) {
  const auto slash = aPath.rfind('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

std::string JoinPath(const std::string& aDirectory, const std::string& aName) {
  if (!aDirectory.empty() && aDirectory.back() == '/') return aDirectory + aName;
  return aDirectory + "/" + aName;
}

// The rotation name: the file name without its extension + "_" + yyyymmddhhnnsszzz + ".log".
std::string RotationName(const std::string& aFileName, const LocalTime& aTime) {
  std::string base = aFileName;
  const auto slash = base.rfind('/');
  const auto dot = base.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
  char stamp[18];
  char* p = PutDigits(stamp, aTime.Calendar.tm_year + 1900, 4);
  p = PutDigits(p, aTime.Calendar.tm_mon + 1, 2);
  p = PutDigits(p, aTime.Calendar.tm_mday, 2);
  p = PutDigits(p, aTime.Calendar.tm_hour, 2);
  p = PutDigits(p, aTime.Calendar.tm_min, 2);
  p = PutDigits(p, std::min(aTime.Calendar.tm_sec, 59), 2);
  p = PutDigits(p, aTime.Millisecond, 3);
  return base + "_" + std::string(stamp, p) + ".log";
}

// Moves a file without ever replacing one already there: two rotations within one millisecond must not
// overwrite the first rotated file.
bool MoveWithoutReplacing(const std::string& aFrom, const std::string& aTo) {
  if (renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace rename: a hard link fails on an existing name just the same.
  if (link(aFrom.c_str(), aTo.c_str()) != 0) return false;
  unlink(aFrom.c_str());
  return true;
}

// Writes every byte of aText at the end of aFile; false at the first failure (what was written stays).
bool WriteAll(int aFile, std::string_view& aText) {
  while (!aText.empty()) {
    const ssize_t n = write(aFile, aText.data(), aText.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    aText.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The next local midnight after aNow, in seconds since the epoch. On the days the clocks change it may be
// an hour off, which only moves the daily reopening by that hour. (mktime would be exact, but it reads the
// time zone again on every call, racing the callers' own time conversions.)
std::int64_t NextLocalMidnight(std::time_t aNow) {
  std::tm day{};
  localtime_r(&aNow, &day);
  const int sinceMidnight = day.tm_hour * 3600 + day.tm_min * 60 + std::min(day.tm_sec, 59);
  return static_cast<std::int64_t>(aNow) + 86400 - sinceMidnight;
}

// The threads that have lines waiting since the last WakePending. A thread is on the list at most once;
// it leaves it before it is destroyed.
std::mutex gPendingLock;
std::vector<tQZ_LogThread*>& PendingThreads() {
  static std::vector<tQZ_LogThread*> threads;
  return threads;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// tQZ_LogThread

tQZ_LogThread::tQZ_LogThread(tQZ_LogWriter* aWriter) : fWriter(aWriter) {}

tQZ_LogThread::~tQZ_LogThread() {
  UnregisterPending();
  {
    const std::lock_guard guard(fLock);
    fTerminated = true;
    fDrainDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    if (!fRunning && !fQueue.empty()) StartLocked();
  }
  fWake.Signal();
  // The thread leaves its loop only once the queue is empty, so every line queued before now is written.
  if (fThread.joinable()) fThread.join();
}

void tQZ_LogThread::Enqueue(std::string aLine) {
  bool wake = false;
  {
    const std::lock_guard guard(fLock);
    const bool belowThreshold = fQueuedBytes < kWakeBytes;
    fQueuedBytes += aLine.size() + 2;
    fQueue.push_back(std::move(aLine));
    while (fQueuedBytes > kMaxQueuedBytes && fQueue.size() > 1) DropOldestLocked();
    if (!fRunning) StartLocked();
    // The thread is woken by its timer or after a failed export (WakePending); only a burst that grows past
    // the threshold wakes it from here, once.
    wake = belowThreshold && fQueuedBytes >= kWakeBytes;
    if (!wake) RegisterPendingLocked();
  }
  if (wake) fWake.Signal();
}

void tQZ_LogThread::RegisterPendingLocked() {
  const std::lock_guard guard(gPendingLock);
  if (fPending) return;
  fPending = true;
  PendingThreads().push_back(this);
}

void tQZ_LogThread::UnregisterPending() {
  const std::lock_guard guard(gPendingLock);
  if (!fPending) return;
  fPending = false;
  auto& threads = PendingThreads();
  std::erase(threads, this);
}

void tQZ_LogThread::WakePending() {
  const std::lock_guard guard(gPendingLock);
  // Under the list's lock: a thread object cannot be destroyed while it is woken.
  for (tQZ_LogThread* thread : PendingThreads()) {
    thread->fPending = false;
    thread->fWake.Signal();
  }
  PendingThreads().clear();
}

std::size_t tQZ_LogThread::Count() const {
  const std::lock_guard guard(fLock);
  return fQueue.size() + fWriting;
}

void tQZ_LogThread::StartLocked() {
  // A thread that ended when idle has left its loop and released the lock for good: joining it here only
  // waits for its last instructions.
  if (fThread.joinable()) fThread.join();
  try {
    fThread = std::thread([this] { Execute(); });
    fRunning = true;
  } catch (const std::system_error&) {
    // No thread to be had now (a process at its limit): the lines wait for the next line or the end.
  }
}

void tQZ_LogThread::DropOldestLocked() {
  fQueuedBytes -= fQueue.front().size() + 2;
  fQueue.pop_front();
  ++fDropped;
}

std::string tQZ_LogThread::TakeBatchLocked() {
  std::string batch;
  const std::size_t dropped = std::exchange(fDropped, 0);
  if (dropped > 0) {
    batch = fWriter->FormatLine(let_error,
                                std::to_string(dropped) + " log lines dropped: the log could not keep up");
    batch += "\r\n";
  }
  batch.reserve(batch.size() + fQueuedBytes);
  for (const std::string& line : fQueue) {
    batch += line;
    batch += "\r\n";
  }
  fWriting = fQueue.size();
  fQueue.clear();
  fQueuedBytes = 0;
  return batch;
}

void tQZ_LogThread::Execute() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(fLock);
  Clock::time_point lastLine = Clock::now();
  // The line that started the thread is written at once: it is the first after an idle spell, not one of
  // a burst worth waiting for.
  bool justStarted = true;
  for (;;) {
    if (!std::exchange(justStarted, false) && !fTerminated && fQueuedBytes < kWakeBytes) {
      if (fQueue.empty() && Clock::now() - lastLine >= std::chrono::milliseconds(kIdleExitMs)) break;
      // Woken by an export's end, a burst past the threshold or the stop; else the timer's tick. The
      // lock is not held while asleep, so queueing never waits for the thread.
      lock.unlock();
      fWake.WaitFor(kFlushMs);
      lock.lock();
    }
    if (fQueue.empty()) {
      if (fTerminated) break;
      continue;
    }
    if (fTerminated && Clock::now() >= fDrainDeadline) {
      while (!fQueue.empty()) DropOldestLocked();
      fDropped = 0;
      continue;
    }
    std::string batch;
    try {
      batch = TakeBatchLocked();
    } catch (...) {
      // No memory for the batch: the lines are dropped, the thread goes on.
      fQueue.clear();
      fQueuedBytes = 0;
    }
    lock.unlock();
    try {
      if (!batch.empty()) fWriter->WriteToFile(batch);
    } catch (...) {
      // Nothing may end the log thread: lines that cannot be written (even for want of memory) are dropped.
    }
    lock.lock();
    fWriting = 0;
    lastLine = Clock::now();
  }
  // An idle writer holds no handle: the file is closed until the next line starts the thread again.
  fWriter->CloseFile();
  fRunning = false;
}

// ---------------------------------------------------------------------------------------------------------
// tQZ_LogWriter

tQZ_LogWriter::tQZ_LogWriter(const std::string& aFileName, const std::string& aDirectory,
                             std::int32_t aMaxMessageLength, bool aDaily) {
  if (aDaily) {
    const LocalTime now = NowLocal();
    char date[8];
    PutDigits(PutDigits(PutDigits(date, now.Calendar.tm_year + 1900, 4), now.Calendar.tm_mon + 1, 2),
              now.Calendar.tm_mday, 2);
    fFileName = aFileName + "_" + std::string(date, 8) + ".log";
  } else {
    fFileName = aFileName + ".log";
  }
  RefuseNameTooLong(FileNamePart(fFileName));
  SetDirectory(aDirectory);
  fMaxMessageLength = aMaxMessageLength;
  fDaily = aDaily;
  fCounter = 0;
  fMaxLogfileSize = kDefaultMaxLogfileSize;
  fTimeSeparator = qzplatform::CurrentRegionalSettings().TimeSeparator;
  fThread = std::make_unique<tQZ_LogThread>(this);
}

tQZ_LogWriter::~tQZ_LogWriter() {
  fStopping = true;
  fThread.reset();
  CloseFile();  // the thread has ended: nobody else touches the file now
}

void tQZ_LogWriter::SetDirectory(const std::string& aValue) {
  if (aValue.empty()) throw QzError("Unable to create directory");
  {
    const std::lock_guard guard(fNameLock);
    fDirectory = aValue;
    fFileName = JoinPath(aValue, FileNamePart(fFileName));
  }
  // A folder that cannot be created is not reported: every line then fails its attempts and is dropped.
  // Made for the group: in a shared log folder every cashier's run of the till program writes here.
  try {
    qzplatform::CreateFolders(aValue, qzplatform::kLogFolderMode);
  } catch (const QzError&) {
  }
}

std::string tQZ_LogWriter::FileName() const {
  const std::lock_guard guard(fNameLock);
  return fFileName;
}

void tQZ_LogWriter::SetFileName(const std::string& aValue) {
  const std::lock_guard guard(fNameLock);
  fFileName = JoinPath(fDirectory, FileNamePart(aValue));
}

void tQZ_LogWriter::Write(tQZ_MessageType aEntryType, const std::string& aMessage) {
  {
    const std::lock_guard guard(fNameLock);
    if (fFileName.empty()) throw QzError("Log filename is empty ");
  }
  fThread->Enqueue(FormatLine(aEntryType, aMessage));
}

std::string tQZ_LogWriter::FormatLine(tQZ_MessageType aEntryType, const std::string& aMessage) const {
  const LocalTime now = NowLocal();
  const std::string_view separator = aEntryType == let_error ? " - ERROR - " : " - ";
  const bool cut = fMaxMessageLength > 0 && aMessage.size() > static_cast<std::size_t>(fMaxMessageLength) &&
                   qztext::Utf16Length(aMessage) > static_cast<std::size_t>(fMaxMessageLength);
  const std::string shortened = cut ? qztext::Utf16Left(aMessage, fMaxMessageLength) : std::string();
  const std::string& message = cut ? shortened : aMessage;

  std::string line;
  line.reserve(23 + 3 * (fTimeSeparator.size() - 1) + separator.size() + message.size());
  char stamp[11];
  PutDigits(stamp, now.Calendar.tm_year + 1900, 4);
  stamp[4] = '-';
  PutDigits(stamp + 5, now.Calendar.tm_mon + 1, 2);
  stamp[7] = '-';
  PutDigits(stamp + 8, now.Calendar.tm_mday, 2);
  stamp[10] = ' ';
  line.append(stamp, 11);
  char two[3];
  line.append(two, PutDigits(two, now.Calendar.tm_hour, 2));
  line += fTimeSeparator;
  line.append(two, PutDigits(two, now.Calendar.tm_min, 2));
  line += fTimeSeparator;
  // A leap second reads as the last second of its minute.
  line.append(two, PutDigits(two, std::min(now.Calendar.tm_sec, 59), 2));
  line += fTimeSeparator;
  line.append(two, PutDigits(two, now.Millisecond, 3));
  line += separator;
  line += message;
  return line;
}

std::int64_t tQZ_LogWriter::GetLogFileSize() const {
  struct stat attributes {};
  if (stat(FileName().c_str(), &attributes) != 0) return -1;
  return static_cast<std::int64_t>(attributes.st_size);
}

bool tQZ_LogWriter::CheckLogfileSize() const { return fCounter % 20 == 0; }

void tQZ_LogWriter::RotateIfDue(const std::string& aFileName) {
  if (!CheckLogfileSize()) return;
  const std::int64_t limit = static_cast<std::int64_t>(fMaxLogfileSize.load()) * 1024;
  struct stat named {};
  if (fFile >= 0) {
    struct stat open {};
    if (fstat(fFile, &open) != 0) {
      CloseFile();
    } else if (open.st_nlink == 0) {
      CloseFile();  // deleted from outside: the next write starts a new file under the name
    } else if (open.st_size <= limit) {
      return;
    } else if (stat(aFileName.c_str(), &named) == 0 && named.st_ino == open.st_ino &&
               named.st_dev == open.st_dev) {
      CloseFile();
      MoveWithoutReplacing(aFileName, RotationName(aFileName, NowLocal()));
      return;
    } else {
      CloseFile();  // another writer of the name moved the file aside: follow it to the new one
    }
  }
  if (stat(aFileName.c_str(), &named) != 0) return;  // a missing file is never rotated
  // A failed move leaves the lines to go to the over-size file.
  if (static_cast<std::int64_t>(named.st_size) > limit) {
    MoveWithoutReplacing(aFileName, RotationName(aFileName, NowLocal()));
  }
}

bool tQZ_LogWriter::OpenFile(const std::string& aFileName) {
  if (fFile >= 0) return true;
  fFile = open(aFileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fFile < 0 && errno == ENOENT) {
    // A new log is the group's to append to, whatever the umask: in a shared log folder every cashier's
    // run of the till program writes the same file. Logs carry receipts, so others get nothing.
    fFile =
        open(aFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, qzplatform::kLogFileMode);
    if (fFile >= 0) qzplatform::SetModeOfOwn(fFile, qzplatform::kLogFileMode);
    if (fFile < 0 && errno == EEXIST) fFile = open(aFileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fFile < 0) return false;
  fOpenName = aFileName;
  fReopenAt = NextLocalMidnight(std::time(nullptr));
  return true;
}

void tQZ_LogWriter::CloseFile() {
  if (fFile < 0) return;
  close(fFile);
  fFile = -1;
}

void tQZ_LogWriter::WriteToFile(const std::string& aLines) {
  const std::string fileName = FileName();
  // A renamed log, or a new day, starts from the name again (the file may have been moved meanwhile).
  if (fFile >= 0 && (fileName != fOpenName || static_cast<std::int64_t>(std::time(nullptr)) >= fReopenAt)) {
    CloseFile();
  }
  RotateIfDue(fileName);
  const int attempts = fUnwritable || fStopping ? 1 : kWriteAttempts;
  // One write for the whole batch, so writers that share the file never interleave inside a line.
  std::string_view rest = aLines;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (OpenFile(fileName) && WriteAll(fFile, rest)) {
      fUnwritable = false;
      return;
    }
    CloseFile();
    if (attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(kRetryDelayMs));
  }
  // After the last attempt the lines are dropped: a log must never stop its owner.
  fUnwritable = true;
}
