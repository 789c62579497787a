// The spool handler on the CUPS scheduler. Raw output is one raw document per write; normal output renders
// the bitmap with cairo onto a PDF page of the printer's default media and submits it. Every write opens its
// own connection to the scheduler and closes it before it answers.

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "io/uQZIOHandler.h"
#include "platform/QzError.h"
#include "platform/Text.h"

namespace {

// Every raw write is submitted under this title and document name; each rendered page goes under
// kPageJobTitle below.
constexpr const char* kRawDocumentName = "Narvo Receipt";
constexpr const char* kPageJobTitle = "Ventora Spool Output";
// The resolution the owner lays its bitmap out for.
constexpr int kBitmapResolution = 300;
// CUPS gives media sizes in hundredths of millimetres.
constexpr double kHundredthsMmPerInch = 2540.0;
constexpr double kPointsPerInch = 72.0;
// Passed to httpConnect2 as its time limit in milliseconds, so a scheduler that does not answer
// holds a write for at most 30 seconds per connection attempt.
constexpr int kSchedulerTimeoutMs = 30000;

// Closing through the Scheduler pointer means every return or throw out of a write closes the
// connection it opened.
struct HttpCloser {
  void operator()(http_t* aHttp) const { httpClose(aHttp); }
};
using Scheduler = std::unique_ptr<http_t, HttpCloser>;

// cupsFreeDests needs the length of the array it frees, so the count travels with the deleter:
// SubmitRaw passes 1 for the single destination cupsGetNamedDest returns, WriteNormal the count
// cupsGetDests2 reported.
struct DestinationsFree {
  int Count = 0;
  void operator()(cups_dest_t* aDests) const { cupsFreeDests(Count, aDests); }
};
using Destinations = std::unique_ptr<cups_dest_t, DestinationsFree>;

struct DestInfoFree {
  void operator()(cups_dinfo_t* aInfo) const { cupsFreeDestInfo(aInfo); }
};

struct CairoSurfaceFree {
  void operator()(cairo_surface_t* aSurface) const { cairo_surface_destroy(aSurface); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;

struct CairoFree {
  void operator()(cairo_t* aCairo) const { cairo_destroy(aCairo); }
};

// The scheduler the environment names (CUPS_SERVER, client.conf, else the local one); null when it cannot
// be reached, with the reason in aReason.
Scheduler ConnectToScheduler(std::string& aReason) {
  // A blocking connection (the 1) on the scheduler's IPP port, with AF_UNSPEC letting either
  // address family answer.
  Scheduler http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kSchedulerTimeoutMs, nullptr));
  if (!http)
    aReason =
        std::string("Unable to connect to the print scheduler ") + cupsServer() + ": " + std::strerror(errno);
  return http;
}

// What the printer reports of its page: the page in hundredths of millimetres, the printable area in device
// pixels, and the resolution.
struct PrinterPage {
  double PageWidth = 0;
  double PageLength = 0;
  int Resolution = 0;
  int Width = 0;
  int Height = 0;
  int OffsetX = 0;
  int OffsetY = 0;
};

// Only the horizontal resolution is used; 0 for an absent attribute lets the caller try its
// fallback. A per-centimetre value is converted, e.g. 118 dots/cm × 2.54 = 299.72, rounded to 300
// dpi.
int DotsPerInch(ipp_attribute_t* aAttribute) {
  if (aAttribute == nullptr) return 0;
  ipp_res_t units = IPP_RES_PER_INCH;
  int vertical = 0;
  const int horizontal = ippGetResolution(aAttribute, 0, &vertical, &units);
  return units == IPP_RES_PER_CM ? static_cast<int>(std::lround(horizontal * 2.54)) : horizontal;
}

PrinterPage ReadPrinterPage(http_t* aHttp, cups_dest_t* aDest, const std::string& aPrinter) {
  const std::unique_ptr<cups_dinfo_t, DestInfoFree> info(cupsCopyDestInfo(aHttp, aDest));
  cups_size_t size{};
  if (!info || !cupsGetDestMediaDefault(aHttp, aDest, info.get(), 0, &size)) {
    throw QzError("kIOHandler_Spool.WriteNormal: Printer " + aPrinter + " reports no page size");
  }
  PrinterPage page;
  // The printer's default resolution is tried first and its first supported value second; if
  // neither gives a positive number, the write throws.
  page.Resolution = DotsPerInch(cupsFindDestDefault(aHttp, aDest, info.get(), "printer-resolution"));
  if (page.Resolution <= 0) {
    page.Resolution = DotsPerInch(cupsFindDestSupported(aHttp, aDest, info.get(), "printer-resolution"));
  }
  if (page.Resolution <= 0) {
    throw QzError("kIOHandler_Spool.WriteNormal: Printer " + aPrinter + " reports no resolution");
  }
  // Converts hundredths of millimetres to device pixels and truncates: an A4 width of 21000 at 300
  // dpi gives 21000 × 300 / 2540 = 2480.3, so 2480 pixels.
  const auto pixels = [&](int aHundredthsMm) {
    return static_cast<int>(aHundredthsMm * static_cast<double>(page.Resolution) / kHundredthsMmPerInch);
  };
  page.PageWidth = size.width;
  page.PageLength = size.length;
  // The printable area is the media size less both margins; the left and top margins become the
  // offsets that PlaceBitmap adds when it centres the bitmap.
  page.Width = pixels(size.width - size.left - size.right);
  page.Height = pixels(size.length - size.top - size.bottom);
  page.OffsetX = pixels(size.left);
  page.OffsetY = pixels(size.top);
  return page;
}

// cairo's stream callback: each chunk of PDF output is appended to the std::string given as the
// closure, and the callback never reports a failure.
cairo_status_t AppendToString(void* aTarget, const unsigned char* aData, unsigned int aLength) {
  static_cast<std::string*>(aTarget)->append(reinterpret_cast<const char*>(aData), aLength);
  return CAIRO_STATUS_SUCCESS;
}

Surface BitmapSurface(const SpoolBitmap& aBitmap) {
  // RGB24 stores each pixel in 32 bits with the top byte unused, so masking with 0xFFFFFF drops
  // whatever the top byte of the bitmap's value holds. Rows are addressed through the stride
  // because cairo may pad them.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, aBitmap.Width, aBitmap.Height));
  // cairo requires a flush before its pixel data is written directly and mark_dirty afterwards;
  // without mark_dirty cairo may not see the copied pixels.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int row = 0; row < aBitmap.Height; ++row) {
    auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
    for (int column = 0; column < aBitmap.Width; ++column) {
      line[column] = aBitmap.Pixels[static_cast<std::size_t>(row) * aBitmap.Width + column] & 0xFFFFFF;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// One PDF page of the printer's media with the bitmap drawn into the placement's rectangle.
std::string RenderPage(const PrinterPage& aPage, const SpoolBitmap& aBitmap,
                       const SpoolPlacement& aPlacement) {
  std::string pdf;
  // The placement is in device pixels, while the PDF is in points: at 300 dpi one pixel is 72 /
  // 300 = 0.24 points.
  const double pointsPerPixel = kPointsPerInch / aPage.Resolution;
  {
    // The page size in points: an A4 width of 21000 hundredths of a millimetre becomes 21000 × 72
    // / 2540 ≈ 595.3 points.
    Surface page(cairo_pdf_surface_create_for_stream(
        AppendToString, &pdf, aPage.PageWidth * kPointsPerInch / kHundredthsMmPerInch,
        aPage.PageLength * kPointsPerInch / kHundredthsMmPerInch));
    const Surface picture = BitmapSurface(aBitmap);
    // Declared last, the context is destroyed before both surfaces; the inner block destroys all
    // of them before pdf is returned.
    const std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(page.get()));
    cairo_translate(cr.get(), aPlacement.X * pointsPerPixel, aPlacement.Y * pointsPerPixel);
    // Maps bitmap pixels onto the placement rectangle: a 1000-pixel-wide bitmap placed 500 device
    // pixels wide at 300 dpi gives 500 × 0.24 / 1000 = 0.12 points per bitmap pixel.
    cairo_scale(cr.get(), aPlacement.Width * pointsPerPixel / aBitmap.Width,
                aPlacement.Height * pointsPerPixel / aBitmap.Height);
    cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
    // Nearest-neighbour sampling keeps the scaled pixels hard-edged instead of blending neighbours
    // into grey.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
    cairo_paint(cr.get());
    cairo_show_page(cr.get());
    // Finishing writes the remaining PDF output into pdf and brings out any deferred error for the
    // status check that follows.
    cairo_surface_finish(page.get());
    if (cairo_surface_status(page.get()) != CAIRO_STATUS_SUCCESS) {
      throw QzError(std::string("kIOHandler_Spool.WriteNormal: ") +
                    cairo_status_to_string(cairo_surface_status(page.get())));
    }
  }
  return pdf;
}

// One document of aFormat as a job of its own; false, with the scheduler's text in aReason, when any step
// fails (a job that was created is then cancelled rather than left waiting).
bool SubmitDocument(http_t* aHttp, const char* aPrinter, const char* aTitle, const char* aFormat,
                    const std::string& aData, std::string& aReason) {
  const int job = cupsCreateJob(aHttp, aPrinter, aTitle, 0, nullptr);
  // A job id of 0 or below means the scheduler created no job, so there is nothing to cancel.
  if (job <= 0) {
    aReason = cupsLastErrorString();
    return false;
  }
  bool result = cupsStartDocument(aHttp, aPrinter, job, aTitle, aFormat, 1) == HTTP_STATUS_CONTINUE;
  if (result) {
    result = cupsWriteRequestData(aHttp, aData.data(), aData.size()) == HTTP_STATUS_CONTINUE;
    // cupsFinishDocument runs even after a failed write, so the request is closed before the job
    // is cancelled; the write result and the finish result both have to be good.
    result = cupsFinishDocument(aHttp, aPrinter) == IPP_STATUS_OK && result;
  }
  if (!result) {
    aReason = cupsLastErrorString();
    cupsCancelJob2(aHttp, aPrinter, job, 0);
  }
  return result;
}

}  // namespace

// Without a connection the name stays empty, and SubmitRaw then refuses every raw write.
kIOHandler_Spool::kIOHandler_Spool(const kConnection* aConnection, const std::string& aDirectory,
                                   const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName),
      fPrinterName(aConnection != nullptr ? aConnection->PrinterName() : std::string()) {}

kIOHandler_Spool::~kIOHandler_Spool() = default;

// A spool connection is opened inside each write, so there is no lasting link to report or close,
// and no input to read or clear.
bool kIOHandler_Spool::GetConnected() { return true; }
bool kIOHandler_Spool::Disconnect() { return true; }
void kIOHandler_Spool::ClearBuffers() {}
std::string kIOHandler_Spool::ReadUpTo(const std::vector<std::uint8_t>&) { return std::string(); }
std::string kIOHandler_Spool::ReadChars(int) { return std::string(); }
std::string kIOHandler_Spool::ReadAll() { RaiseUnsupported("ReadAll"); }
std::string kIOHandler_Spool::DecodeError(int) { return std::string(); }
bool kIOHandler_Spool::InputBufferContainsData() { RaiseUnsupported("InputBufferContainsData"); }
void kIOHandler_Spool::SetParameter(const std::string&, const std::string&) {}

bool kIOHandler_Spool::Write(const std::string& aMessage) {
  // Normal output ignores aMessage and prints the bitmap held in fBitmap.
  return fOutputType == qzSpoolOutputType::Normal ? WriteNormal() : WriteRaw(aMessage);
}

bool kIOHandler_Spool::WriteRaw(const std::string& aText) {
  // Raw output uses the code page only when it is above 0; a raw write never raises, so a code page the
  // system cannot encode is a refused write like any other.
  std::string bytes;
  try {
    // EncodeForWire is used only when CodePage() is above 0; otherwise each character goes out as
    // one byte.
    bytes = CodePage() > 0 ? EncodeForWire(aText) : qztext::ToSingleByte(aText);
  } catch (const QzError& e) {
    SetErrorMessage(e.what());
    return false;
  }
  return SubmitRaw(bytes);
}

bool kIOHandler_Spool::WriteBytes(const std::vector<std::uint8_t>& aBytes) {
  // Bytes go to the printer unchanged, with no code page applied.
  return SubmitRaw(std::string(aBytes.begin(), aBytes.end()));
}

bool kIOHandler_Spool::SubmitRaw(const std::string& aBytes) {
  std::string reason;
  bool result = false;
  // An empty name would be the scheduler's default printer, which is not the printer asked for.
  if (fPrinterName.empty()) {
    reason = "The printer or class does not exist.";
  } else if (const Scheduler http = ConnectToScheduler(reason)) {
    // cupsGetNamedDest returns exactly one destination, hence the count of 1; matching the name is
    // left to the scheduler here, while WriteNormal compares names itself.
    const Destinations dest(cupsGetNamedDest(http.get(), fPrinterName.c_str(), nullptr), DestinationsFree{1});
    if (!dest) {
      reason = cupsLastErrorString();
    } else {
      result = SubmitDocument(http.get(), dest->name, kRawDocumentName, CUPS_FORMAT_RAW, aBytes, reason);
    }
  }
  // Raw writes report every failure through SetErrorMessage and false, whereas WriteNormal throws
  // for any failure except a missing bitmap.
  if (!result) SetErrorMessage(reason);
  return result;
}

bool kIOHandler_Spool::WriteNormal() {
  // BitmapSurface reads Pixels[row × Width + column], so Pixels must hold at least Width × Height
  // values.
  if (fBitmap == nullptr || fBitmap->Width <= 0 || fBitmap->Height <= 0 ||
      fBitmap->Pixels.size() < static_cast<std::size_t>(fBitmap->Width) * fBitmap->Height) {
    SetErrorMessage("kIOHandler_Spool.WriteNormal: no bitmap to print");
    return false;
  }
  std::string reason;
  const Scheduler http = ConnectToScheduler(reason);
  if (!http) throw QzError(reason);

  cups_dest_t* list = nullptr;
  const int count = cupsGetDests2(http.get(), &list);
  const Destinations dests(list, DestinationsFree{count});
  cups_dest_t* dest = nullptr;
  // The first destination whose name matches, ignoring ASCII case, is used.
  for (int i = 0; i < count && dest == nullptr; ++i) {
    if (strcasecmp(list[i].name, fPrinterName.c_str()) == 0) dest = &list[i];
  }
  if (dest == nullptr) throw QzError("kIOHandler_Spool.WriteNormal: Printer " + fPrinterName + " not found");

  const PrinterPage page = ReadPrinterPage(http.get(), dest, fPrinterName);
  const SpoolPlacement placement = PlaceBitmap(page.Width, page.Height, page.OffsetX, page.OffsetY,
                                               page.Resolution, fBitmap->Width, fBitmap->Height);
  const std::string pdf = RenderPage(page, *fBitmap, placement);
  if (!SubmitDocument(http.get(), dest->name, kPageJobTitle, CUPS_FORMAT_PDF, pdf, reason))
    throw QzError(reason);
  return true;
}

// First scales from the bitmap's 300 dpi to the printer's resolution, then shrinks to fit the
// printable width and then the height. Each test uses the already reduced scale, so the tighter
// limit wins. Example at 300 dpi: a printable width of 1000 and a bitmap 2400 wide give scale 1000
// / 2400 ≈ 0.417, so the placement is 1000 pixels wide.
SpoolPlacement kIOHandler_Spool::PlaceBitmap(int aWidth, int aHeight, int aOffsetX, int aOffsetY,
                                             int aResolution, int aBitmapWidth, int aBitmapHeight) {
  SpoolPlacement placement;
  double scale =
      aResolution == kBitmapResolution ? 1.0 : static_cast<double>(aResolution) / kBitmapResolution;
  if (aWidth < aBitmapWidth * scale) scale = aWidth / (aBitmapWidth * scale) * scale;
  if (aHeight < aBitmapHeight * scale) scale = aHeight / (aBitmapHeight * scale) * scale;
  placement.Scale = scale;
  // The sizes are truncated, and integer division centres the bitmap in the printable area before
  // the margin offsets are added.
  placement.Width = static_cast<int>(aBitmapWidth * scale);
  placement.Height = static_cast<int>(aBitmapHeight * scale);
  placement.X = (aWidth - placement.Width) / 2 + aOffsetX;
  placement.Y = (aHeight - placement.Height) / 2 + aOffsetY;
  return placement;
}
