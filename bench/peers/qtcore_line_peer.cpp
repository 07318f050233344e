// The floor of a small Qt program's start, the peer of the server mode's and
// the link hand-over's start-up benchmarks: a Qt Core application that reads
// one line from standard input, answers it with one line and ends.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string line;
  std::getline(std::cin, line);
  std::printf("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"read\":%zu}}\n", line.size());
  std::fflush(stdout);
  return 0;
}
