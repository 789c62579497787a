#pragma once
// The device I/O unit: the connection settings a request carries (kConnection) and the I/O handler family
// a fiscal processor talks through (kIOHandler and one handler per connection type). Every handler keeps one
// connection log, written through WriteLog and Debug, and an error state its owner reads after an
// operation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/TcpClient.h"
#include "io/uQZ_HTTPClient.h"
#include "io/uqzSerialDriver.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/OposFiscalPrinter.h"
#include "support/uQZ_Base_Defs.h"
#include "support/uQZ_LogWriter.h"

enum class qzConnectionType { OPOS = 0, TCP = 1, HTTP = 2, Serial = 3, DLL = 4, Com = 5, Spool = 6 };
enum class qzParity { None = 0, Even = 1, Odd = 2 };
enum class qzSpoolOutputType { Raw = 0, Normal = 1 };

// The connection settings of a request: a plain record the device handler fills from the request's
// Connection element before it creates the matching handler.
class kConnection {
 public:
  kConnection() = default;

  const std::string& Address() const { return fAddress; }
  void SetAddress(const std::string& aValue) { fAddress = aValue; }
  std::int32_t Port() const { return fPort; }
  void SetPort(std::int32_t aValue) { fPort = aValue; }
  const std::string& URL() const { return fURL; }
  void SetURL(const std::string& aValue) { fURL = aValue; }
  qzHTTPAuthType AuthType() const { return fAuthType; }
  void SetAuthType(qzHTTPAuthType aValue) { fAuthType = aValue; }
  const std::string& User() const { return fUser; }
  void SetUser(const std::string& aValue) { fUser = aValue; }
  const std::string& Password() const { return fPassword; }
  void SetPassword(const std::string& aValue) { fPassword = aValue; }
  const std::string& SerialPort() const { return fSerialPort; }
  void SetSerialPort(const std::string& aValue) { fSerialPort = aValue; }
  std::int32_t Speed() const { return fSpeed; }
  void SetSpeed(std::int32_t aValue) { fSpeed = aValue; }
  std::int32_t DataBits() const { return fDataBits; }
  void SetDataBits(std::int32_t aValue) { fDataBits = aValue; }
  qzParity Parity() const { return fParity; }
  void SetParity(qzParity aValue) { fParity = aValue; }
  std::int32_t StopBits() const { return fStopBits; }
  void SetStopBits(std::int32_t aValue) { fStopBits = aValue; }
  const std::string& DeviceName() const { return fDeviceName; }
  void SetDeviceName(const std::string& aValue) { fDeviceName = aValue; }
  const std::string& LibraryName() const { return fLibraryName; }
  void SetLibraryName(const std::string& aValue) { fLibraryName = aValue; }
  const std::string& PrinterName() const { return fPrinterName; }
  void SetPrinterName(const std::string& aValue) { fPrinterName = aValue; }
  qzConnectionType ConnectionType() const { return fConnectionType; }
  void SetConnectionType(qzConnectionType aValue) { fConnectionType = aValue; }
  // A time-out of 0 or less is not a time-out: writing one keeps the current value.
  std::int32_t ConnectTimeOut() const { return fConnectTimeout; }
  void SetConnectTimeOut(std::int32_t aValue);
  std::int32_t ReadTimeOut() const { return fReadTimeout; }
  void SetReadTimeOut(std::int32_t aValue);

  // Text forms of the enumerations: read case-insensitively, written in one fixed upper-case word.
  // ConvertConnectionType and ConvertParity throw QzError for a word they do not know; ConvertAuthType
  // reads an unknown word as at_None.
  static qzConnectionType ConvertConnectionType(const std::string& aString);
  static std::string ConnectionTypeToString(qzConnectionType aValue);
  static qzParity ConvertParity(const std::string& aString);
  static std::string ParityToString(qzParity aValue);
  static qzHTTPAuthType ConvertAuthType(const std::string& aString);
  static std::string AuthTypeToString(qzHTTPAuthType aValue);

