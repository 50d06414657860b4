#include "learning/fill_cache.h"

namespace coinwick {

std::shared_ptr<const FillRecords> FillRecordsCache::get(double now, std::optional<double> max_age,
                                                         const Reader& read) {
  const double age_limit = max_age.value_or(FULL_FILLS_MAX_AGE);
  if (records_ && !(now - at_ > age_limit)) return records_;
  std::optional<FillRecords> fresh = read();
  if (!fresh) return nullptr;
  records_ = std::make_shared<const FillRecords>(std::move(*fresh));
  at_ = now;
  return records_;
}

}  // namespace coinwick
