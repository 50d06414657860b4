#include "common/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

TEST_F(FilesTest, AppendLineFreshStartsAfterATornLine) {
  const fs::path journal = dir_ / "journal.jsonl";
  append_line_fresh(journal, "one");
  put(dir_ / "journal.jsonl", "one\n{\"torn");
  append_line_fresh(journal, "two");
  append_line_fresh(journal, "three");
  EXPECT_EQ(read_file(journal), "one\n{\"torn\ntwo\nthree\n");
  put(dir_ / "empty", "");
  append_line_fresh(dir_ / "empty", "x");
  EXPECT_EQ(read_file(dir_ / "empty"), "x\n");
  EXPECT_THROW(append_line_fresh(dir_ / "missing" / "x.log", "line"), IoError);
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

}  // namespace
}  // namespace coinwick::test