 private:
  std::string fAddress;
  std::int32_t fPort = 0;
  std::string fURL;
  qzHTTPAuthType fAuthType = at_None;
  std::string fUser;
  std::string fPassword;
  std::string fSerialPort;
  std::int32_t fSpeed = 0;
  std::int32_t fDataBits = 0;
  qzParity fParity = qzParity::None;
  std::int32_t fStopBits = 0;
  std::string fDeviceName;
  std::string fLibraryName;
  std::string fPrinterName;
  qzConnectionType fConnectionType = qzConnectionType::OPOS;
  std::int32_t fConnectTimeout = 1000;
  std::int32_t fReadTimeout = 1000;
};

// The abstract I/O handler. A concrete handler's constructor is the virtual constructor Create: the base
// part copies the time-outs from the settings and opens the connection log (only when both a directory and
// a file name are given; without a log every log operation does nothing). The destructor writes the stop
// banner, after the concrete handler has released its transport, and drains the log.
class kIOHandler {
 public:
  kIOHandler(const kConnection* aConnection, const std::string& aDirectory, const std::string& aFileName);
  virtual ~kIOHandler();
  kIOHandler(const kIOHandler&) = delete;
  kIOHandler& operator=(const kIOHandler&) = delete;

  // The operations every handler answers, in slot order (slot 1, Create, is the constructor).
  virtual bool GetConnected() = 0;  // slot 0
  // Slot 2. The base writes the banner block (61 asterisks, the class name, the version, the time-outs)
  // and answers true; a handler's Connect runs it first.
  virtual bool Connect();
  virtual bool Disconnect() = 0;                                                       // slot 3
  virtual void ClearBuffers() = 0;                                                     // slot 4
  virtual bool Write(const std::string& aMessage) = 0;                                 // slot 5
  virtual std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) = 0;           // slot 6
  virtual std::string ReadChars(int aCharsNum) = 0;                                    // slot 7
  virtual std::string ReadAll() = 0;                                                   // slot 8
  virtual std::string DecodeError(int aErrorCode) = 0;                                 // slot 9
  virtual bool InputBufferContainsData() = 0;                                          // slot 10
  virtual void SetParameter(const std::string& aName, const std::string& aValue) = 0;  // slot 11

  // The concrete handler's class name, written by Connect.
  virtual const char* ClassName() const = 0;

  bool Connected() { return GetConnected(); }

  // A titled line: aTitle + ":" + aMessage, with " [" + hex + "]" when HexLog is on.
  void WriteLog(tQZ_MessageType aEntryType, const std::string& aTitle, const std::string& aMessage);
  // A plain line, never with a hexadecimal rendering.
  void Debug(tQZ_MessageType aEntryType, const std::string& aMessage);

  void SetCustomError(std::int32_t aErrorCode, const std::string& aErrorMessage);
  void ResetCustomError();
  // Full path of the connection log, or empty when the handler has no log.
  std::string GetLogFileName() const;

  // Stretches the read time-out for one exchange (a value of 0 or less is refused, but still logged);
  // ResetTemporaryReadTimeout restores the saved value. The pair does not nest.
  void SetTemporaryReadTimeout(std::int32_t aNewTimeout);
  void ResetTemporaryReadTimeout();

  bool ErrorFound() const { return fErrorFound; }
  std::int32_t ErrorCode() const { return fErrorCode; }
  const std::string& ErrorMessage() const { return fErrorMessage; }
  bool HexLog() const { return fHexLog; }
  void SetHexLog(bool aValue) { fHexLog = aValue; }
  std::int32_t ConnectTimeout() const { return fConnectTimeout; }
  void SetConnectTimeout(std::int32_t aValue) { fConnectTimeout = aValue; }
  std::int32_t ReadTimeout() const { return fReadTimeout; }
  void SetReadTimeout(std::int32_t aValue) { fReadTimeout = aValue; }
  const std::string& Version() const { return fVersion; }
  void SetVersion(const std::string& aValue) { fVersion = aValue; }
  std::int32_t CodePage() const { return fCodePage; }
  void SetCodePage(std::int32_t aValue) { fCodePage = aValue; }

  // Lower-case hexadecimal of every UTF-16 unit, at least two digits each, separated by one blank.
  static std::string TextToHex(std::string_view aText);

  // The most of one message a log line keeps. A peer decides how long an answer is, so a longer message
  // is logged as its first kMaxLoggedMessageBytes bytes and its size: whatever a peer sends, one call
  // adds a bounded amount to the log.
  static constexpr std::size_t kMaxLoggedMessageBytes = 64 * 1024;
  // aMessage as a log line carries it: unchanged when it fits, else its first bytes (never half a
  // character) followed by " ... [N bytes in all]".
  static std::string BoundedForLog(std::string_view aMessage);
  // The most an answer may hold where the owner sets no MaxReadSize: far beyond any device's answer,
  // small enough for any host to keep.
  static constexpr std::size_t kDefaultMaxReadSize = 1024 * 1024;
  // An amount for log lines: "." separator, no grouping, no trailing zeros (12.5, 3, -0.01).
  static std::string FormatAmount(Currency aAmount);

 protected:
  // The error of an operation a handler does not support: the operation's name + " Unsupported".
  [[noreturn]] static void RaiseUnsupported(std::string_view aOperation);
  // aConnection, or QzError "Connection settings are missing" for a handler that cannot do without.
  static const kConnection* RequireConnection(const kConnection* aConnection);
  // Text to the bytes sent on the wire: with CodePage 0 one byte per UTF-16 unit ("?" above 255),
  // otherwise the code page's encoding (65001 is UTF-8).
  std::string EncodeForWire(const std::string& aText) const;
  // Writes a line as it is, without a title or hexadecimal rendering; nothing without a log.
  void LogRaw(tQZ_MessageType aEntryType, const std::string& aMessage);
  bool HasLog() const { return fLogger != nullptr; }
  // The line a terminator read starts with: "Waiting for:" + the terminators as characters joined by ","
  // (+ " [" + their hex renderings joined by "," + "]" with HexLog), without a title.
  void LogWaitingFor(const std::vector<std::uint8_t>& aChars);
  // The line a read ends with: an error titled "Read Timeout" when time ran out, else "Read".
  void LogReadEnd(bool aTimedOut, const std::string& aResult);
  // Records only the text of an error: the found flag and the code stay as they were.
  void SetErrorMessage(const std::string& aErrorMessage) { fErrorMessage = aErrorMessage; }

 private:
  bool fErrorFound = false;
  std::int32_t fErrorCode = 0;
  std::string fErrorMessage;
  std::unique_ptr<tQZ_LogWriter> fLogger;
  bool fHexLog = false;
  std::int32_t fConnectTimeout = 0;
  std::int32_t fReadTimeout = 0;
  std::int32_t fTemporaryReadTimeout = 0;
  std::string fVersion;
  std::int32_t fCodePage = 0;
};

