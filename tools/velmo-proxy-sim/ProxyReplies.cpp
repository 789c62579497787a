/*
 * Builds the simulated proxy's answers and checks the driver's request. RequestFramer::Feed
 * gathers incoming bytes until the brace and bracket depth returns to zero. CheckRequest then
 * parses that text and requires a compact object holding exactly "type" then "data", with "data"
 * holding five members of fixed kinds in a fixed order. BuildReply sends Nothing, Garbage and File
 * replies without looking at the request, answers a bad request for any other behaviour with
 * errorId 98, and otherwise builds a refusal or an accepted reply carrying a FormatTimeStamp time
 * stamp and a ticket. One word table serves both ParseBehaviour and BehaviourName.
 */
#include "tools/velmo-proxy-sim/ProxyReplies.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace velmosim {

namespace {

using Json = nlohmann::ordered_json;

struct BehaviourWord {
  Behaviour fBehaviour;
  const char* fName;
};

// One table serves both directions, so a new behaviour becomes parsable and nameable by adding one
// entry here.
constexpr BehaviourWord kBehaviourWords[] = {
    {Behaviour::Accept, "accept"},   {Behaviour::Refuse, "refuse"},   {Behaviour::NoErrorMsg, "no-errormsg"},
    {Behaviour::Garbage, "garbage"}, {Behaviour::Nothing, "nothing"}, {Behaviour::NeverClose, "never-close"},
    {Behaviour::File, "file"},
};

// Called only after the text has parsed, so its quotes are balanced and the string tracking stays
// in step. For example, {"a": 1} gives true at the space after the colon, while {"a b":1} gives
// false.
bool HasWhitespaceOutsideStrings(const std::string& aText) {
  bool inString = false;
  bool escaped = false;
  for (char c : aText) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      return true;
    }
  }
  return false;
}

// ordered_json keeps members in document order, so comparing this vector checks both the set of
// names and their order; {"data":{},"type":"smac"} fails the comparison.
std::vector<std::string> MemberNames(const Json& aObject) {
  std::vector<std::string> names;
  for (auto it = aObject.begin(); it != aObject.end(); ++it) names.push_back(it.key());
  return names;
}

// The checks run in order and the first failure's message is returned; an empty result means every
// check passed. For example, amount 0 passes and -0.01 fails, and numberDocument 3.0 fails because
// it parses as a floating-point number.
std::string CheckData(const Json& aData) {
  const std::vector<std::string> expected = {"isPresent", "amount", "numberPieces", "numberDocument",
                                             "typeDocument"};
  if (MemberNames(aData) != expected)
    return "\"data\" must hold isPresent, amount, numberPieces, numberDocument, typeDocument in this order";
  if (!aData["isPresent"].is_boolean()) return "\"isPresent\" is not true or false";
  if (!aData["amount"].is_number() || aData["amount"].get<double>() < 0)
    return "\"amount\" is not a number >= 0";
  if (!aData["numberPieces"].is_number() || aData["numberPieces"].get<double>() < 0)
    return "\"numberPieces\" is not a number >= 0";
  if (!aData["numberDocument"].is_number_integer()) return "\"numberDocument\" is not an integer";
  if (!aData["typeDocument"].is_string() || aData["typeDocument"].get<std::string>().empty())
    return "\"typeDocument\" is not a non-empty text";
  return {};
}

// Always two decimals, so 12.5 becomes "12.50".
std::string FormatAmount(double aValue) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", aValue);
  return text;
}

// Up to 15 significant digits without trailing zeros, so 3 becomes "3" and 2.5 becomes "2.5".
std::string FormatPieces(double aValue) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", aValue);
  return text;
}

// aData must already have passed CheckData, because each get call assumes the kind that CheckData
// checked. The ticket's lines are joined with CRLF. ordered_json keeps insertion order, so the
// reply reads errorId first, then data with timeStamp before ticketFormat.
std::string AcceptedReply(const Json& aData, const ReplySettings& aSettings,
                          std::chrono::system_clock::time_point aNow) {
  std::string ticket = "VELMO PROXY SIMULATOR\r\nDocumento " + aData["typeDocument"].get<std::string>() +
                       " n. " + std::to_string(aData["numberDocument"].get<long long>()) +
                       "\r\nImporto EUR " + FormatAmount(aData["amount"].get<double>()) + "\r\nPezzi " +
                       FormatPieces(aData["numberPieces"].get<double>()) + "\r\nSMAC " +
                       (aData["isPresent"].get<bool>() ? "presente" : "non presente");
  Json reply;
  reply["errorId"] = 0;
  reply["data"]["timeStamp"] = FormatTimeStamp(aNow, aSettings.fTimeStampWithMillisecondsAndZone);
  reply["data"]["ticketFormat"] = ticket;
  return reply.dump();
}

