// TComPort on termios. The descriptor stays non-blocking: every wait is a poll, so a read never sleeps
// longer than its time-out and a write waits for room in the kernel, not in a blocking call.

#include "io/uqzSerialDriver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

namespace {

constexpr std::array<std::pair<std::uint32_t, speed_t>, 30> kSpeeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

bool SpeedConstant(std::uint32_t aBaud, speed_t& aSpeed) {
  for (const auto& [baud, speed] : kSpeeds) {
    if (baud == aBaud) {
      aSpeed = speed;
      return true;
    }
  }
  return false;
}

bool WordSize(std::uint8_t aData, tcflag_t& aSize) {
  switch (aData) {
    case 5:
      aSize = CS5;
      return true;
    case 6:
      aSize = CS6;
      return true;
    case 7:
      aSize = CS7;
      return true;
    case 8:
      aSize = CS8;
      return true;
    default:
      return false;
  }
}

tcflag_t ParityFlags(TParity aParity) {
  switch (aParity) {
    case ptOdd:
      return PARENB | PARODD;
    case ptEven:
      return PARENB;
    case ptMark:
      return PARENB | CMSPAR | PARODD;
    case ptSpace:
      return PARENB | CMSPAR;
    case ptNone:
      break;
  }
  return 0;
}

// Raw bytes in both directions, with the flow control the device already had.
void MakeRaw(termios& aState) {
  const tcflag_t softwareFlow = aState.c_iflag & (IXON | IXOFF | IXANY);
  const tcflag_t hardwareFlow = aState.c_cflag & CRTSCTS;
  cfmakeraw(&aState);
  aState.c_iflag |= softwareFlow;
  aState.c_cflag |= hardwareFlow | CLOCAL | CREAD;
  aState.c_cc[VMIN] = 0;
  aState.c_cc[VTIME] = 0;
}

// The settings of the frame: word size, parity and stop bits.
constexpr tcflag_t kWordFormat = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

std::uint32_t BaudOfSpeed(speed_t aSpeed, std::uint32_t aIfUnknown) {
  for (const auto& [baud, speed] : kSpeeds) {
    if (speed == aSpeed) return baud;
  }
  return aIfUnknown;
}

bool SameButWordFormat(const termios& aLine, const termios& aAsked) {
  return aLine.c_iflag == aAsked.c_iflag && aLine.c_oflag == aAsked.c_oflag &&
         aLine.c_lflag == aAsked.c_lflag &&
         (aLine.c_cflag & ~kWordFormat) == (aAsked.c_cflag & ~kWordFormat) &&
         ::cfgetispeed(&aLine) == ::cfgetispeed(&aAsked) && ::cfgetospeed(&aLine) == ::cfgetospeed(&aAsked);
}

int PollOnce(int aDescriptor, short aEvents, int aTimeoutMs) {
  pollfd entry{aDescriptor, aEvents, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, aTimeoutMs);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace

TComPort::TComPort(std::uint32_t ncom) : fComNumber(ncom) {}

TComPort::TComPort(std::uint32_t ncom, std::uint32_t baud) : fComNumber(ncom), fBaudRate(baud) {}

TComPort::TComPort(std::uint32_t ncom, std::uint32_t baud, std::uint8_t data, TStopBits stop, TParity parity)
    : fComNumber(ncom), fBaudRate(baud), fDataBits(data), fStopBits(stop), fParity(parity) {}

TComPort::~TComPort() { Close(); }

std::string TComPort::DevicePath(std::uint32_t ncom) {
  if (const char* dosDevices = std::getenv("QZFP_DOSDEVICES"); dosDevices != nullptr && *dosDevices != '\0') {
    const std::filesystem::path link = std::filesystem::path(dosDevices) / ("com" + std::to_string(ncom));
    std::error_code ignored;
    if (std::filesystem::is_symlink(link, ignored) || std::filesystem::exists(link, ignored)) return link;
  }
  return "/dev/ttyS" + std::to_string(static_cast<long long>(ncom) - 1);
}

void TComPort::Open() {
  if (fIsOpen) return;
  const std::string path = DevicePath(fComNumber);
  const int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) RaiseOpenError(errno);
  // TIOCEXCL keeps other openers out; the lock also stops programs that run with the power to pass it.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::ioctl(descriptor, TIOCEXCL) != 0) {
    const int error = errno;
    ::close(descriptor);
    RaiseOpenError(error);
  }
  fComHandle = descriptor;
  try {
    SetLineParameters(fBaudRate, fDataBits, fStopBits, fParity);
  } catch (...) {
    ::close(fComHandle);
    fComHandle = -1;
    throw;
  }
  fIsOpen = true;
  fCurrentComTimeout = kNoTimeout;
}

