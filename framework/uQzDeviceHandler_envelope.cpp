// kDeviceHandler: reading and writing the request envelope.

#include <cstdio>
#include <sstream>

#include "documents/krptUtil.h"
#include "framework/uQzDeviceHandler.h"
#include "io/uQZIOHandler.h"
#include "platform/QzError.h"
#include "platform/Text.h"

namespace {

// Which connection types read an element of the Connection settings.
bool ReadsAddress(qzConnectionType aType) {
  // Address and Port are read only for TCP and HTTP; for every other type they keep whatever the
  // connection already held.
  return aType == qzConnectionType::TCP || aType == qzConnectionType::HTTP;
}
bool ReadsSerialLine(qzConnectionType aType) { return aType == qzConnectionType::Serial; }
// URL, AuthType, User and Password are read for TCP, HTTP and Serial, and not for OPOS, DLL, Spool
// or Com.
bool ReadsCredentials(qzConnectionType aType) {
  return aType == qzConnectionType::TCP || aType == qzConnectionType::HTTP ||
         aType == qzConnectionType::Serial;
}

}  // namespace

// The fields change only after ParseRequestXml has returned a document.
std::unique_ptr<pugi::xml_document> kDeviceHandler::Deserialize(const std::string& aXml) {
  std::unique_ptr<pugi::xml_document> document = ParseRequestXml(aXml);
  ReadEnvelope(*document);
  return document;
}

void kDeviceHandler::ReadEnvelope(const pugi::xml_document& aDocument) {
  const pugi::xml_node root = aDocument.document_element();
  fType = krptUtil::GetNodeValueAsString(root, "Type");
  fDriver = krptUtil::GetNodeValueAsString(root, "Driver");
  fMethod = krptUtil::GetNodeValueAsString(root, "Method");
  fDeviceHandle = krptUtil::GetNodeValueAsInteger(root, "Handle");
  fLogId = krptUtil::GetNodeValueAsString(root, "LogId");

  // Both elements are optional: without Connection the connection keeps its current settings, and
  // without Parameters no lines are added.
  if (const pugi::xml_node connection = root.child("Connection")) ReadConnection(connection);
  if (const pugi::xml_node parameters = root.child("Parameters")) ReadParameters(parameters);

  // ReadParameters has already run, so a DeviceName or ConnectTimeout parameter (name matched in
  // any letter case) overrides the Connection element for every type. For example, a Connection
  // ConnectTimeout of 1000 with a parameter connecttimeout=5000 leaves 5000.
  if (ParameterExists("DeviceName")) fConnection->SetDeviceName(GetParameter("DeviceName"));
  // The host may ask for a longer connect time-out than the connection states (a slow proxy start).
  if (ParameterExists("ConnectTimeout")) {
    fConnection->SetConnectTimeOut(qztext::WholeNumberFromText(GetParameter("ConnectTimeout")));
  }
}

void kDeviceHandler::ReadConnection(const pugi::xml_node& aConnectionNode) {
  kConnection& c = *fConnection;
  // The type is stored first and decides which of the elements below are read.
  const qzConnectionType type =
      kConnection::ConvertConnectionType(krptUtil::GetNodeValueAsString(aConnectionNode, "Type"));
  c.SetConnectionType(type);
  // The time-outs are read for every connection type.
  c.SetConnectTimeOut(krptUtil::GetNodeValueAsInteger(aConnectionNode, "ConnectTimeout"));
  c.SetReadTimeOut(krptUtil::GetNodeValueAsInteger(aConnectionNode, "ReadTimeout"));

  // The DeviceName element is read only for OPOS, but the DeviceName parameter still overrides it
  // afterwards in ReadEnvelope.
  if (type == qzConnectionType::OPOS)
    c.SetDeviceName(krptUtil::GetNodeValueAsString(aConnectionNode, "DeviceName"));
  if (ReadsAddress(type)) {
    c.SetAddress(krptUtil::GetNodeValueAsString(aConnectionNode, "Address"));
    c.SetPort(krptUtil::GetNodeValueAsInteger(aConnectionNode, "Port"));
  }
  if (ReadsSerialLine(type)) {
    c.SetSerialPort(krptUtil::GetNodeValueAsString(aConnectionNode, "SerialPort"));
    c.SetSpeed(krptUtil::GetNodeValueAsInteger(aConnectionNode, "Speed"));
    c.SetDataBits(krptUtil::GetNodeValueAsInteger(aConnectionNode, "DataBits"));
    c.SetParity(kConnection::ConvertParity(krptUtil::GetNodeValueAsString(aConnectionNode, "Parity")));
    c.SetStopBits(krptUtil::GetNodeValueAsInteger(aConnectionNode, "StopBits"));
  }
  if (ReadsCredentials(type)) {
    c.SetURL(krptUtil::GetNodeValueAsString(aConnectionNode, "URL"));
    c.SetAuthType(kConnection::ConvertAuthType(krptUtil::GetNodeValueAsString(aConnectionNode, "AuthType")));
    c.SetUser(krptUtil::GetNodeValueAsString(aConnectionNode, "User"));
    c.SetPassword(krptUtil::GetNodeValueAsString(aConnectionNode, "Password"));
  }
  if (type == qzConnectionType::DLL) {
    c.SetLibraryName(krptUtil::GetNodeValueAsString(aConnectionNode, "LibraryName"));
  }
  if (type == qzConnectionType::Spool) {
    c.SetPrinterName(krptUtil::GetNodeValueAsString(aConnectionNode, "PrinterName"));
  }
}

