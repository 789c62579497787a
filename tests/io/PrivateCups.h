/*
 * Builds a private scheduler in a fresh temporary root. The constructor first links the system
 * filter and backend programs into a private bin folder next to a shell capture backend. It then
 * writes both configuration files, spawns cupsd and polls its socket until it accepts, and only
 * then points CUPS_SERVER and the CUPS library at that socket. Queues are added through lpadmin
 * against the same socket. The capture backend renames each finished job to .bin, which the job
 * readers then find in the out folder. The destructor terminates and reaps the scheduler and
 * restores the previous server setting.
 */
#pragma once
// A private CUPS scheduler for one test: its own folders, a Unix socket in them, and queues whose device is a
// small capture backend that keeps every job's data and title as files. The scheduler runs as long as the
// object and is stopped by its process id. A machine without cupsd fails the test: nothing is skipped.

#include <cups/cups.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogLines.h"

extern char** environ;

class PrivateCups {
 public:
  struct Job {
    std::string Title;
    std::string Data;
  };

  // A page of aWidth x aLength points whose printable area leaves the given margins (points).
  struct Page {
    int Resolution;
    int Width;
    int Length;
    int Left;
    int Bottom;
    int Right;
    int Top;
  };

  PrivateCups() {
    namespace fs = std::filesystem;
    ::chmod(fRoot.Str().c_str(), 0755);
    // Each working folder is opened to everyone (0777) because the configuration makes the
    // scheduler run as user lp, and it must write state, spool files and captured jobs there.
    for (const char* folder : {"conf", "spool", "cache", "log", "run", "out", "ppd"}) {
      fs::create_directory(fRoot.Path() / folder);
      ::chmod((fRoot.Path() / folder).c_str(), 0777);
    }
    // The scheduler refuses to run filters and backends from folders others may write.
    fs::create_directories(fRoot.Path() / "bin" / "backend");
    // Every entry of the system CUPS folder is linked except backend, which must be a real folder
    // so the capture script can sit beside the linked system backends.
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups")) {
      if (entry.path().filename() != "backend")
        fs::create_symlink(entry.path(), fRoot.Path() / "bin" / entry.path().filename());
    }
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups/backend")) {
      fs::create_symlink(entry.path(), fRoot.Path() / "bin" / "backend" / entry.path().filename());
    }
    const std::string out = (fRoot.Path() / "out").string();
    // With no arguments the script answers device discovery with one line. Otherwise $1 is the job
    // id, $3 the title, and $6 the file when one is given, else standard input. Data goes to a
    // .part file that is then moved to .bin, so job 3 appears as out/job-3.bin only once complete,
    // next to out/job-3.title.
    Write("bin/backend/capture",
          "#!/bin/sh\n"
          "if [ $# -eq 0 ]; then echo 'direct capture \"Unknown\" \"Capture to folder\"'; exit 0; fi\n"
          "printf '%s' \"$3\" > " +
              out +
              "/job-$1.title\n"
              "if [ -n \"$6\" ]; then cp \"$6\" " +
              out + "/job-$1.part; else cat > " + out +
              "/job-$1.part; fi\n"
              "mv " +
              out + "/job-$1.part " + out + "/job-$1.bin\n");
    ::chmod((fRoot.Path() / "bin" / "backend" / "capture").c_str(), 0755);

    const std::string root = fRoot.Str();
    // The scheduler listens on the Unix socket only, and the policy's Limit block holds no rules.
    Write("conf/cupsd.conf",
          "Listen " + Socket() +
              "\nWebInterface No\nLogLevel warn\n"
              "<Location />\nAllow all\n</Location>\n<Location /admin>\nAllow all\n</Location>\n"
              "<Policy default>\n<Limit All>\n</Limit>\n</Policy>\n");
    // Every server path lies under the root, and ServerBin points at the private bin folder built
    // above.
    Write("conf/cups-files.conf", "ServerRoot " + root + "/conf\nRequestRoot " + root + "/spool\nCacheDir " +
                                      root + "/cache\nStateDir " + root + "/run\nErrorLog " + root +
                                      "/log/error_log\nUser lp\nGroup lp\nServerBin " + root + "/bin\n");
    // The scheduler must accept connections before the environment and library are switched to its
    // socket; Start throws otherwise.
    Start();
    if (const char* saved = std::getenv("CUPS_SERVER")) fSavedServer = saved;
    ::setenv("CUPS_SERVER", Socket().c_str(), 1);
    cupsSetServer(Socket().c_str());
  }

  ~PrivateCups() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      ::waitpid(fPid, nullptr, 0);
    }
    // An empty saved value is treated as "was not set", so the variable is then removed.
    if (fSavedServer.empty()) {
      ::unsetenv("CUPS_SERVER");
    } else {
      ::setenv("CUPS_SERVER", fSavedServer.c_str(), 1);
    }
    // Passing null returns the library to its default server lookup.
    cupsSetServer(nullptr);
  }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  std::string Socket() const { return fRoot.Str() + "/run/cups.sock"; }

  // The raw model passes job data to the capture backend without filtering.
  void AddRawQueue(const std::string& aName) { Admin("-p " + aName + " -E -v capture:/ -m raw"); }

  // A queue whose printer takes PDF as it is and reports aPage.
  void AddPageQueue(const std::string& aName, const Page& aPage) {
    const std::string ppd = (fRoot.Path() / "ppd" / (aName + ".ppd")).string();
    const std::string size = std::to_string(aPage.Width) + " " + std::to_string(aPage.Length);
    // Right and Top are margins, so the area's upper corner is the size minus them: Width 200,
    // Length 300, Left 10, Bottom 20, Right 10, Top 20 gives "10 20 190 280".
    const std::string area = std::to_string(aPage.Left) + " " + std::to_string(aPage.Bottom) + " " +
                             std::to_string(aPage.Width - aPage.Right) + " " +
                             std::to_string(aPage.Length - aPage.Top);
    const std::string dpi = std::to_string(aPage.Resolution) + "dpi";
    std::ofstream(ppd)
        << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
        << "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
        << "*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n*ModelName: \"Test " << aName << "\"\n"
        << "*ShortNickName: \"Test\"\n*NickName: \"Test " << aName << "\"\n"
        << "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
        << "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
        << "*cupsFilter: \"application/pdf 0 -\"\n"
        << "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
        << "*DefaultPageSize: Test\n*PageSize Test/Test: \"<</PageSize[" << size
        << "]>>setpagedevice\"\n*CloseUI: *PageSize\n"
        << "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
        << "*DefaultPageRegion: Test\n*PageRegion Test/Test: \"<</PageSize[" << size
        << "]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
        << "*DefaultImageableArea: Test\n*ImageableArea Test/Test: \"" << area << "\"\n"
        << "*DefaultPaperDimension: Test\n*PaperDimension Test/Test: \"" << size << "\"\n"
        << "*OpenUI *Resolution: PickOne\n*OrderDependency: 10 AnySetup *Resolution\n"
        << "*DefaultResolution: " << dpi << "\n*Resolution " << dpi << "/" << dpi << ": \"<</HWResolution["
        << aPage.Resolution << " " << aPage.Resolution << "]>>setpagedevice\"\n*CloseUI: *Resolution\n";
    Admin("-p " + aName + " -E -v capture:/ -P " + ppd);
  }

  // The aCount-th job to arrive (from 1), waiting for it up to ten seconds.
  Job WaitForJob(int aCount) const {
    // Polls every 50 ms until the deadline, re-reading the out folder each time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::filesystem::path> jobs = Finished();
      if (static_cast<int>(jobs.size()) >= aCount) {
        // Jobs are sorted by id, so aCount 2 picks the second-lowest id. Its title file shares the
        // stem: job-2.bin gives job-2.title, which the script writes before the data.
        const std::filesystem::path data = jobs[static_cast<std::size_t>(aCount - 1)];
        std::filesystem::path title = data;
        title.replace_extension(".title");
        return Job{Read(title), Read(data)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The scheduler's error log is appended to explain why no job arrived.
    throw std::runtime_error("job " + std::to_string(aCount) + " never reached the capture device; " +
                             Read(fRoot.Path() / "log" / "error_log"));
  }

  int JobCount() const { return static_cast<int>(Finished().size()); }

 private:
  void Write(const std::string& aFile, const std::string& aText) const {
    std::ofstream(fRoot.Path() / aFile, std::ios::binary) << aText;
  }

  static std::string Read(const std::filesystem::path& aFile) {
    std::ifstream in(aFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Captured jobs in the order the scheduler numbered them.
  std::vector<std::filesystem::path> Finished() const {
    std::vector<std::pair<int, std::filesystem::path>> found;
    for (const auto& entry : std::filesystem::directory_iterator(fRoot.Path() / "out")) {
      if (entry.path().extension() != ".bin") continue;
      // The stem "job-12" minus its four-character prefix gives 12. Sorting by integer puts job-10
      // after job-9, where a string sort would place it before job-2. Files still named .part are
      // skipped.
      found.emplace_back(std::stoi(entry.path().stem().string().substr(4)), entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> jobs;
    for (auto& job : found) jobs.push_back(job.second);
    return jobs;
  }

  void Start() {
    const std::string conf = fRoot.Str() + "/conf/cupsd.conf";
    const std::string files = fRoot.Str() + "/conf/cups-files.conf";
    // -f keeps cupsd in the foreground, so fPid is the scheduler itself and the destructor's kill
    // and waitpid reach it.
    std::vector<std::string> args{"/usr/sbin/cupsd", "-c", conf, "-s", files, "-f"};
    std::vector<char*> argv;
    // The pointers refer into args, which outlives the spawn call.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&fPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      fPid = -1;
      throw std::runtime_error("cupsd cannot be started (is the cups package installed?)");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts()) {
      // A waitpid result equal to fPid means cupsd has already exited, so waiting longer is
      // pointless.
      if (std::chrono::steady_clock::now() > deadline || ::waitpid(fPid, nullptr, WNOHANG) == fPid) {
        throw std::runtime_error("cupsd did not start: " + Read(fRoot.Path() / "log" / "error_log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  bool Accepts() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a socket path longer than sun_path instead of overrunning it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket().c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  void Admin(const std::string& aArguments) const {
    // lpadmin's own messages are discarded. Any nonzero exit status throws with the arguments that
    // were passed.
    const std::string command = "CUPS_SERVER=" + Socket() + " lpadmin " + aArguments + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("lpadmin " + aArguments + " failed");
  }

  TempFolder fRoot;
  pid_t fPid = -1;
  std::string fSavedServer;
};
