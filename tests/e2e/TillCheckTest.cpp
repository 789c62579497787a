// qzfp-host --check, a till's pre-flight, run on tills that are ready and on tills that are not: every
// verdict is a line of its own, every failure says what to do, and the exit status is 0 only when all is
// well. The proxy it looks for is velmo-proxy-sim on the driver's fixed port 127.0.0.1:5001.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tools/ToolsTestSupport.h"

namespace {

using namespace toolstest;

std::string HostPath() { return std::string(QZ_BINARY_DIR) + "/tools/qzfp-host/qzfp-host"; }

// A till's folders: the data root and the app folder (settings and logs).
struct Till {
  TempDir dir;
  fs::path data = dir.Path() / "data";
  fs::path app = dir.Path() / "app";

  Till() {
    fs::create_directories(data);
    fs::create_directories(app);
  }
  void AddErrorsFile(const std::string& aSerial, const std::string& aName) {
    fs::create_directories(data / aSerial / "Errors");
    WriteFile(data / aSerial / "Errors" / aName, "x");
  }
  // Runs qzfp-host --check with aEnvironment (NAME=value, or -u NAME) and aOptions; answers the exit status.
  int Check(const std::vector<std::string>& aEnvironment, const std::vector<std::string>& aOptions,
            std::string& aOutput) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "QZFP_CONFIRM_PROGRAM"};
    argv.insert(argv.end(), aEnvironment.begin(), aEnvironment.end());
    argv.insert(argv.end(),
                {HostPath(), "--data-root", data.string() + "/", "--app-dir", app.string() + "/"});
    argv.insert(argv.end(), aOptions.begin(), aOptions.end());
    argv.push_back("--check");
    Child host(argv, dir.Path() / "check.out");
    std::optional<int> status = host.WaitFor(30000ms);
    aOutput = host.Output();
    return status.value_or(-2);
  }
};

bool HasLine(const std::string& aOutput, const std::string& aStart, const std::string& aText) {
  std::istringstream lines(aOutput);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(aStart) && line.find(aText) != std::string::npos) return true;
  return false;
}

// Each pair: a line starting with the first text holds the second.
void ExpectLines(const std::string& aOutput, const std::vector<std::pair<std::string, std::string>>& aLines) {
  for (const auto& [start, text] : aLines)
    EXPECT_TRUE(HasLine(aOutput, start, text)) << "no line " << start << "..." << text << " in\n" << aOutput;
}

TEST(TillCheck, AReadyTillPassesEveryCheckAndSaysWhatItFound) {
  Till till;
  WriteFile(till.app / "QZPA_VELMO_10.ini", "; document types\n[ReceiptSubTypes]\nGift=GC\nInvoice=FT\n");
  till.AddErrorsFile("80E1234567", "0001-9999.fprd");  // a Z snapshot moved aside: information only
  Child proxy({ProxySimPath(), "--log", (till.dir.Path() / "proxy.log").string()},
              till.dir.Path() / "proxy.out");
  ASSERT_NE(proxy.FirstLine().find("127.0.0.1:5001"), std::string::npos) << proxy.Output();

  std::string output;
  EXPECT_EQ(till.Check({}, {"--smac", "yes"}, output), 0) << output;
  ExpectLines(output, {
                          {"ok ", std::string(QZ_LIBRARY_PATH) + " loads, version 1.04"},
                          {"ok ", "data root " + till.data.string() + "/ is writable"},
                          {"ok ", "app folder " + till.app.string() + "/ is writable"},
                          {"ok ", "maps Gift as GC, Invoice as FT"},
                          {"ok ", "accepts connections on localhost:5001"},
                          {"ok ", "answered by the till program's confirm callback"},
                          {"info ", "also holds 1 other file(s): 0001-9999.fprd"},
                          {"ok ", "no receipt with an unknown outcome waits (1 till folder(s)"},
                          {"all well", ""},
                      });
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;

  // Connected to and nothing more: nothing was fiscalised, and the probe files are gone. The proxy logs
  // the closed connection in its own time.
  const std::string closed = "closed by the client before a complete request";
  std::string proxyLog = ReadFile(till.dir.Path() / "proxy.log");
  for (int i = 0; i < 250 && proxyLog.find(closed) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    proxyLog = ReadFile(till.dir.Path() / "proxy.log");
  }
  EXPECT_NE(proxyLog.find(closed), std::string::npos) << proxyLog;
  for (const auto& entry : fs::recursive_directory_iterator(till.dir.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".qzfp-check"), std::string::npos) << entry.path();
}

