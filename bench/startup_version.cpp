// The start-up benchmark's yardstick: prints a version string and links only the C++ library.
#include <iostream>

int main() {
  std::cout << "tolp 1.0.0\n";
  return 0;
}
