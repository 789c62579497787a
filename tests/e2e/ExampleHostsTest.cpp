// The example hosts an integrator starts from (examples/host.c through qzfp.h alone, examples/host.py
// through ctypes alone) run a till day against the built library and velmo-proxy-sim, and fail loudly when
// the till does not answer as it should. And qzfp-host as installed: it never writes beside itself.

#include <gtest/gtest.h>

#include <regex>

#include "tools/ToolsTestSupport.h"

namespace {

using namespace toolstest;

std::string HostPath() { return std::string(QZ_BINARY_DIR) + "/tools/qzfp-host/qzfp-host"; }
std::string ExamplesPath() { return std::string(QZ_SOURCE_DIR) + "/examples"; }

// Runs each example host in six cases: the C and Python hosts each with the simulator running,
// without it, and with the simulator running but QZFP_DATA_ROOT removed from the environment, so
// that the host has to choose a scratch data root itself. Each case gets its own TempDir, so proxy
// logs, outputs and data folders never mix between cases.
TEST(ExampleHosts, CAndPythonHostsRunATillDayAndFailWithoutTheProxy) {
  struct Case {
    std::string fName;
    std::vector<std::string> fCommand;
    bool fProxy;
    // When false, the QZFP_DATA_ROOT entry of the env command line is replaced by
    // -uQZFP_DATA_ROOT, which unsets it.
    bool fDataRootGiven = true;  // else the host makes a scratch one
  };
  // Both hosts take the examples folder and the library to load as their last two arguments; the C
  // host is built into the test tree, the Python one runs through the system interpreter.
  const std::vector<std::string> c = {std::string(QZ_BINARY_DIR) + "/tests/example_host_c", ExamplesPath(),
                                      QZ_LIBRARY_PATH};
  const std::vector<std::string> python = {"/usr/bin/python3", ExamplesPath() + "/host.py", ExamplesPath(),
                                           QZ_LIBRARY_PATH};
  const Case cases[] = {{"host.c", c, true},        {"host.py", python, true},
                        {"host.c", c, false},       {"host.py", python, false},
                        {"host.c", c, true, false}, {"host.py", python, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName + (k.fProxy ? " with the proxy" : " without the proxy"));
    TempDir dir;
    std::optional<Child> proxy;
    if (k.fProxy) {
      proxy.emplace(std::vector<std::string>{ProxySimPath(), "--log", (dir.Path() / "proxy.log").string()},
                    dir.Path() / "proxy.out");
      ASSERT_NE(proxy->FirstLine().find("127.0.0.1:5001"), std::string::npos) << proxy->Output();
    }
    fs::create_directories(dir.Path() / "app");
    // Runs the host through env with its data root and app folder inside the case's folder, each
    // ending in a slash, and TMPDIR there too. The second entry must stay the QZFP_DATA_ROOT
    // setting, since the no-data-root case overwrites that index.
    std::vector<std::string> argv = {"/usr/bin/env", "QZFP_DATA_ROOT=" + (dir.Path() / "data").string() + "/",
                                     "QZFP_APP_DIR=" + (dir.Path() / "app").string() + "/",
                                     "TMPDIR=" + dir.Path().string()};
    if (!k.fDataRootGiven) argv[1] = "-uQZFP_DATA_ROOT";
    argv.insert(argv.end(), k.fCommand.begin(), k.fCommand.end());
    Child host(argv, dir.Path() / "host.out");
    const std::optional<int> status = host.WaitFor(60000ms);
    const std::string output = host.Output();
    // Without the proxy the host must print its FAILED line, report PROCESSRECEIPT answering -1
    // and exit with 1; the remaining checks need a proxy, so the case ends here.
    if (!k.fProxy) {
      EXPECT_EQ(status, 1) << output;
      EXPECT_NE(output.find(k.fName + ": FAILED"), std::string::npos) << output;
      EXPECT_NE(output.find("PROCESSRECEIPT answered -1"), std::string::npos) << output;
      continue;
    }
    EXPECT_EQ(status, 0) << output;
    // The host prints the SMAC question with its buttons and colour, and the answer it gave.
    EXPECT_NE(output.find("question \"Conferma utilizzo SMAC\" / \"Il cliente dispone di una SMAC Card?\" "
                          "(buttons 3, colour F77F00): Yes"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(k.fName + ": a till day as expected"), std::string::npos) << output;
    // The Yes reached the proxy, and the Z report closed the day in the till's folder: the one given, or
    // a scratch one the host names, never the default data root of a live till.
    EXPECT_NE(ReadFile(dir.Path() / "proxy.log").find(R"("isPresent":true,"amount":12.5)"),
              std::string::npos);
    fs::path dataRoot = dir.Path() / "data";
    // The scratch folder is read from the host's own output; its grandparent must be the case
    // folder given as TMPDIR.
    if (!k.fDataRootGiven) {
      std::smatch scratch;
      ASSERT_TRUE(std::regex_search(output, scratch, std::regex("data root: (\\S+) \\(a scratch folder")))
          << output;
      dataRoot = scratch[1].str();
      EXPECT_EQ(dataRoot.parent_path().parent_path(), dir.Path()) << dataRoot;
    }
    // A previous-counters file for serial 80E1234567 in the chosen data root is taken as the sign
    // that the Z report ran there.
    EXPECT_TRUE(fs::exists(dataRoot / "80E1234567/counters.previous.fprc")) << output;
  }
}

// With QZFP_APP_DIR and XDG_STATE_HOME unset and HOME pointed into the TempDir, --help must name
// HOME/.local/state/qzfp-host/ and an OPEN must create LogFiles/FiscalPrinter under it; setting
// XDG_STATE_HOME then moves the folder to XDG_STATE_HOME/qzfp-host/.
TEST(ExampleHosts, QzfpHostKeepsLogsAndSettingsInTheUsersStateFolder) {
  TempDir dir;
  const std::string state = (dir.Path() / "home/.local/state/qzfp-host/").string();
  const std::vector<std::string> environment = {
      "/usr/bin/env", "-u", "QZFP_APP_DIR", "-u", "XDG_STATE_HOME", "HOME=" + (dir.Path() / "home").string()};
  std::vector<std::string> help = environment;
  help.insert(help.end(), {HostPath(), "--help"});
  Child helpRun(help, dir.Path() / "help.out");
  EXPECT_EQ(helpRun.WaitFor(10000ms), 0);
  EXPECT_NE(helpRun.Output().find("here " + state), std::string::npos) << helpRun.Output();

  std::vector<std::string> open = environment;
  open.insert(open.end(), {HostPath(), "--data-root", (dir.Path() / "data").string() + "/", "OPEN",
                           ExamplesPath() + "/open.xml"});
  Child openRun(open, dir.Path() / "open.out");
  EXPECT_EQ(openRun.WaitFor(30000ms), 0) << openRun.Output();
  EXPECT_TRUE(fs::is_directory(state + "LogFiles/FiscalPrinter")) << openRun.Output();

  // With XDG_STATE_HOME the folder follows it.
  std::vector<std::string> xdg = {"/usr/bin/env", "-u",
                                  "QZFP_APP_DIR", "XDG_STATE_HOME=" + (dir.Path() / "xdg").string(),
                                  HostPath(),     "--help"};
  Child xdgRun(xdg, dir.Path() / "xdg.out");
  EXPECT_EQ(xdgRun.WaitFor(10000ms), 0);
  EXPECT_NE(xdgRun.Output().find("here " + (dir.Path() / "xdg/qzfp-host/").string()), std::string::npos);
}

// Each tool's --version output must be exactly its file name, a space, 1.04 and a newline, with
// nothing else.
TEST(ExampleHosts, BothToolsTellTheirVersion) {
  TempDir dir;
  for (const std::string& tool : {HostPath(), ProxySimPath()}) {
    Child run({tool, "--version"}, dir.Path() / "out");
    EXPECT_EQ(run.WaitFor(10000ms), 0);
    EXPECT_EQ(run.Output(), fs::path(tool).filename().string() + " 1.04\n");
  }
}

}  // namespace
