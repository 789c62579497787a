// The fiscal printer control: finds a device's service through the registry, loads it on Open, forwards
// every call to it and unloads it on Close.

#include <dlfcn.h>

#include <filesystem>

#include "platform/OposFiscalPrinter.h"
#include "platform/QzError.h"

namespace qzopos {

// The deleter of fLibrary. unique_ptr never calls it with null, so a failed dlopen in Open needs
// no check here, and each handle dlopen answered is closed once, when its owner is reset or
// destroyed.
void FiscalPrinterControl::LibraryCloser::operator()(void* aHandle) const { dlclose(aHandle); }

// The registry folder is fixed at construction, so a later change of QZFP_OPOS_DIR does not move
// an existing control. The error_code overload of is_directory answers false instead of throwing,
// so a folder that cannot be looked into is reported the same way as a missing one.
FiscalPrinterControl::FiscalPrinterControl() : fFolder(RegistryFolder()) {
  std::error_code error;
  if (!std::filesystem::is_directory(fFolder, error)) {
    throw QzError("No OPOS FiscalPrinter control is registered: the registry folder " + fFolder +
                  " does not exist");
  }
}

// Ends the service and unloads its library even when the owner never called Close.
FiscalPrinterControl::~FiscalPrinterControl() { Unload(); }

// Shared by Close and the destructor. If the two resets were swapped, the service object's
// destructor would run in code that dlclose may already have unmapped.
void FiscalPrinterControl::Unload() {
  // The object goes before its code.
  fService.reset();
  fLibrary.reset();
}

// While fOwnError is set, ResultCodeExtended and ErrorString answer fOwnExtended and fErrorString
// instead of the service's. The next Forward, Open or Close clears the flag. The extended code is
// reset to 0 here; Open and Close, which hold the device's own extended code, overwrite it after
// calling this.
std::int32_t FiscalPrinterControl::Refuse(std::int32_t aCode, const std::string& aText) {
  fOwnError = true;
  fOwnExtended = 0;
  fErrorString = aText;
  return aCode;
}

// Clearing fOwnError first lets the service's own ResultCodeExtended and ErrorString be seen again
// after any forwarded call. On a closed control the call is never made and OPOS_E_CLOSED (101) is
// answered. Exceptions raised by the service pass through unchanged.
template <typename Call>
std::int32_t FiscalPrinterControl::Forward(Call&& aCall) {
  fOwnError = false;
  if (!fService) return Refuse(OPOS_E_CLOSED, "The control is closed");
  return aCall(*fService);
}

// Unlike Forward, a property read leaves fOwnError alone, so reading a property does not hide the
// error of the last method call.
template <typename Call, typename Value>
Value FiscalPrinterControl::Read(Call&& aCall, Value aClosed) {
  return fService ? aCall(*fService) : aClosed;
}

// The failures are told apart by code. The control already open answers 106. A malformed
// description answers 104 with the QzError text that names the file. No description answers 109. A
// library that fails to load, has no entry point or offers no matching factory answers 104.
std::int32_t FiscalPrinterControl::Open(const std::string& aDeviceName) {
  fOwnError = false;
  if (fService) return Refuse(OPOS_E_ILLEGAL, "The control is already open");
  std::optional<DeviceDescription> description;
  try {
    description = FindDeviceDescription(fFolder, aDeviceName);
  } catch (const QzError& e) {
    return Refuse(OPOS_E_NOSERVICE, e.what());
  }
  if (!description) {
    return Refuse(OPOS_E_NOEXIST, "No OPOS device named " + aDeviceName + " is registered in " + fFolder);
  }
  const std::string where = "OPOS device description " + description->File + ": ";

  // Clears any pending message so the dlerror read on failure belongs to this dlopen. RTLD_NOW
  // resolves every symbol at load, so a service with a missing dependency fails here rather than
  // in mid-receipt.
  dlerror();
  std::unique_ptr<void, LibraryCloser> library(dlopen(description->Library.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library)
    return Refuse(OPOS_E_NOSERVICE, where + "cannot load " + description->Library + ": " + dlerror());
  // library is still a local owner, so every early return from here on closes it.
  const auto factory = reinterpret_cast<OposServiceFactory>(dlsym(library.get(), kOposServiceEntryPoint));
  if (factory == nullptr) {
    return Refuse(OPOS_E_NOSERVICE, where + description->Library + " is not an OPOS fiscal printer service");
  }
  // A null answer from the factory means it was built for another interface version; the settings
  // are the description's lines other than Library.
  std::unique_ptr<FiscalPrinter> service(factory(kOposInterfaceVersion, description->Settings));
  if (!service) {
    return Refuse(OPOS_E_NOSERVICE, where + description->Library + " does not offer interface version " +
                                        std::to_string(kOposInterfaceVersion));
  }

  // The device's Open sees the logical name the caller gave, not the description file's path.
  const std::int32_t result = service->Open(aDeviceName);
  if (result != OPOS_SUCCESS) {
    // The device refused: the control stays closed but keeps the device's own account of why.
    const std::int32_t extended = service->ResultCodeExtended();
    // The extended code is read before Refuse, because Refuse resets fOwnExtended to 0; the line
    // after puts the device's code back.
    Refuse(result, service->ErrorString());
    fOwnExtended = extended;
    // The service is destroyed here, while the local library still keeps its code loaded; library
    // closes only at the return.
    service.reset();
    return result;
  }
  // The members are set only after the device opened, so fService is non-null exactly while a
  // device is open, and every other method tests only that.
  fLibrary = std::move(library);
  fService = std::move(service);
  return result;
}

// The result, extended code and text are read before Unload, since nothing of the service can be
// asked afterwards. The control ends up closed even when the device's Close fails. For example, a
// Close answering 114 leaves ResultCodeExtended answering the device's extended code until the
// next method call.
std::int32_t FiscalPrinterControl::Close() {
  fOwnError = false;
  if (!fService) return Refuse(OPOS_E_CLOSED, "The control is closed");
  const std::int32_t result = fService->Close();
  const std::int32_t extended = fService->ResultCodeExtended();
  const std::string text = fService->ErrorString();
  Unload();
  if (result != OPOS_SUCCESS) {
    Refuse(result, text);
    fOwnExtended = extended;
  }
  return result;
}

// Each forwarder's lambda captures the arguments by reference. This holds because Forward runs the
// lambda before returning.
std::int32_t FiscalPrinterControl::ClaimDevice(std::int32_t aTimeout) {
  return Forward([&](FiscalPrinter& s) { return s.ClaimDevice(aTimeout); });
}
// A closed control reads as not enabled.
bool FiscalPrinterControl::DeviceEnabled() {
  return Read([](FiscalPrinter& s) { return s.DeviceEnabled(); }, false);
}
// On a closed control the value is dropped: no error is recorded and fOwnError stays as it was.
void FiscalPrinterControl::SetDeviceEnabled(bool aValue) {
  if (fService) fService->SetDeviceEnabled(aValue);
}
std::int32_t FiscalPrinterControl::ReleaseDevice() {
  return Forward([](FiscalPrinter& s) { return s.ReleaseDevice(); });
}

std::int32_t FiscalPrinterControl::BeginFiscalReceipt(bool aPrintHeader) {
  return Forward([&](FiscalPrinter& s) { return s.BeginFiscalReceipt(aPrintHeader); });
}
std::int32_t FiscalPrinterControl::EndFiscalReceipt(bool aPrintHeader) {
  return Forward([&](FiscalPrinter& s) { return s.EndFiscalReceipt(aPrintHeader); });
}
std::int32_t FiscalPrinterControl::BeginNonFiscal() {
  return Forward([](FiscalPrinter& s) { return s.BeginNonFiscal(); });
}
std::int32_t FiscalPrinterControl::EndNonFiscal() {
  return Forward([](FiscalPrinter& s) { return s.EndNonFiscal(); });
}
std::int32_t FiscalPrinterControl::BeginTraining() {
  return Forward([](FiscalPrinter& s) { return s.BeginTraining(); });
}
std::int32_t FiscalPrinterControl::EndTraining() {
  return Forward([](FiscalPrinter& s) { return s.EndTraining(); });
}
std::int32_t FiscalPrinterControl::ResetPrinter() {
  return Forward([](FiscalPrinter& s) { return s.ResetPrinter(); });
}
std::int32_t FiscalPrinterControl::PrintXReport() {
  return Forward([](FiscalPrinter& s) { return s.PrintXReport(); });
}
std::int32_t FiscalPrinterControl::PrintZReport() {
  return Forward([](FiscalPrinter& s) { return s.PrintZReport(); });
}
std::int32_t FiscalPrinterControl::PrintNormal(std::int32_t aStation, const std::string& aData) {
  return Forward([&](FiscalPrinter& s) { return s.PrintNormal(aStation, aData); });
}
std::int32_t FiscalPrinterControl::PrintRecMessage(const std::string& aMessage) {
  return Forward([&](FiscalPrinter& s) { return s.PrintRecMessage(aMessage); });
}
std::int32_t FiscalPrinterControl::PrintRecItem(const std::string& aDescription, Currency aPrice,
                                                std::int32_t aQuantity, std::int32_t aVatInfo,
                                                Currency aUnitPrice, const std::string& aUnitName) {
  return Forward([&](FiscalPrinter& s) {
    return s.PrintRecItem(aDescription, aPrice, aQuantity, aVatInfo, aUnitPrice, aUnitName);
  });
}
std::int32_t FiscalPrinterControl::PrintRecItemVoid(const std::string& aDescription, Currency aPrice,
                                                    std::int32_t aQuantity, std::int32_t aVatInfo,
                                                    Currency aUnitPrice, const std::string& aUnitName) {
  return Forward([&](FiscalPrinter& s) {
    return s.PrintRecItemVoid(aDescription, aPrice, aQuantity, aVatInfo, aUnitPrice, aUnitName);
  });
}
std::int32_t FiscalPrinterControl::PrintRecRefund(const std::string& aDescription, Currency aAmount,
                                                  std::int32_t aVatInfo) {
  return Forward([&](FiscalPrinter& s) { return s.PrintRecRefund(aDescription, aAmount, aVatInfo); });
}
std::int32_t FiscalPrinterControl::PrintRecItemAdjustment(std::int32_t aAdjustmentType,
                                                          const std::string& aDescription, Currency aAmount,
                                                          std::int32_t aVatInfo) {
  return Forward([&](FiscalPrinter& s) {
    return s.PrintRecItemAdjustment(aAdjustmentType, aDescription, aAmount, aVatInfo);
  });
}
std::int32_t FiscalPrinterControl::PrintRecSubtotal(Currency aAmount) {
  return Forward([&](FiscalPrinter& s) { return s.PrintRecSubtotal(aAmount); });
}
std::int32_t FiscalPrinterControl::PrintRecSubtotalAdjustment(std::int32_t aAdjustmentType,
                                                              const std::string& aDescription,
                                                              Currency aAmount) {
  return Forward(
      [&](FiscalPrinter& s) { return s.PrintRecSubtotalAdjustment(aAdjustmentType, aDescription, aAmount); });
}
std::int32_t FiscalPrinterControl::PrintRecTotal(Currency aTotal, Currency aPayment,
                                                 const std::string& aDescription) {
  return Forward([&](FiscalPrinter& s) { return s.PrintRecTotal(aTotal, aPayment, aDescription); });
}
std::int32_t FiscalPrinterControl::PrintRecNotPaid(const std::string& aDescription, Currency aAmount) {
  return Forward([&](FiscalPrinter& s) { return s.PrintRecNotPaid(aDescription, aAmount); });
}
std::int32_t FiscalPrinterControl::PrintRecTaxID(const std::string& aTaxID) {
  return Forward([&](FiscalPrinter& s) { return s.PrintRecTaxID(aTaxID); });
}
std::int32_t FiscalPrinterControl::SetDate(const std::string& aDate) {
  return Forward([&](FiscalPrinter& s) { return s.SetDate(aDate); });
}
// On a closed control aDate is left as the caller passed it.
std::int32_t FiscalPrinterControl::GetDate(std::string& aDate) {
  return Forward([&](FiscalPrinter& s) { return s.GetDate(aDate); });
}
// On a closed control aOptArgs and aData are left untouched.
std::int32_t FiscalPrinterControl::GetData(std::int32_t aDataItem, std::int32_t& aOptArgs,
                                           std::string& aData) {
  return Forward([&](FiscalPrinter& s) { return s.GetData(aDataItem, aOptArgs, aData); });
}
std::int32_t FiscalPrinterControl::DirectIO(std::int32_t aCommand, std::int32_t& aData,
                                            std::string& aString) {
  return Forward([&](FiscalPrinter& s) { return s.DirectIO(aCommand, aData, aString); });
}

// Without a service the text properties read as empty strings.
std::string FiscalPrinterControl::AdditionalTrailer() {
  return Read([](FiscalPrinter& s) { return s.AdditionalTrailer(); }, std::string());
}
// Like SetDeviceEnabled, ignored without a service.
void FiscalPrinterControl::SetAdditionalTrailer(const std::string& aValue) {
  if (fService) fService->SetAdditionalTrailer(aValue);
}
std::string FiscalPrinterControl::PreLine() {
  return Read([](FiscalPrinter& s) { return s.PreLine(); }, std::string());
}
void FiscalPrinterControl::SetPreLine(const std::string& aValue) {
  if (fService) fService->SetPreLine(aValue);
}
// The integer properties read as 0 without a service; std::int32_t{0} fixes the Value type of
// Read.
std::int32_t FiscalPrinterControl::FiscalReceiptType() {
  return Read([](FiscalPrinter& s) { return s.FiscalReceiptType(); }, std::int32_t{0});
}
void FiscalPrinterControl::SetFiscalReceiptType(std::int32_t aValue) {
  if (fService) fService->SetFiscalReceiptType(aValue);
}
bool FiscalPrinterControl::DayOpened() {
  return Read([](FiscalPrinter& s) { return s.DayOpened(); }, false);
}
bool FiscalPrinterControl::RecEmpty() {
  return Read([](FiscalPrinter& s) { return s.RecEmpty(); }, false);
}
bool FiscalPrinterControl::RecNearEnd() {
  return Read([](FiscalPrinter& s) { return s.RecNearEnd(); }, false);
}
bool FiscalPrinterControl::TrainingModeActive() {
  return Read([](FiscalPrinter& s) { return s.TrainingModeActive(); }, false);
}
bool FiscalPrinterControl::CoverOpen() {
  return Read([](FiscalPrinter& s) { return s.CoverOpen(); }, false);
}
std::int32_t FiscalPrinterControl::PrinterState() {
  return Read([](FiscalPrinter& s) { return s.PrinterState(); }, std::int32_t{0});
}
std::int32_t FiscalPrinterControl::RemainingFiscalMemory() {
  return Read([](FiscalPrinter& s) { return s.RemainingFiscalMemory(); }, std::int32_t{0});
}
// After a refusal this is 0, or the device code kept by a failed Open or Close. Otherwise it is
// the live service value, or 0 when closed.
std::int32_t FiscalPrinterControl::ResultCodeExtended() {
  if (fOwnError) return fOwnExtended;
  return Read([](FiscalPrinter& s) { return s.ResultCodeExtended(); }, std::int32_t{0});
}
// After a failed Open or Close the service is gone, so without fOwnError this would answer empty
// instead of the device's reason.
std::string FiscalPrinterControl::ErrorString() {
  if (fOwnError) return fErrorString;
  return Read([](FiscalPrinter& s) { return s.ErrorString(); }, std::string());
}

}  // namespace qzopos
