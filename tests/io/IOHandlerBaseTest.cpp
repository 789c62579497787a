// The behaviour every handler inherits, shown through the TCP handler (no connection is opened here).

#include <gtest/gtest.h>

#include <memory>

#include "LogLines.h"
#include "io/uQZIOHandler.h"
#include "platform/Currency.h"

namespace {

// The handler writes these banners when it is built and destroyed; the tests compare whole lines,
// so the exact count of stars on each side matters.
const std::string kStart = "*************************** START ***************************";
const std::string kStop = "*************************** STOP ****************************";

// Port 1 on the loopback address has nothing listening, so no test here ever connects; the 1000 ms
// read time-out is the value later tests expect to see restored.
kConnection Settings(int aReadTimeout = 1000) {
  kConnection c;
  c.SetConnectionType(qzConnectionType::TCP);
  c.SetAddress("127.0.0.1");
  c.SetPort(1);
  c.SetReadTimeOut(aReadTimeout);
  return c;
}

// Runs aUse on a handler logging to a fresh folder and answers the log's lines once the handler is gone.
template <typename F>
std::vector<LogLine> LogOf(F&& aUse, const kConnection& aSettings = Settings()) {
  TempFolder folder;
  std::string fileName;
  {
    kIOHandler_TCP handler(&aSettings, folder.Str(), "QZFP_VELMO_10_7");
    fileName = handler.GetLogFileName();
    aUse(handler);
  }
  const auto files = folder.Files();
  // A handler writes exactly one file, and it must be the very name GetLogFileName reported.
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.empty() ? std::string() : files[0].string(), fileName);
  return files.empty() ? std::vector<LogLine>{} : ReadLogLines(files[0]);
}

TEST(IOHandlerBaseTest, LogIsNamedDailyAndFramedByStartAndStopBanners) {
  TempFolder folder;
  const kConnection settings = Settings();
  std::string fileName;
  {
    kIOHandler_TCP handler(&settings, folder.Str(), "QZFP_VELMO_10_7");
    fileName = std::filesystem::path(handler.GetLogFileName()).filename().string();
    handler.Debug(let_info, "middle");
  }
  // The log is named after the handler's file name, an underscore and eight digits.
  EXPECT_TRUE(std::regex_match(fileName, std::regex(R"(QZFP_VELMO_10_7_\d{8}\.log)"))) << fileName;
  EXPECT_EQ(ReadLogLines(folder.Files().at(0)),
            (std::vector<LogLine>{Info(kStart), Info("middle"), Info(kStop)}));
}

TEST(IOHandlerBaseTest, NoLogWithoutBothDirectoryAndFileName) {
  TempFolder folder;
  const kConnection settings = Settings();
  const std::string missingDirectory = (folder.Path() / "never").string();
  // Each pair lacks one part: an empty directory, or a directory that does not exist with an empty
  // file name. Neither writes a file or creates the directory, yet every logging and time-out call
  // still works.
  for (const auto& [directory, fileName] : {std::pair<std::string, std::string>{"", "QZFP_VELMO_10_7"},
                                            std::pair<std::string, std::string>{missingDirectory, ""}}) {
    kIOHandler_TCP handler(&settings, directory, fileName);
    EXPECT_EQ(handler.GetLogFileName(), "");
    handler.SetHexLog(true);
    handler.WriteLog(let_error, "Write", "ABC");
    handler.Debug(let_info, "plain");
    handler.SetTemporaryReadTimeout(5000);
    handler.ResetTemporaryReadTimeout();
    EXPECT_EQ(handler.ReadTimeout(), 1000);
  }
  EXPECT_TRUE(folder.Files().empty());
  EXPECT_FALSE(std::filesystem::exists(missingDirectory));
}

