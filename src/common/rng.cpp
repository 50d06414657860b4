#include "common/rng.h"

namespace coinwick {

Rng::Rng() {
  std::random_device device;
  uint64_t seed_value = (static_cast<uint64_t>(device()) << 32) ^ device();
  engine_.seed(seed_value);
}

Rng::Rng(uint64_t seed_value) : engine_(seed_value) {}

void Rng::seed(uint64_t seed_value) {
  std::lock_guard lock(mu_);
  engine_.seed(seed_value);
}

double Rng::random() {
  std::lock_guard lock(mu_);
  // 53 random bits scaled into [0, 1): generate_canonical may round up to 1.0.
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

double Rng::uniform(double a, double b) { return a + (b - a) * random(); }

int64_t Rng::randint(int64_t a, int64_t b) {
  if (a > b) throw std::invalid_argument("empty range for randint");
  std::lock_guard lock(mu_);
  return std::uniform_int_distribution<int64_t>(a, b)(engine_);
}

double Rng::gauss(double mu, double sigma) {
  // A standard normal scaled by hand: sigma may be zero or negative here,
  // which std::normal_distribution does not allow.
  double z;
  {
    std::lock_guard lock(mu_);
    z = std::normal_distribution<double>(0.0, 1.0)(engine_);
  }
  return mu + z * sigma;
}

}  // namespace coinwick
