// The serial handler: settings to a TComPort, the line banner on Connect, and the polling reads. Each poll
// asks the port for one byte with a 100 ms time-out, so a silent line costs one wait in the kernel per
// 100 ms and a terminator is seen the moment it arrives.

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "io/uQZIOHandler.h"
#include "platform/QzError.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPollTimeoutMs = 100;

long long MillisecondsSince(Clock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

std::uint32_t PortNumber(const std::string& aSerialPort) {
  // "COM3" is port 3: the name is three letters and the number after them.
  const std::string digits = aSerialPort.size() > 3 ? aSerialPort.substr(3, 3) : std::string();
  return static_cast<std::uint32_t>(qztext::WholeNumberFromText(digits));
}

TParity PortParity(qzParity aParity) {
  switch (aParity) {
    case qzParity::None:
      return ptNone;
    case qzParity::Even:
      return ptEven;
    case qzParity::Odd:
      return ptOdd;
  }
  throw QzError("Parity invalid");
}

TStopBits PortStopBits(std::int32_t aStopBits) {
  if (aStopBits == 1) return sbOne;
  if (aStopBits == 2) return sbTwo;
  throw QzError("Stop Bits " + std::to_string(aStopBits) + " invalid");
}

std::unique_ptr<TComPort> MakeComPort(const kConnection& aConnection) {
  const std::uint32_t number = PortNumber(aConnection.SerialPort());
  const TParity parity = PortParity(aConnection.Parity());
  const TStopBits stopBits = PortStopBits(aConnection.StopBits());
  return std::make_unique<TComPort>(number, static_cast<std::uint32_t>(aConnection.Speed()),
                                    static_cast<std::uint8_t>(aConnection.DataBits() & 0xFF), stopBits,
                                    parity);
}

const char* ParityWord(TParity aParity) {
  switch (aParity) {
    case ptOdd:
      return "odd";
    case ptEven:
      return "even";
    case ptMark:
      return "mark";
    case ptSpace:
      return "space";
    case ptNone:
      break;
  }
  return "none";
}

const char* StopBitsWord(TStopBits aStopBits) {
  switch (aStopBits) {
    case sbOneHalf:
      return "1.5";
    case sbTwo:
      return "2";
    case sbOne:
      break;
  }
  return "1";
}

}  // namespace

kIOHandler_Serial::kIOHandler_Serial(const kConnection* aConnection, const std::string& aDirectory,
                                     const std::string& aFileName)
    : kIOHandler_Serial(MakeComPort(*RequireConnection(aConnection)), aConnection, aDirectory, aFileName) {}

// The settings are checked before the log opens: a refused handler leaves no log behind.
kIOHandler_Serial::kIOHandler_Serial(std::unique_ptr<TComPort> aComPort, const kConnection* aConnection,
                                     const std::string& aDirectory, const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName), fComPort(std::move(aComPort)) {}

kIOHandler_Serial::~kIOHandler_Serial() {
  // The port closes before the base writes its stop banner.
  fComPort.reset();
}

bool kIOHandler_Serial::GetConnected() { return fComPort->ComIsOpen(); }

bool kIOHandler_Serial::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "Serial Driver Version: " + TComPort::DriverVersion());
  Debug(let_info, "SerialPort=COM" + std::to_string(fComPort->ComNumber()));
  Debug(let_info, "Speed=" + std::to_string(fComPort->BaudRate()));
  Debug(let_info, std::string("Parity=") + ParityWord(fComPort->Parity()));
  Debug(let_info, "DataBits=" + std::to_string(fComPort->DataBits()));
  Debug(let_info, std::string("StopBits=") + StopBitsWord(fComPort->StopBits()));
  fComPort->Open();
  LogLineAsRun();
  return fComPort->ComIsOpen();
}

