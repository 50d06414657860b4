#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "support/io_faults.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cw_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  static void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesTheTargetAndLeavesNoTemporaryFile) {
  fs::path target = dir_ / "bot_state.json";
  put(target, "old contents that are longer");
  atomic_write(target, std::string("new\0bytes", 9));
  EXPECT_EQ(read_file(target), std::string("new\0bytes", 9));
  EXPECT_FALSE(fs::exists(dir_ / "bot_state.json.tmp"));
  EXPECT_EQ(mode_of(target), 0644u);
}

TEST_F(FilesTest, AtomicWriteGivesTheKeyFileItsModeWhateverExistedBefore) {
  fs::path target = dir_ / "config.json";
  put(target, "{}");
  ::chmod(target.c_str(), 0666);
  put(dir_ / "config.json.tmp", "stale");
  ::chmod((dir_ / "config.json.tmp").c_str(), 0666);
  mode_t old_mask = ::umask(0);
  atomic_write(target, "{\"api_key\": \"secret\"}", 0600);
  ::umask(old_mask);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(read_file(target), "{\"api_key\": \"secret\"}");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesTargetAndNoTemporaryFile) {
  // A non-empty folder in the target's place cannot be renamed over.
  fs::path target = dir_ / "layout.json";
  fs::create_directory(target);
  put(target / "inside", "x");
  try {
    atomic_write(target, "data");
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(target));

  fs::path kept = dir_ / "kept.json";
  put(kept, "before");
  {
    test::FailingWrites full_disk;
    EXPECT_THROW(atomic_write(kept, "after"), IoError);
  }
  EXPECT_EQ(read_file(kept), "before");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "a temporary file was left";

  EXPECT_THROW(atomic_write(dir_ / "no_such_folder" / "f.json", "x"), IoError);
}

TEST_F(FilesTest, TornTemporaryOfAnotherWriterIsNeverRenamedIntoPlace) {
  // Another writer's half-written temporary file under the old shared name.
  fs::path target = dir_ / "item_ids.json";
  put(dir_ / "item_ids.json.tmp", "{\"torn");
  atomic_write(target, "{}");
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(read_file(dir_ / "item_ids.json.tmp"), "{\"torn");
}

TEST_F(FilesTest, AppendLineCreatesAndAppends) {
  fs::path journal = dir_ / "journal.jsonl";
  append_line(journal, "{\"a\": 1}");
  append_line(journal, "");
  append_line(journal, "second");
  EXPECT_EQ(read_file(journal), "{\"a\": 1}\n\nsecond\n");
  EXPECT_THROW(append_line(dir_ / "missing" / "x.log", "line"), IoError);
}

// A record torn by a crash never finished; its writer adds it again whole.
// The next append cuts the fragment back to the last line end, so it never
// becomes a line of its own nor the start of the next record's.
TEST_F(FilesTest, AnAppendCutsATornLastRecordAndNothingComplete) {
  const struct {
    const char* label;
    std::string before;
    std::string after;  // once "next" is appended
  } cases[] = {
      {.label = "torn", .before = "one\n{\"torn", .after = "one\nnext\n"},
      {.label = "torn longer than a read", .before = "one\n" + std::string(10000, 'x'), .after = "one\nnext\n"},
      {.label = "nothing but a fragment", .before = "{\"torn", .after = "next\n"},
      {.label = "whole", .before = "one\n", .after = "one\nnext\n"},
      {.label = "a carriage return ends a line too", .before = "one\r", .after = "one\rnext\n"},
      {.label = "an empty last line", .before = "one\n\n", .after = "one\n\nnext\n"},
      {.label = "empty", .before = "", .after = "next\n"},
  };
  for (const auto append : {&append_line, &append_line_fresh}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      const fs::path journal = dir_ / "journal.jsonl";
      put(journal, c.before);
      append(journal, "next");
      EXPECT_EQ(read_file(journal), c.after);
    }
  }
  append_line_fresh(dir_ / "new.log", "x");
  EXPECT_EQ(read_file(dir_ / "new.log"), "x\n");
  EXPECT_THROW(append_line_fresh(dir_ / "missing" / "x.log", "line"), IoError);
}

TEST_F(FilesTest, TheWholeFileComesWithRoomForWhatTheCallerAdds) {
  const std::string text(100000, 'j');
  put(dir_ / "journal.jsonl", text);
  std::string read = read_file_or_throw(dir_ / "journal.jsonl", 64);
  EXPECT_EQ(read, text);
  EXPECT_GE(read.capacity(), text.size() + 64);
}

TEST_F(FilesTest, ReadFile) {
  EXPECT_EQ(read_file(dir_ / "missing"), std::nullopt);
  EXPECT_EQ(read_file(dir_), std::nullopt);
  put(dir_ / "empty", "");
  EXPECT_EQ(read_file(dir_ / "empty"), "");
  EXPECT_THROW(read_file_or_throw(dir_ / "missing"), IoError);
  EXPECT_THROW(read_file_or_throw(dir_), IoError);
}

