#pragma once
// The program folder and the paths built on it. Everything the program keeps
// beside itself (the settings files, the data folder with the run logs, the
// OCR engine's folder) is found from here, never from the working folder.

#include <filesystem>
#include <string>

namespace coinwick::app_paths {

// The program folder (PROJECT_ROOT): the folder that holds the running
// executable, as the operating system reports the executable's full path, so
// that it does not depend on the working folder or on how the program was
// started. Fixed on first use (or by the entry through init_project_root) and
// constant afterwards. Symbolic links are not resolved and the folder is not
// checked for existence.
std::filesystem::path project_root();

// Fixes the program folder from the executable's full path (the entry passes
// platform ProcessInfo::executable_path()). A relative path is made absolute
// against the working folder; the result is normalised.
void init_project_root(const std::string& executable_path);

// Points the program folder elsewhere. For tests, which must never write
// beside the real executable: they use a temporary folder.
void set_project_root(const std::filesystem::path& folder);

// The folder part of an executable's full path, normalised (the rule
// project_root applies).
std::filesystem::path folder_of_executable(const std::string& executable_path);

// <root>/data: the bot's state, layout, templates and learned files.
std::filesystem::path data_dir();
// <root>/data/logs: the run logs.
std::filesystem::path logs_dir();
// <root>/tesseract: a copy of the OCR engine shipped beside the program.
std::filesystem::path tesseract_dir();
// <root>/lists: the user's item lists.
std::filesystem::path lists_dir();

}  // namespace coinwick::app_paths
