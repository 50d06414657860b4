#include <cstdio>

#include "app/main/version.h"

int main() {
  std::printf("Coinwick %s\n", coinwick::version());
  return 0;
}
