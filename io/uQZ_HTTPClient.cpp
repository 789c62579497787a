// The HTTP client on libcurl. One easy handle lives from the first post to Disconnect: it owns the
// connection libcurl keeps alive between posts, so dropping the handle is how that connection is closed.

#include "io/uQZ_HTTPClient.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/Text.h"

namespace {

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
  void operator()(curl_slist* aList) const { curl_slist_free_all(aList); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

void Append(HeaderList& aList, const std::string& aLine) {
  curl_slist* grown = curl_slist_append(aList.get(), aLine.c_str());
  if (grown != nullptr) {
    aList.release();
    aList.reset(grown);
  }
}

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& aHeaders, const std::string& aName) {
  for (const auto& header : aHeaders) {
    if (qztext::EqualsIgnoreCaseAscii(header.first, aName)) return true;
  }
  return false;
}

std::size_t AppendBody(char* aData, std::size_t aSize, std::size_t aCount, void* aBody) {
  static_cast<std::string*>(aBody)->append(aData, aSize * aCount);
  return aSize * aCount;
}

// Keeps the status line of the last answer (a digest exchange has two): it names a refused post.
std::size_t KeepStatusLine(char* aData, std::size_t aSize, std::size_t aCount, void* aStatusLine) {
  std::string line(aData, aSize * aCount);
  if (line.rfind("HTTP/", 0) == 0) *static_cast<std::string*>(aStatusLine) = qztext::Trim(line);
  return aSize * aCount;
}

}  // namespace

struct HttpClient::Session {
  Session() : fHandle(curl_easy_init()) {}
  ~Session() {
    if (fHandle != nullptr) curl_easy_cleanup(fHandle);
  }
  CURL* fHandle;
};

HttpClient::HttpClient() { InitialiseCurlOnce(); }

HttpClient::~HttpClient() = default;

void HttpClient::SetCustomHeader(const std::string& aName, const std::string& aValue) {
  for (auto& header : fCustomHeaders) {
    if (qztext::EqualsIgnoreCaseAscii(header.first, aName)) {
      header.second = aValue;
      return;
    }
  }
  fCustomHeaders.emplace_back(aName, aValue);
}

HttpPostResult HttpClient::Post(const std::string& aURL, const std::string& aBody,
                                const std::string& aContentType, qzHTTPAuthType aAuthType,
                                const std::string& aUser, const std::string& aPassword) {
  if (!fSession) fSession = std::make_unique<Session>();
  CURL* curl = fSession->fHandle;
  HttpPostResult result;
  if (curl == nullptr) {
    result.Failure = "The HTTP client could not be created";
    return result;
  }

  HeaderList headers;
  // A body goes at once: waiting for "100 Continue" would only delay every larger post.
  Append(headers, "Expect:");
  if (!HasHeader(fCustomHeaders, "Content-Type")) {
    Append(headers, aContentType.empty() ? "Content-Type:" : "Content-Type: " + aContentType);
  }
  for (const auto& [name, value] : fCustomHeaders) Append(headers, name + ": " + value);

  std::string statusLine;
  char errorText[CURL_ERROR_SIZE] = {};
  const long stallSeconds = fStallTimeout > 1000 ? (fStallTimeout + 999) / 1000 : 1;
  curl_easy_setopt(curl, CURLOPT_URL, aURL.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, aBody.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(fConnectTimeout > 0 ? fConnectTimeout : 0));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.Body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepStatusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &statusLine);
  switch (aAuthType) {
    case at_Basic:
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(curl, CURLOPT_USERNAME, aUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, aPassword.c_str());
      break;
    case at_Digest:
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
      curl_easy_setopt(curl, CURLOPT_USERNAME, aUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, aPassword.c_str());
      break;
    case at_None:
    case at_Bearer:
      // A bearer token travels only as a custom header; no credentials of the connection are sent.
      curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
      break;
  }

  const CURLcode code = curl_easy_perform(curl);
  // The handle outlives this call: nothing may point into this frame afterwards.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.StatusCode = status > 0 ? static_cast<std::int32_t>(status) : -1;
  result.Body = qztext::Utf16ToUtf8(qztext::Utf8ToUtf16(result.Body));
  if (code != CURLE_OK) {
    result.Failure = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
  } else if (status < 200 || status > 299) {
    result.Failure = statusLine.empty() ? "HTTP status " + std::to_string(status) : statusLine;
  } else {
    result.Succeeded = true;
  }
  return result;
}

bool HttpClient::Connected() const {
  if (!fSession || fSession->fHandle == nullptr) return false;
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(fSession->fHandle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return false;
  return socket != CURL_SOCKET_BAD;
}

void HttpClient::Disconnect() { fSession.reset(); }
