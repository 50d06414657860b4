#pragma once
// Randomness: one seedable generator, safe to share between threads.

#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace coinwick {

class Rng {
 public:
  // Seeded from std::random_device.
  Rng();
  explicit Rng(uint64_t seed);

  void seed(uint64_t seed);
  // Uniform in [0, 1).
  double random();
  // Uniform between a and b; a may be greater than b.
  double uniform(double a, double b);
  // Uniform integer in [a, b], both ends included. Throws std::invalid_argument when a > b.
  int64_t randint(int64_t a, int64_t b);
  // Normal with mean mu and standard deviation sigma.
  double gauss(double mu, double sigma);

  // A uniformly chosen element. Throws std::invalid_argument on an empty vector.
  template <class T>
  const T& choice(const std::vector<T>& items) {
    if (items.empty()) throw std::invalid_argument("cannot choose from an empty sequence");
    return items[static_cast<size_t>(randint(0, static_cast<int64_t>(items.size()) - 1))];
  }

  // Fisher-Yates shuffle in place.
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
      auto j = static_cast<size_t>(randint(0, static_cast<int64_t>(i) - 1));
      using std::swap;
      swap(items[i - 1], items[j]);
    }
  }

 private:
  std::mutex mu_;
  std::mt19937_64 engine_;
};

}  // namespace coinwick