std::string ErrorReply(int aErrorId, const std::string* aErrorMsg) {
  Json reply;
  reply["errorId"] = aErrorId;
  // A null message leaves errorMsg out of the reply altogether, which is how NoErrorMsg differs
  // from Refuse.
  if (aErrorMsg != nullptr) reply["errorMsg"] = *aErrorMsg;
  return reply.dump();
}

}  // namespace

// Exact, case-sensitive match against the table; any other word gives nullopt, which the command
// line turns into a usage error.
std::optional<Behaviour> ParseBehaviour(std::string_view aName) {
  for (const BehaviourWord& word : kBehaviourWords)
    if (aName == word.fName) return word.fBehaviour;
  return std::nullopt;
}

std::string BehaviourName(Behaviour aBehaviour) {
  for (const BehaviourWord& word : kBehaviourWords)
    if (word.fBehaviour == aBehaviour) return word.fName;
  // Reached only for a value that has no table entry.
  return "?";
}

// Leading whitespace is stored too, so CheckRequest later refuses such a text as not compact. Once
// the state leaves NeedMore, no further bytes are stored, including the rest of the current chunk.
// Tracing {"a":[1]}: { sets depth 1, [ raises it to 2, ] lowers it to 1, and } lowers it to 0,
// giving Complete. Braces inside strings, as in "}", are not counted.
RequestFramer::State RequestFramer::Feed(std::string_view aBytes) {
  for (char c : aBytes) {
    if (fState != State::NeedMore) return fState;
    fText.push_back(c);
    // The byte that would make the text 1048577 bytes long turns the framer Invalid.
    if (fText.size() > kMaxRequestBytes) return fState = State::Invalid;
    if (!fStarted) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c != '{') return fState = State::Invalid;
      fStarted = true;
      fDepth = 1;
      continue;
    }
    if (fInString) {
      if (fEscaped)
        fEscaped = false;
      else if (c == '\\')
        fEscaped = true;
      else if (c == '"')
        fInString = false;
    } else if (c == '"') {
      fInString = true;
    } else if (c == '{' || c == '[') {
      ++fDepth;
    } else if (c == '}' || c == ']') {
      if (--fDepth == 0) fState = State::Complete;
    }
  }
  return fState;
}

std::string CheckRequest(const std::string& aText) {
  // Parsing with exceptions off gives a discarded value instead of throwing on malformed text.
  Json request = Json::parse(aText, nullptr, false);
  if (request.is_discarded()) return "the request is not JSON";
  if (!request.is_object()) return "the request is not a JSON object";
  // This check runs only after a successful parse, which HasWhitespaceOutsideStrings relies on.
  if (HasWhitespaceOutsideStrings(aText)) return "the request is not written compactly";
  if (MemberNames(request) != std::vector<std::string>{"type", "data"})
    return "the request must hold \"type\" and \"data\" in this order";
  if (request["type"] != "smac") return "\"type\" is not \"smac\"";
  if (!request["data"].is_object()) return "\"data\" is not an object";
  return CheckData(request["data"]);
}

std::string BuildReply(Behaviour aBehaviour, const std::string& aRequest, const ReplySettings& aSettings,
                       std::chrono::system_clock::time_point aNow) {
  // These three return before CheckRequest, so their bytes go out even for a malformed or
  // Invalid-framed request.
  if (aBehaviour == Behaviour::Nothing) return {};
  if (aBehaviour == Behaviour::Garbage) return "<html>this is not the VELMO Proxy</html>";
  // Any bytes at all, so that a test can show the driver every reply a broken or hostile proxy could send.
  if (aBehaviour == Behaviour::File) return aSettings.fFileReply;
  std::string problem = CheckRequest(aRequest);
  if (!problem.empty()) {
    std::string message = "Richiesta non valida: " + problem;
    return ErrorReply(98, &message);
  }
  switch (aBehaviour) {
    case Behaviour::Refuse:
      return ErrorReply(aSettings.fErrorId, &aSettings.fErrorMsg);
    case Behaviour::NoErrorMsg:
      return ErrorReply(aSettings.fErrorId, nullptr);
    default:
      // Accept and NeverClose both land here. Parsing again cannot fail, because CheckRequest has
      // already parsed the same text.
      return AcceptedReply(Json::parse(aRequest)["data"], aSettings, aNow);
  }
}

std::string FormatTimeStamp(std::chrono::system_clock::time_point aNow, bool aWithMillisecondsAndZone) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(aNow);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::string result = text;
  if (!aWithMillisecondsAndZone) return result;
  auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(aNow.time_since_epoch()).count() % 1000;
  // tm_gmtoff is in seconds east of UTC, so dividing by 60 gives minutes: 7200 gives 120, printed
  // "+02:00", and -19800 gives -330, printed "-05:30".
  long offset = local.tm_gmtoff / 60;
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%03lld%c%02ld:%02ld", static_cast<long long>(milliseconds),
                offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return result + tail;
}

}  // namespace velmosim
