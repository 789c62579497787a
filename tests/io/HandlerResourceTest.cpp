// Handlers give back everything they take: thousands of create, use and destroy cycles against real peers
// leave the process with the descriptors it had (sockets, curl's own, ports, log files, libraries).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "HttpServer.h"
#include "LogLines.h"
#include "SerialLine.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

constexpr int kCycles = 1000;

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(HandlerResourceTest, HttpHandlersLeaveNoDescriptorBehind) {
  HttpServer server;
  TempFolder logs;
  kConnection settings;
  settings.SetConnectTimeOut(2000);
  settings.SetReadTimeOut(5000);
  const int before = OpenDescriptors();
  for (int i = 0; i < kCycles; ++i) {
    // Mostly a refused post (the server answers at once), now and then a whole CGI exchange, or an answer
    // beyond the size bound (declared, or streamed until the client stops it).
    struct Exchange {
      const char* path;
      int code;
    };
    const Exchange exchange = i % 50 == 0    ? Exchange{"/echo.sh", 200}
                              : i % 50 == 25 ? Exchange{"/stream.sh?4000000", -1}
                              : i % 10 == 5  ? Exchange{"/big.bin", -1}
                                             : Exchange{"/absent.sh", 404};
    settings.SetURL(server.Url(exchange.path));
    kIOHandler_HTTP h(&settings, logs.Str(), "H");
    h.SetParameter("X-Test", "x");
    h.Write("body");
    ASSERT_EQ(h.ResponseCode(), exchange.code) << exchange.path;
    if (i % 2 == 0) h.Disconnect();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(HandlerResourceTest, SerialHandlersLeaveNoDescriptorBehind) {
  SerialLine line;
  TempFolder logs;
  kConnection settings;
  settings.SetSerialPort("COM7");
  settings.SetSpeed(9600);
  settings.SetDataBits(8);
  settings.SetStopBits(1);
  const int before = OpenDescriptors();
  for (int i = 0; i < kCycles; ++i) {
    kIOHandler_Serial h(&settings, logs.Str(), "S");
    ASSERT_TRUE(h.Connect());
    h.Write("x");
    h.ClearBuffers();                // purges both directions, like Disconnect
    if (i % 2 == 0) h.Disconnect();  // otherwise destruction closes the port
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(HandlerResourceTest, LibraryHandlersUnloadWhatTheyLoad) {
  TempFolder logs;
  kConnection loadable;
  loadable.SetLibraryName(QZ_TEST_PLUGIN_PATH);
  kConnection absent;
  absent.SetLibraryName("libqz_absent.so");
  const int before = OpenDescriptors();
  for (int i = 0; i < kCycles; ++i) {
    kIOHandler_Dll h(&loadable, logs.Str(), "D");
    ASSERT_NE(h.GetAddress("qz_plugin_answer"), nullptr);
    EXPECT_THROW(kIOHandler_Dll(&absent, logs.Str(), "D"), QzError);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find(QZ_TEST_PLUGIN_PATH), std::string::npos);
}

}  // namespace
