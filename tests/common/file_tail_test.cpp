// Reading an append-only file on from where the last look left it: in parts
// that end at a line end, and taken up again from a saved state, checked
// against the file before anything is read on.

#include "common/file_tail.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace coinwick::test {
namespace {

namespace fs = std::filesystem;

class FileTailTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "log.txt"; }
  void append(const std::string& bytes) { std::ofstream(file(), std::ios::binary | std::ios::app) << bytes; }
  // Every part a limited read gives, each taken whole, until one comes back
  // empty.
  std::vector<std::string> parts(FileTail& tail, std::size_t limit) {
    std::vector<std::string> out;
    std::string part;
    while (tail.read(file(), part, limit) != FileTail::Read::Missing && !part.empty()) {
      tail.take(part);
      out.push_back(part);
    }
    return out;
  }
  fs::path dir_ = fresh_temp_dir("cw-file-tail");
};

// A part runs to the first line end at or past its limit (a CR LF kept
// whole, also when the LF comes in the next block read), or to the file's
// end.
TEST_F(FileTailTest, APartEndsAtTheFirstLineEndPastItsLimit) {
  append("ab\ncdef\r\ngh\rij\nk");
  struct Case {
    std::size_t limit;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {.limit = 1, .parts = {"ab\n", "cdef\r\n", "gh\r", "ij\n", "k"}},
      {.limit = 3, .parts = {"ab\n", "cdef\r\n", "gh\r", "ij\n", "k"}},
      {.limit = 4, .parts = {"ab\ncdef\r\n", "gh\rij\n", "k"}},
      {.limit = 8, .parts = {"ab\ncdef\r\n", "gh\rij\nk"}},
      {.limit = 10, .parts = {"ab\ncdef\r\ngh\r", "ij\nk"}},
      {.limit = 0, .parts = {"ab\ncdef\r\ngh\rij\nk"}},
  };
  for (const Case& c : cases) {
    FileTail tail;
    EXPECT_EQ(parts(tail, c.limit), c.parts) << c.limit;
  }
  // Past one block of the reader's own, a CR at the block's end waits for
  // what follows it.
  fs::remove(file());
  const std::string first(65535, 'x');
  append(first + "\r\nnext\n");
  FileTail tail;
  EXPECT_EQ(parts(tail, 65536), (std::vector<std::string>{first + "\r\n", "next\n"}));
}

// A tail taken up from a saved state reads on from its offset once the file
// is the one it read; a file replaced, rewritten where its last bytes were,
// or shorter is read from its start; a state that does not read back is
// none.
TEST_F(FileTailTest, ASavedTailIsCheckedAgainstTheFileBeforeItReadsOn) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& file);
    FileTail::Read read;
    std::string bytes;
  };
  const Case cases[] = {
      {"appended", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "three\n"; }, FileTail::Read::Appended,
       "three\n"},
      {"replaced",
       [](const fs::path& f) {
         spit(f.string() + ".new", "one\ntwo\nthree\n");
         fs::rename(f.string() + ".new", f);
       },
       FileTail::Read::Afresh, "one\ntwo\nthree\n"},
      {"rewritten in place", [](const fs::path& f) { spit(f, "one\ntwx\nthree\n"); }, FileTail::Read::Afresh,
       "one\ntwx\nthree\n"},
      {"shorter", [](const fs::path& f) { spit(f, "one\n"); }, FileTail::Read::Afresh, "one\n"},
  };
  for (const Case& c : cases) {
    fs::remove(file());
    append("one\ntwo\n");
    StateWriter out("tail", 1);
    {
      FileTail tail;
      std::string part;
      ASSERT_EQ(tail.read(file(), part), FileTail::Read::Afresh);
      tail.take(part);
      tail.save(out);
    }
    const std::string saved = out.finish();
    c.change(file());
    std::optional<StateReader> in = StateReader::open(saved, "tail", 1);
    ASSERT_TRUE(in);
    FileTail next;
    ASSERT_TRUE(next.restore(*in)) << c.what;
    EXPECT_TRUE(in->done()) << c.what;
    EXPECT_EQ(next.offset(), 8u) << c.what;
    std::string read;
    EXPECT_EQ(next.read(file(), read), c.read) << c.what;
    EXPECT_EQ(read, c.bytes) << c.what;
  }

  // More bytes seen than taken: no state of a tail's.
  StateWriter odd("tail", 1);
  for (const std::uint64_t value : {1u, 2u, 3u}) odd.u64(value);
  odd.text("more than three");
  const std::string odd_bytes = odd.finish();
  std::optional<StateReader> odd_in = StateReader::open(odd_bytes, "tail", 1);
  ASSERT_TRUE(odd_in);
  FileTail tail;
  EXPECT_FALSE(tail.restore(*odd_in));
  EXPECT_EQ(tail.offset(), 0u);
}

