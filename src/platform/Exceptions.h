// The toolkit's root exception classes. Header only and free of Qt, so that the engine view
// (src/engine) can derive its EDBEngineError from EDatabaseError without linking the toolkit.
// Messages are code-page-932 bytes; they become Unicode only where they meet the screen.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
 public:
  // The code address shown by the last-resort display: where the exception was made.
  __attribute__((noinline)) explicit Exception(std::string message)
      : message_(std::move(message)), address_(__builtin_return_address(0)) {}

  const std::string& Message() const { return message_; }
  const void* Address() const { return address_; }
  virtual const char* ClassName() const { return "Exception"; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  const void* address_;
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EDatabaseError"; }
};

// What the toolkit raises when memory cannot be had (a buffer the program asked for).
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EOutOfMemory"; }
};

// A stored layout that cannot be read: the message names the layout, the line and the fault.
class EReadError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EReadError"; }
};

// An index outside a list of texts.
class EStringListError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EStringListError"; }
};

// A component that a form looks for by name and does not have.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EComponentError"; }
};