void TComPort::RaiseOpenError(int aErrorCode) {
  const std::string name = "COM" + std::to_string(fComNumber);
  if (aErrorCode == ENOENT) throw TComPortException(name + " is not a valid COM port.");
  throw TComPortException("Cannot open " + name + " (error #" + std::to_string(aErrorCode) + ").");
}

void TComPort::SetLineParameters(std::uint32_t baud, std::uint8_t data, TStopBits stop, TParity pty) {
  termios state{};
  if (::tcgetattr(fComHandle, &state) != 0) throw TComPortException("GetCommState failed!");
  speed_t speed = B0;
  tcflag_t wordSize = CS8;
  // A UART sends one and a half stop bits only with a five-bit word, where it asks for two.
  const bool stopBitsPossible = stop != sbOneHalf || data == 5;
  if (!SpeedConstant(baud, speed) || !WordSize(data, wordSize) || !stopBitsPossible) {
    throw TComPortException("SetCommState failed!");
  }
  MakeRaw(state);
  state.c_cflag &= ~kWordFormat;
  state.c_cflag |= wordSize | ParityFlags(pty) | (stop == sbOne ? 0 : CSTOPB);
  state.c_iflag &= ~(INPCK | ISTRIP);
  if (::cfsetispeed(&state, speed) != 0 || ::cfsetospeed(&state, speed) != 0) {
    throw TComPortException("SetCommState failed!");
  }
  if (::tcsetattr(fComHandle, TCSANOW, &state) != 0) {
    // EINVAL means the device took none of the changes: the line already runs with all it can take (a
    // pseudo-terminal asked again for a word format it refuses). That is no failure when everything but
    // the word format is in place.
    termios current{};
    if (errno != EINVAL || ::tcgetattr(fComHandle, &current) != 0 || !SameButWordFormat(current, state)) {
      throw TComPortException("SetCommState failed!");
    }
  }
  fBaudRate = baud;
  fDataBits = data;
  fStopBits = stop;
  fParity = pty;
  ReadBackLine(baud, stop);
}

void TComPort::ReadBackLine(std::uint32_t aBaud, TStopBits aStop) {
  termios state{};
  if (::tcgetattr(fComHandle, &state) != 0) throw TComPortException("GetCommState failed!");
  fLineBaudRate = BaudOfSpeed(::cfgetospeed(&state), aBaud);
  const tcflag_t flags = state.c_cflag;
  switch (flags & CSIZE) {
    case CS5:
      fLineDataBits = 5;
      break;
    case CS6:
      fLineDataBits = 6;
      break;
    case CS7:
      fLineDataBits = 7;
      break;
    default:
      fLineDataBits = 8;
      break;
  }
  if ((flags & PARENB) == 0) {
    fLineParity = ptNone;
  } else if ((flags & CMSPAR) != 0) {
    fLineParity = (flags & PARODD) != 0 ? ptMark : ptSpace;
  } else {
    fLineParity = (flags & PARODD) != 0 ? ptOdd : ptEven;
  }
  // Two stop bits asked with a five-bit word is how one and a half are sent.
  if ((flags & CSTOPB) == 0) {
    fLineStopBits = sbOne;
  } else {
    fLineStopBits = aStop == sbOneHalf && fLineDataBits == 5 ? sbOneHalf : sbTwo;
  }
}

void TComPort::Close() {
  if (fComHandle < 0) return;
  ::tcflush(fComHandle, TCIOFLUSH);
  ::close(fComHandle);
  fComHandle = -1;
  fIsOpen = false;
}

