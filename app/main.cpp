#include <cstdio>

int main() {
  std::printf("surfflow: not built yet\n");
  return 1;
}
