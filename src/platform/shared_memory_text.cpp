#include "platform/shared_memory_text.h"

namespace coinwick::platform {

bool valid_shared_memory_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string invalid_shared_memory_name_text(const std::string& name) {
  return "'" + name + "' is not a valid shared memory name";
}

std::string shared_memory_access_refused_text(const std::string& name, int code) {
  return "The system refused access to " + name + " (error " + std::to_string(code) +
         ") - the game and the bot are probably running at different levels; run both as "
         "administrator, or neither";
}

std::string shared_memory_open_failed_text(const std::string& name, int code) {
  return name + " could not be opened (error " + std::to_string(code) + ")";
}

std::string shared_memory_map_failed_text(const std::string& name, int code) {
  return name + " could not be mapped (error " + std::to_string(code) + ")";
}

std::string shared_memory_too_small_text(const std::string& name, std::size_t have,
                                         std::size_t asked) {
  return name + " could not be mapped (it holds " + std::to_string(have) + " bytes, " +
         std::to_string(asked) + " asked)";
}

std::string shared_memory_read_failed_text(const std::string& name, const std::string& why) {
  return name + " could not be read (" + why + ")";
}

std::string shared_memory_create_failed_text(const std::string& name, const std::string& why) {
  return name + " could not be created (" + why + ")";
}

}  // namespace coinwick::platform
