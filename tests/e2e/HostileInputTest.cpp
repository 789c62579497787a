// What a broken or hostile peer can send through the loaded library: requests holding characters XML
// forbids, and proxy replies nested too deep, too large, too long or full of control characters. None may
// crash the host, be counted, or come back as output a host's XML parser refuses.

#include "ReceiptFixture.h"

namespace qze2e {
namespace {

class HostileInput : public Receipts {
 protected:
  // A simulator answering every receipt with exactly aReply.
  std::unique_ptr<ProxySimulator> ProxyAnswering(const std::string& aReply) {
    const fs::path file = Folders::Get().Root / ("reply-" + fTill.Serial + ".json");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << aReply;
    return std::make_unique<ProxySimulator>(
        std::vector<std::string>{"--mode", "file", "--reply-file", file.string()});
  }

  // An accepted reply whose ticket is aTicket (JSON-escaped by the caller) and whose "data" also holds
  // aExtra, a member nobody reads.
  static std::string AcceptedReply(const std::string& aTicket, const std::string& aExtra = "") {
    return R"({"errorId":0,"data":{"timeStamp":"2024-05-02T09:15:03","ticketFormat":")" + aTicket + "\"" +
           (aExtra.empty() ? "" : "," + aExtra) + "}}";
  }

  static std::string Nested(int aDepth) { return std::string(aDepth, '[') + std::string(aDepth, ']'); }
};

TEST_F(HostileInput, RepliesBeyondTheLimitsAreRefusedBeforeCounting) {
  struct Case {
    const char* name;
    std::string reply;
    const char* error;
  } cases[] = {
      {"deep unread member", AcceptedReply("ok", "\"x\":" + Nested(10000)),
       "Invalid reply from Velmo Proxy: the JSON nests deeper than 32 levels"},
      {"deep before errorId", "{\"x\":" + Nested(100000) + ",\"errorId\":0}",
       "Invalid reply from Velmo Proxy: the JSON nests deeper than 32 levels"},
      {"2 MiB of line breaks", std::string(2 << 20, '\n'),
       "The reply from Velmo Proxy is larger than 1 MiB: it was not read"},
  };
  const std::string countersBefore = Counters();
  for (const Case& c : cases) {
    auto proxy = ProxyAnswering(c.reply);
    const Reply reply = Send(ReceiptBody("Sale", "", "3.00"));
    EXPECT_EQ(reply.Result, -1) << c.name;
    EXPECT_EQ(reply.Error, c.error) << c.name;
    EXPECT_TRUE(reply.OutputNull) << c.name;
    EXPECT_EQ(Counters(), countersBefore) << c.name;
    EXPECT_TRUE(Journal().empty()) << c.name;
  }

  // Within the bounds, with an unread member nested as deep as allowed (32 levels with the reply and its
  // "data"), the reply is taken whatever its ticket holds: the proxy has fiscalised it by then. Long
  // lines and many lines are journaled as they came.
  std::string manyLines;
  for (int i = 0; i < 2000; ++i) manyLines += "riga\\n";
  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\\ud83d\\ude00";
  auto proxy = ProxyAnswering(
      AcceptedReply(manyLines + std::string(3000, 'y') + "\\n" + emoji, "\"x\":" + Nested(30)));
  const Reply reply = Send(ReceiptBody("Sale", "", "3.00"));
  ASSERT_EQ(reply.Result, 0) << reply.Error;
  std::string smiles;
  for (int i = 0; i < 200; ++i) smiles += "\xF0\x9F\x98\x80";
  const std::string journal = ReadFile(fTill.ProcessedToday() / "0001-0001.fprd");
  for (const std::string& text : {reply.Output, journal}) {
    EXPECT_NE(text.find("<Value>" + std::string(3000, 'y') + "</Value>"), std::string::npos);
    EXPECT_NE(text.find("<Value>" + smiles + "</Value>"), std::string::npos);
    EXPECT_EQ(CountOf(text, "<Value>riga</Value>"), 2000u);
  }
  EXPECT_EQ(ElementText(Counters(), "CurrentReceiptNo"), "1");
}

TEST_F(HostileInput, TicketCharactersXmlForbidsBecomeQuestionMarks) {
  auto proxy = ProxyAnswering(
      AcceptedReply(R"(A\u0001B\u001bC\u000bD\ufffeE\u0000F\tG\u00e8\r\nseconda \uffff riga)"));
  const Reply reply = Send(ReceiptBody("Sale", "", "3.00"));
  ASSERT_EQ(reply.Result, 0) << reply.Error;
  const std::string journal = ReadFile(fTill.ProcessedToday() / "0001-0001.fprd");
  for (const std::string& text : {reply.Output, journal}) {
    // Nothing is cut at the U+0000, and the tab and the è stay.
    EXPECT_NE(text.find("<Value>A?B?C?D?E?F\tG\xC3\xA8</Value>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Value>seconda ? riga</Value>"), std::string::npos) << text;
    EXPECT_EQ(text.find("&#"), std::string::npos) << text;
    EXPECT_FALSE(qztext::FindForbiddenXmlChar(text).has_value()) << text;
  }
}

TEST_F(HostileInput, RequestsHoldingCharactersXmlForbidsAreRefusedUnasked) {
  ProxySimulator proxy({"--mode", "accept"});
  const std::string countersBefore = Counters();
  struct Case {
    std::string extra;  // goes into the Receipt element
    std::string at;     // what stands at the offset the error names
    const char* error;  // the start of the error text
  } cases[] = {
      {"<Note>a\x01z</Note>", "\x01", "Character U+0001 not allowed in XML at offset "},
      {"<Note>a&#1;z</Note>", "&#1;", "Character U+0001 not allowed in XML at offset "},
      {"<Note>a&#x1B;z</Note>", "&#x1B;", "Character U+001B not allowed in XML at offset "},
      {"<Note>a&#0;z</Note>", "&#0;", "Character U+0000 not allowed in XML at offset "},
      {"<Note x=\"&#xFFFE;\"/>", "&#xFFFE;", "Character U+FFFE not allowed in XML at offset "},
      {"<Note>a\xEF\xBF\xBFz</Note>", "\xEF\xBF\xBF", "Character U+FFFF not allowed in XML at offset "},
      {std::string("<Note>a") + '\0' + "z</Note>", std::string(1, '\0'),
       "Character U+0000 not allowed in XML at offset "},
  };
  for (const Case& c : cases) {
    const std::string request = fTill.Request("PROCESSRECEIPT", ReceiptBody("Sale", "", "3.00", c.extra));
    const Reply reply = Library::Get().Call(Library::Export::PROCESSRECEIPT, request);
    EXPECT_EQ(reply.Result, -1) << c.at;
    ASSERT_EQ(reply.Error.rfind(c.error, 0), 0u) << reply.Error;
    const std::size_t offset = std::stoul(reply.Error.substr(std::string(c.error).size()));
    EXPECT_EQ(request.compare(offset, c.at.size(), c.at), 0) << reply.Error;
    EXPECT_TRUE(reply.OutputNull);
  }
  EXPECT_EQ(gQuestions.Asked, 0);
  EXPECT_EQ(proxy.Log().find("request:"), std::string::npos) << proxy.Log();
  EXPECT_EQ(Counters(), countersBefore);
  EXPECT_TRUE(Journal().empty());

  // The other exports read their requests by the same rule.
  for (Library::Export call : {Library::Export::PROCESSGETSTATUS, Library::Export::PROCESSXREPORT}) {
    const Reply reply = Library::Get().Call(call, fTill.Request("X", "<Note>&#x7;</Note>"));
    EXPECT_EQ(reply.Result, -1);
    EXPECT_EQ(reply.Error.rfind("Character U+0007 not allowed in XML at offset ", 0), 0u) << reply.Error;
  }
  Till other = NewTill();
  std::string open = other.OpenRequest();
  open.insert(open.find("</Parameters>"), "<Note>&#31;</Note>");
  EXPECT_EQ(Library::Get().Open(open).Error.rfind("Character U+001F not allowed", 0), 0u);

  // Characters XML allows pass, as references too, and references in comments and CDATA are only text.
  const Reply allowed =
      Send(ReceiptBody("Sale", "", "0", "<Note>&#9;&#xA;&#13;&#x20AC;<![CDATA[&#1;]]></Note><!-- &#0; -->"));
  ASSERT_EQ(allowed.Result, 0) << allowed.Error;
  EXPECT_NE(allowed.Output.find("<![CDATA[&#1;]]>"), std::string::npos) << allowed.Output;
}

}  // namespace
}  // namespace qze2e
