#pragma once
// Where an error was thrown. By the time a handler runs, the unwinder has
// left the frames that threw, so asking for the stack there would show the
// handler's own callers. The calls are therefore taken when the exception
// object is made (at the throw, in this process's one hook on the C++
// run time's allocation of exception objects) and kept with the object's
// address until a handler asks for them.

#include <exception>
#include <string>
#include <vector>

namespace coinwick {

// The calls that were active where `error` was thrown, outermost first, one
// text per call: the function's name where the program exports it, then the
// file and offset within it ("coinwick::selfcheck::SelfCheck::run()
// (coinwick+0x1a2b3)"), so that "addr2line -e <file> <offset>" finds the
// line. Empty when none were kept: an error that derives from neither
// std::exception nor SessionSignal, one made on another platform, or one
// made so long ago that the newest errors took its place.
std::vector<std::string> calls_at_throw(const std::exception_ptr& error);

}  // namespace coinwick
