// Reading the receipt a host sends inside its request. Values are element texts found by exact name; the
// order of reading fixes which failure is reported when several are present, and an item is appended to
// its list only once it has been read completely.

#include <algorithm>
#include <string>

#include "documents/krptUtil.h"
#include "documents/uQzReceipt.h"
#include "platform/QzError.h"

namespace {

using Util = krptUtil;

// A new line of class TLine owned by aOwner, filled by aRead before anyone else sees it.
template <typename TLine, typename TRead>
std::unique_ptr<kReceiptLine> MakeLine(kReceipt* aOwner, TRead aRead) {
  auto line = std::make_unique<TLine>(aOwner);
  // If aRead throws, the unique_ptr frees the half-filled line on the way out, so no caller ever
  // holds a partly read line.
  aRead(*line);
  return line;
}

std::string Text(const pugi::xml_node& aParent, const char* aName) {
  return Util::GetNodeValueAsString(aParent, aName);
}
Currency Amount(const pugi::xml_node& aParent, const char* aName) {
  return Util::GetNodeValueAsCurrency(aParent, aName);
}
DateTime Date(const pugi::xml_node& aParent, const char* aName) {
  return Util::GetNodeValueAsDateTime(aParent, aName);
}
// aDefault is passed straight to the boolean reader: ToBeInvoiced, SendByEmail, FreeOfCharge and
// ExcludeFPCheck pass false, while PrintReceipt and HRI pass true.
bool Flag(const pugi::xml_node& aParent, const char* aName, bool aDefault) {
  return Util::GetNodeValueAsBoolean(aParent, aName, aDefault);
}

}  // namespace

void kReceipt::Deserialize(const pugi::xml_document& aXmlDocument) {
  const pugi::xml_node receipt = Util::GetDocumentNode(aXmlDocument, "Receipt");

  // Scalars and references are read before any list, so their members are already set if a later
  // step throws. Deserialize only appends to the lists and never clears them.
  ReadScalars(receipt);
  ReadReferences(receipt);
  // Headers is not checked for presence, unlike Lines, Taxes and Payments. Each header element's
  // text is appended in document order, and duplicates are kept.
  Util::ForEachChildElement(receipt.child("Headers"), [&](const pugi::xml_node& aHeader) {
    fHeaders.push_back(Util::GetElementText(aHeader));
  });

  const pugi::xml_node lines = receipt.child("Lines");
  // Each required group is checked just before it is read. A receipt with a malformed line and no
  // Taxes node therefore fails on the line, and fLines is already partly filled when it does.
  if (!lines) throw QzError("Unable to find Lines node ");
  ReadLines(lines);
  const pugi::xml_node taxes = receipt.child("Taxes");
  if (!taxes) throw QzError("Unable to find Taxes node ");
  ReadTaxes(taxes);
  const pugi::xml_node payments = receipt.child("Payments");
  if (!payments) throw QzError("Unable to find Payments node ");
  ReadPayments(payments);

  // The trailer and leader groups are optional, and both are read by the same routine into
  // different lists, trailer first.
  ReadMessageLines(receipt.child("TrailerMessages"), fTrailerMessages);
  ReadMessageLines(receipt.child("LeaderLines"), fLeaderLines);
}

