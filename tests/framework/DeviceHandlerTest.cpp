// The request envelope: what is read, what is refused and with which words, what is written back, and the
// I/O handler it creates.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FrameworkFixtures.h"
#include "framework/uQzDeviceHandler.h"
#include "io/IOHandlerModules.h"
#include "io/uQZIOHandler.h"
#include "platform/DateTime.h"
#include "platform/QzError.h"

namespace {

// Wraps the children in a Request root; the reader names this document element "Request", and the
// tests build every envelope this way.
std::string Envelope(const std::string& aChildren) { return "<Request>" + aChildren + "</Request>"; }

// Returns the message of the QzError that Deserialize throws, or "(no error)" when it throws none.
// The text form lets EXPECT_EQ show which words came back when a case goes wrong. Any other
// exception type is not caught and escapes to the test.
std::string ErrorOf(const std::string& aXml) {
  kDeviceHandler handler;
  try {
    handler.Deserialize(aXml);
  } catch (const QzError& e) {
    return e.what();
  }
  return "(no error)";
}

// Gives today's local date as eight digits: a four-digit year, then month and day each padded to
// two digits. This is the suffix CreateIOHandler puts before ".log" in the daily log name; the
// 16-byte buffer holds the eight digits and the terminator.
std::string Today() {
  const DateTime::Parts now = DateTime::Now().Decode();
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", now.Year, now.Month, now.Day);
  return text;
}

TEST(DeviceHandlerTest, ReadsEveryEnvelopeFieldAndTheTcpSettings) {
  kDeviceHandler handler;
  // One envelope carries every field the reader knows, plus a second Type, an Extra parameter with
  // '=' in its value and serial/OPOS elements under a TCP connection, so each rule shows in one
  // pass.
  const auto document = handler.Deserialize(Envelope(
      "<Parameters><FPTillSerial>0042</FPTillSerial><HexLog>TRUE</HexLog><Extra>a=b=c</Extra></Parameters>"
      "<Connection><Type>Tcp</Type><ConnectTimeout>0</ConnectTimeout><ReadTimeout>2500</ReadTimeout>"
      "<Address>pos-proxy</Address><Port>6001</Port><URL>u</URL><AuthType>digest</AuthType><User>me</User>"
      "<Password>pw</Password><SerialPort>COM3</SerialPort><DeviceName>FP1</DeviceName></Connection>"
      "<LogId>L9</LogId><Handle>12</Handle><Method>ProcessReceipt</Method><Driver>D</Driver><Type>T</Type>"
      "<Type>second</Type><Receipt/>"));

  ASSERT_TRUE(document);
  EXPECT_STREQ(document->document_element().name(), "Request");
  EXPECT_EQ(handler.Type(), "T");  // only the first child of a name counts
  EXPECT_EQ(handler.Driver(), "D");
  EXPECT_EQ(handler.Method(), "ProcessReceipt");
  EXPECT_EQ(handler.DeviceHandle(), 12);
  EXPECT_EQ(handler.LogId(), "L9");

  // Connection() is returned by reference, so these checks read the settings as Deserialize left
  // them.
  const kConnection& c = handler.Connection();
  EXPECT_EQ(c.ConnectionType(), qzConnectionType::TCP);
  EXPECT_EQ(c.ConnectTimeOut(), 1000);  // 0 keeps the current value
  EXPECT_EQ(c.ReadTimeOut(), 2500);
  EXPECT_EQ(c.Address(), "pos-proxy");
  EXPECT_EQ(c.Port(), 6001);
  EXPECT_EQ(c.URL(), "u");
  EXPECT_EQ(c.AuthType(), at_Digest);
  EXPECT_EQ(c.User(), "me");
  EXPECT_EQ(c.Password(), "pw");
  // Elements of other connection types are ignored.
  EXPECT_EQ(c.SerialPort(), "");
  EXPECT_EQ(c.DeviceName(), "");

  // Parameters keep document order and are stored as lowercased name, '=', then the whole text, so
  // "a=b=c" stays intact after the first '='. GetParameter and ParameterExists match names in any
  // case, and a missing name gives an empty string rather than an error.
  EXPECT_EQ(handler.Parameters(),
            (std::vector<std::string>{"fptillserial=0042", "hexlog=TRUE", "extra=a=b=c"}));
  EXPECT_EQ(handler.GetParameter("FPTillSerial"), "0042");
  EXPECT_EQ(handler.GetParameter("EXTRA"), "a=b=c");
  EXPECT_EQ(handler.GetParameter("Missing"), "");
  EXPECT_TRUE(handler.ParameterExists("hexLOG"));
  EXPECT_FALSE(handler.ParameterExists("Missing"));
}

// The defaults without a Connection element: OPOS, both time-outs 1000 ms, handle 0 and no
// parameters.
TEST(DeviceHandlerTest, ConnectionDefaultsAndPerTypeSettings) {
  kDeviceHandler bare;
  bare.Deserialize(Envelope("<Type>x</Type>"));
  EXPECT_EQ(bare.Connection().ConnectionType(), qzConnectionType::OPOS);
  EXPECT_EQ(bare.Connection().ConnectTimeOut(), 1000);
  EXPECT_EQ(bare.Connection().ReadTimeOut(), 1000);
  EXPECT_EQ(bare.DeviceHandle(), 0);
  EXPECT_TRUE(bare.Parameters().empty());

  kDeviceHandler serial;
  // Address and Port belong to other connection types, so a serial connection drops them: Address
  // reads back empty and Port 0.
  serial.Deserialize(Envelope(
      "<Connection><Type>SERIAL</Type><SerialPort>COM2</SerialPort><Speed>9600</Speed><DataBits>8</DataBits>"
      "<Parity>Even</Parity><StopBits>2</StopBits><Address>ignored</Address><Port>9</Port></Connection>"));
  const kConnection& s = serial.Connection();
  EXPECT_EQ(s.ConnectionType(), qzConnectionType::Serial);
  EXPECT_EQ(s.SerialPort(), "COM2");
  EXPECT_EQ(s.Speed(), 9600);
  EXPECT_EQ(s.DataBits(), 8);
  EXPECT_EQ(s.Parity(), qzParity::Even);
  EXPECT_EQ(s.StopBits(), 2);
  EXPECT_EQ(s.Address(), "");
  EXPECT_EQ(s.Port(), 0);

  kDeviceHandler opos;
  opos.Deserialize(Envelope("<Connection><Type>opos</Type><DeviceName>FP1</DeviceName></Connection>"));
  EXPECT_EQ(opos.Connection().DeviceName(), "FP1");

  kDeviceHandler dll;
  dll.Deserialize(Envelope("<Connection><Type>Dll</Type><LibraryName>fp.so</LibraryName></Connection>"));
  EXPECT_EQ(dll.Connection().LibraryName(), "fp.so");

  kDeviceHandler spool;
  spool.Deserialize(Envelope("<Connection><Type>spool</Type><PrinterName>Cap</PrinterName></Connection>"));
  EXPECT_EQ(spool.Connection().PrinterName(), "Cap");
}

// A parameter with the name of a connection setting wins over the Connection element.
// ConnectTimeout 10000 replaces 2000, and DeviceName is taken although the type is TCP.
TEST(DeviceHandlerTest, ParametersOverrideTheConnection) {
  kDeviceHandler handler;
  handler.Deserialize(
      Envelope("<Connection><Type>TCP</Type><ConnectTimeout>2000</ConnectTimeout></Connection>"
               "<Parameters><ConnectTimeout>10000</ConnectTimeout><DeviceName>FromParameter</DeviceName></"
               "Parameters>"));
  EXPECT_EQ(handler.Connection().ConnectTimeOut(), 10000);
  EXPECT_EQ(handler.Connection().DeviceName(), "FromParameter");

  // A negative time-out parameter is not applied, so the 1000 ms default stays, just as a 0 in the
  // Connection keeps the current value.
  kDeviceHandler ignored;
  ignored.Deserialize(Envelope("<Parameters><ConnectTimeout>-5</ConnectTimeout></Parameters>"));
  EXPECT_EQ(ignored.Connection().ConnectTimeOut(), 1000);
}

// Both A entries carry "1" because the value is looked up by name and the first A answers. The
// empty <B/> still gives an entry, "b=".
TEST(DeviceHandlerTest, DuplicateParametersBothCarryTheFirstValue) {
  kDeviceHandler handler;
  handler.Deserialize(Envelope("<Parameters><A>1</A><B/><A>2</A></Parameters>"));
  EXPECT_EQ(handler.Parameters(), (std::vector<std::string>{"a=1", "b=", "a=1"}));
}

TEST(DeviceHandlerTest, RefusedEnvelopesSayWhy) {
  // The conversion messages put a line break and an opening quote between "as integer." and the
  // refused text; this holds those characters for the expected strings below.
  const std::string integer = "\r\n'";
  struct Case {
    const char* what;
    std::string xml;
    std::string message;
  };
  // A missing Type or Parity is reported as empty text, which leaves two spaces between the field
  // name and "is not valid".
  const Case cases[] = {
      {"unknown connection type", Envelope("<Connection><Type>usb</Type></Connection>"),
       "Connection Type usb is not valid"},
      {"missing connection type", Envelope("<Connection><Port>1</Port></Connection>"),
       "Connection Type  is not valid"},
      {"serial without parity", Envelope("<Connection><Type>serial</Type></Connection>"),
       "Connection Parity  is not valid"},
      {"serial with a wrong parity",
       Envelope("<Connection><Type>serial</Type><Parity>mark</Parity></Connection>"),
       "Connection Parity mark is not valid"},
      {"handle not a number", Envelope("<Handle>abc</Handle>"),
       "Error in processing node Handle as integer." + integer + "abc' is not a valid integer value"},
      {"port not a whole number", Envelope("<Connection><Type>tcp</Type><Port>50.1</Port></Connection>"),
       "Error in processing node Port as integer." + integer + "50.1' is not a valid integer value"},
      {"time-out not a number",
       Envelope("<Connection><Type>tcp</Type><ReadTimeout>x</ReadTimeout></Connection>"),
       "Error in processing node ReadTimeout as integer." + integer + "x' is not a valid integer value"},
      {"text element holding elements", Envelope("<LogId><X/></LogId>"),
       "Error in processing node LogId as string.\r\nElement \"LogId\" does not contain a single text node"},
      {"parameter holding elements", Envelope("<Parameters><Till><X>1</X></Till></Parameters>"),
       "Error in processing node Till as string.\r\nElement \"Till\" does not contain a single text node"},
      {"ConnectTimeout parameter not a number",
       Envelope("<Parameters><ConnectTimeout>fast</ConnectTimeout></Parameters>"),
       "'fast' is not a valid integer value"},
  };
  // Each case runs on a fresh handler through ErrorOf and must match its message exactly.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.xml), c.message) << c.what;
}

TEST(DeviceHandlerTest, TextThatIsNotXmlFailsWithTheParserMessage) {
  // Empty text, plain words and mismatched tags each fail in the parser itself, whose message
  // gives the offset.
  for (const std::string& text : {std::string(), std::string("not xml"), std::string("<A><B></A>")}) {
    const std::string message = ErrorOf(text);
    EXPECT_NE(message, "(no error)") << text;
    EXPECT_NE(message.find("at offset"), std::string::npos) << message;
  }
}

// SetParameter finds "HEXLOG" in any case and replaces its value while keeping the stored
// lowercase name. A new name is appended exactly as given, an empty value removes an existing
// entry ("x"), and an empty value for an absent name adds nothing.
TEST(DeviceHandlerTest, SetParameterReplacesAppendsAndRemoves) {
  kDeviceHandler handler;
  handler.Deserialize(Envelope("<Parameters><HexLog>false</HexLog><X>1</X></Parameters>"));
  handler.SetParameter("HEXLOG", "true");
  handler.SetParameter("NewOne", "v=w");
  handler.SetParameter("x", "");
  handler.SetParameter("absent", "");
  EXPECT_EQ(handler.Parameters(), (std::vector<std::string>{"hexlog=true", "NewOne=v=w"}));
}

TEST(DeviceHandlerTest, SerializeWritesEveryFieldAndReadsBack) {
  kDeviceHandler original;
  original.Deserialize(Envelope(
      "<Type>FP</Type><Driver>QZFP_VELMO_10</Driver><Method>GetStatus</Method><LogId>7</LogId><Handle>3</"
      "Handle>"
      "<Connection><Type>http</Type><ConnectTimeout>1500</ConnectTimeout><ReadTimeout>4000</ReadTimeout>"
      "<Address>h</Address><Port>80</Port><URL>http://h/x</URL><AuthType>basic</AuthType><User>u</User>"
      "<Password>p</Password></Connection><Parameters><FPTillSerial>0042</FPTillSerial></Parameters>"));
  // Serialize writes under a ReceiptPrinterManager root, not Request. The copy below shows the
  // reader takes this root as well.
  const std::string text = original.Serialize();

  // rfind with position 0 can only match at the start, so a result of 0 is a starts-with test for
  // the declaration, CRLF and root.
  EXPECT_EQ(
      text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ReceiptPrinterManager Version=\"1.0\">", 0),
      0u)
      << text;
  EXPECT_TRUE(text.ends_with("</ReceiptPrinterManager>\r\n"));
  // Enumerations are written in upper case (HTTP, BASIC), Parity NONE appears even for an HTTP
  // connection, and parameter names come out lowercased.
  EXPECT_NE(text.find("<Type>HTTP</Type>"), std::string::npos);
  EXPECT_NE(text.find("<AuthType>BASIC</AuthType>"), std::string::npos);
  EXPECT_NE(text.find("<Parity>NONE</Parity>"), std::string::npos);
  EXPECT_NE(text.find("<fptillserial>0042</fptillserial>"), std::string::npos);

