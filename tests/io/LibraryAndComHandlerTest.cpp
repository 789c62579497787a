// The library handler against a library built with the tests, and the COM handler.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "LogLines.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

// Scans the process's memory map line by line and reports whether any mapping names aPath, so a
// library counts as loaded exactly while some region of it is mapped. It relies on
// /proc/self/maps, so it works only on Linux.
bool LibraryIsMapped(const std::string& aPath) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(aPath) != std::string::npos) return true;
  }
  return false;
}

// Tries to build a library handler for aName and returns the QzError text from its constructor, or
// "(loaded)" if construction succeeds. A handler that does load is destroyed at once when the try
// block ends. Every attempt writes to the log in aFolder.
std::string LoadError(const std::string& aName, TempFolder& aFolder) {
  kConnection settings;
  settings.SetLibraryName(aName);
  try {
    kIOHandler_Dll handler(&settings, aFolder.Str(), "D");
  } catch (const QzError& e) {
    return e.what();
  }
  return "(loaded)";
}

TEST(LibraryHandlerTest, HoldsItsLibraryForItsLifeAndLooksProceduresUp) {
  TempFolder folder;
  kConnection settings;
  settings.SetConnectionType(qzConnectionType::DLL);
  settings.SetLibraryName(QZ_TEST_PLUGIN_PATH);
  // This is a precondition: if the plugin were already mapped, the checks at 44 and 63 could not
  // show that the handler loads and unloads it.
  ASSERT_FALSE(LibraryIsMapped(QZ_TEST_PLUGIN_PATH));
  {
    // Constructing the handler loads the library. Leaving this block destroys it, which must unmap
    // the library again, as checked after the block.
    kIOHandler_Dll h(&settings, folder.Str(), "D");
    EXPECT_TRUE(LibraryIsMapped(QZ_TEST_PLUGIN_PATH));
    // GetAddress gives an untyped address. It has to be cast to the plugin procedure's real
    // signature before it can be called.
    auto* answer = reinterpret_cast<int (*)()>(h.GetAddress("qz_plugin_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    try {
      h.GetAddress("qz_plugin_absent");
      ADD_FAILURE() << "an absent procedure was found";
    } catch (const QzError& e) {
      EXPECT_STREQ(e.what(), "Unable to get address for procedure qz_plugin_absent");
    }
    // No stream of data: writes are accepted and dropped, reads bring nothing.
    EXPECT_TRUE(h.Connect());
    EXPECT_TRUE(h.Connected());
    EXPECT_TRUE(h.Write("x"));
    EXPECT_EQ(h.ReadUpTo({13}), "");
    EXPECT_EQ(h.ReadChars(2), "");
    EXPECT_EQ(h.DecodeError(1), "");
    EXPECT_TRUE(h.Disconnect());
  }
  EXPECT_FALSE(LibraryIsMapped(QZ_TEST_PLUGIN_PATH));
  // Each Connect banner here is the asterisk line plus four lines after it. HandlerLogLines drops
  // those blocks along with the START and STOP entries, leaving only the load and unload lines.
  const auto lines = HandlerLogLines(folder, 4);
  EXPECT_EQ(lines, (std::vector<LogLine>{
                       Info("kIOHandler_Dll.Create:Loading DLL " QZ_TEST_PLUGIN_PATH),
                       Info("kIOHandler_Dll.Create:DLL Loaded successfully"),
                       Info("kIOHandler_Dll.Destroy:Unloading DLL"),
                       Info("kIOHandler_Dll.Destroy:DLL Unloaded Successfully"),
                   }));
}

TEST(LibraryHandlerTest, ALibraryThatCannotBeLoadedMeansNoHandler) {
  TempFolder folder;
  TempFolder files;
  const std::string notALibrary = files.Str() + "/notes.txt";
  std::ofstream(notALibrary) << std::string(256, 'x');  // long enough to be read as a header
  EXPECT_EQ(
      LoadError("libqz_absent.so", folder),
      "Unable to Load Library libqz_absent.so. libqz_absent.so: cannot open shared object file: No such "
      "file or directory [2]");
  EXPECT_EQ(LoadError(notALibrary, folder),
            "Unable to Load Library " + notALibrary + ". " + notALibrary + ": invalid ELF header [8]");
  // With an empty name, the loader's own text carries no file name before the reason.
  EXPECT_EQ(LoadError("", folder), "Unable to Load Library . No such file or directory [2]");
  // Each attempt is in the log, which is closed like any other.
  std::vector<LogLine> loading;
  // All three attempts log into the same single file in folder. Keeping only bodies that start
  // with the handler's name drops the banners around each attempt.
  for (const LogLine& line : ReadLogLines(folder.Files().at(0))) {
    if (line.Body.find("kIOHandler_Dll") == 0) loading.push_back(line);
  }
  EXPECT_EQ(loading, (std::vector<LogLine>{Info("kIOHandler_Dll.Create:Loading DLL libqz_absent.so"),
                                           Info("kIOHandler_Dll.Create:Loading DLL " + notALibrary),
                                           Info("kIOHandler_Dll.Create:Loading DLL ")}));
}

TEST(ComHandlerTest, HasNoTransport) {
  // The handler is built with no settings and an empty folder and name.
  kIOHandler_Com h(nullptr, "", "");
  EXPECT_TRUE(h.Connect());
  EXPECT_TRUE(h.Connected());
  // Unlike the library handler, which accepts and drops writes, this handler reports a write as
  // failed.
  EXPECT_FALSE(h.Write("anything"));
  EXPECT_EQ(h.ReadUpTo({13}), "");
  EXPECT_EQ(h.ReadChars(1), "");
  EXPECT_EQ(h.DecodeError(3), "");
  EXPECT_TRUE(h.Disconnect());
  // Each entry pairs a call with the exact message its QzError must carry. ADD_FAILURE runs only
  // when the call returns normally.
  for (const auto& [call, message] :
       {std::pair<std::function<void()>, std::string>{[&h] { h.ReadAll(); }, "ReadAll Unsupported"},
        {[&h] { h.InputBufferContainsData(); }, "InputBufferContainsData Unsupported"}}) {
    try {
      call();
      ADD_FAILURE() << message;
    } catch (const QzError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

}  // namespace