void kReceipt::ReadScalars(const pugi::xml_node& r) {
  fLayout = Text(r, "Layout");
  // fDefaultLayout records the empty text before fLayout is overwritten, so callers can still tell
  // that "DocumentLayout" was substituted rather than sent.
  fDefaultLayout = fLayout.empty();
  if (fDefaultLayout) fLayout = "DocumentLayout";
  // Hosts that send no business day trade on the day of the receipt.
  fBusinessDate = Util::HasNode(r, "BusinessDate") ? Date(r, "BusinessDate") : Date(r, "DateTime");
  fReceiptType = Util::DecodeReceiptType(Text(r, "Type"));
  fReceiptSubType = Text(r, "SubType");
  fReceiptTypeDescription = Text(r, "ReceiptTypeDescription");
  fExternalReference = Text(r, "ExternalReference");
  fStoreCode = Text(r, "StoreCode");
  fStoreAddress = Text(r, "StoreAddress");
  fStoreZipCode = Text(r, "StoreZipCode");
  fStoreCity = Text(r, "StoreCity");
  fTillCode = Text(r, "TillCode");
  fReceiptNumber = Text(r, "Number");
  // DateTime is read again here on its own, so fReceiptDateTime is set whether or not BusinessDate
  // was present.
  fReceiptDateTime = Date(r, "DateTime");
  fReceiptZReportNumber = Text(r, "ZReportNumber");
  fDeviceSerialNumber = Text(r, "DeviceSerialNumber");
  fInvoiceNumber = Text(r, "InvoiceNumber");
  fInvoiceDateTime = Date(r, "InvoiceDateTime");
  fTotalAmount = Amount(r, "TotalAmount");
  // Presence is recorded apart from the value that Amount produced for the same element.
  fTotalAmountGiven = Util::HasNode(r, "TotalAmount");
  fTipAmount = Amount(r, "TipAmount");
  fCountryCode = Text(r, "CountryCode");
  fFiscalAreaCode = Text(r, "FiscalAreaCode");
  fCompanyCode = Text(r, "CompanyCode");
  fCompanyTaxCode = Text(r, "CompanyTaxCode");
  fOperatorCode = Text(r, "OperatorCode");
  fReceiptBarcode = Text(r, "ReceiptBarcode");
  fCurrencyCode = Text(r, "CurrencyCode");
  fCustomerCode = Text(r, "CustomerCode");
  fCustomerCard = Text(r, "CustomerCard");
  fCustomerBusinessName = Text(r, "CustomerBusinessName");
  fCustomerName = Text(r, "CustomerName");
  fCustomerSurname = Text(r, "CustomerSurname");
  fCustomerAddress = Text(r, "CustomerAddress");
  // Both spellings of the postal code are in use; the capitalised one wins when it holds a value.
  fCustomerZipCode = Text(r, "CustomerZIPCode");
  if (fCustomerZipCode.empty()) fCustomerZipCode = Text(r, "CustomerZipCode");
  fCustomerCity = Text(r, "CustomerCity");
  fCustomerProvince = Text(r, "CustomerProvince");
  fCustomerCountry = Text(r, "CustomerCountry");
  fCustomerTaxCode = Text(r, "CustomerTaxCode");
  fCustomerIdNumber = Text(r, "CustomerIdNumber");
  fCustomerDateOfBirth = Date(r, "CustomerDateOfBirth");
  fLotteryIdCode = Text(r, "LotteryIdCode");
  fToBeInvoiced = Flag(r, "ToBeInvoiced", false);
  fSendByEmail = Flag(r, "SendByEmail", false);
  fEmailReference = Text(r, "EmailReference");
  fEmailRecipients = Text(r, "EmailRecipients");
  fPrintReceipt = Flag(r, "PrintReceipt", true);
}

void kReceipt::ReadReferences(const pugi::xml_node& aReceiptNode) {
  // In pugixml, asking a null node for a child yields a null node. A missing References node and a
  // missing OriginalReceipt therefore both return here, leaving fOriginalReceipt as it was.
  const pugi::xml_node o = aReceiptNode.child("References").child("OriginalReceipt");
  if (!o) return;
  qzOriginalReceipt& ref = fOriginalReceipt;
  ref.ReceiptDateTime = Date(o, "ReceiptDateTime");
  ref.ReceiptNumber = Text(o, "ReceiptNumber");
  ref.DeviceSerialNumber = Text(o, "DeviceSerialNumber");
  ref.ServerSerialNumber = Text(o, "ServerSerialNumber");
  ref.EJNumber = Text(o, "EJNumber");
  ref.EJClosingNumber = Text(o, "EJClosingNumber");
  ref.ExcludeFPCheck = Flag(o, "ExcludeFPCheck", false);
  ref.ReferenceType = Util::DecodeReferenceType(Text(o, "ReferenceType"));
  ref.InvoiceNumber = Text(o, "InvoiceNumber");
  ref.InvoiceDateTime = Date(o, "InvoiceDateTime");
}

void kReceipt::ReadLines(const pugi::xml_node& aLinesNode) {
  // Unlike taxes and payments, every child element becomes a line; nothing is filtered by name
  // before decoding.
  Util::ForEachChildElement(aLinesNode,
                            [&](const pugi::xml_node& aLineNode) { fLines.push_back(ReadLine(aLineNode)); });
}