TEST(TillCheck, EachProblemFailsWithWhatToDo) {
  Till till;
  WriteFile(till.app / "QZPA_VELMO_10.ini", "[ReceiptSubTypes]\nGift=GC\nInvoice FT\n");
  till.AddErrorsFile("80E1234567", "0001-0007.pending");
  till.AddErrorsFile("80E1234567", "0001-0008.pending.1");  // filed aside: its name was taken
  till.AddErrorsFile("80E7654321", "0003-0001.pending");
  const std::string missingHelper = (till.dir.Path() / "no-helper").string();

  std::string output;
  EXPECT_EQ(till.Check({"QZFP_CONFIRM_PROGRAM=" + missingHelper}, {}, output), 1) << output;
  ExpectLines(output, {
                          {"FAIL ", "has lines the driver ignores: \"Invoice FT\""},
                          {"FAIL ", "the VELMO Proxy does not answer on localhost:5001"},
                          {"FAIL ", missingHelper + " cannot be run"},
                          {"FAIL ", "till 80E1234567: 2 receipt(s) with an unknown outcome"},
                          {"FAIL ", "till 80E7654321: 1 receipt(s) with an unknown outcome"},
                          {"      what to do: ", "start the VELMO Proxy service"},
                          {"      what to do: ", "install the package qzfp-confirm"},
                          {"      what to do: ", "record the finding with qzfp-host settle"},
                          {"5 check(s) failed", ""},
                      });

  // A library that does not load, a data root nobody may write (not even root), a file mapping nothing.
  WriteFile(till.app / "QZPA_VELMO_10.ini", "[Other]\nGift=GC\n");
  const std::vector<std::string> options = {
      "--smac", "no", "--library", (till.dir.Path() / "none.so").string(), "--data-root", "/proc/"};
  EXPECT_EQ(till.Check({}, options, output), 1) << output;
  ExpectLines(output, {
                          {"FAIL ", "the library does not load: "},
                          {"      what to do: ", "install the package qzfp-driver"},
                          {"FAIL ", "the data root /proc/ is not writable"},
                          {"FAIL ", "maps no receipt sub type"},
                      });
}

TEST(TillCheck, TheWindowHelperMustReachADisplay) {
  Till till;
  XServer x;
  std::string output;
  // The helper beside the built library, on a screen of its own.
  till.Check({"DISPLAY=" + x.Display()}, {}, output);
  EXPECT_TRUE(HasLine(output, "ok ", "qzfp-confirm reaches the display " + x.Display())) << output;

  till.Check({"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"}, {}, output);
  EXPECT_TRUE(HasLine(output, "FAIL ", "the window helper cannot open a display (DISPLAY is not set)"))
      << output;
  EXPECT_TRUE(HasLine(output, "      what to do: ", "graphical session")) << output;
}

// The log folder and settings file are the till program's, chosen as the library chooses them: named
// with --for, else the check says they depend on it, rather than vouching for a folder of its own.
TEST(TillCheck, ChecksTheFoldersOfTheTillProgramItIsToldOf) {
  Till till;
  const fs::path program = till.dir.Path() / "pos";
  WriteFile(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms(0755));
  WriteFile(till.dir.Path() / "QZPA_VELMO_10.ini", "[ReceiptSubTypes]\nGift=GC\n");
  const auto check = [&](const std::vector<std::string>& aOptions) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "QZFP_APP_DIR",
                                     "XDG_STATE_HOME=" + (till.dir.Path() / "state").string(),
                                     HostPath(),
                                     "--data-root",
                                     till.data.string() + "/",
                                     "--smac",
                                     "yes",
                                     "--check"};
    argv.insert(argv.end(), aOptions.begin(), aOptions.end());
    Child host(argv, till.dir.Path() / "check.out");
    host.WaitFor(30000ms);
    return host.Output();
  };

  std::string output = check({"--for", program.string()});
  ExpectLines(output, {
                          {"ok ", "the logs of " + program.string() + " go to " + till.dir.Path().string() +
                                      "/LogFiles/, beside the program"},
                          {"ok ", "the settings file " + till.dir.Path().string() +
                                      "/QZPA_VELMO_10.ini maps "
                                      "Gift as GC"},
                      });
  output = check({"--for", (till.dir.Path() / "missing").string()});
  EXPECT_TRUE(HasLine(output, "FAIL ", "no till program " + (till.dir.Path() / "missing").string()))
      << output;

  output = check({});
  EXPECT_TRUE(HasLine(output, "info ", "depend on the till program: check them with --for PROGRAM"))
      << output;
  EXPECT_EQ(output.find("app folder"), std::string::npos) << output;
}

}  // namespace
