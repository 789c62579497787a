// The serial port and the serial handler against pseudo-terminal pairs made by socat.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "LogLines.h"
#include "SerialLine.h"
#include "io/uQZIOHandler.h"
#include "io/uqzSerialDriver.h"
#include "platform/QzError.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

kConnection SerialSettings(const std::string& aPort = "COM7", int aReadTimeout = 300) {
  kConnection settings;
  settings.SetConnectionType(qzConnectionType::Serial);
  settings.SetSerialPort(aPort);
  settings.SetSpeed(9600);
  settings.SetDataBits(8);
  settings.SetParity(qzParity::None);
  settings.SetStopBits(1);
  settings.SetReadTimeOut(aReadTimeout);
  return settings;
}

template <typename F>
std::string ErrorOf(F&& aCall) {
  try {
    aCall();
  } catch (const QzError& e) {
    return e.what();
  }
  return "(no error)";
}

// A connected handler on COM7 logging to its own folder.
class SerialHandlerTest : public ::testing::Test {
 protected:
  kIOHandler_Serial& Open(int aReadTimeout = 300) {
    const kConnection settings = SerialSettings("COM7", aReadTimeout);
    fHandler = std::make_unique<kIOHandler_Serial>(&settings, fFolder.Str(), "QZFP_VELMO_10_S");
    EXPECT_TRUE(fHandler->Connect());
    return *fHandler;
  }
  // The log without the START/STOP banners and the Connect block (class, version, time-outs, and the six
  // line settings).
  std::vector<LogLine> Lines() {
    fHandler.reset();
    return HandlerLogLines(fFolder, 10);
  }

  SerialLine fLine;
  TempFolder fFolder;
  std::unique_ptr<kIOHandler_Serial> fHandler;
};

TEST_F(SerialHandlerTest, ConnectLogsTheLineAndProgramsTheDevice) {
  kConnection settings = SerialSettings();
  settings.SetSpeed(19200);
  settings.SetDataBits(7);
  settings.SetParity(qzParity::Even);
  settings.SetStopBits(2);
  {
    kIOHandler_Serial h(&settings, fFolder.Str(), "QZFP_VELMO_10_S");
    h.SetVersion("v9");
    EXPECT_FALSE(h.Connected());
    EXPECT_TRUE(h.Connect());
    EXPECT_TRUE(h.Connected());

    const termios state = fLine.DeviceSettings();
    EXPECT_EQ(cfgetospeed(&state), static_cast<speed_t>(B19200));
    // A pseudo-terminal keeps every setting but the word size and the parity enable bit (it forces eight
    // bits without parity), so those two cannot be read back here.
    EXPECT_EQ(state.c_cflag & (PARODD | CMSPAR), 0u);
    EXPECT_NE(state.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(state.c_lflag & (ICANON | ECHO), 0u);  // raw: bytes pass unchanged

    // What the line really runs with is read back: the asked values stay, for the next Connect.
    EXPECT_EQ(h.ComPort().LineDataBits(), 8);
    EXPECT_EQ(h.ComPort().LineParity(), ptNone);
    EXPECT_EQ(h.ComPort().LineStopBits(), sbTwo);
    EXPECT_EQ(h.ComPort().DataBits(), 7);

    EXPECT_TRUE(h.Disconnect());
    EXPECT_FALSE(h.Connected());
    EXPECT_TRUE(h.Disconnect());  // a closed port stays closed
    // Asking again for what the line cannot take is no failure: the line already runs as near as it can.
    EXPECT_TRUE(h.Connect());
    EXPECT_EQ(h.ComPort().LineDataBits(), 8);
  }
  const auto lines = ReadLogLines(fFolder.Files().at(0));
  const std::vector<LogLine> expected{
      Info("*************************** START ***************************"),
      Info(std::string(61, '*')),
      Info("kIOHandler_Serial"),
      Info("v9"),
      Info("ConnectTimeout=1000"),
      Info("ReadTimeout=300"),
      Info("Serial Driver Version: 1.0"),
      Info("SerialPort=COM7"),
      Info("Speed=19200"),
      Info("Parity=even"),
      Info("DataBits=7"),
      Info("StopBits=2"),
      Error("The line runs with Speed=19200 Parity=none DataBits=8 StopBits=2"),
  };
  ASSERT_EQ(lines.size(), 2 * expected.size());  // two blocks between START and STOP
  EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + static_cast<long>(expected.size())),
            expected);
  // The second Connect logs the same block and the same line.
  EXPECT_EQ(std::vector<LogLine>(lines.begin() + static_cast<long>(expected.size()), lines.end() - 1),
            std::vector<LogLine>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(lines.back(), Info("*************************** STOP ****************************"));
}

