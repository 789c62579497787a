#include "documents/RequestXml.h"

#include <cstdio>

#include "platform/QzError.h"
#include "platform/Text.h"

namespace {

// The XML engine keeps characters XML 1.0 forbids and would echo them into the receipt and its journal,
// which then no XML parser reads: such a request is not well-formed and is refused like any other.
void RefuseForbiddenXmlChars(const std::string& aXml) {
  const auto forbidden = qztext::FindForbiddenXmlChar(aXml);
  if (!forbidden) return;
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(forbidden->fChar));
  throw QzError(std::string("Character ") + code + " not allowed in XML at offset " +
                std::to_string(forbidden->fOffset));
}

}  // namespace

std::unique_ptr<pugi::xml_document> ParseRequestXml(const std::string& aXml) {
  RefuseForbiddenXmlChars(aXml);
  auto document = std::make_unique<pugi::xml_document>();
  // One set of rules for every reading of a request, strict enough for the text handed back to the host:
  // declarations are read (so one inside an element is an error), comments and processing instructions
  // are kept for the host's text, and only whitespace-only text is dropped.
  const pugi::xml_parse_result result = document->load_buffer(
      aXml.data(), aXml.size(), pugi::parse_full & ~pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result) {
    throw QzError(std::string(result.description()) + " at offset " + std::to_string(result.offset));
  }
  return document;
}
