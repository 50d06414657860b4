#pragma once
// The trade ledger kept up to date by reading only what the money tally
// appended since the last look, for a reader that asks again and again (the
// control panel's profit figures). Gives the same ledger as read_ledger over
// the complete lines of the file.
//
// Only complete lines are taken: a last line without its line end may be
// torn or still being written, and is read once it is whole. The file is
// read afresh from its start when it was replaced, shrank, no longer holds
// the bytes read last, or gained a fill that sorts before one already
// replayed (the replay runs in completion-time order). One thread at a time.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "market/ledger.h"

namespace coinwick::market {

class LedgerTail {
 public:
  explicit LedgerTail(std::filesystem::path data_dir);

  // Reads what was appended since the last call. False when the file cannot
  // be opened or read (a new installation has none); what was read before
  // is then forgotten.
  bool update();

  // The latest completion time of the fills of one item, side and unit
  // price: when a standing order of that price last filled.
  struct FillKey {
    std::string name;
    bool buy = false;
    int64_t unit = 0;
    auto operator<=>(const FillKey&) const = default;
  };
  const std::map<FillKey, double>& fill_times() const { return fill_times_; }

  const std::vector<LedgerSale>& sales() const { return replay_.sales(); }
  LedgerStock stock() const { return replay_.stock(); }
  // The bytes the last update() read from the file.
  std::uint64_t last_read_bytes() const { return last_read_; }
  // Changes whenever the ledger may have changed (a fill replayed, the file
  // read afresh or gone), so a reader can keep what it built from the
  // ledger until this moves on.
  std::uint64_t generation() const { return generation_; }

 private:
  void start_over();
  bool same_file(int fd, dev_t dev, ino_t ino, std::uint64_t size) const;

  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::uint64_t offset_ = 0;  // bytes taken: complete lines only
  std::string seen_end_;      // the last bytes taken, to notice a rewrite
  std::string latest_;        // the latest completion time replayed
  LedgerReplay replay_;
  std::map<FillKey, double> fill_times_;
  std::uint64_t last_read_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace coinwick::market
