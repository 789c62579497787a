#pragma once
// The asynchronous log writer. Callers only stamp and queue a finished line; the writer's own thread
// appends the lines to the file, oldest first, and moves the file aside when it has grown past the size
// limit. The thread is woken by its short timer, or at once after an export that failed (WakeWriters), and
// writes every line that waits in one write, so a receipt's fifteen lines cost it a handful of system
// calls instead of four per line. The file stays open while the thread runs; it is opened again when the
// day changes, when a write fails and when the file was deleted from outside, and closed when the thread
// ends after an idle spell, so an idle writer holds no handle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/WakeEvent.h"
#include "support/uQZ_Base_Defs.h"

class tQZ_LogWriter;

// The writer's background thread and its queue of finished lines. The queue is the only structure shared
// between the callers and the thread; every operation on it is made under fLock, never while the file is
// being written.
//
// A host may open thousands of processors, each with its own writer, and keep them all: the thread runs
// only while there is work. It starts with the first line queued and ends after kIdleExitMs without a
// line; the next line starts it again.
class tQZ_LogThread {
 public:
  // An idle thread ends after this long without a line.
  static constexpr int kIdleExitMs = 3000;
  // Lines are written at the latest this long after they were queued, unless a failed export's end
  // (WakeWriters) or the wake threshold below comes first.
  static constexpr int kFlushMs = 60;
  // So many bytes waiting wake the thread at once: a long burst inside one call is written as it grows.
  static constexpr std::size_t kWakeBytes = 64u << 10;
  // Above this many bytes of waiting lines the oldest are dropped, and a line in the file says how many:
  // a log that cannot keep up (a stalled disk, an unwritable folder) must not grow in the host's memory.
  static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
  // On destruction the queue is drained for at most this long; lines still waiting then are dropped, so
  // an unload or exit never waits long for a log.
  static constexpr int kDrainLimitMs = 1000;

  explicit tQZ_LogThread(tQZ_LogWriter* aWriter);
  // Asks the thread to stop and waits until every queued line has been written (or dropped after its
  // attempt, or after the drain limit) and the thread has ended.
  ~tQZ_LogThread();
  tQZ_LogThread(const tQZ_LogThread&) = delete;
  tQZ_LogThread& operator=(const tQZ_LogThread&) = delete;

  tQZ_LogWriter* Writer() const { return fWriter; }
  void SetWriter(tQZ_LogWriter* aValue) { fWriter = aValue; }

  // Appends a finished line to the end of the queue (starting the thread when it is not running); never
  // waits on the disk, and wakes the thread only past kWakeBytes.
  void Enqueue(std::string aLine);
  // Lines waiting, those being written included.
  std::size_t Count() const;
  // Wakes every thread of this binary that has lines waiting since the last call.
  static void WakePending();

 private:
  void Execute();
  // Under fLock: takes every waiting line off the queue as one text of lines ending in CR LF, preceded by
  // the note of lines dropped since the last batch.
  std::string TakeBatchLocked();
  void RegisterPendingLocked();
  void UnregisterPending();
  void StartLocked();  // under fLock; a thread that cannot be started leaves the lines queued
  void DropOldestLocked();

  std::deque<std::string> fQueue;
  std::size_t fQueuedBytes = 0;  // guarded by fLock
  std::size_t fDropped = 0;      // guarded by fLock: lines dropped since the file last heard of it
  std::size_t fWriting = 0;      // guarded by fLock: lines taken off the queue and being written
  bool fPending = false;         // guarded by the pending list's lock: this thread is on it
  tQZ_LogWriter* fWriter;        // not owned: the writer owns this thread
  mutable std::mutex fLock;
  qzplatform::WakeEvent fWake;                           // the thread sleeps on it between batches
  bool fTerminated = false;                              // guarded by fLock
  bool fRunning = false;                                 // guarded by fLock
  std::chrono::steady_clock::time_point fDrainDeadline;  // guarded by fLock, set with fTerminated
  std::thread fThread;
};

class tQZ_LogWriter {
 public:
  // Rotation limit in units of 1024 bytes: a file above 5,120,000 bytes is moved aside.
  static constexpr std::int32_t kDefaultMaxLogfileSize = 5000;
  static constexpr int kWriteAttempts = 10;
  static constexpr int kRetryDelayMs = 50;
  static constexpr int kIdlePollMs = 60;

