/*
 * Builds the JSON request sent to the VELMO Proxy for one receipt and turns the proxy's reply text
 * into a qzVelmoProxyReply. The request side writes amounts as integers or 15-digit decimals and
 * dumps compact JSON. The reply side refuses an empty, oversized or too deeply nested text before
 * reading any member, then reads errorId. A non-zero id yields only errorMsg; zero requires a data
 * object holding timeStamp and ticketFormat. The member readers raise QzError naming the member
 * when it is missing or of the wrong kind.
 */
#include "drivers/velmo/VelmoProxyMessage.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/QzError.h"
#include "platform/Text.h"
#include "support/uQZ_Base.h"

using nlohmann::ordered_json;

namespace {

// Whole amounts travel as integers (10, not 10.0); others as the shortest text of the value rounded to
// 15 significant digits, which for amounts of four decimals is their plain decimal form.
ordered_json AmountToJson(Currency aAmount) {
  if (aAmount.Raw() % Currency::kScale == 0) return ordered_json(aAmount.Raw() / Currency::kScale);
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", aAmount.ToDouble());
  return ordered_json(std::strtod(text, nullptr));
}

const char* JsonClassName(const ordered_json& aValue) {
  switch (aValue.type()) {
    case ordered_json::value_t::object:
      return "object";
    case ordered_json::value_t::array:
      return "array";
    case ordered_json::value_t::string:
      return "string";
    case ordered_json::value_t::boolean:
      // Booleans are named by their value, so the message shows the JSON literal; every integer,
      // unsigned or floating kind falls to "number".
      return aValue.get<bool>() ? "true" : "false";
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::discarded:
      return "discarded";
    default:
      return "number";
  }
}

[[noreturn]] void ThrowConversion(const ordered_json& aValue, const char* aExpected, const char* aMember) {
  throw QzError(std::string("Conversion error: JSON ") + JsonClassName(aValue) + " value of '" + aMember +
                "' cannot be read as " + aExpected);
}

const ordered_json& Member(const ordered_json& aObject, const char* aName) {
  auto it = aObject.find(aName);
  if (it == aObject.end()) throw QzError(std::string("Value '") + aName + "' not found");
  return *it;
}

// Accepts a JSON integer or a decimal string, both held to the 32-bit range: 12 and "12" give 12,
// while "12a", "" and "3000000000" are refused. A JSON float such as 1.0 is not an integer and
// raises a conversion error.
int ReadInteger(const ordered_json& aObject, const char* aName) {
  const ordered_json& value = Member(aObject, aName);
  if (value.is_number_integer()) {
    const auto number = value.get<long long>();
    if (number >= INT32_MIN && number <= INT32_MAX) return static_cast<int>(number);
    throw QzError("'" + value.dump() + "' is not a valid integer value");
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    char* end = nullptr;
    // Cleared first so that an ERANGE seen below comes from this strtol call alone.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    const bool whole = !text.empty() && end == text.c_str() + text.size() && errno == 0;
    if (!whole || number < INT32_MIN || number > INT32_MAX) {
      throw QzError("'" + text + "' is not a valid integer value");
    }
    return static_cast<int>(number);
  }
  ThrowConversion(value, "Integer", aName);
}

std::string ReadText(const ordered_json& aObject, const char* aName) {
  const ordered_json& value = Member(aObject, aName);
  if (value.is_string()) return value.get<std::string>();
  // A number is returned as its JSON text, so 42 becomes "42".
  if (value.is_number()) return value.dump();
  ThrowConversion(value, "String", aName);
}

const ordered_json& ReadObject(const ordered_json& aObject, const char* aName) {
  const ordered_json& value = Member(aObject, aName);
  if (!value.is_object()) ThrowConversion(value, "Object", aName);
  return value;
}

[[noreturn]] void ThrowMalformed(const std::string& aWhat) {
  throw QzError("Invalid reply from Velmo Proxy: " + aWhat);
}

std::size_t CharacterCount(const std::string& aText) {
  std::size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts
  // once and the limit is in characters.
  for (const char c : aText) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The parser builds the value without recursion, but whatever walks it later might recurse: the depth is
// bounded while it is read, so a deep member is refused wherever it stands.
ordered_json ParseBoundedJson(const std::string& aReply) {
  // Runs on each parse event; an exception thrown here leaves parse as the QzError from
  // ThrowMalformed rather than as a parser error.
  const ordered_json::parser_callback_t boundDepth = [](int aDepth, ordered_json::parse_event_t aEvent,
                                                        ordered_json&) {
    const bool opens = aEvent == ordered_json::parse_event_t::object_start ||
                       aEvent == ordered_json::parse_event_t::array_start;
    if (opens && aDepth >= kMaxVelmoProxyReplyDepth) {
      ThrowMalformed("the JSON nests deeper than " + std::to_string(kMaxVelmoProxyReplyDepth) + " levels");
    }
    return true;
  };
  // With exceptions turned off, a syntax error gives a discarded value, which the caller reports
  // as "not JSON".
  return ordered_json::parse(aReply, boundDepth, false);
}

// The ticket goes into the receipt's XML line by line: characters XML forbids are replaced (a U+0000 no
// longer cuts its line); lines are taken whatever their number and length.
std::string ReadTicket(const std::string& aTicket) { return qztext::ReplaceForbiddenXmlChars(aTicket, "?"); }

}  // namespace

std::string BuildVelmoProxyRequest(const qzVelmoProxyRequest& aRequest) {
  ordered_json data;
  data["isPresent"] = aRequest.fIsPresent;
  // Only magnitudes are sent, so a refund's amount and quantity reach the proxy as positive
  // values.
  data["amount"] = AmountToJson(aRequest.fAmount.Abs());
  data["numberPieces"] = AmountToJson(aRequest.fNumberPieces.Abs());
  data["numberDocument"] = aRequest.fNumberDocument;
  data["typeDocument"] = aRequest.fTypeDocument;
  ordered_json request;
  request["type"] = "smac";
  request["data"] = std::move(data);
  // The replace handler swaps invalid UTF-8 in typeDocument for U+FFFD instead of letting dump
  // throw.
  return request.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

qzVelmoProxyReply ParseVelmoProxyReply(const std::string& aReply) {
  // A reply of only whitespace counts as empty.
  if (qztext::Trim(aReply).empty()) ThrowMalformed("the reply is empty");
  // The size is checked before parsing, so an oversized reply is never parsed.
  if (CharacterCount(aReply) > kMaxVelmoProxyReplySize) ThrowMalformed("the reply is larger than 1 MiB");
  const ordered_json reply = ParseBoundedJson(aReply);
  if (reply.is_discarded()) ThrowMalformed("the reply is not JSON");
  if (!reply.is_object()) {
    throw QzError(std::string("Invalid type cast: the reply from Velmo Proxy is a JSON ") +
                  JsonClassName(reply) + ", not an object");
  }

  qzVelmoProxyReply result;
  result.fErrorId = ReadInteger(reply, "errorId");
  // A refusal is returned with its message; data is not read, so it may be absent.
  if (result.fErrorId != 0) {
    result.fErrorMsg = ReadText(reply, "errorMsg");
    return result;
  }
  const ordered_json& data = ReadObject(reply, "data");
  // Only the date and time matter; fractions of a second and a zone after them are ignored.
  result.fTimeStamp = XmlToDateTime(qztext::Utf16Left(ReadText(data, "timeStamp"), 19));
  result.fTicketFormat = ReadTicket(ReadText(data, "ticketFormat"));
  return result;
}
