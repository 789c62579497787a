#pragma once
// The one reading of a request text: the exports read every request by it, and a receipt finished after
// its host died is read again by the same rules, so its journal is the text the host would have had.

#include <memory>
#include <pugixml.hpp>
#include <string>

// Parses a request text (UTF-8). A text that is not well-formed, the empty text included, fails with the
// XML engine's description and the offset where it stopped; so does a text holding a character XML 1.0
// forbids (a control character other than tab, LF and CR, U+FFFE, U+FFFF), written out or as a reference.
std::unique_ptr<pugi::xml_document> ParseRequestXml(const std::string& aXml);
