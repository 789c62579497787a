// Where a host's logs and settings are found, and the folders the library makes for a till: a packaged
// till program in a folder of the system, run by a cashier, must still leave its logs somewhere it can
// write, and a folder that cannot be made must say which one and why. The rights of an ordinary user are
// tried in a child process that gives up root.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/FileModes.h"
#include "platform/Paths.h"
#include "platform/QzError.h"

namespace {

namespace fs = std::filesystem;
using qzplatform::ChooseLogFolder;
using qzplatform::LogFolderChoice;
using qzplatform::LogFolderPlaces;
using Source = qzplatform::LogFolderChoice::Source;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr gid_t kTillGroup = 4242;  // stands for the group qzfp

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "qzfp-logfolder-XXXXXX").string();
    fPath = mkdtemp(pattern.data());
    fs::permissions(fPath, fs::perms(0755));
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(fPath, ignored);
  }
  const fs::path& Path() const { return fPath; }

 private:
  fs::path fPath;
};

mode_t ModeOf(const fs::path& aPath) {
  struct stat status {};
  return ::stat(aPath.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Runs aBody as the user nobody (with kTillGroup as a supplementary group when aInTillGroup) in a child
// process; answers what aBody answered, or a text saying why the child failed.
std::string AsCashier(bool aInTillGroup, const std::function<std::string()>& aBody) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const gid_t groups[] = {kTillGroup};
    std::string answer;
    if (setgroups(aInTillGroup ? 1 : 0, groups) != 0 || setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      answer = "cannot become nobody";
    } else {
      umask(022);
      try {
        answer = aBody();
      } catch (const std::exception& error) {
        answer = std::string("exception: ") + error.what();
      }
    }
    (void)!write(fds[1], answer.data(), answer.size());
    _exit(0);
  }
  close(fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return answer;
}

std::string Describe(const LogFolderChoice& aChoice) {
  return aChoice.fFolder + (aChoice.fUsable ? "" : " (unusable)");
}

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fBin);
    fs::create_directories(fLogRoot);
    fs::create_directories(fState);
  }
  LogFolderPlaces Places(const fs::path& aExecutable) const {
    return {aExecutable.string(), "", fLogRoot.string() + "/", fState.string()};
  }

  TempFolder fTemp;
  fs::path fBin = fTemp.Path() / "opt" / "pos" / "bin";
  fs::path fLogRoot = fTemp.Path() / "var" / "log" / "qzfp";
  fs::path fState = fTemp.Path() / "home" / ".local" / "state";
};

TEST_F(LogFolder, EachPlaceInTurn) {
  // QZFP_APP_DIR wins whatever else is there; a writable folder of the host comes next.
  LogFolderPlaces withAppDir = Places(fBin / "pos");
  withAppDir.fAppDir = "/srv/till";
  EXPECT_EQ(Describe(ChooseLogFolder(withAppDir)), "/srv/till/LogFiles/");
  const LogFolderChoice beside = ChooseLogFolder(Places(fBin / "pos"));
  EXPECT_EQ(Describe(beside), fBin.string() + "/LogFiles/");
  EXPECT_EQ(beside.fSource, Source::HostFolder);
  EXPECT_TRUE(beside.fWhy.empty());

  // A till program among the system's programs never writes there, not even as root: its own folder in
  // the shared log root is made for the group, setgid, whatever the umask.
  const mode_t umaskBefore = umask(077);
  const LogFolderChoice packaged = ChooseLogFolder(Places("/usr/bin/pos.bin"));
  umask(umaskBefore);
  EXPECT_EQ(Describe(packaged), fLogRoot.string() + "/pos/");
  EXPECT_EQ(packaged.fSource, Source::SystemLog);
  EXPECT_NE(packaged.fWhy.find("/usr/bin/ is a folder of the system's programs"), std::string::npos);
  EXPECT_EQ(ModeOf(fLogRoot / "pos"), 02770u);

  // Without the shared root (no driver package) the user's state folder; it is never made by a program.
  fs::remove_all(fLogRoot);
  const LogFolderChoice state = ChooseLogFolder(Places("/usr/bin/pos"));
  EXPECT_EQ(Describe(state), fState.string() + "/qzfp/pos/");
  EXPECT_EQ(state.fSource, Source::UserState);
  EXPECT_TRUE(fs::is_directory(fState / "qzfp" / "pos"));
  EXPECT_FALSE(fs::exists(fLogRoot));
}

