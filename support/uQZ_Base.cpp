/*
 * Builds and serves the library's single application object. Construction picks the log folder,
 * starts the log writer, reads the host's switches and loads the version information. Log, the
 * message table, the timer stack and the settings container all keep their state in that object. A
 * mutex guards the process-wide pointer: Application() creates it on demand, and FreeApplication
 * takes it away.
 */
#include "support/uQZ_Base.h"

#include <syslog.h>

#include <mutex>

#include "platform/CommandLine.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// A lone "/" survives, so the root stays the root; "/var/log//" becomes "/var/log".
std::string WithoutTrailingSlash(std::string aFolder) {
  while (aFolder.size() > 1 && aFolder.back() == '/') aFolder.pop_back();
  return aFolder;
}

// A host whose logs can be written nowhere would lose them without a sign, and with them the operator's
// account of any receipt with an unknown outcome: the system log hears of it, once per process.
void ReportLostLogsOnce(const qzplatform::LogFolderChoice& aChoice) {
  // Static, so across every application object the process creates, only the first unusable folder
  // reaches the system log.
  static std::once_flag reported;
  std::call_once(reported, [&] {
    syslog(LOG_USER | LOG_WARNING,
           "QZFP_VELMO_10: the logs of %s cannot be written anywhere (%s); they are lost. Add the till "
           "program's user to the group qzfp, or set QZFP_APP_DIR to a folder it may write",
           GetApplicationName().c_str(), aChoice.fWhy.c_str());
  });
}

}  // namespace

tQZ_Application::tQZ_Application() {
  fSetup = std::make_unique<tQZ_Setup>();
  fTerminateOnExceptionIfBatch = true;
  // The folder is created now; the file, named after the host executable, only with its first line.
  const qzplatform::LogFolderChoice logs = qzplatform::LogFolder();
  // ChangeLogDirectory joins relative names to this folder with "/", so the slash is stripped here
  // to avoid "//".
  fLogFolder = WithoutTrailingSlash(logs.fFolder);
  fLogger = std::make_unique<tQZ_LogWriter>(GetApplicationName(), fLogFolder, 0, false);
  // Only the system log hears of it, since Log would write to a folder that cannot be written.
  if (!logs.fUsable) {
    ReportLostLogsOnce(logs);
  } else if (!logs.fWhy.empty()) {
    // Whoever looks for the logs beside the program learns here where they went instead.
    Log(let_info, "The logs of " + GetApplicationName() + " are in " + logs.fFolder + " (" + logs.fWhy + ")");
  }
  const std::vector<std::string> parameters = qzplatform::CommandLineParameters();
  // A non-empty result means present: the match ignores case, and "/batch:1" or "/Batch=x" count
  // too.
  fIsBatch = !GetCommandLineParameter(parameters, "/BATCH", true).empty();
  fIsDebug = !GetCommandLineParameter(parameters, "/DEBUG", true).empty();
  fIsTest = !GetCommandLineParameter(parameters, "/TEST", true).empty();
  fInfo = std::make_unique<tQZ_ApplicationInfo>();
  fInfo->LoadFromResource();
}

tQZ_Application::~tQZ_Application() = default;

void tQZ_Application::Log(tQZ_MessageType aEntryType, const std::string& aMessage) {
  if (aEntryType == let_error) fLastError = aMessage;
  fLogger->Write(aEntryType, aMessage);
}

std::string tQZ_Application::GetLogDirectory() const { return fLogger->Directory(); }

std::string tQZ_Application::GetLogFileName() const { return fLogger->FileName(); }

void tQZ_Application::ChangeLogDirectory(const std::string& aNewDir) {
  const bool absolute = !aNewDir.empty() && aNewDir.front() == '/';
  fLogger->SetDirectory(absolute ? aNewDir : fLogFolder + "/" + aNewDir);
}

void tQZ_Application::ChangeLogFilename(const std::string& aNewFileName) {
  fLogger->SetFileName(aNewFileName);
}