void kIOHandler_Serial::LogLineAsRun() {
  const TComPort& port = *fComPort;
  if (port.LineBaudRate() == port.BaudRate() && port.LineDataBits() == port.DataBits() &&
      port.LineParity() == port.Parity() && port.LineStopBits() == port.StopBits()) {
    return;
  }
  Debug(let_error, "The line runs with Speed=" + std::to_string(port.LineBaudRate()) + " Parity=" +
                       ParityWord(port.LineParity()) + " DataBits=" + std::to_string(port.LineDataBits()) +
                       " StopBits=" + StopBitsWord(port.LineStopBits()));
}

bool kIOHandler_Serial::Disconnect() {
  fComPort->Close();
  return true;
}

void kIOHandler_Serial::ClearBuffers() { fComPort->ClearBuffers(); }

bool kIOHandler_Serial::InputBufferContainsData() { return fComPort->GetBytesPending() > 0; }

bool kIOHandler_Serial::Write(const std::string& aMessage) {
  WriteLog(let_info, "Write", aMessage);
  fComPort->SetWriteTimeout(static_cast<std::uint32_t>(std::max(ReadTimeout(), 0)));
  fComPort->WriteText(qztext::ToSingleByte(aMessage));
  return true;
}

bool kIOHandler_Serial::PollOneByte(std::string& aResult, std::uint32_t& aErrorCode) {
  char byte = 0;
  aErrorCode = 0;
  if (fComPort->Read(&byte, 1, kPollTimeoutMs, aErrorCode) != 1) return false;
  aResult += byte;
  return true;
}

std::string kIOHandler_Serial::ReadUpTo(const std::vector<std::uint8_t>& aChars) {
  LogWaitingFor(aChars);
  bool isTerminator[256] = {};
  for (const std::uint8_t terminator : aChars) isTerminator[terminator] = true;

  const std::size_t maxSize = ReadSizeBound();
  std::string received;
  const auto start = Clock::now();
  std::optional<Clock::time_point> firstByte;
  bool overTime = false;
  for (;;) {
    std::uint32_t errorCode = 0;
    const bool gotByte = PollOneByte(received, errorCode);
    if (errorCode != 0) WriteLog(let_error, "Read Error", std::to_string(errorCode));
    if (gotByte) {
      if (isTerminator[static_cast<std::uint8_t>(received.back())]) break;
      if (!firstByte) firstByte = Clock::now();
      // A line that keeps talking without a terminator has the read time-out again from its first byte
      // and the size bound, no more.
      if (received.size() >= maxSize || MillisecondsSince(*firstByte) > ReadTimeout()) {
        overTime = true;
        break;
      }
    } else if (MillisecondsSince(start) > ReadTimeout()) {
      // Silence ends the read only once the read time-out has passed since its start.
      overTime = true;
      break;
    }
  }
  std::string result = qztext::FromSingleByte(received);
  LogReadEnd(overTime, result);
  return result;
}

std::string kIOHandler_Serial::ReadChars(int aCharsNum) {
  const std::size_t maxSize = ReadSizeBound();
  std::string received;
  const auto start = Clock::now();
  bool overTime = false;
  // An equality test: a count of 0 ends on the first empty poll, a negative count only with the time or
  // the size bound.
  while (true) {
    std::uint32_t ignoredError = 0;
    PollOneByte(received, ignoredError);
    const bool counted = static_cast<long long>(received.size()) == aCharsNum;
    overTime = MillisecondsSince(start) > ReadTimeout() || (!counted && received.size() >= maxSize);
    if (overTime || counted) break;
  }
  std::string result = qztext::FromSingleByte(received);
  LogReadEnd(overTime, result);
  return result;
}

std::string kIOHandler_Serial::ReadAll() { RaiseUnsupported("ReadAll"); }

std::string kIOHandler_Serial::DecodeError(int /*aErrorCode*/) { return std::string(); }

void kIOHandler_Serial::SetParameter(const std::string& /*aName*/, const std::string& /*aValue*/) {}
