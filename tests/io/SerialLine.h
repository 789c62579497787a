#pragma once
// A serial line without hardware: socat joins two pseudo-terminals, T/ttyA and T/ttyB, in a temporary
// folder. COM7 is mapped to ttyA through QZFP_DOSDEVICES (the link T/dos/com7) while the object lives;
// the test talks to the other end, ttyB, as the device would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "../platform/TestEnvironment.h"
#include "LogLines.h"

class SerialLine {
 public:
  SerialLine() {
    const std::string a = DeviceEnd();
    const std::string b = PeerEnd();
    fPid = ::fork();
    if (fPid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execlp("socat", "socat", ("pty,raw,echo=0,link=" + a).c_str(), ("pty,raw,echo=0,link=" + b).c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(std::filesystem::exists(a) && std::filesystem::exists(b))) {
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        throw std::runtime_error("socat did not make its pseudo-terminals");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::create_directories(DosDevices());
    std::filesystem::create_symlink(a, DosDevices() + "/com7");
    fDosDevices.emplace("QZFP_DOSDEVICES", DosDevices());
    fPeer = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fPeer < 0) {
      Stop();
      throw std::runtime_error("cannot open the peer end");
    }
  }
  ~SerialLine() {
    if (fPeer >= 0) ::close(fPeer);
    Stop();
  }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // The end COM7 names, and the folder of the COMn links.
  std::string DeviceEnd() const { return fFolder.Str() + "/ttyA"; }
  std::string PeerEnd() const { return fFolder.Str() + "/ttyB"; }
  std::string DosDevices() const { return fFolder.Str() + "/dos"; }

  // The device sends aBytes.
  void Send(const std::string& aBytes) const {
    if (::write(fPeer, aBytes.data(), aBytes.size()) != static_cast<ssize_t>(aBytes.size())) {
      throw std::runtime_error("peer write failed");
    }
  }
  // What the device received within aWaitMs of silence.
  std::string Received(int aWaitMs = 300) const {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      pollfd entry{fPeer, POLLIN, 0};
      if (::poll(&entry, 1, aWaitMs) <= 0) return bytes;
      const ssize_t got = ::read(fPeer, buffer, sizeof buffer);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // The line settings of the device end, as termios reports them to another opener.
  termios DeviceSettings() const {
    const int descriptor = ::open(DeviceEnd().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios state{};
    if (descriptor < 0 || ::tcgetattr(descriptor, &state) != 0) throw std::runtime_error("tcgetattr failed");
    ::close(descriptor);
    return state;
  }

 private:
  void Stop() {
    if (fPid <= 0) return;
    ::kill(fPid, SIGTERM);
    ::waitpid(fPid, nullptr, 0);
    fPid = -1;
  }

  TempFolder fFolder;
  pid_t fPid = -1;
  int fPeer = -1;
  std::optional<ScopedEnv> fDosDevices;
};