  kDeviceHandler copy;
  copy.Deserialize(text);
  EXPECT_EQ(copy.Type(), "FP");
  EXPECT_EQ(copy.Driver(), "QZFP_VELMO_10");
  EXPECT_EQ(copy.Method(), "GetStatus");
  EXPECT_EQ(copy.LogId(), "7");
  EXPECT_EQ(copy.DeviceHandle(), 3);
  EXPECT_EQ(copy.Connection().ConnectionType(), qzConnectionType::HTTP);
  EXPECT_EQ(copy.Connection().ConnectTimeOut(), 1500);
  EXPECT_EQ(copy.Connection().ReadTimeOut(), 4000);
  EXPECT_EQ(copy.Connection().URL(), "http://h/x");
  EXPECT_EQ(copy.Connection().AuthType(), at_Basic);
  EXPECT_EQ(copy.Connection().Password(), "p");
  EXPECT_EQ(copy.Parameters(), original.Parameters());
}

// Method is compared in any case: "oPeN" leaves out the Handle element although a handle of 5 is
// set, while Close writes it.
TEST(DeviceHandlerTest, SerializeOfAnOpenWritesNoHandle) {
  kDeviceHandler handler;
  handler.SetMethod("oPeN");
  handler.SetDeviceHandle(5);
  EXPECT_EQ(handler.Serialize().find("<Handle"), std::string::npos);
  handler.SetMethod("Close");
  EXPECT_NE(handler.Serialize().find("<Handle>5</Handle>"), std::string::npos);
}