TEST_F(FilesTest, SecondMoveAsideKeepsEveryOlderCopy) {
  fs::path file = dir_ / "bot_state.json";
  const char* const texts[] = {"broken {", "broken [", "broken ("};
  const char* const names[] = {"bot_state.json.unreadable", "bot_state.json.unreadable.2",
                               "bot_state.json.unreadable.3"};
  for (int i = 0; i < 3; ++i) {
    put(file, texts[i]);
    auto moved = move_aside_unreadable(file);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, dir_ / names[i]);
    EXPECT_FALSE(fs::exists(file));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(dir_ / names[i]), texts[i]);
  EXPECT_EQ(move_aside_unreadable(file), std::nullopt);
}

// A disk that fills up in the middle of an append must not leave the record
// cut: a tally line cut after some of its fields reads as a whole line with
// other figures, and the retry adds the whole line as well.
TEST_F(FilesTest, AnAppendCutShortByAFullDiskLeavesTheFileAsItWas) {
  const std::string before = std::string(3999, 'a') + "\n";
  const std::string record(200, 'b');
  const auto appends_fail_and_leave = [&](const fs::path& file) {
    put(file, before);
    try {
      append_line_fresh(file, record);
      return 1;
    } catch (const IoError&) {
    }
    if (read_file(file) != before) return 2;
    try {
      append_line(file, record);
      return 3;
    } catch (const IoError&) {
    }
    return read_file(file) == before ? 0 : 4;
  };

  // A real full disk where a tmpfs can be mounted: one page for another
  // file, one for this one, of which the append finds 96 bytes free.
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  const std::optional<int> on_tmpfs = on_small_tmpfs(disk, 8192, [&] {
    put(disk / "other", std::string(4096, 'o'));
    return appends_fail_and_leave(disk / "money_tally.log");
  });
  if (on_tmpfs) {
    EXPECT_EQ(*on_tmpfs, 0) << "on a full tmpfs";
  }

  // Everywhere: a file-size limit that stops the append after 100 bytes.
  FailingWrites full_disk(before.size() + 100);
  EXPECT_EQ(appends_fail_and_leave(dir_ / "money_tally.log"), 0);
}

TEST_F(FilesTest, AFailedTemporaryFileIsNamedAsTried) {
  // A folder that is a file: no one, root included, can create a file in it.
  put(dir_ / "test_screens", "a file");
  const fs::path target = dir_ / "test_screens" / "expected.json";
  try {
    atomic_write(target, "{}");
    ADD_FAILURE();
  } catch (const IoError& e) {
    const std::string what = e.what();
    const std::string tried = target.string() + ".tmp.coinwick-";
    const size_t at = what.find(tried);
    ASSERT_NE(at, std::string::npos) << what;
    // Six letters or digits, then the message's closing quote.
    EXPECT_EQ(what.substr(at + tried.size() + 6), "'") << what;
  }
}

// A process killed in the middle of a whole-file write leaves its temporary
// file; the next write of the same file removes those that nothing has
// written to for ten minutes, and nothing else.
TEST_F(FilesTest, AWriteRemovesOnlyItsTargetsStaleTemporaryFiles) {
  const fs::path target = dir_ / "policy_state.json";
  const struct {
    const char* name;
    int age;  // seconds since the last write
    bool kept;
    bool folder = false;
  } cases[] = {
      {.name = "policy_state.json.tmp.coinwick-Ab3dE9", .age = 3600, .kept = false},
      {.name = "policy_state.json.tmp.coinwick-zzzzzz", .age = 660, .kept = false},
      // Another write of the same file, still under way.
      {.name = "policy_state.json.tmp.coinwick-Qw8rT5", .age = 0, .kept = true},
      {.name = "policy_state.json.tmp.coinwick-Kd9sL2", .age = 540, .kept = true},
      // The user's own files, however like a temporary they are named.
      {.name = "policy_state.json.tmp.backup", .age = 3600, .kept = true},
      {.name = "policy_state.json.tmp.Ab3dE9", .age = 3600, .kept = true},
      // Names the writer never makes, and what is no file.
      {.name = "policy_state.json.tmp.coinwick-abc", .age = 3600, .kept = true},
      {.name = "policy_state.json.tmp.coinwick-abcdefg", .age = 3600, .kept = true},
      {.name = "policy_state.json.tmp.coinwick-ab-d_f", .age = 3600, .kept = true},
      {.name = "policy_state.json.tmp", .age = 3600, .kept = true},
      {.name = "policy_state.json.bak.coinwick-Ab3dE9", .age = 3600, .kept = true},
      {.name = "old_policy_state.json.tmp.coinwick-Ab3dE9", .age = 3600, .kept = true},
      {.name = "policy_state.json.tmp.coinwick-Folder", .age = 3600, .kept = true, .folder = true},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name;
    if (c.folder) {
      fs::create_directory(path);
    } else {
      put(path, "{\"torn");
    }
    // Aged from the file's own time, so no clock is read.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    times[0].tv_sec -= c.age;
    times[1].tv_sec -= c.age;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  atomic_write(target, "{}");
  EXPECT_EQ(read_file(target), "{}");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.kept) << c.name;
}

}  // namespace
}  // namespace coinwick::test
