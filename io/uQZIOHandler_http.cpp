// The HTTP handler: one POST per Write, the answer kept for the owner, failures logged and recorded with
// the HTTP status as the error code.

#include <algorithm>
#include <array>
#include <utility>

#include "io/uQZIOHandler.h"

namespace {

constexpr std::array<std::pair<int, const char*>, 61> kStatusTexts{{
    {100, "Continue"},
    {101, "Switching Protocol"},
    {102, "Processing (WebDAV)"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status (WebDAV)"},
    {208, "Multi-Status (WebDAV)"},
    {226, "IM Used (HTTP Delta encoding)"},
    {300, "Multiple Choice"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy "},
    {306, "unused"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity (WebDAV)"},
    {423, "Locked (WebDAV)"},
    {424, "Failed Dependency (WebDAV)"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected (WebDAV)"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

bool IsSuccessStatus(std::int32_t aCode) { return aCode >= 200 && aCode <= 299; }

}  // namespace

// Takes the whole URL when the connection has one; otherwise joins address and port, so address
// "host" with port 8080 gives "host:8080", and a port of zero or below adds nothing. A null
// connection leaves the URL and credentials empty, but the client is still created.
kIOHandler_HTTP::kIOHandler_HTTP(const kConnection* aConnection, const std::string& aDirectory,
                                 const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName), fHttpClient(std::make_unique<HttpClient>()) {
  if (aConnection == nullptr) return;
  if (!aConnection->URL().empty()) {
    fURL = aConnection->URL();
  } else {
    // No scheme is added: an address used this way carries its own.
    fURL = aConnection->Address();
    if (aConnection->Port() > 0) fURL += ":" + std::to_string(aConnection->Port());
  }
  fAuthType = aConnection->AuthType();
  fUser = aConnection->User();
  fPassword = aConnection->Password();
  // Connect and every Write set this timeout again, so each post uses whatever ConnectTimeout()
  // returns at that moment.
  fHttpClient->SetConnectTimeout(ConnectTimeout());
}

kIOHandler_HTTP::~kIOHandler_HTTP() {
  // The kept-alive connection goes before the base writes its stop banner.
  fHttpClient.reset();
}

// Connected state is read from the client each time; the handler keeps no flag of its own.
bool kIOHandler_HTTP::GetConnected() { return fHttpClient->Connected(); }

// Returns true without reaching the server, so a true result here says nothing about whether the
// address can be reached.
bool kIOHandler_HTTP::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "URL=" + fURL);
  // The connection itself is made by the first post.
  fHttpClient->SetConnectTimeout(ConnectTimeout());
  return true;
}

// Reports success only if the client says it is no longer connected after being asked to
// disconnect.
bool kIOHandler_HTTP::Disconnect() {
  fHttpClient->Disconnect();
  return !fHttpClient->Connected();
}

void kIOHandler_HTTP::ClearBuffers() {}

bool kIOHandler_HTTP::Write(const std::string& aMessage) {
  // Text inside the library is UTF-8 already: the body is the message's own bytes, without a mark.
  WriteLog(let_info, "Write [" + std::to_string(aMessage.size()) + "]", aMessage);
  fHttpClient->SetConnectTimeout(ConnectTimeout());
  fHttpClient->SetAnswerTimeout(ReadTimeout());
  // An fMaxReadSize of zero or below means no limit was set, and kDefaultMaxReadSize is used
  // instead.
  fHttpClient->SetMaxAnswerSize(fMaxReadSize > 0 ? fMaxReadSize : kDefaultMaxReadSize);
  HttpPostResult result = fHttpClient->Post(fURL, aMessage, fContentType, fAuthType, fUser, fPassword);
  if (result.Succeeded) {
    fResponse = std::move(result.Body);
    fResponseCode = result.StatusCode;
  } else {
    RecordPostFailure(result);
  }
  WriteLog(let_info, "Read", "ResponseCode:" + std::to_string(fResponseCode) + "\r\n" + fResponse);
  // The result comes from fResponseCode rather than result.Succeeded. After a failed post, that
  // code is the one RecordPostFailure recorded.
  return IsSuccessStatus(fResponseCode);
}

// Even when a post fails, its status can lie in 200..299. The fixed code 999 is recorded then, so
// Write still returns false. Any other status, such as 404, becomes both the response code and the
// error code, with text like "<failure> Not Found".
void kIOHandler_HTTP::RecordPostFailure(const HttpPostResult& aResult) {
  // The previous answer stays in Response: only a successful post replaces it.
  WriteLog(let_error, "Post Error", aResult.Failure);
  const std::int32_t code = aResult.StatusCode;
  if (IsSuccessStatus(code)) {
    fResponseCode = 999;
    SetCustomError(999, aResult.Failure);
    return;
  }
  fResponseCode = code;
  SetCustomError(code, aResult.Failure + " " + DecodeError(code));
  WriteLog(let_error, "Post Error", std::to_string(code) + " " + DecodeError(code));
}

std::string kIOHandler_HTTP::ReadUpTo(const std::vector<std::uint8_t>& /*aChars*/) { return std::string(); }

std::string kIOHandler_HTTP::ReadChars(int /*aCharsNum*/) { return std::string(); }

std::string kIOHandler_HTTP::ReadAll() { RaiseUnsupported("ReadAll"); }

bool kIOHandler_HTTP::InputBufferContainsData() { RaiseUnsupported("InputBufferContainsData"); }

// Searches the status table in order and returns its text for the code. Any code not listed, 999
// included, gives "Unknown".
std::string kIOHandler_HTTP::DecodeError(int aErrorCode) {
  const auto found = std::find_if(kStatusTexts.begin(), kStatusTexts.end(),
                                  [aErrorCode](const auto& aEntry) { return aEntry.first == aErrorCode; });
  return found != kStatusTexts.end() ? found->second : "Unknown";
}

// Each name and value becomes a custom header that the client sends with later posts.
void kIOHandler_HTTP::SetParameter(const std::string& aName, const std::string& aValue) {
  fHttpClient->SetCustomHeader(aName, aValue);
}