TEST_F(LogFolder, ACashierWritesWhereTheGroupMayOrInItsOwnHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The host's folder and the shared log root belong to root; the root is the till group's, setgid.
  fs::permissions(fBin, fs::perms(0755));
  ASSERT_EQ(chown(fLogRoot.c_str(), 0, kTillGroup), 0);
  fs::permissions(fLogRoot, fs::perms(02770));
  ASSERT_EQ(chown(fState.c_str(), kNobody, kNoGroup), 0);
  ASSERT_EQ(chown(fState.parent_path().c_str(), kNobody, kNoGroup), 0);
  const std::string executable = (fBin / "pos").string();
  const auto choose = [&] { return Describe(ChooseLogFolder(Places(executable))); };

  // In the group: the shared log folder, made for the group so the next cashier writes there too.
  EXPECT_EQ(AsCashier(true, choose), fLogRoot.string() + "/pos/");
  EXPECT_EQ(ModeOf(fLogRoot / "pos"), 02770u);
  struct stat made {};
  ASSERT_EQ(::stat((fLogRoot / "pos").c_str(), &made), 0);
  EXPECT_EQ(made.st_gid, kTillGroup);

  // Outside it (a group given but not yet effective, before a new login): the user's own state folder.
  EXPECT_EQ(AsCashier(false, choose), fState.string() + "/qzfp/pos/");

  // With nowhere to write, the choice says so, and why.
  fs::permissions(fState, fs::perms(0555));
  const std::string nowhere = AsCashier(false, [&] { return ChooseLogFolder(Places(executable)).fWhy; });
  EXPECT_NE(nowhere.find("this user cannot write in " + fBin.string() + "/"), std::string::npos) << nowhere;
  EXPECT_NE(nowhere.find(", nor in " + fLogRoot.string() + "/pos/"), std::string::npos) << nowhere;
  fs::remove_all(fState / "qzfp");
  EXPECT_EQ(AsCashier(false, choose), fState.string() + "/qzfp/pos/ (unusable)");
}

TEST(SettingsFile, TheAppDirThenBesideTheHostThenTheSystemFolder) {
  TempFolder temp;
  const std::string host = (temp.Path() / "pos").string();
  struct Case {
    const char* name;
    std::string appDir;
    bool besideHost;
    std::string expected;
  } cases[] = {
      {"app dir", "/srv/till", true, "/srv/till/QZPA_VELMO_10.ini"},
      {"beside the host", "", true, temp.Path().string() + "/QZPA_VELMO_10.ini"},
      {"system folder", "", false, "/etc/qzfp/QZPA_VELMO_10.ini"},
  };
  for (const Case& c : cases) {
    if (c.besideHost) {
      std::ofstream(temp.Path() / "QZPA_VELMO_10.ini") << "[ReceiptSubTypes]\n";
    } else {
      fs::remove(temp.Path() / "QZPA_VELMO_10.ini");
    }
    EXPECT_EQ(qzplatform::SettingsFilePath("QZPA_VELMO_10.ini", host, c.appDir, "/etc/qzfp"), c.expected)
        << c.name;
  }
}

TEST(TillFolders, MadeForTheGroupWhateverTheUmaskAndRefusedByName) {
  TempFolder temp;
  const mode_t umaskBefore = umask(077);
  qzplatform::CreateFolders((temp.Path() / "root" / "80E1234567" / "Queue").string(),
                            qzplatform::kTillFolderMode);
  umask(umaskBefore);
  for (const fs::path& folder : {temp.Path() / "root", temp.Path() / "root" / "80E1234567",
                                 temp.Path() / "root" / "80E1234567" / "Queue"})
    EXPECT_EQ(ModeOf(folder), 02770u) << folder;

  // The folder named is the first that could not be made, with the system's reason; a file on the way is
  // named itself.
  std::ofstream(temp.Path() / "file") << "x";
  try {
    qzplatform::CreateFolders((temp.Path() / "file" / "T" / "Queue").string(), qzplatform::kTillFolderMode);
    ADD_FAILURE() << "a file is no folder";
  } catch (const QzError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot create folder \"" + (temp.Path() / "file").string() + "\": Not a directory");
  }
  if (geteuid() != 0) return;
  const fs::path dataRoot = temp.Path() / "data";
  fs::create_directories(dataRoot);
  fs::permissions(dataRoot, fs::perms(0755));
  const std::string denied = AsCashier(false, [&] {
    qzplatform::CreateFolders((dataRoot / "80E1234567" / "Queue").string(), qzplatform::kTillFolderMode);
    return std::string("made");
  });
  EXPECT_EQ(denied, "exception: Cannot create folder \"" + (dataRoot / "80E1234567").string() +
                        "\": Permission denied");
}

}  // namespace
