// The HTTP and spool handlers made through their modules, as the driver makes them, against the same real
// servers as their own tests: what they send arrives, and their errors (thrown inside a module) reach the
// caller as the system's errors.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FrameworkFixtures.h"
#include "framework/uQzDeviceHandler.h"
#include "io/HttpServer.h"
#include "io/PrivateCups.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

std::unique_ptr<kIOHandler> MakeHandler(const std::string& aConnection, const std::string& aLogDir) {
  kDeviceHandler handler;
  handler.Deserialize("<Request><Driver>D</Driver><LogId>M</LogId><Connection>" + aConnection +
                      "<ConnectTimeout>2000</ConnectTimeout><ReadTimeout>5000</ReadTimeout></Connection>"
                      "</Request>");
  return handler.CreateIOHandler(aLogDir);
}

TEST(HandlerModulesTest, AnHttpConnectionPostsThroughItsModule) {
  qzfwtest::HostFolders folders;
  HttpServer server;
  const std::unique_ptr<kIOHandler> io =
      MakeHandler("<Type>HTTP</Type><URL>" + server.Url("/echo.sh") + "</URL>", folders.LogFolder().string());
  auto* http = dynamic_cast<kIOHandler_HTTP*>(io.get());
  ASSERT_NE(http, nullptr);
  ASSERT_TRUE(io->Connect());
  EXPECT_TRUE(io->Write("abc\u20AC"));
  EXPECT_EQ(http->ResponseCode(), 200);
  EXPECT_EQ(http->Response(), "POST|6||||\nabc\u20AC");

  const std::unique_ptr<kIOHandler> missing = MakeHandler(
      "<Type>HTTP</Type><URL>" + server.Url("/absent.sh") + "</URL>", folders.LogFolder().string());
  EXPECT_FALSE(missing->Write("x"));
  EXPECT_EQ(missing->ErrorCode(), 404);
  EXPECT_EQ(missing->DecodeError(404), "Not Found");
}

TEST(HandlerModulesTest, ASpoolConnectionPrintsThroughItsModuleAndItsErrorsReachTheCaller) {
  qzfwtest::HostFolders folders;
  PrivateCups cups;
  cups.AddRawQueue("Cap");
  const std::unique_ptr<kIOHandler> io =
      MakeHandler("<Type>Spool</Type><PrinterName>Cap</PrinterName>", folders.LogFolder().string());
  auto* spool = dynamic_cast<kIOHandler_Spool*>(io.get());
  ASSERT_NE(spool, nullptr);
  spool->SetOutputType(qzSpoolOutputType::Raw);
  EXPECT_TRUE(io->Write("ABC"));
  EXPECT_EQ(cups.WaitForJob(1).Data, "ABC");

  // Thrown inside the module, caught here as the one error type of the system.
  const std::unique_ptr<kIOHandler> nowhere =
      MakeHandler("<Type>Spool</Type><PrinterName>Nowhere</PrinterName>", folders.LogFolder().string());
  SpoolBitmap bitmap{2, 2, {0, 0, 0, 0}};
  dynamic_cast<kIOHandler_Spool&>(*nowhere).SetBitmap(&bitmap);
  try {
    nowhere->Write("");
    ADD_FAILURE() << "no error for a printer that is not installed";
  } catch (const QzError& e) {
    EXPECT_EQ(std::string(e.what()), "kIOHandler_Spool.WriteNormal: Printer Nowhere not found");
  }
}

}  // namespace
