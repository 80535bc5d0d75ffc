// Runs the door in the current directory with the user's terminal as the caller.
#include <cstdio>

int main() {
  std::fputs("yarnspin-local: not built yet\n", stderr);
  return 1;
}