TEST_F(SerialHandlerTest, ThePortProgramsEveryParityAndStopBitsTheLineSupports) {
  struct Case {
    std::uint8_t data;
    TStopBits stop;
    TParity parity;
    tcflag_t parityFlags;
    bool twoStopBits;
  };
  const Case cases[] = {
      {8, sbOne, ptNone, 0, false},
      {8, sbOne, ptOdd, PARENB | PARODD, false},
      {8, sbTwo, ptMark, PARENB | PARODD | CMSPAR, true},
      {6, sbOne, ptSpace, PARENB | CMSPAR, false},
      {5, sbOneHalf, ptNone, 0, true},  // a five-bit word with two stop bits asked sends one and a half
  };
  for (const Case& c : cases) {
    TComPort port(7, 115200, c.data, c.stop, c.parity);
    port.Open();
    const termios state = fLine.DeviceSettings();
    EXPECT_EQ(cfgetispeed(&state), static_cast<speed_t>(B115200));
    EXPECT_EQ(state.c_cflag & (PARODD | CMSPAR), c.parityFlags & ~PARENB) << int(c.parity);
    EXPECT_EQ((state.c_cflag & CSTOPB) != 0, c.twoStopBits) << int(c.stop);
    EXPECT_EQ(port.StopBits(), c.stop);
  }
  // What the line cannot do fails, and leaves the port closed.
  for (const auto& [baud, data, stop] :
       {std::tuple{9600u, std::uint8_t{8}, sbOneHalf}, std::tuple{12345u, std::uint8_t{8}, sbOne},
        std::tuple{9600u, std::uint8_t{9}, sbOne}}) {
    TComPort port(7, baud, data, stop, ptNone);
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), "SetCommState failed!");
    EXPECT_FALSE(port.ComIsOpen());
  }
  TComPort defaults(7);
  EXPECT_EQ(defaults.BaudRate(), 9600u);
  EXPECT_EQ(defaults.DataBits(), 8);
  EXPECT_EQ(TComPort(7, 4800).BaudRate(), 4800u);
}

TEST_F(SerialHandlerTest, ReadUpToEndsOnATerminatorAndLeavesTheRest) {
  kIOHandler_Serial& h = Open(2000);
  fLine.Send(
      std::string("\x02"
                  "A\r"
                  "BC\n",
                  6));
  EXPECT_EQ(h.ReadUpTo({13}),
            "\x02"
            "A\r");
  h.SetHexLog(true);
  EXPECT_EQ(h.ReadUpTo({13, 10}), "BC\n");
  fLine.Send("\xE9!");  // a byte above 127 is the character with its code
  EXPECT_EQ(h.ReadUpTo({'!'}), "\u00E9!");
  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         Info("Waiting for:\r"),
                         Info("Read:\x02"
                              "A\r"),
                         Info("Waiting for:\r,\n [0d,0a]"),
                         Info("Read:BC\n [42 43 0a]"),
                         Info("Waiting for:! [21]"),
                         Info("Read:\u00E9! [e9 21]"),
                     }));
}

TEST_F(SerialHandlerTest, ReadCharsEndsWhenTheCountIsReachedExactly) {
  kIOHandler_Serial& h = Open(2000);
  fLine.Send("12345");
  EXPECT_EQ(h.ReadChars(3), "123");
  EXPECT_EQ(h.ReadChars(2), "45");
  // A count of 0 ends on the first poll that brings nothing.
  const auto start = Clock::now();
  EXPECT_EQ(h.ReadChars(0), "");
  EXPECT_LT(MillisecondsSince(start), 1500);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{Info("Read:123"), Info("Read:45"), Info("Read:")}));
}