void tQZ_Application::LoadMessages(const std::vector<std::string>& aLines) {
  for (const std::string& line : aLines) {
    // A line without ":" gives the whole line as id and "" as text.
    const std::string id = ExtractDelimitedField(line, 1, ':');
    const std::string text = ExtractDelimitedField(line, 2, ':');
    bool present = false;
    // Duplicates are found by a linear scan; a later line with a known id is dropped.
    for (const auto& [knownId, knownText] : fMessages) present = present || knownId == id;
    if (!present) fMessages.emplace_back(id, text);
  }
}

std::string tQZ_Application::GetMessage(const std::string& aMessageId,
                                        const std::vector<std::string>& aValues) const {
  auto lookup = [this](const std::string& aKey) -> const std::string* {
    for (const auto& [id, text] : fMessages) {
      if (id == aKey) return &text;
    }
    return nullptr;
  };
  // With language "de", default "en" and id "E1", the keys tried are "de.E1", then "E1.en".
  const std::string* found = lookup(fLanguage + "." + aMessageId);
  if (found == nullptr) found = lookup(aMessageId + "." + fDefaultLanguage);
  const std::string& pattern = found != nullptr ? *found : aMessageId;
  std::string result;
  std::size_t next = 0;
  // "%%" gives "%", a "%s" past the end of aValues gives nothing, and any other "%" is copied: "%s
  // of %s%%" with {"3"} gives "3 of %".
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      if (next < aValues.size()) result += aValues[next++];
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      result += '%';
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

void tQZ_Application::StartTimer() { fTimers.push(DateTime::Now()); }

std::int64_t tQZ_Application::StopTimer() {
  const std::int64_t elapsed = GetTimerValue();
  // On an empty stack this returns 0 and pops nothing.
  if (!fTimers.empty()) fTimers.pop();
  return elapsed;
}

std::int64_t tQZ_Application::GetTimerValue() const {
  if (fTimers.empty()) return 0;
  // For a start at 23:59:59.000 (86399000) and now at 00:00:01.000 (1000), the result is
  // -86398000.
  return TimeOfDayToMilliseconds(DateTime::Now()) - TimeOfDayToMilliseconds(fTimers.top());
}

// ---------------------------------------------------------------------------------------------------------
// Settings container

tQZ_SetupEntry* tQZ_Setup::Find(const std::string& aName) const {
  // Both sides are lowered on each call, so "Port" and "PORT" name one entry.
  const std::string key = qztext::ToLowerAscii(aName);
  for (const auto& entry : fList) {
    if (qztext::ToLowerAscii(entry->Name()) == key) return entry.get();
  }
  return nullptr;
}

// On a name already defined, this resets its value to "".
void tQZ_Setup::Define(const std::string& aName) { SetValue(aName, ""); }

void tQZ_Setup::SetValue(const std::string& aName, const std::string& aValue) {
  if (tQZ_SetupEntry* entry = Find(aName)) {
    entry->SetValue(aValue);
  } else {
    // The new entry keeps the name as given, with its case.
    fList.push_back(std::make_unique<tQZ_SetupEntry>(aName, aValue));
  }
}

std::string tQZ_Setup::GetValue(const std::string& aName) const {
  const tQZ_SetupEntry* entry = Find(aName);
  return entry != nullptr ? entry->Value() : std::string();
}

// ---------------------------------------------------------------------------------------------------------
// The one application object of the loaded library

namespace {

std::mutex gApplicationLock;
std::unique_ptr<tQZ_Application> gApplication;

}  // namespace

void CreateApplication() {
  const std::lock_guard guard(gApplicationLock);
  // Once Application() or an earlier call has created the object, this does nothing.
  if (!gApplication) gApplication = std::make_unique<tQZ_Application>();
}

void FreeApplication() {
  std::unique_ptr<tQZ_Application> application;
  {
    const std::lock_guard guard(gApplicationLock);
    // With the pointer emptied, a later Application() call builds a new object.
    application = std::move(gApplication);
  }
  // Destroyed outside the lock: the log writer drains its queue first.
}

tQZ_Application& Application() {
  const std::lock_guard guard(gApplicationLock);
  if (!gApplication) gApplication = std::make_unique<tQZ_Application>();
  return *gApplication;
}
