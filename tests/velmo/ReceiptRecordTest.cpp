// The till's write-ahead file: what a receipt writes is what the next process reads back, whatever the
// host's text holds; lines an older, longer record left behind are never taken as this one's; the disk
// reserve is held and given back without losing the record; a file that is no regular file is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TempFolder.h"
#include "drivers/velmo/PendingReceipt.h"
#include "platform/QzError.h"

namespace {

using velmopending::ReceiptRecord;
using velmopending::WriteAheadFile;

ReceiptRecord SampleRecord(std::int32_t aNumber, const std::string& aXml) {
  ReceiptRecord record;
  record.fReceiptNumber = aNumber;
  record.fZReportNumber = 7;
  record.fTime = "2026-12-12T10:00:00.000";
  record.fPid = 4242;
  record.fReceiptType = "Refund";
  record.fAmount = "12.5";
  record.fDocumentType = "RS";
  record.fJournalPath = "/till/Processed/20261212/0007-0001.fprd";
  record.fProxyRequest = R"({"type":"smac","data":{"numberDocument":1}})";
  record.fReceiptXml = aXml;
  return record;
}

TEST(ReceiptRecord, WhatAReceiptWritesIsReadBackEventByEvent) {
  TempFolder folder;
  WriteAheadFile file(folder.Path().string());
  EXPECT_TRUE(file.IsIdle());  // not made yet
  EXPECT_FALSE(file.Read());
  file.Reserve(1 << 20);
  EXPECT_TRUE(file.IsIdle());

  // Quotes, backslashes, control characters, a line break, an emoji and bytes that are not UTF-8.
  const std::string xml = "<R a=\"1\">\\ \x01\t\r\n\xF0\x9F\x98\x80 \xC3\x28 \xFF</R>";
  ReceiptRecord record = SampleRecord(1, xml);
  file.Begin(record);
  EXPECT_FALSE(file.IsIdle());
  const std::string reply = "{\"errorId\":0,\"data\":{\"ticketFormat\":\"a\\r\\nb\"}}\n\x02";
  file.RecordReply(reply);
  file.RecordCounted();
  file.RecordJournaled(record.fJournalPath, velmopending::Sha256Hex("journal"));

  const std::optional<ReceiptRecord> read = WriteAheadFile(folder.Path().string()).Read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fId, record.fId);
  EXPECT_EQ(read->fReceiptNumber, 1);
  EXPECT_EQ(read->fZReportNumber, 7);
  EXPECT_EQ(read->fPid, 4242);
  EXPECT_EQ(read->fReceiptType, "Refund");
  EXPECT_EQ(read->fAmount, "12.5");
  EXPECT_EQ(read->fJournalPath, record.fJournalPath);
  EXPECT_EQ(read->fProxyRequest, record.fProxyRequest);
  EXPECT_EQ(read->fReceiptXml, "<R a=\"1\">\\ \x01\t\r\n\xF0\x9F\x98\x80 \xEF\xBF\xBD( \xEF\xBF\xBD</R>");
  EXPECT_EQ(read->fReply, reply);
  EXPECT_TRUE(read->fCounted);
  EXPECT_EQ(read->fJournalSha256, velmopending::Sha256Hex("journal"));
  EXPECT_EQ(velmopending::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A journal is hashed from its file in pieces: the same digest over more than one piece.
  std::string journal;
  for (int i = 0; journal.size() < 200'000; ++i) journal += "<Line>" + std::to_string(i) + "</Line>";
  const std::string journalPath = (folder.Path() / "journal.fprd").string();
  std::ofstream(journalPath, std::ios::binary) << journal;
  EXPECT_EQ(velmopending::Sha256HexOfFile(journalPath), velmopending::Sha256Hex(journal));

  file.Clear();
  EXPECT_TRUE(file.IsIdle());
  EXPECT_FALSE(WriteAheadFile(folder.Path().string()).Read());
}

TEST(ReceiptRecord, LinesOfAnOlderRecordAndATornLineEndTheRecord) {
  TempFolder folder;
  WriteAheadFile file(folder.Path().string());
  file.Reserve(1 << 20);
  ReceiptRecord longer = SampleRecord(1, std::string(5000, 'x'));
  file.Begin(longer);
  file.RecordReply("{\"errorId\":0}");
  file.RecordCounted();
  file.Clear();

  // A shorter record: a power cut may lose its NUL terminator's page and uncover the older lines.
  ReceiptRecord shorter = SampleRecord(2, "<R/>");
  file.Begin(shorter);
  const std::string path = file.Path();
  {
    std::fstream raw(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string text(8192, '\0');
    raw.read(text.data(), text.size());
    const std::size_t end = text.find('\0');
    raw.clear();
    raw.seekp(static_cast<std::streamoff>(end));
    // An older record's counted line right after this one's, as if the terminator were lost.
    raw << "{\"event\":\"counted\",\"id\":\"" << longer.fId << "\",\"time\":\"x\"}\n";
  }
  std::optional<ReceiptRecord> read = file.Read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->fReceiptNumber, 2);
  EXPECT_FALSE(read->fCounted);
  EXPECT_FALSE(read->fReply);

  // A torn reply line ends the record where it starts.
  file.Begin(shorter);
  file.RecordReply("{\"errorId\":0}");
  {
    std::fstream raw(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string text(8192, '\0');
    raw.read(text.data(), text.size());
    const std::size_t replyEnd = text.find('\n', text.find("\"event\":\"reply\""));
    raw.clear();
    raw.seekp(static_cast<std::streamoff>(replyEnd - 3));
    raw.write("\xFF\xFF\xFF\xFF", 4);
  }
  read = file.Read();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->fReply);

  // A first line that is not a record's is refused: the file is the operator's to look at. Members of
  // the wrong type, and numbers no receipt has, are as foreign as text that is no JSON.
  const auto sentLine = [](const std::string& aReceiptNumber, const std::string& aPid) {
    return R"({"event":"sent","id":"x","receiptNumber":)" + aReceiptNumber +
           R"(,"zReportNumber":1,"time":"t","pid":)" + aPid +
           R"(,"receiptType":"Sale","amount":"1","documentType":"SC","journalPath":"j","proxyRequest":"p",)"
           R"("receiptXml":"r"})" +
           "\n";
  };
  std::ofstream(path, std::ios::binary | std::ios::trunc) << sentLine("1", "2");
  ASSERT_NO_THROW(file.Read()) << "the line the cases below damage";
  for (const std::string& first :
       {std::string("garbage\n"), std::string("{\"event\":1,\"id\":\"x\"}\n"),
        std::string("{\"event\":\"sent\",\"id\":7}\n"), sentLine("1", "2.2e117"), sentLine("1", "1.5"),
        sentLine("4294967297", "2"), sentLine("-1e300", "2")}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << first;
    EXPECT_THROW(file.Read(), QzError) << first;
    EXPECT_FALSE(file.IsIdle());
  }
}

TEST(ReceiptRecord, TheReserveIsHeldAndGivenBackWithoutLosingTheRecord) {
  TempFolder folder;
  WriteAheadFile file(folder.Path().string());
  file.Reserve(8 << 20);
  struct stat status {};
  ASSERT_EQ(::stat(file.Path().c_str(), &status), 0);
  EXPECT_GE(status.st_size, 8 << 20);
  EXPECT_GE(status.st_blocks * 512, 8 << 20) << "allocated, not sparse";

  ReceiptRecord record = SampleRecord(3, "<R/>");
  file.Begin(record);
  file.RecordReply("{\"errorId\":0}");
  file.ReleaseReserve();
  ASSERT_EQ(::stat(file.Path().c_str(), &status), 0);
  EXPECT_LT(status.st_size, 4096);
  file.RecordCounted();
  const std::optional<ReceiptRecord> read = file.Read();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->fReply);
  EXPECT_TRUE(read->fCounted);

  try {
    file.Reserve(std::uint64_t(1) << 52);  // 4 PiB: no disk has it
    FAIL() << "reserved the impossible";
  } catch (const QzError& error) {
    EXPECT_NE(
        std::string(error.what())
            .find("MiB reserved in \"" + folder.Path().string() + "\" before it is sent to the Velmo Proxy"),
        std::string::npos)
        << error.what();
  }
}

TEST(ReceiptRecord, AFileThatIsNoRegularFileIsNeverFollowed) {
  TempFolder folder;
  std::ofstream(folder.File("elsewhere")) << "{\"event\":\"sent\"}\n";
  std::filesystem::create_symlink(folder.File("elsewhere"), folder.File(velmopending::kWriteAheadFileName));
  WriteAheadFile file(folder.Path().string());
  EXPECT_FALSE(file.IsIdle());
  EXPECT_THROW(file.Read(), QzError);
  EXPECT_THROW(file.Reserve(1 << 20), QzError);
}

}  // namespace
