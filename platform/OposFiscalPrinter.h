#pragma once
// The OPOS fiscal printer control layer of this platform. Linux has no OPOS, so the layer is ours:
//
// - FiscalPrinter is the face of a fiscal printer control: the UnifiedPOS methods and properties the OPOS
//   handler uses. Methods answer the UnifiedPOS result code (0 success, 114 extended: the detail is in
//   ResultCodeExtended); ErrorString says what went wrong in the device's own words. A control may also
//   raise (any std::exception) when it cannot answer at all.
// - A device service is a shared library that implements FiscalPrinter for one kind of device and exports
//   kOposServiceEntryPoint.
// - The registry is a folder of description files, one per logical device name ($QZFP_OPOS_DIR, else
//   /etc/qzfp/opos/). A file holds "Name=Value" lines: Library names the service library, every other
//   line is a setting handed to the service.
// - FiscalPrinterControl is the control the handler creates: Open finds the device's description, loads its
//   service and forwards every call to it until Close.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Currency.h"

namespace qzopos {

// UnifiedPOS result codes the layer answers itself.
constexpr std::int32_t OPOS_SUCCESS = 0;
constexpr std::int32_t OPOS_E_CLOSED = 101;
constexpr std::int32_t OPOS_E_CLAIMED = 102;
constexpr std::int32_t OPOS_E_NOTCLAIMED = 103;
constexpr std::int32_t OPOS_E_NOSERVICE = 104;
constexpr std::int32_t OPOS_E_DISABLED = 105;
constexpr std::int32_t OPOS_E_ILLEGAL = 106;
constexpr std::int32_t OPOS_E_NOEXIST = 109;
constexpr std::int32_t OPOS_E_TIMEOUT = 112;
constexpr std::int32_t OPOS_E_EXTENDED = 114;

// The receipt station of PrintNormal.
constexpr std::int32_t FPTR_S_RECEIPT = 2;

class FiscalPrinter {
 public:
  virtual ~FiscalPrinter() = default;

  // Life cycle: Open the logical device, claim it for exclusive use (waiting up to aTimeout ms), enable
  // it; then disable, release and close.
  virtual std::int32_t Open(const std::string& aDeviceName) = 0;
  virtual std::int32_t ClaimDevice(std::int32_t aTimeout) = 0;
  virtual bool DeviceEnabled() = 0;
  virtual void SetDeviceEnabled(bool aValue) = 0;
  virtual std::int32_t ReleaseDevice() = 0;
  virtual std::int32_t Close() = 0;

  virtual std::int32_t BeginFiscalReceipt(bool aPrintHeader) = 0;
  virtual std::int32_t EndFiscalReceipt(bool aPrintHeader) = 0;
  virtual std::int32_t BeginNonFiscal() = 0;
  virtual std::int32_t EndNonFiscal() = 0;
  virtual std::int32_t BeginTraining() = 0;
  virtual std::int32_t EndTraining() = 0;
  virtual std::int32_t ResetPrinter() = 0;
  virtual std::int32_t PrintXReport() = 0;
  virtual std::int32_t PrintZReport() = 0;
  virtual std::int32_t PrintNormal(std::int32_t aStation, const std::string& aData) = 0;
  virtual std::int32_t PrintRecMessage(const std::string& aMessage) = 0;
  // aQuantity is in thousandths (1.5 pieces is 1500); amounts are fixed-point values.
  virtual std::int32_t PrintRecItem(const std::string& aDescription, Currency aPrice, std::int32_t aQuantity,
                                    std::int32_t aVatInfo, Currency aUnitPrice,
                                    const std::string& aUnitName) = 0;
  virtual std::int32_t PrintRecItemVoid(const std::string& aDescription, Currency aPrice,
                                        std::int32_t aQuantity, std::int32_t aVatInfo, Currency aUnitPrice,
                                        const std::string& aUnitName) = 0;
  virtual std::int32_t PrintRecRefund(const std::string& aDescription, Currency aAmount,
                                      std::int32_t aVatInfo) = 0;
  virtual std::int32_t PrintRecItemAdjustment(std::int32_t aAdjustmentType, const std::string& aDescription,
                                              Currency aAmount, std::int32_t aVatInfo) = 0;
  virtual std::int32_t PrintRecSubtotal(Currency aAmount) = 0;
  virtual std::int32_t PrintRecSubtotalAdjustment(std::int32_t aAdjustmentType,
                                                  const std::string& aDescription, Currency aAmount) = 0;
  virtual std::int32_t PrintRecTotal(Currency aTotal, Currency aPayment, const std::string& aDescription) = 0;
  virtual std::int32_t PrintRecNotPaid(const std::string& aDescription, Currency aAmount) = 0;
  virtual std::int32_t PrintRecTaxID(const std::string& aTaxID) = 0;
  // Dates are "ddmmyyyyhhnn" texts.
  virtual std::int32_t SetDate(const std::string& aDate) = 0;
  virtual std::int32_t GetDate(std::string& aDate) = 0;
  virtual std::int32_t GetData(std::int32_t aDataItem, std::int32_t& aOptArgs, std::string& aData) = 0;
  virtual std::int32_t DirectIO(std::int32_t aCommand, std::int32_t& aData, std::string& aString) = 0;

