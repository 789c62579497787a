// Any bytes as the request of any export, through the exports themselves with a till open (handle 1): an
// export answers 0 or -1, never crashes, and what it answers 0 with is well-formed XML 1.0. The first byte
// picks the export; with its high bit set the rest is taken as raw UTF-16LE units (lone surrogates and
// all), otherwise as UTF-8. Runs with no proxy reachable (a private network), so receipts that would need
// one fail at the connection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "platform/OleString.h"
#include "platform/Text.h"
#include "support/uQZ_Confirm.h"

extern "C" {
std::int32_t OPEN(BSTR aRequest, std::int32_t* aHandle, BSTR* aErrorText);
std::int32_t PROCESSRECEIPT(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);
std::int32_t PROCESSZREPORT(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);
std::int32_t PROCESSXREPORT(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);
std::int32_t PROCESSGETSTATUS(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);
void QZFP_SetConfirmCallback(QZFP_ConfirmCallback aCallback, void* aUserData);
}

namespace {

using ProcessFn = std::int32_t (*)(BSTR, BSTR*, BSTR*);
constexpr ProcessFn kProcessExports[] = {PROCESSRECEIPT, PROCESSZREPORT, PROCESSXREPORT, PROCESSGETSTATUS};

int AnswerNo(void*, const char*, const char*, unsigned, unsigned) { return 1; }

BSTR RequestOf(const std::uint8_t* aData, std::size_t aSize, bool aUtf16) {
  if (!aUtf16) return Utf8ToBstr(std::string(reinterpret_cast<const char*>(aData), aSize));
  std::u16string units(aSize / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(aData[2 * i] | aData[2 * i + 1] << 8);
  return SysAllocStringLen(units.data(), static_cast<std::uint32_t>(units.size()));
}

// Answers 0 only with a text a strict XML 1.0 reader takes.
void CheckOutput(std::int32_t aResult, BSTR aOutput, BSTR aError) {
  if (aResult != 0 && aResult != -1) __builtin_trap();
  if (aResult != 0 || aOutput == nullptr) return;
  if (aError != nullptr) __builtin_trap();
  const std::string output = qztext::Utf16ToUtf8(std::u16string_view(aOutput, SysStringLen(aOutput)));
  if (qztext::FindForbiddenXmlChar(output)) __builtin_trap();
  pugi::xml_document document;
  if (!document.load_buffer(output.data(), output.size(), pugi::parse_full, pugi::encoding_utf8))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QZFP_SetConfirmCallback(&AnswerNo, nullptr);
  const std::string open =
      "<ReceiptPrinterManager><Type>FiscalPrinter</Type><Driver>QZFP_VELMO_10</Driver><Method>OPEN</Method>"
      "<LogId>FUZZ</LogId><Parameters><Processor>QZFP_VELMO_10</Processor><FPTillSerial>FUZZ</FPTillSerial>"
      "</Parameters></ReceiptPrinterManager>";
  BSTR request = Utf8ToBstr(open);
  std::int32_t handle = 0;
  BSTR error = nullptr;
  if (OPEN(request, &handle, &error) != 0 || handle != 1) std::abort();
  SysFreeString(request);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const unsigned pick = aData[0] % 5;
  BSTR request = RequestOf(aData + 1, aSize - 1, (aData[0] & 0x80) != 0);
  BSTR output = nullptr;
  BSTR error = nullptr;
  std::int32_t result;
  if (pick == 4) {
    std::int32_t handle = 0;
    result = OPEN(request, &handle, &error);
    CheckOutput(result, nullptr, error);
  } else {
    result = kProcessExports[pick](request, &output, &error);
    CheckOutput(result, output, error);
  }
  SysFreeString(output);
  SysFreeString(error);
  SysFreeString(request);
  return 0;
}
