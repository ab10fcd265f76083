#include <iostream>

#include "lexora/profile.h"

int main() {
  std::cout << lexora::profile::kProductName << ' ' << lexora::profile::kVersion << '\n';
  return 0;
}
