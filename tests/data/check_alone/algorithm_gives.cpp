#include <algorithm>
#include <vector>

void sortAll(std::vector<int>& values) { std::sort(values.begin(), values.end()); }
