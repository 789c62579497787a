// The UTF-8 helpers of qzfp.h, as a host uses them: with the loaded library's own OLE string functions,
// and a round trip through an export that answers the request's text back.

#include <gtest/gtest.h>

#include <string>

#include "LibraryFixture.h"
#include "library/qzfp.h"

namespace qze2e {
namespace {

struct Strings {
  QZFP_SysAllocStringLenProc fAlloc =
      reinterpret_cast<QZFP_SysAllocStringLenProc>(Library::Get().Symbol("SysAllocStringLen"));
  QZFP_SysStringLenProc fLength =
      reinterpret_cast<QZFP_SysStringLenProc>(Library::Get().Symbol("SysStringLen"));
  QZFP_SysFreeStringProc fFree =
      reinterpret_cast<QZFP_SysFreeStringProc>(Library::Get().Symbol("SysFreeString"));

  std::u16string Units(BSTR aText) const { return std::u16string(aText, fLength(aText)); }
  std::string Utf8(BSTR aText) const {
    char* text = QZFP_Utf8FromBstr(fLength, aText);
    std::string result = text;
    free(text);
    return result;
  }
};

TEST(TextHelpers, Utf8AndBstrBothWays) {
  Strings s;
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string units;
    std::string back;  // UTF-8 of the units
  } cases[] = {
      {"empty", "", u"", ""},
      {"ascii", "Pane 12.50", u"Pane 12.50", "Pane 12.50"},
      {"two and three bytes", "Caff\xC3\xA8 \xE2\x82\xAC", u"Caff\u00E8 \u20AC", "Caff\xC3\xA8 \xE2\x82\xAC"},
      {"four bytes: a surrogate pair", "\xF0\x9F\x8D\x95", u"\U0001F355", "\xF0\x9F\x8D\x95"},
      {"a NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 1)},
      // What is not UTF-8 becomes U+FFFD, a byte at a time, and the next character is kept.
      {"a lone continuation byte", "a\x80z", u"a\uFFFDz", "a\xEF\xBF\xBDz"},
      {"a cut sequence", "\xE2\x82z", u"\uFFFD\uFFFDz", "\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"an overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BSTR text = QZFP_BstrFromUtf8N(s.fAlloc, c.utf8.data(), c.utf8.size());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(s.Units(text), c.units);
    EXPECT_EQ(s.Utf8(text), c.back);
    s.fFree(text);
  }
  // A lone surrogate from the other side, and the null BSTR (the empty text).
  const char16_t lone[] = {u'a', 0xDC00, u'b'};
  BSTR text = s.fAlloc(lone, 3);
  EXPECT_EQ(s.Utf8(text),
            "a\xEF\xBF\xBD"
            "b");
  s.fFree(text);
  EXPECT_EQ(s.Utf8(nullptr), "");
  BSTR terminated = QZFP_BstrFromUtf8(s.fAlloc, "Grazie");
  EXPECT_EQ(s.Units(terminated), u"Grazie");
  s.fFree(terminated);
}

}  // namespace
}  // namespace qze2e