TEST(IOHandlerBaseTest, LineBodiesOfWriteLogAndDebug) {
  const auto lines = LogOf([](kIOHandler& h) {
    h.WriteLog(let_info, "Write", "ABC");
    h.SetHexLog(true);
    h.WriteLog(let_info, "Write", "ABC");
    h.WriteLog(let_error, "Empty", "");
    h.Debug(let_info, "never hex");
    h.WriteLog(let_info, "Euro", "\xE2\x82\xAC\t");
  });
  // Only WriteLog adds the bracketed UTF-16 rendering, and only after SetHexLog. An empty message
  // still gets " []", and Debug lines never carry one.
  EXPECT_EQ(lines, (std::vector<LogLine>{Info(kStart), Info("Write:ABC"), Info("Write:ABC [41 42 43]"),
                                         Error("Empty: []"), Info("never hex"),
                                         Info("Euro:\xE2\x82\xAC\t [20ac 09]"), Info(kStop)}));
}

// A peer decides how long an answer is: a log line keeps the first 64 KiB of a message and its size.
TEST(IOHandlerBaseTest, ALongMessageIsLoggedAsItsFirstBytesAndItsSize) {
  // The bound is 65536 bytes. One byte over is cut back to it and reported as 65537 bytes, and
  // four times the bound as 262144.
  const std::size_t bound = kIOHandler::kMaxLoggedMessageBytes;
  const std::string euro = "\u20AC";  // three bytes: a cut never splits it
  struct Case {
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {std::string(bound, 'a'), std::string(bound, 'a')},
      {std::string(bound + 1, 'a'), std::string(bound, 'a') + " ... [65537 bytes in all]"},
      {std::string(4 * bound, 'a'), std::string(bound, 'a') + " ... [262144 bytes in all]"},
  };
  std::string euros;
  // 21845 euros fill 65535 bytes, so the 21846th spans bytes 65535 to 65537 and the 65536 cut
  // would split it; the whole last euro is dropped instead.
  for (std::size_t i = 0; i < bound / 3 + 1; ++i) euros += euro;  // 65538 bytes, the cut falls inside one
  const std::string keptEuros = euros.substr(0, euros.size() - 3);
  for (const Case& c : cases) {
    const auto lines = LogOf([&](kIOHandler& aHandler) {
      aHandler.WriteLog(let_info, "Read", c.message);
      aHandler.Debug(let_error, c.message);
    });
    // START, the Read line, the Debug line and STOP.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1] == Info("Read:" + c.logged)) << c.message.size();
    EXPECT_TRUE(lines[2] == Error(c.logged)) << c.message.size();
  }
  const auto lines = LogOf([&](kIOHandler& aHandler) {
    aHandler.SetHexLog(true);
    aHandler.WriteLog(let_info, "Read", euros);
  });
  ASSERT_EQ(lines.size(), 3u);
  const std::string logged = keptEuros + " ... [65538 bytes in all]";
  // The hex rendering is made from the cut text with its size note, not from the whole message.
  EXPECT_TRUE(lines[1] == Info("Read:" + logged + " [" + kIOHandler::TextToHex(logged) + "]"));
}

TEST(IOHandlerBaseTest, TemporaryReadTimeoutStretchesRestoresAndLogs) {
  std::vector<int> seen;
  const auto lines = LogOf([&seen](kIOHandler& h) {
    h.SetHexLog(true);              // the time-out lines never carry a rendering
    // Even with nothing saved the reset still logs a line, reporting 0 ms, while the time-out
    // stays at 1000.
    h.ResetTemporaryReadTimeout();  // nothing saved yet: changes nothing
    seen.push_back(h.ReadTimeout());
    h.SetTemporaryReadTimeout(180000);
    seen.push_back(h.ReadTimeout());
    // A zero time-out leaves 180000 in place, but the attempt is still logged as if it had been
    // set.
    h.SetTemporaryReadTimeout(0);  // refused, but logged
    seen.push_back(h.ReadTimeout());
    h.ResetTemporaryReadTimeout();
    seen.push_back(h.ReadTimeout());
    // No nesting: the second set saves the first stretched value, and the reset restores that one.
    h.SetTemporaryReadTimeout(5000);
    h.SetTemporaryReadTimeout(9000);
    h.ResetTemporaryReadTimeout();
    seen.push_back(h.ReadTimeout());
  });
  // Trace: 1000 at start, 180000 once stretched, unchanged after the refused 0, 1000 after the
  // reset, then 5000 because the second set saved 5000 rather than 1000.
  EXPECT_EQ(seen, (std::vector<int>{1000, 180000, 180000, 1000, 5000}));
  EXPECT_EQ(lines, (std::vector<LogLine>{
                       Info(kStart),
                       Info("Reset Timeout to 0 ms"),
                       Info("Set Read Timeout to 180000ms from 1000 ms"),
                       Info("Set Read Timeout to 0ms from 180000 ms"),
                       Info("Reset Timeout to 1000 ms"),
                       Info("Set Read Timeout to 5000ms from 1000 ms"),
                       Info("Set Read Timeout to 9000ms from 5000 ms"),
                       Info("Reset Timeout to 5000 ms"),
                       Info(kStop),
                   }));
}