// The TCP client handler: one connection per exchange, text sent one byte per character, answers read
// until the peer closes, a terminator arrives, a count is reached or a time-out strikes. Reads never raise
// for a time-out: they log it and answer what has arrived.
class kIOHandler_TCP : public kIOHandler {
 public:
  // Throws QzError when aConnection is null: the host and port come from it.
  kIOHandler_TCP(const kConnection* aConnection, const std::string& aDirectory, const std::string& aFileName);
  ~kIOHandler_TCP() override;

  bool GetConnected() override;
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(int aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(int aErrorCode) override;
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  const char* ClassName() const override { return "kIOHandler_TCP"; }

  // Sends the bytes unchanged (logged as ASCII, "?" above 127); throws QzError like Write.
  bool WriteBytes(const std::vector<std::uint8_t>& aBytes);
  // Exactly aCount bytes with the client's current read time-out; no log line; throws QzError when they
  // do not arrive (the bytes that did arrive stay for the next read).
  std::vector<std::uint8_t> ReadBytes(int aCount);

  TcpClient& TCPClient() { return *fTCPClient; }
  const TcpClient& TCPClient() const { return *fTCPClient; }

  // A cap on the bytes one ReadAll takes, 0 (the default) for none. A read that would exceed it stops
  // with the first MaxReadSize bytes, logs "ReadAll Unexpected error" with the reason and sets
  // ReadLimitExceeded until the next ReadAll, so an owner can refuse an answer it cannot hold.
  std::size_t MaxReadSize() const { return fMaxReadSize; }
  void SetMaxReadSize(std::size_t aValue) { fMaxReadSize = aValue; }
  bool ReadLimitExceeded() const { return fReadLimitExceeded; }

 private:
  std::unique_ptr<TcpClient> fTCPClient;
  std::size_t fMaxReadSize = 0;
  bool fReadLimitExceeded = false;
};

// The OPOS fiscal printer handler: one operation per fiscal printer method, each logging what it sends,
// calling the control and turning the control's result code into a Boolean and the error state (code =
// the result code, message = its description). The stream operations are not supported.
class kIOHandler_OPOS : public kIOHandler {
 public:
  // Creates the control; throws the control layer's QzError when no fiscal printer control is registered.
  kIOHandler_OPOS(const kConnection* aConnection, const std::string& aDirectory,
                  const std::string& aFileName);
  ~kIOHandler_OPOS() override;