TEST(DeviceHandlerTest, CreatesTheTcpHandlerWithItsDailyLog) {
  qzfwtest::HostFolders folders;
  kDeviceHandler handler;
  handler.Deserialize(Envelope(
      "<Driver>QZFP_VELMO_10</Driver><Connection><Type>TCP</Type><ConnectTimeout>3000</ConnectTimeout>"
      "<Address>localhost</Address><Port>5001</Port></Connection><Parameters><HexLog>TRUE</HexLog></"
      "Parameters>"));
  const std::string logDir = folders.LogFolder().string();
  // The log folder passed here is where the handler's daily log is named; the fixture's folder is
  // used so nothing is written elsewhere.
  std::unique_ptr<kIOHandler> io = handler.CreateIOHandler(logDir);

  auto* tcp = dynamic_cast<kIOHandler_TCP*>(io.get());
  ASSERT_NE(tcp, nullptr);
  // HexLog is on for "TRUE" here and "true" in the next test, but "yes" below leaves it off.
  EXPECT_TRUE(io->HexLog());
  EXPECT_EQ(io->ConnectTimeout(), 3000);
  EXPECT_EQ(tcp->TCPClient().Host(), "localhost");
  EXPECT_EQ(tcp->TCPClient().Port(), 5001);
  // An empty log id still gives a log; the name just ends with "_" before the date.
  EXPECT_EQ(io->GetLogFileName(), logDir + "/QZFP_VELMO_10__" + Today() + ".log");

  kDeviceHandler plain;
  plain.Deserialize(
      Envelope("<Connection><Type>TCP</Type></Connection><Parameters><HexLog>yes</HexLog></Parameters>"));
  EXPECT_FALSE(plain.CreateIOHandler(logDir)->HexLog());
}

