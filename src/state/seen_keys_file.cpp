#include "state/seen_keys_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "common/errors.h"
#include "common/fd.h"
#include "common/files.h"
#include "common/saved_state.h"

namespace coinwick {

namespace {

// The lines of the elements, as the file holds them.
std::string lines_of(const Json& elements) {
  std::string out;
  for (const Json& element : elements) {
    out += dump_json(element, JsonStyle::one_line());
    out += '\n';
  }
  return out;
}

// One line as its element; nullopt for one that does not read.
std::optional<Json> element_of(std::string_view line) {
  // The tally's own keys: a quoted text with nothing to unescape.
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"' &&
      line.substr(1, line.size() - 2).find_first_of("\"\\") == std::string_view::npos) {
    return Json(std::string(line.substr(1, line.size() - 2)));
  }
  try {
    return parse_json(line);
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
}

}  // namespace

Json SeenFileMark::to_json() const {
  return Json{{"skip", skip}, {"lines", lines}, {"bytes", bytes}, {"crc32", crc32}};
}

std::optional<SeenFileMark> SeenFileMark::from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  const auto skip = count("skip"), lines = count("lines"), bytes = count("bytes"), crc = count("crc32");
  if (!skip || !lines || !bytes || !crc || *skip > *lines || *crc > 0xFFFFFFFFu) return std::nullopt;
  return SeenFileMark{*skip, *lines, *bytes, static_cast<std::uint32_t>(*crc)};
}

SeenKeysFile::Read SeenKeysFile::read(const std::optional<SeenFileMark>& mark) const {
  Read out;
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec) && !ec) {
    out.whole = true;
    return out;
  }
  const std::string bytes = read_file_or_throw(path_);
  // The elements of the whole lines up to `upto`, from line `skip` on;
  // false when one of them does not read.
  const auto take = [&](std::size_t upto, std::uint64_t skip, std::uint64_t& lines) {
    out.elements = Json::array();
    lines = 0;
    bool readable = true;
    for (std::size_t at = 0; at < upto;) {
      const std::size_t end = bytes.find('\n', at);
      const std::string_view line(bytes.data() + at, end - at);
      at = end + 1;
      if (lines++ < skip) continue;
      if (std::optional<Json> element = element_of(line)) {
        out.elements.push_back(std::move(*element));
      } else {
        readable = false;
      }
    }
    return readable;
  };
  std::uint64_t lines = 0;
  if (mark && bytes.size() >= mark->bytes && (mark->bytes == 0 || bytes[mark->bytes - 1] == '\n') &&
      crc32_of(0, std::string_view(bytes).substr(0, mark->bytes)) == mark->crc32 &&
      take(mark->bytes, mark->skip, lines) && lines == mark->lines) {
    return out;
  }
  // Whole lines only: what follows the last line end never finished.
  const std::size_t last_end = bytes.rfind('\n');
  take(last_end == std::string::npos ? 0 : last_end + 1, 0, lines);
  out.whole = true;
  return out;
}

SeenFileMark SeenKeysFile::append(const SeenFileMark& mark, const Json& elements) const {
  const std::string text = lines_of(elements);
  Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0) throw io_error(errno, path_.string());
  // Less than the mark covers: the file is not the one the mark was made of.
  if (static_cast<std::uint64_t>(st.st_size) < mark.bytes) throw io_error(ESTALE, path_.string());
  const auto cut_back = [&](int err) {
    (void)::ftruncate(fd.get(), static_cast<off_t>(mark.bytes));
    return io_error(err, path_.string());
  };
  if (::ftruncate(fd.get(), static_cast<off_t>(mark.bytes)) != 0) throw io_error(errno, path_.string());
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::pwrite(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(mark.bytes + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw cut_back(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) throw cut_back(errno);
  return SeenFileMark{mark.skip, mark.lines + elements.size(), mark.bytes + text.size(), crc32_of(mark.crc32, text)};
}

SeenFileMark SeenKeysFile::rewrite(const Json& elements) const {
  const std::string text = lines_of(elements);
  atomic_write(path_, text);
  return SeenFileMark{0, elements.size(), text.size(), crc32_of(0, text)};
}

}  // namespace coinwick