void kDeviceHandler::ReadParameters(const pugi::xml_node& aParametersNode) {
  // Only elements are parameters: text, comments or processing instructions between them carry no name
  // the host could have meant.
  for (const pugi::xml_node parameter : aParametersNode.children()) {
    if (parameter.type() != pugi::node_element) continue;
    // The element name keeps its letter case for the value lookup; only the stored line name is
    // lower-cased.
    const std::string name = parameter.name();
    // Of two parameters with one name, both lines carry the first one's value.
    fParameters.push_back(qztext::ToLowerAscii(name) + "=" +
                          krptUtil::GetNodeValueAsString(aParametersNode, name));
  }
}

std::string kDeviceHandler::Serialize() const {
  pugi::xml_document document;
  // The root is always written as ReceiptPrinterManager with Version 1.0, whatever root the
  // request arrived with.
  pugi::xml_node root = document.append_child("ReceiptPrinterManager");
  root.append_attribute("Version").set_value("1.0");
  krptUtil::AddNode(root, "Type", fType);
  krptUtil::AddNode(root, "Driver", fDriver);
  krptUtil::AddNode(root, "Method", fMethod);
  krptUtil::AddNode(root, "LogId", fLogId);
  // An OPEN request has no handle yet: the registry issues it.
  if (qztext::ToLowerAscii(fMethod) != "open")
    krptUtil::AddNode(root, "Handle", std::to_string(fDeviceHandle));

  // Every connection element is written whatever the type, unlike ReadConnection. A round trip
  // therefore also writes elements the type never reads, holding whatever the connection had for
  // them.
  const kConnection& c = *fConnection;
  pugi::xml_node connection = root.append_child("Connection");
  krptUtil::AddNode(connection, "Type", kConnection::ConnectionTypeToString(c.ConnectionType()));
  krptUtil::AddNode(connection, "ConnectTimeout", std::to_string(c.ConnectTimeOut()));
  krptUtil::AddNode(connection, "ReadTimeout", std::to_string(c.ReadTimeOut()));
  krptUtil::AddNode(connection, "Address", c.Address());
  krptUtil::AddNode(connection, "Port", std::to_string(c.Port()));
  krptUtil::AddNode(connection, "URL", c.URL());
  krptUtil::AddNode(connection, "AuthType", kConnection::AuthTypeToString(c.AuthType()));
  krptUtil::AddNode(connection, "User", c.User());
  krptUtil::AddNode(connection, "Password", c.Password());
  krptUtil::AddNode(connection, "SerialPort", c.SerialPort());
  krptUtil::AddNode(connection, "Speed", std::to_string(c.Speed()));
  krptUtil::AddNode(connection, "DataBits", std::to_string(c.DataBits()));
  krptUtil::AddNode(connection, "Parity", kConnection::ParityToString(c.Parity()));
  krptUtil::AddNode(connection, "StopBits", std::to_string(c.StopBits()));
  krptUtil::AddNode(connection, "DeviceName", c.DeviceName());
  krptUtil::AddNode(connection, "LibraryName", c.LibraryName());
  krptUtil::AddNode(connection, "PrinterName", c.PrinterName());

  // Parameters are written in list order under their stored names, which Deserialize has
  // lower-cased, so the host's original letter case is not restored.
  pugi::xml_node parameters = root.append_child("Parameters");
  for (const std::string& line : fParameters) {
    const std::size_t separator = line.find('=');
    // A line without "=" gives substr(0, npos), so the whole line becomes the element name and its
    // value is empty.
    const std::string value = separator == std::string::npos ? std::string() : line.substr(separator + 1);
    krptUtil::AddNode(parameters, line.substr(0, separator), value);
  }

  krptStringWriter writer;
  // The output is written raw with no indentation and no declaration, because the next line adds
  // the declaration itself, followed by CR LF.
  document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + writer.fText + "\r\n";
}