std::unique_ptr<kReceiptLine> kReceipt::ReadLine(const pugi::xml_node& n) {
  // The line's kind comes from the element's own name, not from a child value; for example, an
  // element named for a weighted sale selects rlt_WeightedProductSale.
  const qzReceiptLineType type = Util::DecodeLineType(n.name());

  // The three product classes share their fields; the weighted one reads its tare right after the amount.
  const auto readProduct = [&](kReceiptLineProductSale& p, kReceiptLineWeightedProductSale* aWeighted) {
    p.fCode = Text(n, "Code");
    p.fDescription = Text(n, "Description");
    p.fQuantity = Amount(n, "Quantity");
    p.fUOM = Text(n, "UOM");
    p.fDepartment = Text(n, "Department");
    p.fTaxCode = Text(n, "TaxCode");
    p.fPrice = Amount(n, "Price");
    p.fAmount = Amount(n, "Amount");
    if (aWeighted != nullptr) aWeighted->fTare = Amount(n, "Tare");
    p.fFreeOfCharge = Flag(n, "FreeOfCharge", false);
    p.fAttribute = Util::DecodeLineAttribute(Text(n, "Attribute"));
  };
  // The free-of-charge flag is read only for sales; redeem lines keep whatever fFreeOfCharge their
  // constructor gave. Redeem classes bind to the sale reference, which is how they share this
  // reader.
  const auto readVoucher = [&](kReceiptLineVoucherSale& v, bool aWithFreeOfCharge) {
    v.fCode = Text(n, "Code");
    v.fDescription = Text(n, "Description");
    v.fDepartment = Text(n, "Department");
    v.fTaxCode = Text(n, "TaxCode");
    v.fPrice = Amount(n, "Price");
    if (aWithFreeOfCharge) v.fFreeOfCharge = Flag(n, "FreeOfCharge", false);
  };
  // Gift cards follow the voucher rule exactly: redeem lines skip FreeOfCharge, and the remaining
  // fields are read in the same order.
  const auto readGiftCard = [&](kReceiptLineGiftCardSale& g, bool aWithFreeOfCharge) {
    g.fCode = Text(n, "Code");
    g.fDescription = Text(n, "Description");
    g.fDepartment = Text(n, "Department");
    g.fTaxCode = Text(n, "TaxCode");
    g.fPrice = Amount(n, "Price");
    if (aWithFreeOfCharge) g.fFreeOfCharge = Flag(n, "FreeOfCharge", false);
  };
  const auto readAmountAdjustment = [&](kReceiptLineDiscountAmount& a) {
    a.fAmount = Amount(n, "Amount");
    a.fDescription = Text(n, "Description");
  };
  // The percentage goes through the currency reader, so it is parsed like any other amount.
  const auto readPercentageAdjustment = [&](kReceiptLineDiscountPercentage& a) {
    a.fPercentage = Amount(n, "Percentage");
    a.fAmount = Amount(n, "Amount");
    a.fDescription = Text(n, "Description");
  };

  std::unique_ptr<kReceiptLine> line;
  // Each case picks the concrete class, and MakeLine fills it through the matching reader before
  // the pointer is stored here.
  switch (type) {
    case rlt_ProductSale:
      line = MakeLine<kReceiptLineProductSale>(this, [&](auto& p) { readProduct(p, nullptr); });
      break;
    case rlt_ProductReturn:
      line = MakeLine<kReceiptLineProductReturn>(this, [&](auto& p) { readProduct(p, nullptr); });
      break;
    case rlt_WeightedProductSale:
      // The same object is passed twice: once as the shared product reference and once as the
      // weighted pointer that lets readProduct set fTare.
      line = MakeLine<kReceiptLineWeightedProductSale>(this, [&](auto& p) { readProduct(p, &p); });
      break;
    case rlt_CollectAmount:
      line = MakeLine<kReceiptLineCollectAmount>(this, [&](kReceiptLineCollectAmount& c) {
        c.fDescription = Text(n, "Description");
        c.fDepartment = Text(n, "Department");
        c.fTaxCode = Text(n, "TaxCode");
        c.fAmount = Amount(n, "Amount");
      });
      break;
    case rlt_VoucherSale:
      line = MakeLine<kReceiptLineVoucherSale>(this, [&](auto& v) { readVoucher(v, true); });
      break;
    case rlt_VoucherRedeem:
      line = MakeLine<kReceiptLineVoucherRedeem>(this, [&](auto& v) { readVoucher(v, false); });
      break;
    case rlt_GiftCardSale:
      line = MakeLine<kReceiptLineGiftCardSale>(this, [&](auto& g) { readGiftCard(g, true); });
      break;
    case rlt_GiftCardRedeem:
      line = MakeLine<kReceiptLineGiftCardRedeem>(this, [&](auto& g) { readGiftCard(g, false); });
      break;
    case rlt_SubTotal:
      line = MakeLine<kReceiptLineSubtotal>(
          this, [&](kReceiptLineSubtotal& s) { s.fAmount = Amount(n, "Amount"); });
      break;
    case rlt_Text:
      line = MakeLine<kReceiptLineText>(
          this, [&](kReceiptLineText& t) { t.fDescription = Text(n, "Description"); });
      break;
    case rlt_DiscountAmount:
      // MakeLine takes the reader by value, which copies the lambda. The copy still refers to n,
      // which lives for the whole call.
      line = MakeLine<kReceiptLineDiscountAmount>(this, readAmountAdjustment);
      break;
    case rlt_DiscountAmountOnSubtotal:
      line = MakeLine<kReceiptLineDiscountAmountOnSubTotal>(this, readAmountAdjustment);
      break;
    case rlt_MarkupAmount:
      line = MakeLine<kReceiptLineMarkupAmount>(this, readAmountAdjustment);
      break;
    case rlt_MarkupAmountOnSubtotal:
      line = MakeLine<kReceiptLineMarkupAmountOnSubTotal>(this, readAmountAdjustment);
      break;
    case rlt_DiscountPercentage:
      line = MakeLine<kReceiptLineDiscountPercentage>(this, readPercentageAdjustment);
      break;
    case rlt_DiscountPercentageOnSubTotal:
      line = MakeLine<kReceiptLineDiscountPercentageOnSubTotal>(this, readPercentageAdjustment);
      break;
    case rlt_MarkupPercentage:
      line = MakeLine<kReceiptLineMarkupPercentage>(this, readPercentageAdjustment);
      break;
    case rlt_MarkupPercentageOnSubTotal:
      line = MakeLine<kReceiptLineMarkupPercentageOnSubTotal>(this, readPercentageAdjustment);
      break;
  }
  // The decoded type is stored after filling, so subclasses that share a reader still carry their
  // own kind, for example rlt_MarkupAmount rather than the discount type.
  line->SetLineType(type);
  return line;
}

