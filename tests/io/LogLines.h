#pragma once
// Reads back a connection log written by a real log writer: every entry of a file, with its time stamp
// taken off and its kind (information or error) noted; an entry whose message holds CR LF spans lines.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

struct LogLine {
  bool Error = false;
  std::string Body;
  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& aStream, const LogLine& aLine) {
  return aStream << (aLine.Error ? "ERROR " : "info ") << '"' << aLine.Body << '"';
}

inline LogLine Info(std::string aBody) { return LogLine{false, std::move(aBody)}; }
inline LogLine Error(std::string aBody) { return LogLine{true, std::move(aBody)}; }

// The time stamp and separator a line starts with, or nothing when the text is no line start. Only the
// stamp goes through the regular expression: a long message would overflow its recursion.
inline std::optional<LogLine> LineStart(const std::string& aRaw) {
  static const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d.\d\d.\d\d.\d{3})");
  constexpr std::size_t kStampLength = 23;
  if (aRaw.size() < kStampLength || !std::regex_match(aRaw.begin(), aRaw.begin() + kStampLength, kStamp)) {
    return std::nullopt;
  }
  const std::string rest = aRaw.substr(kStampLength);
  if (rest.rfind(" - ERROR - ", 0) == 0) return LogLine{true, rest.substr(11)};
  if (rest.rfind(" - ", 0) == 0) return LogLine{false, rest.substr(3)};
  return std::nullopt;
}

inline std::vector<LogLine> ReadLogLines(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<LogLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string raw = text.substr(start, end - start);
    if (std::optional<LogLine> line = LineStart(raw)) {
      lines.push_back(std::move(*line));
    } else if (!lines.empty()) {
      // A message with its own line breaks continues on the next lines of the file.
      lines.back().Body += "\r\n" + raw;
    } else {
      lines.push_back(LogLine{true, "<malformed> " + raw});
    }
    start = end + 2;
  }
  return lines;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz_io_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  const std::filesystem::path& Path() const { return fPath; }
  std::string Str() const { return fPath.string(); }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(fPath)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(fPath)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    }
    return files;
  }

 private:
  std::filesystem::path fPath;
};

// The lines a handler wrote to the one log in aFolder, between its START and STOP banners (both checked),
// with each Connect banner block (the asterisks and the aBannerLines lines after them) left out.
inline std::vector<LogLine> HandlerLogLines(const TempFolder& aFolder, std::size_t aBannerLines) {
  const auto files = aFolder.Files();
  if (files.size() != 1) throw std::runtime_error("expected one log file");
  auto lines = ReadLogLines(files.front());
  if (lines.size() < 2 || lines.front().Body.find(" START ") == std::string::npos ||
      lines.back().Body.find(" STOP ") == std::string::npos) {
    throw std::runtime_error("log without its START and STOP banners");
  }
  std::vector<LogLine> kept;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i].Body == std::string(61, '*')) {
      i += aBannerLines;
      continue;
    }
    kept.push_back(lines[i]);
  }
  return kept;
}
