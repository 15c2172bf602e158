// The program's narrow view of the Narv engine: the record of one alias, the engine's exception,
// the status checks, and the engine calls under the names the window uses them by.
//
// Texts are code-page-932 bytes, zero-terminated where they go to the engine; nothing here
// converts a character set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "narv/narv.h"
#include "platform/Exceptions.h"

// The engine's 357-byte record of one alias. Each field is zero-terminated unless its text fills
// it whole; FieldText reads one either way.
using DatabaseDescription = NarvDatabaseDesc;
static_assert(sizeof(DatabaseDescription) == 357);
static_assert(offsetof(DatabaseDescription, name) == 0);
static_assert(offsetof(DatabaseDescription, description) == 32);
static_assert(offsetof(DatabaseDescription, physicalPath) == 64);
static_assert(offsetof(DatabaseDescription, type) == 325);

// The bytes of a fixed-size field up to its first zero byte, or all of them when it has none.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string(field, length);
}

// A failed engine or table-utility call: the 16-bit status and a message in code page 932.
class EDBEngineError : public EDatabaseError {
 public:
  EDBEngineError(std::uint16_t errorCode, std::string message)
      : EDatabaseError(std::move(message)), errorCode_(errorCode) {}

  std::uint16_t ErrorCode() const { return errorCode_; }
  const char* ClassName() const override { return "EDBEngineError"; }

 private:
  std::uint16_t errorCode_;
};

// The message EngineCheck raises for status: the engine's text for the code (or
// "Narvエラー $xxxx" when it has none), then each further entry the engine reports for the
// failure on a line of its own, each once. Lines are separated by '\n'.
std::string EngineErrorMessage(std::uint16_t status);
// The message for a failed engine start: a line that says starting the engine failed, with the
// code, then the lines of EngineErrorMessage.
std::string EngineStartErrorMessage(std::uint16_t status);

// A status of 0 returns; any other raises EDBEngineError carrying it, with EngineErrorMessage.
// The engine's record of the failure is cleared once the message has been taken from it.
void EngineCheck(std::uint16_t status);
// The same for the status of starting the engine, with EngineStartErrorMessage.
void EngineStartCheck(std::uint16_t status);

// The engine calls the window makes, forwarding to narv.h. Each returns the engine's status.
// A list over every alias, in the engine's order.
std::uint16_t ListDatabases(NarvHandle* list);
// Reads the next DatabaseDescription (or table entry) of a list; 0 while a record was read.
std::uint16_t FetchNext(NarvHandle list, std::uint32_t lock, void* record, void* properties);
// Releases the list and sets *list to 0.
std::uint16_t CloseList(NarvHandle* list);
// The description of the alias called name (compared byte for byte).
std::uint16_t DescribeDatabase(const char* name, DatabaseDescription* description);
// One registration per callback type; a null function removes that type's registration.
std::uint16_t RegisterCallback(NarvHandle list, std::uint32_t type, std::uint32_t clientData,
                               std::uint16_t bufferLength, void* buffer, NarvCallbackFn function);