  bool GetConnected() override;
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(int aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(int aErrorCode) override;
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  const char* ClassName() const override { return "kIOHandler_OPOS"; }

  const std::string& DeviceName() const { return fDeviceName; }

  bool BeginFiscalReceipt();
  bool EndFiscalReceipt();
  bool BeginNonFiscal();
  bool EndNonFiscal();
  bool BeginTraining();
  bool EndTraining();
  bool ResetPrinter();
  bool PrintXReport();
  bool PrintZReport();
  bool PrintNormal(const std::string& aText);
  bool PrintRecMessage(const std::string& aText);
  // aCode is accepted and not used; the control takes the quantity in whole thousandths.
  bool PrintRecItem(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                    const std::string& aUOM, std::int32_t aVatCode, Currency aPrice, Currency aAmount);
  bool PrintRecItemVoid(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                        const std::string& aUOM, std::int32_t aVatCode, Currency aPrice, Currency aAmount);
  // Only the description, the amount and the VAT code reach the control.
  bool PrintRecRefund(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                      const std::string& aUOM, std::int32_t aVatCode, Currency aPrice, Currency aAmount);
  bool PrintRecItemAdjustment(std::int32_t aAdjType, const std::string& aDescription, Currency aAmount,
                              std::int32_t aVatCode);
  bool PrintRecSubtotal(Currency aAmount);
  bool PrintRecSubtotalAdjustment(std::int32_t aAdjType, const std::string& aDescription, Currency aAmount);
  bool PrintRecTotal(Currency aTotalAmount, Currency aPaymentAmount, const std::string& aDescription);
  bool PrintRecNotPaid(Currency aAmount, const std::string& aDescription);
  bool PrintRecTaxid(const std::string& aTaxId);
  bool SetDate(DateTime aDateTime);
  // On failure aDate is the local clock.
  bool GetDate(DateTime& aDate);
  // On failure aOutput is empty; an option the control changes is not passed back.
  bool GetData(std::int32_t aDataItem, std::int32_t aOptArgs, std::string& aOutput);
  bool DirectIO(std::int32_t aCommand, std::int32_t& aData, std::string& aString);
  // aClear true replaces the trailer with aDescription; false appends aDescription and CR LF.
  bool SetAdditionalTrailerLine(const std::string& aDescription, bool aClear);
  bool SetPreLine(const std::string& aDescription);
  bool SetFiscalReceiptType(std::int32_t aReceiptType);
  bool GetDayOpened(bool& aResult);
  bool GetRecEmpty(bool& aResult);
  bool GetRecNearEnd(bool& aResult);
  bool GetTrainingModeActive(bool& aResult);
  bool GetCoverOpen(bool& aResult);
  bool PrinterState(std::int32_t& aPrinterState);
  bool RemainingFiscalMemory(std::int32_t& aRemainingFiscalMemory);

  // The name of a result code, and of an extended result code of a fiscal printer; UNKNOWN for others.
  static std::string ResultCodeName(std::int32_t aCode);
  static std::string ExtendedResultCodeName(std::int32_t aCode);

 private:
  // Clears the error state; a non-zero code is described, logged as an error and recorded.
  bool CheckResult(std::int32_t aResultCode);
  std::string DescribeResult(std::int32_t aResultCode, std::int32_t aExtendedCode);
  // A call logged as "[aOperation]->" + aCall, then the control's answer through CheckResult.
  template <typename Call>
  bool Checked(const char* aOperation, const std::string& aCall, Call&& aControlCall);
  // A property read between two lines: "[aOperation]->" + aRead, then "[aOperation]->" + aAnswer + "=" +
  // value.
  template <typename Value, typename Read>
  bool LoggedRead(const char* aOperation, const char* aRead, const char* aAnswer, Value& aResult,
                  Read&& aControlRead);

  std::unique_ptr<qzopos::FiscalPrinter> fOPOS;
  std::string fDeviceName;
  bool fConnected = false;
};

// A picture for normal spool output: Width x Height pixels, row by row from the top, each 0xRRGGBB.
struct SpoolBitmap {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;
};

// Where normal spool output puts the bitmap on the page, in device pixels of the printer.
struct SpoolPlacement {
  double Scale = 1;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
};

// The spool handler: raw output sends the text (or bytes) to a print queue as one raw document; normal
// output prints the owner's bitmap centred on a page of the printer.
class kIOHandler_Spool : public kIOHandler {
 public:
  kIOHandler_Spool(const kConnection* aConnection, const std::string& aDirectory,
                   const std::string& aFileName);
  ~kIOHandler_Spool() override;