  // The file is aFileName + "_" + yyyymmdd (creation date) + ".log" when aDaily, else aFileName + ".log",
  // in aDirectory, which is created with its parents. An empty aDirectory throws QzError, and so does a
  // name the file system cannot hold: the file name, or the name it is rotated to, longer than NAME_MAX.
  // aMaxMessageLength > 0 cuts every message to that many UTF-16 units.
  tQZ_LogWriter(const std::string& aFileName, const std::string& aDirectory, std::int32_t aMaxMessageLength,
                bool aDaily);
  // Every line queued before destruction reaches the file (or is dropped after its retries).
  ~tQZ_LogWriter();
  tQZ_LogWriter(const tQZ_LogWriter&) = delete;
  tQZ_LogWriter& operator=(const tQZ_LogWriter&) = delete;

  // Stamps the message with the local time ("yyyy-mm-dd hh:mm:ss:zzz", the colons being the regional
  // time separator), adds " - " or " - ERROR - " and queues the line. Throws QzError("Log filename is
  // empty ") when there is no file name.
  void Write(tQZ_MessageType aEntryType, const std::string& aMessage);

  // Wakes the threads of every writer (of this binary) that has lines waiting, so they are written now
  // rather than at the next tick of the thread's timer. An export that failed calls it before it answers,
  // so that its error is in the file when the host looks.
  static void WakeWriters() { tQZ_LogThread::WakePending(); }

  // Size in bytes of the file named by FileName, or -1 when it cannot be read (missing file).
  std::int64_t GetLogFileSize() const;
  // Whether the size check is due before the next line: fCounter is a multiple of 20. fCounter stays 0,
  // so the size is checked before every line.
  bool CheckLogfileSize() const;

  const std::string& Directory() const { return fDirectory; }
  // Moves the file name into aValue and creates aValue with its parents (an empty aValue throws QzError;
  // other creation failures are ignored, and the lines are then dropped after their retries).
  void SetDirectory(const std::string& aValue);
  std::int32_t MaxMessageLength() const { return fMaxMessageLength; }
  std::string FileName() const;
  // Directory joined with the file-name part of aValue, used unchanged: no date, no extension added.
  void SetFileName(const std::string& aValue);
  bool Daily() const { return fDaily; }
  std::int32_t MaxLogFileSize() const { return fMaxLogfileSize; }
  void SetMaxLogFileSize(std::int32_t aValue) { fMaxLogfileSize = aValue; }

 private:
  friend class tQZ_LogThread;
  // Runs on the log thread only: rotates the file when due, then appends aLines (whole lines, each ending
  // in CR LF) in one write, with retries, each retry on a file opened again. Once a batch has failed all
  // its attempts, the following ones get one attempt each until one succeeds: an unwritable log must not
  // cost every line its retries. While the writer is being destroyed every batch gets one attempt.
  void WriteToFile(const std::string& aLines);
  // Log thread only: the file, opened for appending (created when missing) unless it is open already.
  bool OpenFile(const std::string& aFileName);
  void CloseFile();
  // The finished line: time stamp, separator and message (cut to fMaxMessageLength).
  std::string FormatLine(tQZ_MessageType aEntryType, const std::string& aMessage) const;
  void RotateIfDue(const std::string& aFileName);

  std::string fDirectory;
  std::int32_t fMaxMessageLength = 0;
  std::string fFileName;  // guarded by fNameLock: callers may rename while the thread writes
  bool fDaily = false;
  std::atomic<std::int32_t> fMaxLogfileSize{kDefaultMaxLogfileSize};
  std::int32_t fCounter = 0;
  std::string fTimeSeparator = ":";
  bool fUnwritable = false;    // log thread only: the last batch failed all its attempts
  int fFile = -1;              // log thread only: the open log file, or -1
  std::string fOpenName;       // log thread only: the name fFile was opened under
  std::int64_t fReopenAt = 0;  // log thread only: the next local midnight (seconds since the epoch)
  std::atomic<bool> fStopping{false};
  mutable std::mutex fNameLock;
  std::unique_ptr<tQZ_LogThread> fThread;  // last: destroyed (drained) first
};