TEST(IOHandlerBaseTest, ErrorStateStaysUntilReset) {
  const kConnection settings = Settings();
  kIOHandler_TCP handler(&settings, "", "");
  EXPECT_FALSE(handler.ErrorFound());
  // The error recorded here survives the failed Connect and the Disconnect; only ResetCustomError
  // clears it, to code 0 and an empty message.
  handler.SetCustomError(101, "Unable to connect to device 127.0.0.1:1");
  handler.Connect();  // fails (nothing listens on port 1) but records nothing itself
  handler.Disconnect();
  EXPECT_TRUE(handler.ErrorFound());
  EXPECT_EQ(handler.ErrorCode(), 101);
  EXPECT_EQ(handler.ErrorMessage(), "Unable to connect to device 127.0.0.1:1");
  handler.ResetCustomError();
  EXPECT_FALSE(handler.ErrorFound());
  EXPECT_EQ(handler.ErrorCode(), 0);
  EXPECT_EQ(handler.ErrorMessage(), "");
}

TEST(IOHandlerBaseTest, TimeOutsAreCopiedOnceFromTheSettings) {
  kConnection settings = Settings(2500);
  settings.SetConnectTimeOut(3000);
  kIOHandler_TCP handler(&settings, "", "");
  // The handler copied its time-outs when it was built, so this later change to 9999 does not
  // reach it.
  settings.SetReadTimeOut(9999);
  EXPECT_EQ(handler.ReadTimeout(), 2500);
  EXPECT_EQ(handler.ConnectTimeout(), 3000);
  // The TCP client inside the handler gets the same connect time-out.
  EXPECT_EQ(handler.TCPClient().ConnectTimeout(), 3000);
}

TEST(IOHandlerBaseTest, TextToHexRendersUtf16Units) {
  const struct {
    const char* Text;
    const char* Hex;
  } cases[] = {
      {"", ""},
      {"AB\r", "41 42 0d"},
      {"\r\n", "0d 0a"},
      {"\xC3\xA9", "e9"},                 // é: one unit below 256
      {"\xE2\x82\xAC", "20ac"},           // €: four digits
      {"\xC4\x80", "100"},                // Ā: three digits
      {"\xF0\x9F\x98\x80", "d83d de00"},  // outside the basic plane: two units
  };
  // Each UTF-16 unit is written in lowercase hex without leading zeros, and units are separated by
  // single spaces.
  for (const auto& c : cases) EXPECT_EQ(kIOHandler::TextToHex(c.Text), c.Hex) << c.Text;
  // A string built with an explicit length keeps its NUL, which renders as 00.
  EXPECT_EQ(kIOHandler::TextToHex(std::string("\0A", 2)), "00 41");
}

TEST(IOHandlerBaseTest, FormatAmountDropsTrailingZeros) {
  const struct {
    std::int64_t Raw;
    const char* Text;
  } cases[] = {{125000, "12.5"}, {30000, "3"}, {-100, "-0.01"}, {0, "0"}, {12345678, "1234.5678"}};
  // A raw value carries four decimal places, so 125000 is 12.5 and -100 is -0.01; trailing zeros
  // and a bare point are dropped.
  for (const auto& c : cases) EXPECT_EQ(kIOHandler::FormatAmount(Currency::FromRaw(c.Raw)), c.Text);
}

}  // namespace