  bool GetConnected() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  // Raw: the text as one raw document. Normal: the bitmap page (aMessage is ignored); throws QzError when
  // the printer is not installed. False, with ErrorMessage set (ErrorFound and ErrorCode untouched), when the
  // spooler refuses or no bitmap is set.
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(int aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(int aErrorCode) override;
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  const char* ClassName() const override { return "kIOHandler_Spool"; }

  // The bytes unchanged, as one raw document.
  bool WriteBytes(const std::vector<std::uint8_t>& aBytes);

  qzSpoolOutputType OutputType() const { return fOutputType; }
  void SetOutputType(qzSpoolOutputType aValue) { fOutputType = aValue; }
  // Not owned: the owner keeps the bitmap alive while it is set.
  const SpoolBitmap* Bitmap() const { return fBitmap; }
  void SetBitmap(const SpoolBitmap* aValue) { fBitmap = aValue; }

  // The bitmap is laid out for 300 dots per inch: scaled to the printer's resolution, shrunk (never
  // enlarged) to fit the printable area of aWidth x aHeight device pixels, centred in it and moved by the
  // area's offsets.
  static SpoolPlacement PlaceBitmap(int aWidth, int aHeight, int aOffsetX, int aOffsetY, int aResolution,
                                    int aBitmapWidth, int aBitmapHeight);

 private:
  bool WriteRaw(const std::string& aText);
  bool WriteNormal();
  bool SubmitRaw(const std::string& aBytes);

  std::string fPrinterName;
  qzSpoolOutputType fOutputType = qzSpoolOutputType::Normal;
  const SpoolBitmap* fBitmap = nullptr;
};

// The HTTP handler: every Write is one POST of the text (UTF-8) to URL, and the answer is kept in Response
// and ResponseCode. A failed post is logged as "Post Error" and recorded in the error state with the HTTP
// status as its code (-1 when no answer came, 999 when the transport failed after a 2xx status). It has no
// stream reads.
class kIOHandler_HTTP : public kIOHandler {
 public:
  kIOHandler_HTTP(const kConnection* aConnection, const std::string& aDirectory,
                  const std::string& aFileName);
  ~kIOHandler_HTTP() override;

  bool GetConnected() override;
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(int aCharsNum) override;
  std::string ReadAll() override;
  // The status text of an HTTP status code; "Unknown" for a code outside the table.
  std::string DecodeError(int aErrorCode) override;
  bool InputBufferContainsData() override;
  // A custom request header for this and every later post (the name's letter case is ignored when an
  // existing header is replaced).
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  const char* ClassName() const override { return "kIOHandler_HTTP"; }

  const std::string& ContentType() const { return fContentType; }
  void SetContentType(const std::string& aValue) { fContentType = aValue; }
  const std::string& URL() const { return fURL; }
  void SetURL(const std::string& aValue) { fURL = aValue; }
  qzHTTPAuthType AuthType() const { return fAuthType; }
  void SetAuthType(qzHTTPAuthType aValue) { fAuthType = aValue; }
  const std::string& User() const { return fUser; }
  void SetUser(const std::string& aValue) { fUser = aValue; }
  const std::string& Password() const { return fPassword; }
  void SetPassword(const std::string& aValue) { fPassword = aValue; }
  const std::string& Response() const { return fResponse; }
  void SetResponse(const std::string& aValue) { fResponse = aValue; }
  std::int32_t ResponseCode() const { return fResponseCode; }
  void SetResponseCode(std::int32_t aValue) { fResponseCode = aValue; }
  // A cap on the bytes of an answer's body, 0 (the default) for kDefaultMaxReadSize. A longer answer,
  // or one not complete within ConnectTimeout + ReadTimeout, fails the post like an answer that never
  // came (code -1) and nothing of it is kept.
  std::size_t MaxReadSize() const { return fMaxReadSize; }
  void SetMaxReadSize(std::size_t aValue) { fMaxReadSize = aValue; }

