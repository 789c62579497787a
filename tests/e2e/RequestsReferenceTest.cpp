// The request reference an integrator writes requests from (docs/REQUESTS.md): every complete request it
// shows runs through the loaded library, in the order of the page, against velmo-proxy-sim, and answers
// as the page says. A reference whose examples the library refuses would teach requests that fail.

#include <fstream>
#include <sstream>

#include "ReceiptFixture.h"

namespace qze2e {
namespace {

// The fenced xml blocks of the page, in order.
std::vector<std::string> ExampleRequests() {
  std::ifstream file(std::string(QZ_SOURCE_DIR) + "/docs/REQUESTS.md");
  std::vector<std::string> examples;
  std::string line;
  std::ostringstream block;
  bool inside = false;
  while (std::getline(file, line)) {
    if (!inside && line == "```xml") {
      inside = true;
      block.str("");
    } else if (inside && line == "```") {
      inside = false;
      examples.push_back(block.str());
    } else if (inside) {
      block << line << "\n";
    }
  }
  return examples;
}

std::string Replaced(std::string aText, const std::string& aFrom, const std::string& aTo) {
  for (std::size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

TEST_F(Receipts, EveryExampleOfTheRequestReferenceRunsAsItSays) {
  using Export = Library::Export;
  // The page says which export each example is for, in this order.
  const Export exports[] = {Export::OPEN,           Export::PROCESSGETSTATUS, Export::PROCESSRECEIPT,
                            Export::PROCESSRECEIPT, Export::PROCESSRECEIPT,   Export::PROCESSXREPORT,
                            Export::PROCESSZREPORT};
  const std::vector<std::string> examples = ExampleRequests();
  ASSERT_EQ(examples.size(), std::size(exports)) << "an example was added or removed: name its export here";

  ProxySimulator proxy({"--mode", "accept"});
  const Till till = NewTill("D");
  std::int32_t handle = 0;
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    SCOPED_TRACE(examples[i]);
    std::string request = Replaced(examples[i], "80E1234567", till.Serial);
    request = Replaced(request, "{HANDLE}", std::to_string(handle));
    Reply reply =
        exports[i] == Export::OPEN ? Library::Get().Open(request) : Library::Get().Call(exports[i], request);
    ASSERT_EQ(reply.Result, 0) << reply.Error;
    if (exports[i] == Export::OPEN) handle = reply.Handle;
    replies.push_back(reply);
  }
  ASSERT_GT(handle, 0);
  EXPECT_NE(replies[1].Output.find("<DayOpened>"), std::string::npos) << replies[1].Output;
  // The sale and the refund went to the proxy as the page says (pieces, document types); the zero-amount
  // receipt did not.
  const std::string log = proxy.Log();
  EXPECT_NE(log.find(R"("amount":12.5,"numberPieces":3,"numberDocument":1,"typeDocument":"SC")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("amount":10,"numberPieces":1,"numberDocument":2,"typeDocument":"RS")"),
            std::string::npos)
      << log;
  EXPECT_EQ(CountOf(log, "request:"), 2u) << log;
  EXPECT_EQ(gQuestions.Asked, 2);
  EXPECT_EQ(ElementText(replies[4].Output, "Number"), "3");
  EXPECT_NE(replies[5].Output.find("<XReport>"), std::string::npos);
  EXPECT_NE(replies[6].Output.find("<ZReport>"), std::string::npos);
}

}  // namespace
}  // namespace qze2e
