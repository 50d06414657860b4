#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix.h"

namespace coinwick::test {
namespace {

using namespace coinwick::platform;

namespace fs = std::filesystem;

// A name no other test run uses; the block is unlinked when the test ends.
class ShmName {
 public:
  ShmName() {
    static std::atomic<int> counter{0};
    name_ = "coinwick-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  }
  ~ShmName() { ::shm_unlink(("/" + name_).c_str()); }
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

// Another process's block, made the way the game would.
void make_foreign_block(const std::string& name, const std::string& contents, mode_t mode = 0600) {
  int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, contents.data(), contents.size()),
            static_cast<ssize_t>(contents.size()));
  ::close(fd);
}

TEST(PosixSharedMemory, CreatesAZeroFilledBlockThatOthersCanOpen) {
  ShmName name;
  PosixSharedMemory shm;
  std::string error;
  ASSERT_TRUE(shm.create_if_missing(name.str(), 5460, &error)) << error;
  auto data = shm.read(name.str(), 1160, &error);
  ASSERT_TRUE(data.has_value()) << error;
  EXPECT_EQ(data->size(), 1160u);
  EXPECT_EQ(std::count(data->begin(), data->end(), 0), 1160);

  // A writer (the game) that opens the same name writes into our block, and
  // our later reads see it.
  int fd = ::shm_open(("/" + name.str()).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "\x07", 1, 4), 1);
  ::close(fd);
  data = shm.read(name.str(), 8);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)[4], 7);

  // Creating again neither fails nor wipes the block.
  EXPECT_TRUE(shm.create_if_missing(name.str(), 5460));
  EXPECT_EQ((*shm.read(name.str(), 8))[4], 7);
}

TEST(PosixSharedMemory, ExistingForeignBlockIsLeftAlone) {
  ShmName name;
  make_foreign_block(name.str(), "game data");
  PosixSharedMemory shm;
  EXPECT_TRUE(shm.create_if_missing(name.str(), 5460));
  auto data = shm.read(name.str(), 9);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data->begin(), data->end()), "game data");
}

TEST(PosixSharedMemory, ReadFailuresSayWhy) {
  ShmName missing;
  ShmName short_block;
  make_foreign_block(short_block.str(), "abc");
  PosixSharedMemory shm;
  std::string error;

  EXPECT_FALSE(shm.read(missing.str(), 4, &error));
  EXPECT_EQ(error, missing.str() + " could not be opened (error 2)");

  // Zeros made up past the end would pass for a real, empty block.
  EXPECT_FALSE(shm.read(short_block.str(), 4, &error));
  EXPECT_EQ(error, short_block.str() + " could not be mapped (it holds 3 bytes, 4 asked)");
  auto three = shm.read(short_block.str(), 3, &error);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 3u);

  EXPECT_FALSE(shm.read(missing.str(), 4));  // no error slot given
}

TEST(PosixSharedMemory, RejectsNamesThatAreNotASingleName) {
  PosixSharedMemory shm;
  for (const std::string& name : {std::string(), std::string("a/b"), std::string("/x"),
                                 std::string("a\0b", 3)}) {
    std::string error;
    EXPECT_FALSE(shm.read(name, 4, &error));
    EXPECT_NE(error.find("is not a valid shared memory name"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(shm.create_if_missing(name, 4, &error));
    EXPECT_NE(error.find("is not a valid shared memory name"), std::string::npos) << error;
  }
}

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("coinwick-proc-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void status(std::uint32_t pid, const std::string& text) {
    fs::create_directories(root_ / std::to_string(pid));
    std::ofstream(root_ / std::to_string(pid) / "status") << text;
  }
  fs::path root_;
};

TEST_F(FakeProc, ElevationOfAnotherProcessIsItsEffectiveUid) {
  status(100, "Name:\tGw2-64.exe\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n");
  status(101, "Name:\tx\nUid:\t0\t1000\t1000\t1000\n");
  status(102, "Name:\tx\n");
  status(103, "Name:\tx\nUid:\tgarbage\n");
  LinuxProcessInfo info(root_.string());
  EXPECT_EQ(info.elevated(100), Elevation::Yes);
  EXPECT_EQ(info.elevated(101), Elevation::No);
  EXPECT_EQ(info.elevated(102), Elevation::Unknown);
  EXPECT_EQ(info.elevated(103), Elevation::Unknown);
  EXPECT_EQ(info.elevated(999), Elevation::Unknown);  // no such process
}

TEST(LinuxProcessInfo, OwnProcessFacts) {
  LinuxProcessInfo info;
  EXPECT_EQ(info.elevated(static_cast<std::uint32_t>(::getpid())),
            ::geteuid() == 0 ? Elevation::Yes : Elevation::No);
  std::string exe = info.executable_path();
  EXPECT_EQ(fs::path(exe).filename(), "test_platform");
  EXPECT_TRUE(fs::path(exe).is_absolute());
  EXPECT_EQ(info.stdin_is_terminal(), ::isatty(0) == 1);
}

TEST(SimulatedPlatform, IsAnEmptyDesktopWithThisMachinesFacts) {
  Platform p = simulated_platform("no display");
  EXPECT_EQ(p.description, "the simulated desktop, with no windows (no display)");
  ASSERT_TRUE(p.windows && p.input && p.keys && p.clipboard && p.screen && p.process &&
              p.shared_memory && p.title_bar);
  EXPECT_TRUE(p.windows->enumerate_windows().empty());
  EXPECT_EQ(p.windows->window_at(Point{10, 10}), 0u);
  EXPECT_EQ(p.windows->own_process_id(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(fs::path(p.process->executable_path()).filename(), "test_platform");
  EXPECT_NE(dynamic_cast<PosixSharedMemory*>(p.shared_memory.get()), nullptr);
}

}  // namespace
}  // namespace coinwick::test