// The settings of the envelope reach each handler as they were read.
TEST(DeviceHandlerTest, CreatesTheHttpSerialLibraryAndComHandlers) {
  qzfwtest::HostFolders folders;
  const std::string logDir = folders.LogFolder().string();
  // Builds a handler from a connection fragment with shared time-outs, HexLog and Driver D / LogId
  // L, checks those common settings and the "D_L_" log name, then returns it so each caller can
  // cast to its own type.
  const auto create = [&logDir](const std::string& aConnection) {
    kDeviceHandler handler;
    handler.Deserialize(Envelope("<Driver>D</Driver><LogId>L</LogId><Connection>" + aConnection +
                                 "<ConnectTimeout>1500</ConnectTimeout><ReadTimeout>2500</ReadTimeout>"
                                 "</Connection><Parameters><HexLog>true</HexLog></Parameters>"));
    std::unique_ptr<kIOHandler> io = handler.CreateIOHandler(logDir);
    EXPECT_EQ(io->ConnectTimeout(), 1500);
    EXPECT_EQ(io->ReadTimeout(), 2500);
    EXPECT_TRUE(io->HexLog());
    EXPECT_EQ(io->GetLogFileName(), logDir + "/D_L_" + Today() + ".log");
    return io;
  };

  const auto http = create(
      "<Type>http</Type><URL>http://127.0.0.1:8/x</URL><AuthType>Digest</AuthType><User>u</User>"
      "<Password>p w</Password>");
  const auto* httpHandler = dynamic_cast<kIOHandler_HTTP*>(http.get());
  ASSERT_NE(httpHandler, nullptr);
  EXPECT_EQ(httpHandler->URL(), "http://127.0.0.1:8/x");
  EXPECT_EQ(httpHandler->AuthType(), at_Digest);
  EXPECT_EQ(httpHandler->User(), "u");
  EXPECT_EQ(httpHandler->Password(), "p w");

  const auto serial = create(
      "<Type>Serial</Type><SerialPort>COM12</SerialPort><Speed>19200</Speed><DataBits>7</DataBits>"
      "<Parity>Even</Parity><StopBits>2</StopBits>");
  auto* serialHandler = dynamic_cast<kIOHandler_Serial*>(serial.get());
  ASSERT_NE(serialHandler, nullptr);
  const TComPort& port = serialHandler->ComPort();
  // The port name "COM12" becomes ComNumber 12, and Even and 2 map to the port's ptEven and sbTwo.
  EXPECT_EQ(port.ComNumber(), 12u);
  EXPECT_EQ(port.BaudRate(), 19200u);
  EXPECT_EQ(port.DataBits(), 7);
  EXPECT_EQ(port.Parity(), ptEven);
  EXPECT_EQ(port.StopBits(), sbTwo);
  // Creating the serial handler does not open the port.
  EXPECT_FALSE(serial->Connected());

  const auto library = create("<Type>DLL</Type><LibraryName>libm.so.6</LibraryName>");
  auto* libraryHandler = dynamic_cast<kIOHandler_Dll*>(library.get());
  ASSERT_NE(libraryHandler, nullptr);
  // The DLL handler loads the named library at creation, so a known symbol of the maths library
  // resolves.
  EXPECT_NE(libraryHandler->GetAddress("cos"), nullptr);

  // The handler created here lives only until the end of this statement; only its type is checked.
  EXPECT_NE(dynamic_cast<kIOHandler_Com*>(create("<Type>com</Type>").get()), nullptr);
}

