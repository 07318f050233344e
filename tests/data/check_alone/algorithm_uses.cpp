// std::string has a member find; the free std::find comes from its
// neighbour's <algorithm>.
#include <string>

bool hasSpace(const std::string& text) { return std::find(text.begin(), text.end(), ' ') != text.end(); }