// What is put is read back as it was, to the last byte; a state of another
// kind or version, cut short anywhere, changed in any byte, or holding more
// items than it has bytes for reads as none.
TEST(SavedState, ReadsBackWhatWasPutAndNothingElse) {
  StateWriter out("kind", 3);
  const std::uint64_t numbers[] = {0, 1, 127, 128, 300, std::numeric_limits<std::uint64_t>::max()};
  for (const std::uint64_t n : numbers) out.u64(n);
  out.i64(-5);
  out.i64(std::numeric_limits<std::int64_t>::min());
  out.f64(-0.0);
  out.f64(1.5e300);
  out.flag(true);
  out.flag(false);
  out.text("");
  out.text(std::string("a\0b", 3));
  out.u64(2);  // a count of two texts
  out.text("x");
  out.text("y");
  const std::string bytes = out.finish();

  std::optional<StateReader> in = StateReader::open(bytes, "kind", 3);
  ASSERT_TRUE(in);
  for (const std::uint64_t n : numbers) EXPECT_EQ(in->u64(), n);
  EXPECT_EQ(in->i64(), -5);
  EXPECT_EQ(in->i64(), std::numeric_limits<std::int64_t>::min());
  const double zero = in->f64();
  EXPECT_TRUE(zero == 0.0 && std::signbit(zero));
  EXPECT_EQ(in->f64(), 1.5e300);
  EXPECT_TRUE(in->flag());
  EXPECT_FALSE(in->flag());
  EXPECT_EQ(in->text(), "");
  EXPECT_EQ(in->text(), std::string("a\0b", 3));
  EXPECT_FALSE(in->done());
  // Two texts of a byte each take four bytes: just room for two of at
  // least two bytes.
  EXPECT_EQ(in->count(2), 2u);
  EXPECT_EQ(in->text(), "x");
  EXPECT_EQ(in->text(), "y");
  EXPECT_TRUE(in->done());
  // Past the end: zeros, and the reader fails for good.
  EXPECT_EQ(in->u64(), 0u);
  EXPECT_FALSE(in->ok());
  EXPECT_FALSE(in->done());

  EXPECT_FALSE(StateReader::open(bytes, "kinds", 3));
  EXPECT_FALSE(StateReader::open(bytes, "kind", 4));
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(StateReader::open(bytes.substr(0, cut), "kind", 3)) << cut;
    std::string changed = bytes;
    changed[cut] = static_cast<char>(changed[cut] ^ 0x10);
    EXPECT_FALSE(StateReader::open(changed, "kind", 3)) << cut;
  }

  // A count larger than the bytes left could hold, and a text longer.
  StateWriter big("kind", 3);
  big.u64(1000);
  big.text("abc");
  const std::string big_bytes = big.finish();
  std::optional<StateReader> counted = StateReader::open(big_bytes, "kind", 3);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->count(4), 0u);
  EXPECT_FALSE(counted->ok());
  std::optional<StateReader> long_text = StateReader::open(big_bytes, "kind", 3);
  ASSERT_TRUE(long_text);
  EXPECT_EQ(long_text->text(), "");
  EXPECT_FALSE(long_text->ok());
  // A state with nothing put, and one that ends in a real number.
  std::optional<StateReader> empty = StateReader::open(StateWriter("kind", 3).finish(), "kind", 3);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->done());
  StateWriter last("kind", 3);
  last.f64(2.5);
  const std::string last_bytes = last.finish();
  std::optional<StateReader> ends = StateReader::open(last_bytes, "kind", 3);
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->f64(), 2.5);
  EXPECT_TRUE(ends->done());

  // A number whose bytes never end, and a real number cut short.
  StateWriter endless("kind", 3);
  endless.text(std::string(11, '\xff'));
  const std::string endless_bytes = endless.finish();
  std::optional<StateReader> run_on = StateReader::open(endless_bytes, "kind", 3);
  ASSERT_TRUE(run_on);
  EXPECT_EQ(run_on->u64(), 11u);
  EXPECT_EQ(run_on->u64(), 0u);
  EXPECT_FALSE(run_on->ok());
  StateWriter few("kind", 3);
  few.u64(1);
  const std::string few_bytes = few.finish();
  std::optional<StateReader> cut = StateReader::open(few_bytes, "kind", 3);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->f64(), 0.0);
  EXPECT_FALSE(cut->ok());
}

// When a reader saves again: at once on its first read, then once it took a
// part's worth of bytes or anything at all and the interval passed.
TEST(SavedState, ASaveIsDueByTheBytesTakenOrTheTimePassed) {
  SaveTiming timing;
  EXPECT_FALSE(timing.due(0, 1000));
  EXPECT_TRUE(timing.due(1, 1000));
  timing.saved(1000);
  EXPECT_FALSE(timing.due(0, 5000));
  EXPECT_FALSE(timing.due(SaveTiming::BYTES - 1, 1000 + SaveTiming::SECONDS - 1));
  EXPECT_TRUE(timing.due(0, 1000 + SaveTiming::SECONDS));
  timing.saved(2000);
  EXPECT_FALSE(timing.due(SaveTiming::BYTES - 1, 2000));
  EXPECT_TRUE(timing.due(1, 2000));
}

}  // namespace
}  // namespace coinwick::test
