#include "bot/compat_check.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "common/pyval.h"
#include "common/text.h"
#include "screen/ocr_engine.h"
#include "screen/ui_controller.h"

namespace coinwick::compat_check {

namespace {

constexpr const char* kOrder[] = {"text reader", "admin level", "UI scale", "language"};

// A path as Windows compares paths: lower case, backslashes.
std::string windows_key(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::filesystem::path absolute_of(const std::string& command) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(command), ec);
  if (ec) path = command;
  return path.lexically_normal();
}

}  // namespace

std::map<std::string, std::string>& RESULTS() {
  static std::map<std::string, std::string> results;
  return results;
}

std::string summary() {
  std::string parts;
  for (const char* name : kOrder) {
    const auto it = RESULTS().find(name);
    if (it == RESULTS().end()) continue;
    if (!parts.empty()) parts += "; ";
    parts += std::string(name) + " " + it->second;
  }
  return "Startup checks: " + parts + ".";
}

std::string level_name(platform::Elevation elevated) {
  switch (elevated) {
    case platform::Elevation::Yes:
      return "administrator";
    case platform::Elevation::No:
      return "normal";
    case platform::Elevation::Unknown:
      break;
  }
  return "unknown";
}

std::optional<std::string> check_admin_level(std::optional<std::uint32_t> game_pid,
                                             const platform::ProcessInfo& process, std::uint32_t own_pid,
                                             const LinePrinter& print) {
  if (!game_pid || *game_pid == 0) {
    RESULTS()["admin level"] = "not checked (no game process)";
    return std::nullopt;
  }
  const platform::Elevation game = process.elevated(*game_pid);
  const platform::Elevation bot = process.elevated(own_pid);
  RESULTS()["admin level"] = "OK (game " + level_name(game) + ", bot " + level_name(bot) + ")";
  if (game == platform::Elevation::Yes && bot == platform::Elevation::No) {
    return "Guild Wars 2 is running as administrator but the bot is not, so Windows blocks every click and key "
           "the bot sends. Run both the same way: start the bot as administrator too, or start the game "
           "normally.";
  }
  if (bot == platform::Elevation::Yes && game == platform::Elevation::No) {
    print("NOTE: the bot runs as administrator and the game does not. Input works, but the game may not be able "
          "to share its character data (MumbleLink); set 'Character name' in the settings if the log cannot "
          "tell which character is played.");
  }
  return std::nullopt;
}

std::optional<std::string> check_tesseract(OcrEngine& engine, const std::string& command,
                                           const std::filesystem::path& program_folder) {
  std::string version;
  try {
    const std::optional<std::string> answer = engine.version();
    if (!answer || text::strip(*answer).empty()) throw OcrError(engine.describe() + " gave no version");
    version = text::strip(*answer);
    version = version.substr(0, version.find_first_of(" \t\r\n"));
  } catch (const std::exception& e) {
    return std::string("The text reader (Tesseract) does not run: ") + e.what() +
           ". The release ships it in the 'tesseract' folder next to the coinwick program - make sure that "
           "folder was unpacked too, or set 'Tesseract path' in the settings.";
  }
  std::string where = "on PATH";
  if (!command.empty()) {
    where = command;
    const std::string key = windows_key(absolute_of(command));
    for (const char* shipped : {"tesseract.exe", "tesseract"}) {
      if (key == windows_key(program_folder / "tesseract" / shipped)) where = "the copy shipped with the bot";
    }
  }
  RESULTS()["text reader"] = "OK (Tesseract " + version + ", " + where + ")";
  return std::nullopt;
}

std::optional<std::string> check_ui_scale(std::optional<double> scale) {
  if (!scale) {
    RESULTS()["UI scale"] = "not checked (trading post not seen)";
    return std::nullopt;
  }
  std::optional<std::string> problem = match_profile::interface_size_problem(*scale);
  if (!problem) RESULTS()["UI scale"] = fmt::format("OK ({:.2f})", *scale);
  return problem;
}

std::optional<std::string> title_language_verdict(const std::optional<std::string>& text) {
  const std::string low = text::lower(text.value_or(""));
  // Letters of any script: ASCII letters, and the characters of the letter
  // blocks beyond ASCII (punctuation, symbol and number blocks left out).
  int letters = 0;
  for (const char32_t c : text::to_u32(low)) {
    const bool ascii_letter = c >= U'a' && c <= U'z';
    const bool other_letter = (c >= 0xC0 && c < 0x2000 && c != 0xD7 && c != 0xF7) || (c >= 0x3040 && c < 0xFE00);
    if (ascii_letter || other_letter) ++letters;
  }
  if (letters < MIN_LETTERS) return std::nullopt;
  int hits = 0;
  for (const char* word : ENGLISH_TITLE_WORDS) {
    if (low.find(word) != std::string::npos) ++hits;
  }
  return std::string(hits >= 2 ? "english" : "other");
}

std::optional<std::string> check_language(UIController& ui, const LinePrinter& print) {
  const std::optional<ScreenPoint> slot = ui.tab_slot("home.png");
  if (!slot) {
    RESULTS()["language"] = "not checked (trading post not seen)";
    return std::nullopt;
  }
  std::string text;
  try {
    text = ui._read_small_text(
        ScreenRegion{slot->x + TITLE_REGION[0], slot->y + TITLE_REGION[1], TITLE_REGION[2], TITLE_REGION[3]});
  } catch (const std::exception&) {
    text.clear();
  }
  const std::optional<std::string> verdict = title_language_verdict(text);
  if (verdict == "other") {
    return "The trading post's title reads '" + text +
           "', not 'Black Lion Trading Company'. The bot only works with the English game client: it searches "
           "items by their English names. Set the game language to English (launcher settings) and start the "
           "bot again.";
  }
  if (!verdict) {
    RESULTS()["language"] = "not checked (title unreadable)";
    print("NOTE: could not read the trading post's title ('" + text +
          "'); the game must be in English for item searches to work.");
    return std::nullopt;
  }
  RESULTS()["language"] = "OK (English title read)";
  return std::nullopt;
}

}  // namespace coinwick::compat_check