TEST_F(SerialHandlerTest, ASilentLineEndsTheReadsWithReadTimeout) {
  kIOHandler_Serial& h = Open(300);
  auto start = Clock::now();
  EXPECT_EQ(h.ReadUpTo({13}), "");
  long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 300);
  EXPECT_LT(elapsed, 3000);

  fLine.Send("ab");
  start = Clock::now();
  EXPECT_EQ(h.ReadChars(5), "ab");
  elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 300);
  EXPECT_LT(elapsed, 3000);
  EXPECT_EQ(h.ReadChars(-1), "");  // a negative count is never reached

  EXPECT_EQ(Lines(), (std::vector<LogLine>{Info("Waiting for:\r"), Error("Read Timeout:"),
                                           Error("Read Timeout:ab"), Error("Read Timeout:")}));
}

// A device end that talks without pause and never sends a terminator: a second opener of the peer end
// writes 'x' as fast as the line takes it until the object goes.
class Flood {
 public:
  explicit Flood(const SerialLine& aLine)
      : fPeer(::open(aLine.PeerEnd().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (fPeer < 0) throw std::runtime_error("cannot open the peer end");
    fThread = std::thread([this] {
      const std::string chunk(256, 'x');
      while (!fStop) {
        pollfd entry{fPeer, POLLOUT, 0};
        if (::poll(&entry, 1, 50) > 0 && ::write(fPeer, chunk.data(), chunk.size()) < 0 && errno != EAGAIN)
          return;
      }
    });
  }
  ~Flood() {
    fStop = true;
    fThread.join();
    ::close(fPeer);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  int fPeer;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// A read ends at the size bound, or once the read time-out has passed since its first byte, whatever the
// line keeps sending; it ends as a time-out does.
TEST_F(SerialHandlerTest, ALineThatNeverStopsTalkingEndsTheReadAtItsBounds) {
  struct Case {
    std::string name;
    int readTimeout;
    std::size_t maxReadSize;
    std::function<std::string(kIOHandler_Serial&)> read;
    std::size_t expectedSize;  // 0: any, up to the default bound
  };
  const Case cases[] = {
      {"ReadUpTo, time", 300, 0, [](kIOHandler_Serial& h) { return h.ReadUpTo({13}); }, 0},
      {"ReadUpTo, size", 60000, 1000, [](kIOHandler_Serial& h) { return h.ReadUpTo({13}); }, 1000},
      {"ReadChars, no count", 60000, 1000, [](kIOHandler_Serial& h) { return h.ReadChars(-1); }, 1000},
      {"ReadChars, beyond the bound", 60000, 1000, [](kIOHandler_Serial& h) { return h.ReadChars(5000); },
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kIOHandler_Serial& h = Open(c.readTimeout);
    h.SetMaxReadSize(c.maxReadSize);
    std::string result;
    const auto start = Clock::now();
    {
      Flood flood(fLine);
      result = c.read(h);
    }
    EXPECT_LT(MillisecondsSince(start), 10000);
    EXPECT_FALSE(result.empty());
    EXPECT_LE(result.size(), kIOHandler::kDefaultMaxReadSize);
    if (c.expectedSize > 0) {
      EXPECT_EQ(result, std::string(c.expectedSize, 'x'));
    }
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().Error);
    EXPECT_EQ(lines.back().Body.rfind("Read Timeout:x", 0), 0u);
  }
}

// A device that never reads cannot hold a write: it gives up after the write time-out (the read time-out)
// without progress, drops what is still queued, and the port stays usable.
TEST_F(SerialHandlerTest, AWriteToAPeerThatNeverReadsGivesUpAfterTheWriteTimeOut) {
  kIOHandler_Serial& h = Open(500);
  const auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { h.Write(std::string(4 << 20, 'x')); }), "Write to com port timed out.");
  const long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 500);
  EXPECT_LT(elapsed, 10000);
  fLine.Received();  // what the line held before the write gave up
  EXPECT_TRUE(h.Write("ok\r"));
  EXPECT_EQ(fLine.Received(), "ok\r");
}

TEST_F(SerialHandlerTest, WriteSendsTheSingleByteCodePage) {
  kIOHandler_Serial& h = Open();
  EXPECT_TRUE(h.Write("caf\u00E9 \u20AC\r"));  // the euro sign is not in the code page
  EXPECT_EQ(fLine.Received(), "caf\xE9 ?\r");
  EXPECT_EQ(Lines(), (std::vector<LogLine>{Info("Write:caf\u00E9 \u20AC\r")}));
}

