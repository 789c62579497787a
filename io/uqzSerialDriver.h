#pragma once
// The serial port unit: TComPort, a thin object over a numbered communication port (COMn) on termios.
// COMn is the device $QZFP_DOSDEVICES/comn when that link exists, otherwise /dev/ttyS(n-1). The port is
// opened exclusively (TIOCEXCL against other openers, an advisory lock against other programs of this
// system, root included) and set raw: bytes pass unchanged, only the speed, word size, parity and stop bits
// come from the object; flow control stays as the device had it. Every failing operation raises a
// TComPortException with the system's message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/QzError.h"

enum TParity { ptNone = 0, ptOdd = 1, ptEven = 2, ptMark = 3, ptSpace = 4 };
enum TStopBits { sbOne = 0, sbOneHalf = 1, sbTwo = 2 };

class TComPortException : public QzError {
 public:
  using QzError::QzError;
};

class TComPort {
 public:
  // The read time-out value that means none has been programmed since the port was opened.
  static constexpr std::uint32_t kNoTimeout = 4294967295u;
  // A read returns this long after the last byte it received, even when it wants more.
  static constexpr int kByteGapMs = 100;

  explicit TComPort(std::uint32_t ncom);
  TComPort(std::uint32_t ncom, std::uint32_t baud);
  TComPort(std::uint32_t ncom, std::uint32_t baud, std::uint8_t data, TStopBits stop, TParity parity);
  ~TComPort();  // closes the port if open
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // Opens the device exclusively and programs the line; raises "COMn is not a valid COM port." when the
  // device does not exist, "Cannot open COMn (error #errno)." for any other failure, and the line
  // messages of SetLineParameters (the device is closed again before they leave).
  void Open();
  // Purges both directions and closes; nothing on a closed port.
  void Close();
  // Up to nbytes bytes: waits at most timeout ms for the first byte (0 keeps the time-out programmed
  // last; none programmed yet means no wait) and returns kByteGapMs after the last byte that arrived.
  // Answers the count (0 on time-out), or -1 with ErrorCode set to the system's error number when the
  // device fails. Raises "Cannot read because COM port is not open." on a closed port.
  int Read(void* buffer, std::size_t nbytes, std::uint32_t timeout, std::uint32_t& ErrorCode);
  // True when every byte of S was written. Raises "Write to com port timed out." when the line takes no
  // byte for the write time-out, or has not taken them all within the write time-out plus twice the time
  // the bytes need at the line's speed (a device that never reads cannot hold the caller); what is still
  // queued for output is then discarded.
  bool WriteText(const std::string& S);
  // Milliseconds of the write time-out above; 1000 unless set.
  void SetWriteTimeout(std::uint32_t aValue) { fWriteTimeout = aValue; }
  std::uint32_t WriteTimeout() const { return fWriteTimeout; }
  // Programs the line; raises "GetCommState failed!" or "SetCommState failed!" (a speed termios does not
  // know, a word size outside 5 to 8, or one and a half stop bits with a word of more than 5 bits). The
  // line is read back afterwards: a device may keep a word format it cannot change (a pseudo-terminal
  // always runs eight bits without parity), and the Line... values say what it really runs with. Only a
  // line that will not run raw at the asked speed fails.
  void SetLineParameters(std::uint32_t baud, std::uint8_t data, TStopBits stop, TParity pty);
  // Bytes waiting in the input queue; 0 when that cannot be read.
  int GetBytesPending();
  // Discards both queues; raises "PurgeComm failed!". A closed port is left alone.
  void ClearBuffers();
  // Raise (true) or drop (false) the line; raise "SetRTS failed because COM port not open." on a
  // closed port (both operations use that text).
  void SetDTR(bool aAssert);
  void SetRTS(bool aAssert);

  std::uint32_t ComNumber() const { return fComNumber; }
  std::uint32_t BaudRate() const { return fBaudRate; }
  std::uint8_t DataBits() const { return fDataBits; }
  TStopBits StopBits() const { return fStopBits; }
  TParity Parity() const { return fParity; }
  bool ComIsOpen() const { return fIsOpen; }
  // What the line runs with, as read back after it was last programmed (the asked values until then).
  std::uint32_t LineBaudRate() const { return fLineBaudRate; }
  std::uint8_t LineDataBits() const { return fLineDataBits; }
  TStopBits LineStopBits() const { return fLineStopBits; }
  TParity LineParity() const { return fLineParity; }
  static std::string DriverVersion() { return "1.0"; }

  // The device COMn is reached through.
  static std::string DevicePath(std::uint32_t ncom);

 private:
  void SetCommReadTimeout(std::uint32_t aTimeout);
  std::size_t WriteBuffer(const char* aBytes, std::size_t aCount);
  [[noreturn]] void RaiseOpenError(int aErrorCode);
  void SetModemLine(int aLine, bool aAssert);
  void ReadBackLine(std::uint32_t aBaud, TStopBits aStop);
  [[noreturn]] void RaiseWriteTimeout();

  std::uint32_t fComNumber;
  std::uint32_t fBaudRate = 9600;
  std::uint8_t fDataBits = 8;
  TStopBits fStopBits = sbOne;
  TParity fParity = ptNone;
  int fComHandle = -1;
  bool fIsOpen = false;
  std::uint32_t fCurrentComTimeout = kNoTimeout;
  std::uint32_t fWriteTimeout = 1000;
  std::uint32_t fLineBaudRate = fBaudRate;
  std::uint8_t fLineDataBits = fDataBits;
  TStopBits fLineStopBits = fStopBits;
  TParity fLineParity = fParity;
};
