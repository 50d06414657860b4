#pragma once
// The account's full fill records, read back to the start of the order
// journal's history (a page-by-page read of the whole trade history) and
// reused for a while. A refresh replaces the held records whole and never
// changes them in place, so the learning thread may keep an older set.

#include <functional>
#include <memory>
#include <optional>

#include "market/trade_rules.h"

namespace coinwick {

class FillRecordsCache {
 public:
  // The age up to which the training reuses the records, seconds.
  static constexpr double FULL_FILLS_MAX_AGE = 900;

  // Reads the records; none when they cannot be read.
  using Reader = std::function<std::optional<FillRecords>()>;

  // The held records when they are at most `max_age` seconds old at `now`
  // (none: FULL_FILLS_MAX_AGE); else a fresh read, held from `now` on. A
  // failed read gives none and keeps what was held, with its old time, so
  // the next call reads again.
  std::shared_ptr<const FillRecords> get(double now, std::optional<double> max_age, const Reader& read);

  std::shared_ptr<const FillRecords> held() const { return records_; }
  double held_at() const { return at_; }

 private:
  std::shared_ptr<const FillRecords> records_;
  double at_ = 0.0;
};

}  // namespace coinwick