TEST_F(SerialHandlerTest, ClearBuffersDropsWhatArrived) {
  kIOHandler_Serial& h = Open();
  EXPECT_FALSE(h.InputBufferContainsData());
  fLine.Send("junk");
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!h.InputBufferContainsData() && Clock::now() < deadline) {
  }
  EXPECT_EQ(h.ComPort().GetBytesPending(), 4);
  h.ClearBuffers();
  EXPECT_FALSE(h.InputBufferContainsData());
}

TEST_F(SerialHandlerTest, APortOpenElsewhereOrMissingCannotBeOpened) {
  Open();
  const kConnection settings = SerialSettings("COM7");
  kIOHandler_Serial second(&settings, "", "");
  EXPECT_EQ(ErrorOf([&] { second.Connect(); }), "Cannot open COM7 (error #11).");
  EXPECT_FALSE(second.Connected());
  // Free again once the first handler lets go.
  fHandler->Disconnect();
  EXPECT_TRUE(second.Connect());

  std::filesystem::create_symlink(fFolder.Str() + "/nothing", fLine.DosDevices() + "/com9");
  const kConnection missing = SerialSettings("COM9");
  kIOHandler_Serial absent(&missing, "", "");
  EXPECT_EQ(ErrorOf([&] { absent.Connect(); }), "COM9 is not a valid COM port.");
  EXPECT_FALSE(absent.Connected());
}

TEST_F(SerialHandlerTest, ComNamesAreMappedToDevices) {
  EXPECT_EQ(TComPort::DevicePath(7), fLine.DosDevices() + "/com7");
  EXPECT_EQ(TComPort::DevicePath(15), "/dev/ttyS14");
  ScopedEnv none("QZFP_DOSDEVICES", std::nullopt);
  EXPECT_EQ(TComPort::DevicePath(7), "/dev/ttyS6");
}

TEST(SerialPortTest, AClosedPortRefusesEveryTransfer) {
  TComPort port(7);
  std::uint32_t code = 0;
  char byte;
  EXPECT_EQ(ErrorOf([&] { port.SetDTR(true); }), "SetRTS failed because COM port not open.");
  EXPECT_EQ(ErrorOf([&] { port.SetRTS(false); }), "SetRTS failed because COM port not open.");
  EXPECT_EQ(ErrorOf([&] { port.Read(&byte, 1, 100, code); }), "Cannot read because COM port is not open.");
  EXPECT_EQ(ErrorOf([&] { port.WriteText("x"); }), "Cannot write because COM port is not open.");
  EXPECT_EQ(port.GetBytesPending(), 0);
  port.ClearBuffers();  // nothing to purge
  port.Close();
}

TEST(SerialHandlerSettingsTest, RefusesSettingsItCannotTurnIntoAPort) {
  struct Case {
    std::string port;
    qzParity parity;
    int stopBits;
    std::string message;
  };
  const Case cases[] = {
      {"PRN", qzParity::None, 1, "'' is not a valid integer value"},
      {"COMx", qzParity::None, 1, "'x' is not a valid integer value"},
      {"COM1x", qzParity::None, 1, "'1x' is not a valid integer value"},
      {"COM1", static_cast<qzParity>(5), 1, "Parity invalid"},
      {"COM1", qzParity::Odd, 0, "Stop Bits 0 invalid"},
      {"COM1", qzParity::Odd, 3, "Stop Bits 3 invalid"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    kConnection settings = SerialSettings(c.port);
    settings.SetParity(c.parity);
    settings.SetStopBits(c.stopBits);
    EXPECT_EQ(ErrorOf([&] { kIOHandler_Serial(&settings, folder.Str(), "S"); }), c.message) << c.port;
  }
  EXPECT_TRUE(folder.Files().empty());  // a refused handler leaves no log

  kConnection settings = SerialSettings("COM123456");  // characters 4 to 6
  kIOHandler_Serial h(&settings, "", "");
  EXPECT_EQ(h.ComPort().ComNumber(), 123u);
  EXPECT_EQ(ErrorOf([&] { h.ReadAll(); }), "ReadAll Unsupported");
  EXPECT_EQ(h.DecodeError(5), "");
}

}  // namespace
