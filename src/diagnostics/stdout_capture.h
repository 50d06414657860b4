#pragma once
// Standard output sent into a buffer for as long as the object lives, and
// given back when it ends, normally or by an exception. Everything the
// program prints goes through std::cout (app/console.h), so this hides the
// readers' log lines from the diagnostics' own output.

#include <iostream>
#include <sstream>
#include <string>

namespace coinwick {

class StdoutCapture {
 public:
  StdoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(saved_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

}  // namespace coinwick
