#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "platform/QzError.h"

namespace qztext {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at aPos and advances it; malformed input gives U+FFFD and advances one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& aPos) {
  const auto b0 = static_cast<unsigned char>(s[aPos]);
  if (b0 < 0x80) {
    ++aPos;
    return b0;
  }
  int length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++aPos;
    return kReplacement;
  }
  if (aPos + length > s.size()) {
    ++aPos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[aPos + i]);
    if ((b & 0xC0) != 0x80) {
      ++aPos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++aPos;
    return kReplacement;
  }
  aPos += length;
  return cp;
}

void AppendUtf8(std::string& aOut, char32_t cp) {
  if (cp < 0x80) {
    aOut += static_cast<char>(cp);
  } else if (cp < 0x800) {
    aOut += static_cast<char>(0xC0 | (cp >> 6));
    aOut += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    aOut += static_cast<char>(0xE0 | (cp >> 12));
    aOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (cp >> 18));
    aOut += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character a reference at aText[aPos] ("&#" digits ";" or "&#x" hex digits ";") names, and the
// position after its ';'; nullopt when no well-formed reference starts there.
std::optional<char32_t> ReadCharReference(std::string_view aText, std::size_t aPos, std::size_t& aEnd) {
  std::size_t i = aPos + 2;
  const bool hex = i < aText.size() && aText[i] == 'x';
  if (hex) ++i;
  const std::size_t firstDigit = i;
  char32_t value = 0;
  for (; i < aText.size(); ++i) {
    const char c = aText[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // Past U+10FFFF the value only has to stay out of range.
    value = std::min<char32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
  }
  if (i == firstDigit || i >= aText.size() || aText[i] != ';') return std::nullopt;
  aEnd = i + 1;
  return value;
}

// Where the markup that starts at aText[aPos] with "<" ends when its text can hold no reference (a comment,
// a CDATA section, a processing instruction or declaration); aPos when it is other markup.
std::size_t SkipReferenceFreeMarkup(std::string_view aText, std::size_t aPos) {
  struct Markup {
    std::string_view fOpen, fClose;
  };
  static constexpr Markup kMarkups[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  for (const Markup& markup : kMarkups) {
    if (aText.substr(aPos, markup.fOpen.size()) != markup.fOpen) continue;
    const std::size_t close = aText.find(markup.fClose, aPos + markup.fOpen.size());
    return close == std::string_view::npos ? aText.size() : close + markup.fClose.size();
  }
  return aPos;
}

// Length of the leading run of ASCII, eight bytes (eight UTF-8 bytes or four UTF-16 units) tested at a
// time: requests, replies and logs are mostly ASCII, often wholly.
template <typename Char>
std::size_t AsciiPrefix(std::basic_string_view<Char> aText) {
  constexpr std::size_t kPerBlock = 8 / sizeof(Char);
  constexpr std::uint64_t kNotAscii = sizeof(Char) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
  std::size_t i = 0;
  for (; i + kPerBlock <= aText.size(); i += kPerBlock) {
    std::uint64_t block;
    std::memcpy(&block, aText.data() + i, 8);
    if (block & kNotAscii) break;
  }
  while (i < aText.size() && static_cast<std::make_unsigned_t<Char>>(aText[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view aText) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(aText.data());
  const std::size_t ascii = AsciiPrefix(aText);
  // No text has more UTF-16 units than UTF-8 bytes: the result is written in place and cut to its length.
  std::u16string out(aText.size(), u'\0');
  char16_t* to = out.data();
  for (std::size_t k = 0; k < ascii; ++k) to[k] = bytes[k];
  to += ascii;
  for (std::size_t i = ascii; i < aText.size();) {
    if (bytes[i] < 0x80) {
      *to++ = bytes[i++];
      continue;
    }
    const char32_t cp = NextCodePoint(aText, i);
    if (cp >= 0x10000) {
      *to++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  const std::size_t ascii = AsciiPrefix(aText);
  std::string out(ascii, '\0');
  for (std::size_t k = 0; k < ascii; ++k) out[k] = static_cast<char>(aText[k]);
  if (ascii == aText.size()) return out;
  out.reserve(ascii + (aText.size() - ascii) * 3);
  for (std::size_t i = ascii; i < aText.size(); ++i) {
    char32_t cp = aText[i];
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
        aText[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::size_t Utf16Length(std::string_view aText) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < aText.size();) units += NextCodePoint(aText, i) >= 0x10000 ? 2 : 1;
  return units;
}

std::string Utf16Left(std::string_view aText, std::size_t aCount) {
  return Utf16ToUtf8(std::u16string_view(Utf8ToUtf16(aText)).substr(0, aCount));
}

std::string ToSingleByte(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size();) {
    const char32_t cp = NextCodePoint(aText, i);
    if (cp >= 0x10000) {
      out += "??";  // two UTF-16 units, two bytes
    } else {
      out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    }
  }
  return out;
}

std::string FromSingleByte(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  for (char c : aBytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string ToLowerAscii(std::string_view aText) {
  std::string out(aText);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperAscii(std::string_view aText) {
  std::string out(aText);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string> SplitLines(std::string_view aText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < aText.size()) {
    const std::size_t end = aText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(aText.substr(start));
      break;
    }
    lines.emplace_back(aText.substr(start, end - start));
    start = end + ((aText[end] == '\r' && end + 1 < aText.size() && aText[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

bool IsXmlChar(char32_t aChar) {
  if (aChar < 0x20) return aChar == '\t' || aChar == '\n' || aChar == '\r';
  return aChar <= 0xD7FF || (aChar >= 0xE000 && aChar <= 0xFFFD) || (aChar >= 0x10000 && aChar <= 0x10FFFF);
}

namespace {

// True when aXml can hold no forbidden character: ASCII only, no control character but tab, line feed
// and carriage return, and no '&' that could start a character reference. Tested in one branch-free pass,
// as nearly every request passes it.
bool PlainXmlText(std::string_view aXml) {
  static const auto kSuspect = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = c != '\t' && c != '\n' && c != '\r';
    for (int c = 0x80; c < 0x100; ++c) table[c] = 1;
    table['&'] = 1;
    return table;
  }();
  unsigned char suspect = 0;
  for (const char c : aXml) suspect |= kSuspect[static_cast<unsigned char>(c)];
  return suspect == 0;
}

}  // namespace

std::optional<qzForbiddenXmlChar> FindForbiddenXmlChar(std::string_view aXml) {
  if (PlainXmlText(aXml)) return std::nullopt;
  // Inside markup that holds no references only the characters written out count.
  std::size_t referenceFreeUntil = 0;
  for (std::size_t i = 0; i < aXml.size();) {
    // Printable ASCII other than the start of markup or of a reference is allowed wherever it stands.
    const auto byte = static_cast<unsigned char>(aXml[i]);
    if (byte >= 0x20 && byte < 0x80 && byte != '<' && byte != '&') {
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (i >= referenceFreeUntil) {
      if (aXml[i] == '<') referenceFreeUntil = SkipReferenceFreeMarkup(aXml, i);
      std::size_t end = 0;
      const auto named = aXml.compare(i, 2, "&#") == 0 ? ReadCharReference(aXml, i, end) : std::nullopt;
      if (named) {
        if (!IsXmlChar(*named)) return qzForbiddenXmlChar{at, *named};
        i = end;
        continue;
      }
    }
    const char32_t c = NextCodePoint(aXml, i);
    if (!IsXmlChar(c)) return qzForbiddenXmlChar{at, c};
  }
  return std::nullopt;
}

std::string ReplaceForbiddenXmlChars(std::string_view aText, std::string_view aReplacement) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size();) {
    const char32_t c = NextCodePoint(aText, i);
    // Written back from the code point, so malformed UTF-8 leaves as U+FFFD.
    if (IsXmlChar(c)) {
      AppendUtf8(out, c);
    } else {
      out.append(aReplacement);
    }
  }
  return out;
}

std::string Trim(std::string_view aText) {
  std::size_t first = 0;
  std::size_t last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return std::string(aText.substr(first, last - first));
}

std::int32_t WholeNumberFromText(const std::string& aText) {
  const std::string text = Trim(aText);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw QzError("'" + aText + "' is not a valid integer value");
  }
  return value;
}

}  // namespace qztext