void kReceipt::ReadTaxes(const pugi::xml_node& aTaxesNode) {
  Util::ForEachChildElement(aTaxesNode, [&](const pugi::xml_node& t) {
    // Children other than Tax, such as a comment-like <Note> element, are skipped without error.
    if (std::string_view(t.name()) != "Tax") return;
    auto tax = std::make_unique<kReceiptTaxLine>(this);
    tax->fTaxType = Util::DecodeTaxType(Text(t, "Type"));
    tax->fTaxCode = Text(t, "Code");
    tax->fTaxDescription = Text(t, "Description");
    tax->fTaxRate = Amount(t, "Rate");
    tax->fTaxableAmount = Amount(t, "TaxableAmount");
    tax->fTaxAmount = Amount(t, "TaxAmount");
    tax->fTotalAmount = Amount(t, "TotalAmount");
    // The tax is appended only after all seven fields have been read, so a throw mid-tax leaves
    // fTaxes without it.
    fTaxes.push_back(std::move(tax));
  });
}

void kReceipt::ReadPayments(const pugi::xml_node& aPaymentsNode) {
  Util::ForEachChildElement(aPaymentsNode, [&](const pugi::xml_node& p) {
    // As with taxes, only elements named Payment count; other children are ignored.
    if (std::string_view(p.name()) != "Payment") return;
    auto payment = std::make_unique<kReceiptPaymentLine>(this);
    // Payment fields go through setters rather than direct member writes, in the order type,
    // description, amount, currency, quantity and unit price.
    payment->SetPaymentType(Util::DecodePaymentType(Text(p, "Type")));
    payment->SetDescription(Text(p, "Description"));
    payment->SetAmount(Amount(p, "Amount"));
    payment->SetCurrency(Text(p, "Currency"));
    payment->SetQuantity(Amount(p, "Quantity"));
    payment->SetUnitPrice(Amount(p, "UnitPrice"));
    fPayments.push_back(std::move(payment));
  });
}

void kReceipt::ReadMessageLines(const pugi::xml_node& aGroupNode, kReceiptMessageLines& aList) {
  Util::ForEachChildElement(aGroupNode, [&](const pugi::xml_node& m) {
    const std::string_view name = m.name();
    // The element name chooses the message kind. Names other than Barcode, Text and Image add
    // nothing to aList.
    if (name == "Barcode") {
      auto barcode = std::make_unique<kReceiptMessageBarcodeLine>(this);
      barcode->SetValue(Text(m, "Value"));
      barcode->SetBarcodeType(Util::DecodeBarcodeType(Text(m, "Type")));
      // HRI defaults to true, unlike most flags here.
      barcode->SetHRI(Flag(m, "HRI", true));
      // Version 1 is the smallest QR code there is.
      barcode->SetQRCOdeMinVersion(
          std::max<std::int32_t>(1, Util::GetNodeValueAsInteger(m, "QRCodeMinVersion")));
      aList.push_back(std::move(barcode));
    } else if (name == "Text") {
      auto text = std::make_unique<kReceiptMessageTextLine>(this);
      text->SetValue(Text(m, "Value"));
      // Size is stored exactly as read, with no lower bound, unlike the QR version above.
      text->SetSize(Util::GetNodeValueAsInteger(m, "Size"));
      text->SetAlignment(Util::DecodeAlignment(Text(m, "Alignment")));
      aList.push_back(std::move(text));
    } else if (name == "Image") {
      auto image = std::make_unique<kReceiptMessageImageLine>(this);
      // Image lines read only their alignment; no other child of the element is consulted.
      image->SetAlignment(Util::DecodeAlignment(Text(m, "Alignment")));
      aList.push_back(std::move(image));
    }
  });
}
