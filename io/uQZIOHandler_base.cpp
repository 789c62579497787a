// The handler base: creation and destruction of the connection log, its line bodies, the error state and
// the temporary read time-out.

#include <cstdio>

#include "io/uQZIOHandler.h"
#include "platform/QzError.h"
#include "platform/Text.h"

namespace {

// Written when the log opens, when the handler is destroyed, and as the first line of every
// Connect block.
constexpr const char* kStartBanner = "*************************** START ***************************";
constexpr const char* kStopBanner = "*************************** STOP ****************************";
constexpr const char* kConnectBanner = "*************************************************************";

}  // namespace

// A null aConnection leaves both time-outs at 0, not at kConnection's default of 1000.
kIOHandler::kIOHandler(const kConnection* aConnection, const std::string& aDirectory,
                       const std::string& aFileName) {
  if (aConnection != nullptr) {
    fReadTimeout = aConnection->ReadTimeOut();
    fConnectTimeout = aConnection->ConnectTimeOut();
  }
  if (!aDirectory.empty() && !aFileName.empty()) {
    // One file per driver, log id and day; no cut of long messages: a whole answer is worth keeping.
    fLogger = std::make_unique<tQZ_LogWriter>(aFileName, aDirectory, 0, true);
    fLogger->Write(let_info, kStartBanner);
  }
}

kIOHandler::~kIOHandler() {
  // A concrete handler has released its transport by now, so the stop banner is the last line; destroying
  // the writer drains its queue.
  if (fLogger) {
    fLogger->Write(let_info, kStopBanner);
    fLogger.reset();
  }
}

// Each line goes through Debug, so a handler without a log writes nothing and still gets true.
// ClassName is virtual, which is safe here because this runs after construction.
bool kIOHandler::Connect() {
  Debug(let_info, kConnectBanner);
  Debug(let_info, ClassName());
  Debug(let_info, fVersion);
  Debug(let_info, "ConnectTimeout=" + std::to_string(fConnectTimeout));
  Debug(let_info, "ReadTimeout=" + std::to_string(fReadTimeout));
  return true;
}

// The hex rendering is taken from the bounded message, so a long message cannot double the line.
// For example, title "Read", message "OK" and HexLog on give "Read:OK [4f 4b]".
void kIOHandler::WriteLog(tQZ_MessageType aEntryType, const std::string& aTitle,
                          const std::string& aMessage) {
  if (!fLogger) return;
  const std::string message = BoundedForLog(aMessage);
  std::string line = aTitle + ":" + message;
  if (fHexLog) line += " [" + TextToHex(message) + "]";
  fLogger->Write(aEntryType, line);
}

void kIOHandler::Debug(tQZ_MessageType aEntryType, const std::string& aMessage) {
  LogRaw(aEntryType, aMessage);
}

void kIOHandler::LogRaw(tQZ_MessageType aEntryType, const std::string& aMessage) {
  if (fLogger) fLogger->Write(aEntryType, BoundedForLog(aMessage));
}

std::string kIOHandler::BoundedForLog(std::string_view aMessage) {
  if (aMessage.size() <= kMaxLoggedMessageBytes) return std::string(aMessage);
  // Because aMessage is longer than kMaxLoggedMessageBytes, indexing at kept is in range. If the
  // byte at 65536 continues a three-byte character that starts at 65534, the loop steps back twice
  // and cuts at 65534.
  std::size_t kept = kMaxLoggedMessageBytes;
  // Back to the start of a character: a continuation byte (10xxxxxx) is never where a cut goes, and a
  // character has at most three of them.
  for (int step = 0; step < 3 && (static_cast<unsigned char>(aMessage[kept]) & 0xC0) == 0x80; ++step) --kept;
  // The suffix reports the original size: a 70000-byte message becomes its first 65536 bytes plus
  // " ... [70000 bytes in all]".
  return std::string(aMessage.substr(0, kept)) + " ... [" + std::to_string(aMessage.size()) +
         " bytes in all]";
}

// All three fields are set together, so ErrorFound, ErrorCode and ErrorMessage agree after any
// custom error.
void kIOHandler::SetCustomError(std::int32_t aErrorCode, const std::string& aErrorMessage) {
  fErrorFound = true;
  fErrorCode = aErrorCode;
  fErrorMessage = aErrorMessage;
}

void kIOHandler::ResetCustomError() {
  fErrorFound = false;
  fErrorCode = 0;
  fErrorMessage.clear();
}

std::string kIOHandler::GetLogFileName() const { return fLogger ? fLogger->FileName() : std::string(); }

// The request is logged before the check, so a refused value still leaves a trace. Calling this
// twice saves the already stretched value: Set(5000) from 1000 and then Set(8000) leaves 5000 to
// restore.
void kIOHandler::SetTemporaryReadTimeout(std::int32_t aNewTimeout) {
  LogRaw(let_info, "Set Read Timeout to " + std::to_string(aNewTimeout) + "ms from " +
                       std::to_string(fReadTimeout) + " ms");
  if (aNewTimeout > 0) {
    fTemporaryReadTimeout = fReadTimeout;
    fReadTimeout = aNewTimeout;
  }
}

// A saved value of 0 means nothing was stretched, so the time-out stays. The saved value is not
// cleared, so a second reset restores it again.
void kIOHandler::ResetTemporaryReadTimeout() {
  LogRaw(let_info, "Reset Timeout to " + std::to_string(fTemporaryReadTimeout) + " ms");
  if (fTemporaryReadTimeout != 0) fReadTimeout = fTemporaryReadTimeout;
}

std::string kIOHandler::TextToHex(std::string_view aText) {
  const std::u16string units = qztext::Utf8ToUtf16(aText);
  std::string hex;
  hex.reserve(units.size() * 3);
  char digits[8];
  // Each UTF-16 unit gets at least two digits: "é" gives "e9" and "€" gives "20ac". A character
  // outside the BMP gives two units.
  for (const char16_t unit : units) {
    if (!hex.empty()) hex += ' ';
    const int length = std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(unit));
    hex.append(digits, static_cast<std::size_t>(length));
  }
  return hex;
}

std::string kIOHandler::FormatAmount(Currency aAmount) { return aAmount.ToText(); }

void kIOHandler::RaiseUnsupported(std::string_view aOperation) {
  throw QzError(std::string(aOperation) + " Unsupported");
}

const kConnection* kIOHandler::RequireConnection(const kConnection* aConnection) {
  if (aConnection == nullptr) throw QzError("Connection settings are missing");
  return aConnection;
}

// Each terminator byte is read as single-byte code-page text. Terminators '>' and '#' give
// "Waiting for:>,#", plus " [3e,23]" when HexLog is on.
void kIOHandler::LogWaitingFor(const std::vector<std::uint8_t>& aChars) {
  if (!HasLog()) return;
  std::string characters;
  std::string hex;
  for (std::size_t i = 0; i < aChars.size(); ++i) {
    const std::string character = qztext::FromSingleByte(std::string(1, static_cast<char>(aChars[i])));
    if (i > 0) {
      characters += ',';
      hex += ',';
    }
    characters += character;
    hex += TextToHex(character);
  }
  LogRaw(let_info, "Waiting for:" + characters + (fHexLog ? " [" + hex + "]" : std::string()));
}

void kIOHandler::LogReadEnd(bool aTimedOut, const std::string& aResult) {
  // Both lines go through WriteLog, so a long answer is bounded and hex-rendered like any titled
  // line.
  if (aTimedOut) {
    WriteLog(let_error, "Read Timeout", aResult);
  } else {
    WriteLog(let_info, "Read", aResult);
  }
}
