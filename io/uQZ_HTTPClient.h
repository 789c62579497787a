#pragma once
// The HTTP client unit: how an HTTP connection authenticates, and the client the HTTP handler posts
// through. The words the authentication type is read from and written as belong to the connection
// settings (kConnection::ConvertAuthType, kConnection::AuthTypeToString).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum qzHTTPAuthType { at_None = 0, at_Basic = 1, at_Digest = 2, at_Bearer = 3 };

// What one POST ended with.
struct HttpPostResult {
  bool Succeeded = false;  // the exchange completed with a status from 200 to 299
  // The status of the answer, or -1 when no answer arrived, or when it was larger or slower than the
  // client's bounds (the answer is then as good as none).
  std::int32_t StatusCode = -1;
  std::string Body;     // the answer's body (UTF-8; a malformed byte reads as U+FFFD); empty on failure
  std::string Failure;  // why the post failed: the transport's text, or the status line of the answer
};

// A plain-http client on libcurl. It keeps one connection alive between posts when the server allows it
// (Disconnect closes it) and a list of custom request headers for every post. Schemes that need TLS, and
// every scheme but http, are refused by the transport and come back as failed posts.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Milliseconds for making the connection.
  void SetConnectTimeout(std::int32_t aValue) { fConnectTimeout = aValue; }
  // Milliseconds the answer may take: the whole post, connection included, must end within the connect
  // time-out plus this, however steadily bytes are arriving, or it fails.
  void SetAnswerTimeout(std::int32_t aValue) { fAnswerTimeout = aValue; }
  // The most bytes an answer's body may hold; a longer answer fails the post and nothing of it is kept.
  void SetMaxAnswerSize(std::size_t aValue) { fMaxAnswerSize = aValue; }

  // Replaces the value of the header named aName (letter case ignored) or adds the header.
  void SetCustomHeader(const std::string& aName, const std::string& aValue);
  const std::vector<std::pair<std::string, std::string>>& CustomHeaders() const { return fCustomHeaders; }

  // One POST of aBody to aURL. Basic credentials go with the first attempt; digest ones only in answer to
  // the server's challenge; with any other type none are sent. An empty aContentType sends no
  // Content-Type header (a custom header of that name is sent as it is).
  HttpPostResult Post(const std::string& aURL, const std::string& aBody, const std::string& aContentType,
                      qzHTTPAuthType aAuthType, const std::string& aUser, const std::string& aPassword);

  // Whether a connection kept alive from the last post is still open.
  bool Connected() const;
  // Closes the kept-alive connection, if any.
  void Disconnect();

 private:
  struct Session;
  std::unique_ptr<Session> fSession;
  std::int32_t fConnectTimeout = 1000;
  std::int32_t fAnswerTimeout = 1000;
  std::size_t fMaxAnswerSize = 1024 * 1024;
  std::vector<std::pair<std::string, std::string>> fCustomHeaders;
};
