// The HTTP handler against a real lighttpd with CGI scripts and basic and digest realms.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "HttpServer.h"
#include "LogLines.h"
#include "TestPeer.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

// One server for the whole suite: starting lighttpd is the slow part.
class HttpHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fServer = std::make_unique<HttpServer>(); }
  static void TearDownTestSuite() { fServer.reset(); }

  // A handler for aPath on the server (or for aUrl as it is), logging to its own folder.
  kIOHandler_HTTP& Make(const std::string& aUrl, qzHTTPAuthType aAuth = at_None,
                        const std::string& aUser = "", const std::string& aPassword = "",
                        int aReadTimeout = 5000) {
    kConnection settings;
    settings.SetConnectionType(qzConnectionType::HTTP);
    settings.SetURL(aUrl);
    settings.SetAuthType(aAuth);
    settings.SetUser(aUser);
    settings.SetPassword(aPassword);
    settings.SetConnectTimeOut(2000);
    settings.SetReadTimeOut(aReadTimeout);
    fHandler.reset();
    fFolder = std::make_unique<TempFolder>();
    fHandler = std::make_unique<kIOHandler_HTTP>(&settings, fFolder->Str(), "QZFP_VELMO_10_H");
    return *fHandler;
  }
  // The log without the START/STOP banners and the Connect block (class, version, time-outs, URL).
  std::vector<LogLine> Lines() {
    fHandler.reset();
    return HandlerLogLines(*fFolder, 5);
  }

  static inline std::unique_ptr<HttpServer> fServer;
  std::unique_ptr<TempFolder> fFolder = std::make_unique<TempFolder>();
  std::unique_ptr<kIOHandler_HTTP> fHandler;
};

// Sockets only: the handler's log writer opens its file for a moment from a thread of its own.
int OpenSockets() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;  // a descriptor closed while the folder is read
    if (std::filesystem::read_symlink(entry.path(), gone).string().starts_with("socket:")) ++count;
  }
  return count;
}

// The peak resident memory of this process, in bytes, since the last ResetPeakMemory.
long long PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point aStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

// A server of the test's own that answers 200 and then sends aChunk every aPauseMs until the client goes
// away (or a minute passes): with no pause an answer without end, with one a trickle.
TestPeer::Script EndlessAnswer(std::string aChunk, int aPauseMs) {
  return [aChunk, aPauseMs](int aSocket, TestPeer&) {
    char request[4096];
    pollfd entry{aSocket, POLLIN, 0};
    if (::poll(&entry, 1, 10000) <= 0 || ::recv(aSocket, request, sizeof request, 0) <= 0) return;
    // No declared length: the answer ends when the server closes, which it never does.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    if (::send(aSocket, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return;
    const auto stop = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < stop) {
      if (::send(aSocket, aChunk.data(), aChunk.size(), MSG_NOSIGNAL) <= 0) return;
      if (aPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aPauseMs));
    }
  };
}

TEST_F(HttpHandlerTest, PostsTheUtf8BodyAndKeepsTheAnswer) {
  kIOHandler_HTTP& h = Make(fServer->Url("/echo.sh"));
  ASSERT_TRUE(h.Connect());
  EXPECT_TRUE(h.Write("abc\u20AC"));  // the euro sign is three bytes of UTF-8
  EXPECT_EQ(h.ResponseCode(), 200);
  // No content type unless the owner sets one.
  const std::string firstAnswer = "POST|6||||\nabc\u20AC";
  EXPECT_EQ(h.Response(), firstAnswer);
  EXPECT_FALSE(h.ErrorFound());

  h.SetContentType("application/json");
  EXPECT_TRUE(h.Write("{}"));
  EXPECT_EQ(h.Response(), "POST|2|application/json|||\n{}");

  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         Info("Write [6]:abc\u20AC"),
                         Info("Read:ResponseCode:200\r\n" + firstAnswer),
                         Info("Write [2]:{}"),
                         Info("Read:ResponseCode:200\r\nPOST|2|application/json|||\n{}"),
                     }));
}

