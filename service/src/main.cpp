#include <iostream>

#include "lexora/profile.h"

int main() {
  std::cout << "lexora-service for " << lexora::profile::kServiceOrigin << '\n';
  return 0;
}
