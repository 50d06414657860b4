#pragma once
// The report of an error nobody could handle, for the error stream: where it
// was caught, the calls that were active where it was thrown, its type and
// its message.

#include <exception>
#include <string>
#include <string_view>

namespace coinwick {

// "coinwick::TradingPostHung: the trading post is hung ..." for a
// std::exception or a session signal; the type alone for anything else.
std::string describe_exception(const std::exception_ptr& error);

// A few lines: "Traceback (most recent call last):", "  <where>", one line
// "  <call>" for each call of the throw, outermost first, when they were kept
// (common/throw_trace.h), then describe_exception(error).
std::string exception_trace(const std::exception_ptr& error, std::string_view where);

}  // namespace coinwick