TEST_F(HttpHandlerTest, AStatusOutsideTwoHundredsIsRecordedAndThePreviousAnswerStays) {
  struct Case {
    std::string path;
    int code;
    std::string statusLine;
  };
  const Case cases[] = {
      {"/absent.sh", 404, "HTTP/1.1 404 Not Found"},
      {"/status.sh?500", 500, "HTTP/1.1 500 Internal Server Error"},
      {"/status.sh?302", 302, "HTTP/1.1 302 Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kIOHandler_HTTP& h = Make(fServer->Url("/echo.sh"));
    ASSERT_TRUE(h.Write("first"));
    h.SetURL(fServer->Url(c.path));
    EXPECT_FALSE(h.Write("second"));
    EXPECT_EQ(h.ResponseCode(), c.code);
    EXPECT_TRUE(h.ErrorFound());
    EXPECT_EQ(h.ErrorCode(), c.code);
    const std::string text = h.DecodeError(c.code);
    EXPECT_EQ(h.ErrorMessage(), c.statusLine + " " + text);
    EXPECT_EQ(h.Response(), "POST|5||||\nfirst");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], Error("Post Error:" + c.statusLine));
    EXPECT_EQ(lines[4], Error("Post Error:" + std::to_string(c.code) + " " + text));
    EXPECT_EQ(lines[5], Info("Read:ResponseCode:" + std::to_string(c.code) + "\r\nPOST|5||||\nfirst"));
  }
}

TEST_F(HttpHandlerTest, BasicGoesWithTheFirstAttemptAndDigestAnswersTheChallenge) {
  struct Case {
    std::string path;
    qzHTTPAuthType auth;
    std::string password;
    int code;
    std::string authorizationStart;  // what the server saw, when it answered
    std::string remoteUser = "user";
  };
  const Case cases[] = {
      // Without a challenge: basic credentials go anyway, digest ones never.
      {"/echo.sh", at_Basic, "secret", 200, "Basic dXNlcjpzZWNyZXQ=|", ""},
      {"/echo.sh", at_Digest, "secret", 200, "|", ""},
      {"/basic/echo.sh", at_Basic, "secret", 200, "Basic dXNlcjpzZWNyZXQ="},
      {"/basic/echo.sh", at_Basic, "wrong", 401, ""},
      {"/basic/echo.sh", at_None, "secret", 401, ""},
      {"/digest/echo.sh", at_Digest, "secret", 200, "Digest username=\"user\""},
      {"/digest/echo.sh", at_Digest, "wrong", 401, ""},
      // Basic credentials are no answer to a digest challenge.
      {"/digest/echo.sh", at_Basic, "secret", 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.password + " " + std::to_string(c.auth));
    kIOHandler_HTTP& h = Make(fServer->Url(c.path), c.auth, "user", c.password);
    EXPECT_EQ(h.Write("x"), c.code == 200);
    EXPECT_EQ(h.ResponseCode(), c.code);
    if (c.code == 200) {
      EXPECT_EQ(h.Response().rfind("POST|1|||" + c.authorizationStart, 0), 0u) << h.Response();
      EXPECT_NE(h.Response().find("|" + c.remoteUser + "\nx"), std::string::npos) << h.Response();
    } else {
      EXPECT_EQ(h.ErrorMessage(), "HTTP/1.1 401 Unauthorized Unauthorized");
    }
  }
}

TEST_F(HttpHandlerTest, CustomHeadersAndABearerTokenReachTheServer) {
  kIOHandler_HTTP& h = Make(fServer->Url("/echo.sh"), at_Bearer, "user", "secret");
  h.SetParameter("X-Test", "one");
  h.SetParameter("x-TEST", "two");  // the same header, whatever the letter case
  h.SetParameter("Authorization", "Bearer token-123");
  ASSERT_TRUE(h.Write("a"));
  EXPECT_EQ(h.Response(), "POST|1||two|Bearer token-123|\na");
  // Headers stay for the later posts.
  ASSERT_TRUE(h.Write("b"));
  EXPECT_EQ(h.Response(), "POST|1||two|Bearer token-123|\nb");
}

TEST_F(HttpHandlerTest, APostThatGetsNoAnswerIsRecordedWithMinusOne) {
  const std::string unreachable[] = {
      "http://127.0.0.1:" + std::to_string(HttpServer::FreePort()) + "/echo.sh",  // nothing listening
      "https://127.0.0.1:" + std::to_string(fServer->Port()) + "/echo.sh",        // needs TLS
      "not a url",
  };
  for (const std::string& url : unreachable) {
    SCOPED_TRACE(url);
    kIOHandler_HTTP& h = Make(url);
    h.SetResponse("kept");
    EXPECT_FALSE(h.Write("x"));
    EXPECT_EQ(h.ResponseCode(), -1);
    EXPECT_EQ(h.ErrorCode(), -1);
    ASSERT_GT(h.ErrorMessage().size(), 8u);
    EXPECT_EQ(h.ErrorMessage().substr(h.ErrorMessage().size() - 8), " Unknown");
    EXPECT_EQ(h.Response(), "kept");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].Body.rfind("Post Error:", 0), 0u);
    EXPECT_EQ(lines[2], Error("Post Error:-1 Unknown"));
    EXPECT_EQ(lines[3], Info("Read:ResponseCode:-1\r\nkept"));
  }
}

