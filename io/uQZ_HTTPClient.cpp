// The HTTP client on libcurl. One easy handle lives from the first post to Disconnect: it owns the
// connection libcurl keeps alive between posts, so dropping the handle is how that connection is closed.

#include "io/uQZ_HTTPClient.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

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

// The answer's body as it arrives, up to a bound: a longer answer stops the transfer at once (a callback
// that takes fewer bytes than it is given makes libcurl fail the post), so no peer can make the host
// keep more than the bound.
struct BoundedBody {
  std::string* fBody;
  std::size_t fMaxSize;
  bool fOverSize = false;
};

std::size_t AppendBody(char* aData, std::size_t aSize, std::size_t aCount, void* aBody) {
  auto* body = static_cast<BoundedBody*>(aBody);
  const std::size_t size = aSize * aCount;
  if (size > body->fMaxSize - body->fBody->size()) {
    body->fOverSize = true;
    return 0;
  }
  body->fBody->append(aData, size);
  return size;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): such a body needs no repair.
bool IsWellFormedUtf8(std::string_view aText) {
  std::size_t i = 0;
  while (i < aText.size()) {
    const auto byte = [&](std::size_t aAt) { return static_cast<unsigned char>(aText[aAt]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (aText.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Keeps the status line of the last answer (a digest exchange has two): it names a refused post.
std::size_t KeepStatusLine(char* aData, std::size_t aSize, std::size_t aCount, void* aStatusLine) {
  std::string line(aData, aSize * aCount);
  if (line.rfind("HTTP/", 0) == 0) *static_cast<std::string*>(aStatusLine) = qztext::Trim(line);
  return aSize * aCount;
}

// A post whose answer broke a bound: it counts as unanswered, and nothing of the partial body is kept.
HttpPostResult Unanswered(HttpPostResult aResult, std::string aFailure) {
  aResult.StatusCode = -1;
  aResult.Body = std::string();
  aResult.Failure = std::move(aFailure);
  return aResult;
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
  BoundedBody body{&result.Body, fMaxAnswerSize};
  const long connectTimeout = fConnectTimeout > 0 ? fConnectTimeout : 0;
  // The whole post, connection included, has the connection's time and the answer's time: a server that
  // trickles or never ends its answer cannot hold the host longer.
  const long wholeTimeout = connectTimeout + (fAnswerTimeout > 0 ? fAnswerTimeout : 0);
  curl_easy_setopt(curl, CURLOPT_URL, aURL.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, aBody.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, wholeTimeout > 0 ? wholeTimeout : 1L);
  // An answer that declares a length beyond the bound is refused before its body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(fMaxAnswerSize));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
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
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.StatusCode = status > 0 ? static_cast<std::int32_t>(status) : -1;
  if (body.fOverSize || code == CURLE_FILESIZE_EXCEEDED) {
    return Unanswered(std::move(result), "Answer larger than " + std::to_string(fMaxAnswerSize) + " bytes");
  }
  if (code == CURLE_OPERATION_TIMEDOUT && status > 0) {
    return Unanswered(std::move(result), "Answer not complete within " + std::to_string(wholeTimeout) +
                                             " ms (" + errorText + ")");
  }
  if (!IsWellFormedUtf8(result.Body)) result.Body = qztext::Utf16ToUtf8(qztext::Utf8ToUtf16(result.Body));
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