  virtual std::string AdditionalTrailer() = 0;
  virtual void SetAdditionalTrailer(const std::string& aValue) = 0;
  virtual std::string PreLine() = 0;
  virtual void SetPreLine(const std::string& aValue) = 0;
  virtual std::int32_t FiscalReceiptType() = 0;
  virtual void SetFiscalReceiptType(std::int32_t aValue) = 0;
  virtual bool DayOpened() = 0;
  virtual bool RecEmpty() = 0;
  virtual bool RecNearEnd() = 0;
  virtual bool TrainingModeActive() = 0;
  virtual bool CoverOpen() = 0;
  virtual std::int32_t PrinterState() = 0;
  virtual std::int32_t RemainingFiscalMemory() = 0;
  virtual std::int32_t ResultCodeExtended() = 0;
  virtual std::string ErrorString() = 0;
};

// The settings of a description file other than Library, by name as written.
using ServiceSettings = std::map<std::string, std::string>;

// A service library exports, with C linkage, a function of this type under the name kOposServiceEntryPoint.
// It answers a new device object the caller owns (released through its virtual destructor before the library
// is unloaded), or null when aInterfaceVersion is not the one it was built for.
constexpr std::int32_t kOposInterfaceVersion = 1;
constexpr const char* kOposServiceEntryPoint = "QzOposCreateFiscalPrinter";
using OposServiceFactory = FiscalPrinter* (*)(std::int32_t aInterfaceVersion,
                                              const ServiceSettings& aSettings);

// One description file, read.
struct DeviceDescription {
  std::string File;     // full path, for messages
  std::string Library;  // as it is to be loaded
  ServiceSettings Settings;
};

// The registry folder with a trailing "/": $QZFP_OPOS_DIR when set and not empty, else /etc/qzfp/opos/.
std::string RegistryFolder();
// The description of aDeviceName in aFolder, or nullopt when the folder holds none (a name that is not a
// plain file name is never found). Throws QzError naming the file when it is malformed.
std::optional<DeviceDescription> FindDeviceDescription(const std::string& aFolder,
                                                       const std::string& aDeviceName);

// The control: holds no service until Open succeeds. Every call on a closed control answers
// OPOS_E_CLOSED; properties read as zero, false or empty.
class FiscalPrinterControl : public FiscalPrinter {
 public:
  // Throws QzError when no fiscal printer control is registered on the machine (no registry folder).
  FiscalPrinterControl();
  ~FiscalPrinterControl() override;
  FiscalPrinterControl(const FiscalPrinterControl&) = delete;
  FiscalPrinterControl& operator=(const FiscalPrinterControl&) = delete;

  std::int32_t Open(const std::string& aDeviceName) override;
  std::int32_t ClaimDevice(std::int32_t aTimeout) override;
  bool DeviceEnabled() override;
  void SetDeviceEnabled(bool aValue) override;
  std::int32_t ReleaseDevice() override;
  std::int32_t Close() override;

