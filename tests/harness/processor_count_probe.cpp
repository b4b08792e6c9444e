// Says how many processors the program would use, as its exit status, for
// the tests that start it with a chosen affinity mask.

#include <algorithm>

#include "system/processor_count.h"

int main() { return std::min(UsableProcessors(), 125); }