 private:
  void RecordPostFailure(const HttpPostResult& aResult);

  std::unique_ptr<HttpClient> fHttpClient;
  std::string fContentType;
  std::string fURL;
  qzHTTPAuthType fAuthType = at_None;
  std::string fUser;
  std::string fPassword;
  std::string fResponse;
  std::int32_t fResponseCode = 0;
  std::size_t fMaxReadSize = 0;
};

// The serial handler over a TComPort. The port number is characters 4 to 6 of SerialPort ("COM3" is port
// 3); the port opens on Connect. Reads poll one byte at a time and end on a terminator, a count or the
// read time-out, which is logged, never raised; port failures raise TComPortException. A write has the
// read time-out as its write time-out.
class kIOHandler_Serial : public kIOHandler {
 public:
  // Throws QzError for a port name without a number, "Parity invalid" and "Stop Bits n invalid".
  kIOHandler_Serial(const kConnection* aConnection, const std::string& aDirectory,
                    const std::string& aFileName);
  ~kIOHandler_Serial() override;

  bool GetConnected() override;
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(int aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(int aErrorCode) override;
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  const char* ClassName() const override { return "kIOHandler_Serial"; }

  TComPort& ComPort() { return *fComPort; }

  // A cap on the bytes one read takes, 0 (the default) for kDefaultMaxReadSize. A read that reaches it
  // ends there, logged as a time-out, like a read whose answer is still coming ReadTimeout after its
  // first byte: a line that never stops talking cannot hold the caller or fill its memory.
  std::size_t MaxReadSize() const { return fMaxReadSize; }
  void SetMaxReadSize(std::size_t aValue) { fMaxReadSize = aValue; }

 private:
  kIOHandler_Serial(std::unique_ptr<TComPort> aComPort, const kConnection* aConnection,
                    const std::string& aDirectory, const std::string& aFileName);
  // One poll of the port for one byte: appends it to aResult and answers whether one came; aErrorCode is
  // the port's error code for the poll (0 when none).
  bool PollOneByte(std::string& aResult, std::uint32_t& aErrorCode);
  std::size_t ReadSizeBound() const { return fMaxReadSize > 0 ? fMaxReadSize : kDefaultMaxReadSize; }
  // Logs what the open line runs with when the device did not take the asked word format.
  void LogLineAsRun();

  std::unique_ptr<TComPort> fComPort;
  std::size_t fMaxReadSize = 0;
};

// The library handler: loads the library named by LibraryName for its whole life (a load failure means no
// handler) so its owner can look procedures up with GetAddress; its stream operations carry no data.
class kIOHandler_Dll : public kIOHandler {
 public:
  // Throws QzError "Unable to Load Library <name>. <system text> [<code>]" when the library cannot be
  // loaded.
  kIOHandler_Dll(const kConnection* aConnection, const std::string& aDirectory, const std::string& aFileName);
  ~kIOHandler_Dll() override;

  bool GetConnected() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(int aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(int aErrorCode) override;
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  const char* ClassName() const override { return "kIOHandler_Dll"; }

  // The entry address of aProcName in the library; throws QzError "Unable to get address for procedure
  // <name>" when it has none.
  void* GetAddress(const std::string& aProcName);

 private:
  struct LibraryCloser {
    void operator()(void* aHandle) const;
  };
  std::unique_ptr<void, LibraryCloser> fLibraryHandle;
};

// The COM handler: a connection type without a transport. Writes answer false and send nothing.
class kIOHandler_Com : public kIOHandler {
 public:
  kIOHandler_Com(const kConnection* aConnection, const std::string& aDirectory, const std::string& aFileName);

  bool GetConnected() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(int aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(int aErrorCode) override;
  bool InputBufferContainsData() override;
  void SetParameter(const std::string& aName, const std::string& aValue) override;
  const char* ClassName() const override { return "kIOHandler_Com"; }
};
