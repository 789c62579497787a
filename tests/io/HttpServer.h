#pragma once
// A real HTTP server for the HTTP handler tests: lighttpd in the foreground on a free loopback port, with
// a CGI echo script at /echo.sh, behind basic authentication at /basic/echo.sh and behind digest
// authentication at /digest/echo.sh (user "user", password "secret", realm "Velmo"), and /status.sh?N
// answering status N, /stream.sh?N answering N zero bytes without a declared length, and the static files
// /ok.txt and the 64 MiB /big.bin (a POST gets their content). The echo's first line is
// method|length|content type|X-Test|Authorization|user, followed by the body it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "LogLines.h"

class HttpServer {
 public:
  HttpServer() {
    const std::string root = fFolder.Str();
    for (const char* sub : {"/www", "/www/basic", "/www/digest"})
      std::filesystem::create_directories(root + sub);
    const std::string echo =
        "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
        "printf '%s|%s|%s|%s|%s|%s\\n' \"$REQUEST_METHOD\" \"$CONTENT_LENGTH\" \"$CONTENT_TYPE\" "
        "\"$HTTP_X_TEST\" \"$HTTP_AUTHORIZATION\" \"$REMOTE_USER\"\n"
        "head -c \"${CONTENT_LENGTH:-0}\"\n";
    for (const char* sub : {"/www/", "/www/basic/", "/www/digest/"}) WriteFile(root + sub + "echo.sh", echo);
    WriteFile(root + "/www/status.sh",
              "printf 'Status: %s\\r\\nContent-Type: text/plain\\r\\n\\r\\n' \"$QUERY_STRING\"\n"
              "printf 'status %s' \"$QUERY_STRING\"\n");
    WriteFile(root + "/www/ok.txt", "ok\n");
    // N bytes of zeros sent as they are made, without a declared length.
    WriteFile(root + "/www/stream.sh",
              "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\n"
              "head -c \"$QUERY_STRING\" /dev/zero\n");
    // 64 MiB that take no room on disk, sent with their length declared.
    WriteFile(root + "/www/big.bin", "");
    std::filesystem::resize_file(root + "/www/big.bin", 64 << 20);
    // htdigest: user:realm:md5("user:Velmo:secret")
    WriteFile(root + "/htdigest", "user:Velmo:facc45d56a9e9e505dccb08aed564096\n");
    fPort = FreePort();
    WriteFile(root + "/lighttpd.conf",
              "server.document-root = \"" + root +
                  "/www\"\n"
                  "server.bind = \"127.0.0.1\"\n"
                  "server.port = " +
                  std::to_string(fPort) +
                  "\n"
                  "server.errorlog = \"" +
                  root +
                  "/error.log\"\n"
                  "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
                  "auth.backend = \"htdigest\"\n"
                  "auth.backend.htdigest.userfile = \"" +
                  root +
                  "/htdigest\"\n"
                  "auth.require = ( \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"Velmo\", "
                  "\"require\" => \"valid-user\"), \"/basic/\" => (\"method\" => \"basic\", \"realm\" => "
                  "\"Velmo\", \"require\" => \"valid-user\") )\n"
                  "cgi.assign = ( \".sh\" => \"/bin/sh\" )\n");
    Start(root + "/lighttpd.conf");
  }

  ~HttpServer() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      int status = 0;
      ::waitpid(fPid, &status, 0);
    }
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const { return fPort; }
  std::string Url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(fPort) + aPath;
  }

  // A port nothing listens on: bound once, then released.
  static std::uint16_t FreePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot find a free port");
    }
    ::close(probe);
    return ntohs(address.sin_port);
  }

 private:
  static void WriteFile(const std::string& aPath, const std::string& aText) {
    std::ofstream(aPath, std::ios::binary) << aText;
  }

  void Start(const std::string& aConfig) {
    fPid = ::fork();
    if (fPid == 0) {
      ::execlp("lighttpd", "lighttpd", "-D", "-f", aConfig.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready when it accepts a connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(fPort);
      const bool accepted = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(probe);
      if (accepted) return;
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        throw std::runtime_error("lighttpd did not start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
    fPid = -1;
    throw std::runtime_error("lighttpd did not listen in time");
  }

  TempFolder fFolder;
  std::uint16_t fPort = 0;
  pid_t fPid = -1;
};