TEST(DeviceHandlerTest, CreatesTheOposAndSpoolHandlersForTheirTypes) {
  qzfwtest::HostFolders folders;
  const std::string logDir = folders.LogFolder().string();
  // QZFP_OPOS_DIR points the OPOS registry at a folder that does not exist yet, so the first
  // creation must fail and name that folder with a trailing '/'.
  const std::string registry = (folders.Root() / "opos").string();
  ::setenv("QZFP_OPOS_DIR", registry.c_str(), 1);

  // An envelope without a connection asks for OPOS; the device name may come from a parameter.
  kDeviceHandler opos;
  opos.Deserialize(Envelope("<Parameters><DeviceName>FP1</DeviceName></Parameters>"));
  try {
    opos.CreateIOHandler(logDir);
    ADD_FAILURE() << "an OPOS handler without a registry";
  } catch (const QzError& e) {
    EXPECT_EQ(std::string(e.what()), "No OPOS FiscalPrinter control is registered: the registry folder " +
                                         registry + "/ does not exist");
  }
  // Once the registry folder exists, the same handler builds and takes its device name from the
  // parameter.
  std::filesystem::create_directory(registry);
  const std::unique_ptr<kIOHandler> oposIO = opos.CreateIOHandler(logDir);
  auto* fiscal = dynamic_cast<kIOHandler_OPOS*>(oposIO.get());
  ASSERT_NE(fiscal, nullptr);
  EXPECT_EQ(fiscal->DeviceName(), "FP1");
  ::unsetenv("QZFP_OPOS_DIR");

  kDeviceHandler spool;
  spool.Deserialize(Envelope("<Connection><Type>Spool</Type><PrinterName>Cap</PrinterName></Connection>"));
  const std::unique_ptr<kIOHandler> spoolIO = spool.CreateIOHandler(logDir);
  auto* spooler = dynamic_cast<kIOHandler_Spool*>(spoolIO.get());
  ASSERT_NE(spooler, nullptr);
  EXPECT_EQ(spooler->OutputType(), qzSpoolOutputType::Normal);
}