  std::int32_t BeginFiscalReceipt(bool aPrintHeader) override;
  std::int32_t EndFiscalReceipt(bool aPrintHeader) override;
  std::int32_t BeginNonFiscal() override;
  std::int32_t EndNonFiscal() override;
  std::int32_t BeginTraining() override;
  std::int32_t EndTraining() override;
  std::int32_t ResetPrinter() override;
  std::int32_t PrintXReport() override;
  std::int32_t PrintZReport() override;
  std::int32_t PrintNormal(std::int32_t aStation, const std::string& aData) override;
  std::int32_t PrintRecMessage(const std::string& aMessage) override;
  std::int32_t PrintRecItem(const std::string& aDescription, Currency aPrice, std::int32_t aQuantity,
                            std::int32_t aVatInfo, Currency aUnitPrice,
                            const std::string& aUnitName) override;
  std::int32_t PrintRecItemVoid(const std::string& aDescription, Currency aPrice, std::int32_t aQuantity,
                                std::int32_t aVatInfo, Currency aUnitPrice,
                                const std::string& aUnitName) override;
  std::int32_t PrintRecRefund(const std::string& aDescription, Currency aAmount,
                              std::int32_t aVatInfo) override;
  std::int32_t PrintRecItemAdjustment(std::int32_t aAdjustmentType, const std::string& aDescription,
                                      Currency aAmount, std::int32_t aVatInfo) override;
  std::int32_t PrintRecSubtotal(Currency aAmount) override;
  std::int32_t PrintRecSubtotalAdjustment(std::int32_t aAdjustmentType, const std::string& aDescription,
                                          Currency aAmount) override;
  std::int32_t PrintRecTotal(Currency aTotal, Currency aPayment, const std::string& aDescription) override;
  std::int32_t PrintRecNotPaid(const std::string& aDescription, Currency aAmount) override;
  std::int32_t PrintRecTaxID(const std::string& aTaxID) override;
  std::int32_t SetDate(const std::string& aDate) override;
  std::int32_t GetDate(std::string& aDate) override;
  std::int32_t GetData(std::int32_t aDataItem, std::int32_t& aOptArgs, std::string& aData) override;
  std::int32_t DirectIO(std::int32_t aCommand, std::int32_t& aData, std::string& aString) override;

  std::string AdditionalTrailer() override;
  void SetAdditionalTrailer(const std::string& aValue) override;
  std::string PreLine() override;
  void SetPreLine(const std::string& aValue) override;
  std::int32_t FiscalReceiptType() override;
  void SetFiscalReceiptType(std::int32_t aValue) override;
  bool DayOpened() override;
  bool RecEmpty() override;
  bool RecNearEnd() override;
  bool TrainingModeActive() override;
  bool CoverOpen() override;
  std::int32_t PrinterState() override;
  std::int32_t RemainingFiscalMemory() override;
  std::int32_t ResultCodeExtended() override;
  std::string ErrorString() override;

 private:
  struct LibraryCloser {
    void operator()(void* aHandle) const;
  };

  // Answers aCode with aText as the control's own error (the service, if any, stays as it is).
  std::int32_t Refuse(std::int32_t aCode, const std::string& aText);
  // Runs aCall on the open service, or answers OPOS_E_CLOSED.
  template <typename Call>
  std::int32_t Forward(Call&& aCall);
  // The service's property, or aClosed when no service is open.
  template <typename Call, typename Value>
  Value Read(Call&& aCall, Value aClosed);
  void Unload();

  std::string fFolder;
  // Declared before the service so the library is unloaded only after the service object is gone.
  std::unique_ptr<void, LibraryCloser> fLibrary;
  std::unique_ptr<FiscalPrinter> fService;
  // The control's own error text, while the control (not the service) answered the last call.
  bool fOwnError = false;
  std::int32_t fOwnExtended = 0;
  std::string fErrorString;
};

}  // namespace qzopos