TEST_F(HttpHandlerTest, DisconnectClosesTheKeptAliveConnection) {
  kIOHandler_HTTP& h = Make(fServer->Url("/echo.sh"));
  EXPECT_FALSE(h.Connected());
  const int before = OpenSockets();
  ASSERT_TRUE(h.Write("a"));
  EXPECT_TRUE(h.Connected());
  const int whileConnected = OpenSockets();
  EXPECT_GT(whileConnected, before);
  ASSERT_TRUE(h.Write("b"));  // over the same connection
  EXPECT_EQ(OpenSockets(), whileConnected);
  EXPECT_TRUE(h.Disconnect());
  EXPECT_FALSE(h.Connected());
  EXPECT_EQ(OpenSockets(), before);
  // The next post connects again.
  EXPECT_TRUE(h.Write("c"));
  EXPECT_TRUE(h.Connected());
}

// An answer is bounded in size: MaxReadSize where set, else 1 MiB. A longer one fails the post as if no
// answer came, keeps nothing of the partial body, and costs neither memory nor log beyond the bound.
TEST_F(HttpHandlerTest, AnAnswerBeyondTheSizeBoundFailsAndNothingOfItIsKept) {
  struct Case {
    std::string path;
    std::size_t maxReadSize;
    std::size_t bound;
  };
  const Case cases[] = {
      {"/big.bin", 0, 1 << 20},             // 64 MiB with their length declared
      {"/stream.sh?67108864", 0, 1 << 20},  // 64 MiB without a declared length
      {"/stream.sh?2000", 1000, 1000},      // the owner's own bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kIOHandler_HTTP& h = Make(fServer->Url("/echo.sh"));
    const int socketsBefore = OpenSockets();
    ASSERT_TRUE(h.Write("first"));
    h.SetURL(fServer->Url(c.path));
    h.SetMaxReadSize(c.maxReadSize);
    ResetPeakMemory();
    const long long memoryBefore = PeakMemory();
    EXPECT_FALSE(h.Write("second"));
    EXPECT_LT(PeakMemory() - memoryBefore, 32LL << 20);
    EXPECT_EQ(h.ResponseCode(), -1);
    EXPECT_EQ(h.ErrorCode(), -1);
    const std::string failure = "Answer larger than " + std::to_string(c.bound) + " bytes";
    EXPECT_EQ(h.ErrorMessage(), failure + " Unknown");
    EXPECT_EQ(h.Response(), "POST|5||||\nfirst");
    EXPECT_TRUE(h.Disconnect());
    EXPECT_EQ(OpenSockets(), socketsBefore);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], Error("Post Error:" + failure));
    EXPECT_EQ(lines[4], Error("Post Error:-1 Unknown"));
    EXPECT_EQ(lines[5], Info("Read:ResponseCode:-1\r\nPOST|5||||\nfirst"));
    EXPECT_LT(std::filesystem::file_size(fFolder->Files().at(0)), 64u << 10);
  }
  // An answer of exactly the bound is whole.
  kIOHandler_HTTP& h = Make(fServer->Url("/stream.sh?1000"));
  h.SetMaxReadSize(1000);
  EXPECT_TRUE(h.Write("x"));
  EXPECT_EQ(h.Response(), std::string(1000, '\0'));
}

// An answer within the bound is kept whole, while the log keeps only its first bytes and its size.
TEST_F(HttpHandlerTest, ALongAnswerIsKeptWholeAndLoggedInPart) {
  kIOHandler_HTTP& h = Make(fServer->Url("/stream.sh?1000000"));
  ASSERT_TRUE(h.Write("x"));
  EXPECT_EQ(h.Response(), std::string(1000000, '\0'));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string head = "Read:ResponseCode:200\r\n";
  EXPECT_EQ(lines[1], Info(head + std::string(kIOHandler::kMaxLoggedMessageBytes - head.size() + 5, '\0') +
                           " ... [1000018 bytes in all]"));
}

