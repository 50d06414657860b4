#pragma once
// The reasons a shared-memory read or creation failed, worded once for every
// back end so that callers can print them as they are.

#include <cstddef>
#include <string>

namespace coinwick::platform {

// A block name is a single non-empty name: no '/' and no NUL.
bool valid_shared_memory_name(const std::string& name);

std::string invalid_shared_memory_name_text(const std::string& name);
// The system refused to open the block (different privilege levels).
std::string shared_memory_access_refused_text(const std::string& name, int code);
std::string shared_memory_open_failed_text(const std::string& name, int code);
std::string shared_memory_map_failed_text(const std::string& name, int code);
// The block is shorter than the bytes asked for.
std::string shared_memory_too_small_text(const std::string& name, std::size_t have,
                                         std::size_t asked);
std::string shared_memory_read_failed_text(const std::string& name, const std::string& why);
std::string shared_memory_create_failed_text(const std::string& name, const std::string& why);

}  // namespace coinwick::platform