void TComPort::SetCommReadTimeout(std::uint32_t aTimeout) {
  // The interval between two bytes is fixed (kByteGapMs); only the wait for the first byte varies.
  fCurrentComTimeout = aTimeout;
}

int TComPort::Read(void* buffer, std::size_t nbytes, std::uint32_t timeout, std::uint32_t& ErrorCode) {
  if (!fIsOpen) throw TComPortException("Cannot read because COM port is not open.");
  if (timeout != 0 && timeout != fCurrentComTimeout) SetCommReadTimeout(timeout);
  const int firstWait = fCurrentComTimeout == kNoTimeout
                            ? 0
                            : static_cast<int>(std::min<std::uint32_t>(fCurrentComTimeout, INT_MAX));
  auto* bytes = static_cast<char*>(buffer);
  std::size_t count = 0;
  while (count < nbytes) {
    const int ready = PollOnce(fComHandle, POLLIN, count == 0 ? firstWait : kByteGapMs);
    if (ready == 0) break;
    const ssize_t got = ready < 0 ? -1 : ::read(fComHandle, bytes + count, nbytes - count);
    if (got > 0) {
      count += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (count > 0) break;
    // A device that fails (hung up, removed) fails at once on every poll: answering only after the
    // time-out keeps a polling caller from spinning.
    ErrorCode = got == 0 ? EIO : static_cast<std::uint32_t>(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(firstWait));
    return -1;
  }
  return static_cast<int>(count);
}

bool TComPort::WriteText(const std::string& S) { return WriteBuffer(S.data(), S.size()) == S.size(); }

std::size_t TComPort::WriteBuffer(const char* aBytes, std::size_t aCount) {
  if (!fIsOpen) throw TComPortException("Cannot write because COM port is not open.");
  // A frame is at most 12 bits (start, 8 data, parity, 2 stop): twice the time the bytes need at the
  // line's speed is room enough for a device that reads, and a bound for one that does not.
  const long long lineMs = fBaudRate > 0 ? static_cast<long long>(aCount) * 12 * 1000 / fBaudRate : 0;
  const auto start = std::chrono::steady_clock::now();
  const auto wholeDeadline = start + std::chrono::milliseconds(fWriteTimeout + 2 * lineMs);
  auto stallDeadline = start + std::chrono::milliseconds(fWriteTimeout);
  std::size_t done = 0;
  while (done < aCount) {
    const ssize_t written = ::write(fComHandle, aBytes + done, aCount - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      stallDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fWriteTimeout);
    } else if (written < 0 && errno == EAGAIN) {
      const auto now = std::chrono::steady_clock::now();
      const auto deadline = std::min(stallDeadline, wholeDeadline);
      if (now >= deadline) RaiseWriteTimeout();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      if (PollOnce(fComHandle, POLLOUT, static_cast<int>(std::min<long long>(left + 1, INT_MAX))) < 0) {
        throw TComPortException("Write to com port failed.");
      }
    } else if (written < 0 && errno != EINTR) {
      throw TComPortException("Write to com port failed.");
    }
  }
  return done;
}

void TComPort::RaiseWriteTimeout() {
  // The rest of the message would reach the device later as garbage: it goes now.
  ::tcflush(fComHandle, TCOFLUSH);
  throw TComPortException("Write to com port timed out.");
}

int TComPort::GetBytesPending() {
  int pending = 0;
  if (fComHandle < 0 || ::ioctl(fComHandle, FIONREAD, &pending) != 0) return 0;
  return pending;
}

void TComPort::ClearBuffers() {
  if (!fIsOpen) return;
  if (::tcflush(fComHandle, TCIOFLUSH) != 0) throw TComPortException("PurgeComm failed!");
}

void TComPort::SetDTR(bool aAssert) { SetModemLine(TIOCM_DTR, aAssert); }

void TComPort::SetRTS(bool aAssert) { SetModemLine(TIOCM_RTS, aAssert); }

void TComPort::SetModemLine(int aLine, bool aAssert) {
  if (!fIsOpen) throw TComPortException("SetRTS failed because COM port not open.");
  // A line without modem control (a pseudo-terminal, some adapters) has nothing to raise or drop.
  ::ioctl(fComHandle, aAssert ? TIOCMBIS : TIOCMBIC, &aLine);
}