// An answer that never ends, or trickles, cannot hold the post beyond its bounds.
TEST_F(HttpHandlerTest, AnswersWithoutEndFailWithinTheirBounds) {
  struct Case {
    std::string name;
    TestPeer::Script peer;
    int readTimeout;
    std::string failureStart;
  };
  const Case cases[] = {
      {"endless", EndlessAnswer(std::string(64 << 10, 'x'), 0), 60000, "Answer larger than 1048576 bytes"},
      // One byte every 300 ms keeps any minimum speed happy; the whole answer's time runs out after the
      // connect time-out (2000 ms) and the read time-out.
      {"trickle", EndlessAnswer("x", 300), 1000, "Answer not complete within 3000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(c.peer);
    kIOHandler_HTTP& h =
        Make("http://127.0.0.1:" + std::to_string(peer.Port()) + "/", at_None, "", "", c.readTimeout);
    const auto start = Clock::now();
    EXPECT_FALSE(h.Write("x"));
    EXPECT_LT(MillisecondsSince(start), 20000);
    EXPECT_EQ(h.ErrorCode(), -1);
    EXPECT_EQ(h.ErrorMessage().rfind(c.failureStart, 0), 0u) << h.ErrorMessage();
    EXPECT_EQ(h.Response(), "");
    h.Disconnect();
    peer.Join();  // the peer ends when the client has gone
  }
}

TEST_F(HttpHandlerTest, ConnectNamesTheUrlBuiltFromAddressAndPort) {
  struct Case {
    std::string address;
    int port;
    std::string url;
  };
  for (const Case& c : {Case{"http://h", 8080, "http://h:8080"}, Case{"http://h", 0, "http://h"}}) {
    kConnection settings;
    settings.SetAddress(c.address);
    settings.SetPort(c.port);
    settings.SetConnectTimeOut(1200);
    fHandler = std::make_unique<kIOHandler_HTTP>(&settings, fFolder->Str(), "QZFP_VELMO_10_H");
    fHandler->SetVersion("v1");
    EXPECT_EQ(fHandler->URL(), c.url);
    EXPECT_TRUE(fHandler->Connect());
    fHandler.reset();
  }
  const auto lines = ReadLogLines(fFolder->Files().at(0));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[2], Info("kIOHandler_HTTP"));
  EXPECT_EQ(lines[3], Info("v1"));
  EXPECT_EQ(lines[4], Info("ConnectTimeout=1200"));
  EXPECT_EQ(lines[6], Info("URL=http://h:8080"));
  EXPECT_EQ(lines[14], Info("URL=http://h"));
}

TEST_F(HttpHandlerTest, HasNoStreamReads) {
  kIOHandler_HTTP& h = Make(fServer->Url("/echo.sh"));
  EXPECT_EQ(h.ReadUpTo({10}), "");
  EXPECT_EQ(h.ReadChars(3), "");
  h.ClearBuffers();
  try {
    h.ReadAll();
    ADD_FAILURE() << "ReadAll answered";
  } catch (const QzError& e) {
    EXPECT_STREQ(e.what(), "ReadAll Unsupported");
  }
  try {
    h.InputBufferContainsData();
    ADD_FAILURE() << "InputBufferContainsData answered";
  } catch (const QzError& e) {
    EXPECT_STREQ(e.what(), "InputBufferContainsData Unsupported");
  }
}

TEST(HttpStatusTextTest, SixtyOneCodesHaveTheirTextsAndEveryOtherIsUnknown) {
  kIOHandler_HTTP h(nullptr, "", "");
  EXPECT_EQ(h.DecodeError(207), "Multi-Status (WebDAV)");
  EXPECT_EQ(h.DecodeError(208), "Multi-Status (WebDAV)");
  EXPECT_EQ(h.DecodeError(305), "Use Proxy ");
  EXPECT_EQ(h.DecodeError(418), "I'm a teapot");
  EXPECT_EQ(h.DecodeError(511), "Network Authentication Required");
  for (const int unknown : {-1, 0, 103, 209, 299, 999}) EXPECT_EQ(h.DecodeError(unknown), "Unknown");
  int known = 0;
  for (int code = 0; code < 1000; ++code) known += h.DecodeError(code) != "Unknown" ? 1 : 0;
  EXPECT_EQ(known, 61);
}

}  // namespace
