// Starts programs that the table of run-time needs does not map with
// posix_spawn and from a command line built in a loop, and reads a data file
// of a package the lists leave out.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <vector>

extern char** environ;

namespace velmo {

TEST(Starts, Spawned) {
  char* argv[] = {nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/usr/libexec/velmo-fixture-spawned", nullptr, nullptr, argv, environ), 0);
  waitpid(pid, nullptr, 0);

  std::vector<const char*> words;
  for (const char* argument : {"velmo-fixture-looped", "--background"}) words.push_back(argument);
  words.push_back(nullptr);
  ASSERT_EQ(posix_spawnp(&pid, words[0], nullptr, nullptr, const_cast<char**>(words.data()), environ), 0);
  waitpid(pid, nullptr, 0);
}

TEST(Reads, ARecording) {
  std::ifstream in("/usr/share/pocketsphinx/test/data/cards/001.wav", std::ios::binary);
  EXPECT_TRUE(in.good());
}

}  // namespace velmo