// With no SerialPort the empty port text fails integer conversion, and with no StopBits the value
// 0 is refused. A log id holding "..", a backslash or '|' is refused before any file is made.
TEST(DeviceHandlerTest, RefusesHandlersItCannotBuildAndLogIdsThatLeaveTheFolder) {
  qzfwtest::HostFolders folders;
  const std::string logDir = folders.LogFolder().string();
  struct Case {
    std::string envelope;
    std::string message;
  };
  const Case cases[] = {
      {"<Connection><Type>serial</Type><Parity>none</Parity><StopBits>1</StopBits></Connection>",
       "'' is not a valid integer value"},
      {"<Connection><Type>serial</Type><SerialPort>COM1</SerialPort><Parity>none</Parity></Connection>",
       "Stop Bits 0 invalid"},
      {"<Connection><Type>TCP</Type></Connection><LogId>../../etc/x</LogId>", "Invalid characters in path"},
      {"<Connection><Type>TCP</Type></Connection><LogId>a\\b</LogId>", "Invalid characters in path"},
      {"<Connection><Type>TCP</Type></Connection><LogId>..</LogId>", "Invalid characters in path"},
      {"<Connection><Type>TCP</Type></Connection><LogId>a|b</LogId>", "Invalid characters in path"},
  };
  for (const Case& c : cases) {
    kDeviceHandler handler;
    handler.Deserialize(Envelope(c.envelope));
    try {
      handler.CreateIOHandler(logDir);
      ADD_FAILURE() << "no error for " << c.envelope;
    } catch (const QzError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.envelope;
    }
  }
  // A refused handler leaves no log behind.
  EXPECT_FALSE(std::filesystem::exists(folders.LogFolder()));
}

// A till without a module's package gets an error that says what to install, at the handler's creation;
// a file that is no module, or a module of another build, is refused as clearly.
TEST(DeviceHandlerTest, AMissingHandlerModuleNamesItsPathAndPackage) {
  qzfwtest::HostFolders folders;
  const std::string logDir = folders.LogFolder().string();
  // Keeps the module folder the test run was given, so it can be put back at the end.
  const std::string built = std::getenv("QZFP_IO_MODULE_DIR") ? std::getenv("QZFP_IO_MODULE_DIR") : "";
  const std::filesystem::path modules = folders.Root() / "modules";
  std::filesystem::create_directory(modules);
  // Not a module: a file the loader cannot load, under the spool module's name.
  std::ofstream(modules / "qzfp-io-spool.so") << std::string(4096, 'x');
  // Unloading first makes the next creations load from the new folder instead of reusing a module
  // loaded by an earlier test.
  qzio::UnloadHandlerModules();  // no handler of a module is alive here
  ::setenv("QZFP_IO_MODULE_DIR", modules.c_str(), 1);
  struct Case {
    const char* type;
    std::string message;
  };
  // The message names the connection type, the module's full path and its package, then appends
  // the loader's own error: a missing file for HTTP, a bad header for Spool.
  const Case cases[] = {
      {"HTTP", "The HTTP connection needs the module " + modules.string() +
                   "/qzfp-io-http.so (package qzfp-io-http): " + modules.string() +
                   "/qzfp-io-http.so: cannot open shared object file: No such file or directory"},
      {"Spool", "The SPOOL connection needs the module " + modules.string() +
                    "/qzfp-io-spool.so (package qzfp-io-spool): " + modules.string() +
                    "/qzfp-io-spool.so: invalid ELF header"},
  };
  for (const Case& c : cases) {
    kDeviceHandler handler;
    handler.Deserialize(Envelope(std::string("<Connection><Type>") + c.type + "</Type></Connection>"));
    try {
      handler.CreateIOHandler(logDir);
      ADD_FAILURE() << "no error for " << c.type;
    } catch (const QzError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  ::setenv("QZFP_IO_MODULE_DIR", built.c_str(), 1);
  qzio::UnloadHandlerModules();
}

}  // namespace
