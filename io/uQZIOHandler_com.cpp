// The COM handler: the connection type exists, its transport does not; every write is refused.

#include "io/uQZIOHandler.h"

kIOHandler_Com::kIOHandler_Com(const kConnection* aConnection, const std::string& aDirectory,
                               const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName) {}

bool kIOHandler_Com::GetConnected() { return true; }

bool kIOHandler_Com::Disconnect() { return true; }

void kIOHandler_Com::ClearBuffers() {}

bool kIOHandler_Com::Write(const std::string& /*aMessage*/) { return false; }

std::string kIOHandler_Com::ReadUpTo(const std::vector<std::uint8_t>& /*aChars*/) { return std::string(); }

std::string kIOHandler_Com::ReadChars(int /*aCharsNum*/) { return std::string(); }

std::string kIOHandler_Com::ReadAll() { RaiseUnsupported("ReadAll"); }

std::string kIOHandler_Com::DecodeError(int /*aErrorCode*/) { return std::string(); }

bool kIOHandler_Com::InputBufferContainsData() { RaiseUnsupported("InputBufferContainsData"); }

void kIOHandler_Com::SetParameter(const std::string& /*aName*/, const std::string& /*aValue*/) {}
