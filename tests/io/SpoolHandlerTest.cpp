// The spool handler against a private CUPS scheduler: raw documents as the printer receives them, the
// spooler's own error text, and bitmap pages placed by the documented arithmetic, read back by rendering
// the submitted PDF.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "PrivateCups.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"

namespace {

std::unique_ptr<kIOHandler_Spool> SpoolHandler(const std::string& aPrinter) {
  kConnection settings;
  settings.SetPrinterName(aPrinter);
  return std::make_unique<kIOHandler_Spool>(&settings, "", "");
}

TEST(SpoolHandlerTest, RawOutputSendsTheBytesAsOneNamedDocument) {
  PrivateCups cups;
  cups.AddRawQueue("Cap");
  auto handler = SpoolHandler("Cap");
  // Normal until the owner asks for raw.
  EXPECT_EQ(handler->OutputType(), qzSpoolOutputType::Normal);
  handler->SetOutputType(qzSpoolOutputType::Raw);

  EXPECT_TRUE(handler->Write("ABC"));
  const PrivateCups::Job abc = cups.WaitForJob(1);
  EXPECT_EQ(abc.Data, "ABC");
  EXPECT_EQ(abc.Title, "Narvo Receipt");

  // The text in the single-byte code page ("?" for what it lacks), or in the code page the owner sets.
  EXPECT_TRUE(handler->Write("\xE2\x82\xAC 5 \xC3\xA8"));
  EXPECT_EQ(cups.WaitForJob(2).Data, "? 5 \xE8");
  handler->SetCodePage(1252);
  EXPECT_TRUE(handler->Write("\xE2\x82\xAC 5 \xC3\xA8"));
  EXPECT_EQ(cups.WaitForJob(3).Data, "\x80 5 \xE8");

  const std::vector<std::uint8_t> bytes{0x1B, 0x40, 0x00, 0xFF, 0x0A};
  EXPECT_TRUE(handler->WriteBytes(bytes));
  const PrivateCups::Job raw = cups.WaitForJob(4);
  EXPECT_EQ(raw.Data, std::string("\x1B\x40\x00\xFF\x0A", 5));
  EXPECT_EQ(raw.Title, "Narvo Receipt");
  EXPECT_FALSE(handler->ErrorFound());
  EXPECT_EQ(handler->ErrorMessage(), "");

  // A code page of 0 or less is the single-byte one; one the system cannot encode refuses the write
  // without raising, and nothing reaches the printer.
  handler->SetCodePage(-5);
  EXPECT_TRUE(handler->Write("\xE2\x82\xAC 5 \xC3\xA8"));
  EXPECT_EQ(cups.WaitForJob(5).Data, "? 5 \xE8");
  handler->SetCodePage(12345);
  bool written = true;
  EXPECT_NO_THROW(written = handler->Write("ABC"));
  EXPECT_FALSE(written);
  EXPECT_EQ(handler->ErrorMessage(), "Code page 12345 is not supported");
  EXPECT_FALSE(handler->ErrorFound());
  handler->SetCodePage(0);
  EXPECT_TRUE(handler->Write("next"));
  EXPECT_EQ(cups.WaitForJob(6).Data, "next");  // the refused write left no job between
}

TEST(SpoolHandlerTest, RawOutputToAMissingPrinterAnswersFalseWithTheSpoolerText) {
  PrivateCups cups;
  cups.AddRawQueue("Cap");
  for (const std::string& name : {std::string("NoSuchPrinter"), std::string()}) {
    auto handler = SpoolHandler(name);
    handler->SetOutputType(qzSpoolOutputType::Raw);
    EXPECT_FALSE(handler->Write("ABC"));
    EXPECT_EQ(handler->ErrorMessage(), "The printer or class does not exist.");
    // Only the message is recorded: the found flag and the code stay as they were.
    EXPECT_FALSE(handler->ErrorFound());
    handler->SetCustomError(7, "earlier");
    EXPECT_FALSE(handler->WriteBytes({65}));
    EXPECT_TRUE(handler->ErrorFound());
    EXPECT_EQ(handler->ErrorCode(), 7);
    EXPECT_EQ(handler->ErrorMessage(), "The printer or class does not exist.");
  }
  EXPECT_EQ(cups.JobCount(), 0);
}

// The placement arithmetic for a 300 x 150 bitmap (one inch by half an inch at 300 dpi) on the three pages
// the printing test below uses, and one whose height decides.
TEST(SpoolHandlerTest, PlacementScalesToTheResolutionAndShrinksToFit) {
  struct Case {
    const char* name;
    int width, height, offsetX, offsetY, resolution;
    SpoolPlacement expected;
  };
  const Case cases[] = {
      {"300 dpi: drawn as it is", 1050, 675, 75, 150, 300, {1.0, 450, 412, 300, 150}},
      {"600 dpi: twice the size", 2100, 1350, 150, 300, 600, {2.0, 900, 825, 600, 300}},
      {"narrower: shrunk to the width", 450, 1350, 150, 300, 600, {1.5, 150, 862, 450, 225}},
      {"lower: shrunk to the height", 2100, 200, 0, 0, 600, {200.0 / 150, 850, 0, 400, 200}},
  };
  for (const Case& c : cases) {
    const SpoolPlacement p =
        kIOHandler_Spool::PlaceBitmap(c.width, c.height, c.offsetX, c.offsetY, c.resolution, 300, 150);
    EXPECT_DOUBLE_EQ(p.Scale, c.expected.Scale) << c.name;
    EXPECT_EQ(std::vector<int>({p.X, p.Y, p.Width, p.Height}),
              std::vector<int>({c.expected.X, c.expected.Y, c.expected.Width, c.expected.Height}))
        << c.name;
  }
}

// A rendered page: gray pixels, and the box around the dark ones.
struct RenderedPage {
  int Width = 0;
  int Height = 0;
  std::vector<int> Box;  // left, top, width, height of the dark pixels
};

RenderedPage Render(const std::string& aPdf, int aResolution) {
  TempFolder folder;
  const std::string pdf = folder.Str() + "/page.pdf";
  std::ofstream(pdf, std::ios::binary) << aPdf;
  const std::string command = "pdftoppm -r " + std::to_string(aResolution) + " -gray -singlefile " + pdf +
                              " " + folder.Str() + "/page";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("pdftoppm failed (poppler-utils?)");
  std::ifstream in(folder.Str() + "/page.pgm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  RenderedPage page;
  in >> magic >> page.Width >> page.Height >> maxValue;
  in.get();
  std::vector<unsigned char> pixels(static_cast<std::size_t>(page.Width) * page.Height);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  int left = page.Width, top = page.Height, right = -1, bottom = -1;
  for (int y = 0; y < page.Height; ++y) {
    for (int x = 0; x < page.Width; ++x) {
      if (pixels[static_cast<std::size_t>(y) * page.Width + x] >= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  page.Box = {left, top, right - left + 1, bottom - top + 1};
  return page;
}

// Normal output on real queues: the printer found whatever the letter case, its page read from the
// scheduler, and the bitmap printed where the arithmetic puts it.
TEST(SpoolHandlerTest, NormalOutputPrintsTheBitmapWhereThePlacementPutsIt) {
  PrivateCups cups;
  // Pages of 4 x 3 inches with margins of a quarter inch, half an inch at the top.
  cups.AddPageQueue("P300", {300, 288, 216, 18, 18, 18, 36});
  cups.AddPageQueue("P600", {600, 288, 216, 18, 18, 18, 36});
  cups.AddPageQueue("Narrow", {600, 90, 216, 18, 18, 18, 36});
  // A black bitmap of 300 x 150 pixels whose top ten rows are white, so a picture upside down shows.
  SpoolBitmap bitmap{300, 150, std::vector<std::uint32_t>(300 * 150, 0x000000)};
  std::fill(bitmap.Pixels.begin(), bitmap.Pixels.begin() + 300 * 10, 0xFFFFFF);

  struct Case {
    std::string printer;
    int resolution;
    int pageWidth, pageHeight;
    std::vector<int> box;
  };
  const Case cases[] = {
      {"p300", 300, 1200, 900, {450, 412 + 10, 300, 150 - 10}},
      {"P600", 600, 2400, 1800, {900, 825 + 20, 600, 300 - 20}},
      {"NARROW", 600, 750, 1800, {150, 862 + 15, 450, 225 - 15}},
  };
  int jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    auto handler = SpoolHandler(c.printer);
    handler->SetBitmap(&bitmap);
    EXPECT_TRUE(handler->Write("ignored"));
    const PrivateCups::Job job = cups.WaitForJob(++jobs);
    EXPECT_EQ(job.Title, "Ventora Spool Output");
    ASSERT_EQ(job.Data.substr(0, 5), "%PDF-");
    const RenderedPage page = Render(job.Data, c.resolution);
    EXPECT_EQ(page.Width, c.pageWidth);
    EXPECT_EQ(page.Height, c.pageHeight);
    // The renderer also darkens the pixels the picture's far edges touch: one more column and row at most.
    EXPECT_EQ(page.Box[0], c.box[0]);
    EXPECT_EQ(page.Box[1], c.box[1]);
    EXPECT_NEAR(page.Box[2], c.box[2] + 0.5, 0.5);
    EXPECT_NEAR(page.Box[3], c.box[3] + 0.5, 0.5);
  }
}

TEST(SpoolHandlerTest, NormalOutputNeedsAnInstalledPrinterAndABitmap) {
  PrivateCups cups;
  cups.AddRawQueue("Cap");
  SpoolBitmap bitmap{2, 2, {0, 0, 0, 0}};
  auto missing = SpoolHandler("Nowhere");
  missing->SetBitmap(&bitmap);
  try {
    missing->Write("");
    ADD_FAILURE() << "no error for a printer that is not installed";
  } catch (const QzError& e) {
    EXPECT_EQ(std::string(e.what()), "kIOHandler_Spool.WriteNormal: Printer Nowhere not found");
  }
  auto unset = SpoolHandler("Cap");
  EXPECT_FALSE(unset->Write(""));
  EXPECT_EQ(unset->ErrorMessage(), "kIOHandler_Spool.WriteNormal: no bitmap to print");
  EXPECT_FALSE(unset->ErrorFound());
  EXPECT_EQ(cups.JobCount(), 0);
}

TEST(SpoolHandlerTest, StreamOperationsCarryNoData) {
  auto handler = SpoolHandler("Cap");
  EXPECT_TRUE(handler->Connect());
  EXPECT_TRUE(handler->Connected());
  EXPECT_EQ(handler->ReadUpTo({13}), "");
  EXPECT_EQ(handler->ReadChars(4), "");
  EXPECT_EQ(handler->DecodeError(1), "");
  EXPECT_TRUE(handler->Disconnect());
  for (const auto& [message, operation] :
       {std::pair<std::string, std::function<void()>>{"ReadAll Unsupported", [&] { handler->ReadAll(); }},
        std::pair<std::string, std::function<void()>>{"InputBufferContainsData Unsupported",
                                                      [&] { handler->InputBufferContainsData(); }}}) {
    try {
      operation();
      ADD_FAILURE() << message;
    } catch (const QzError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
