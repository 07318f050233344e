#include "core/secret_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/uuid.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// A home folder of its own with the usual secret places, and a notes folder
// where hard links to them are made.
class SecretLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (fs::temp_directory_path() / ("velmo-secret-links-" + uuid::make())).string();
    for (const char* folder : {"/.ssh", "/.password-store/work", "/notes", "/.config"}) fs::create_directories(home_ + folder);
    put("/.ssh/id_ed25519", "key");
    put("/.password-store/work/mail.gpg", "pass");
    put("/.netrc", "machine x password y");
    put("/notes/plain.txt", "plain");
  }
  void TearDown() override { fs::remove_all(home_); }

  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(home_ + name, std::ios::binary) << bytes;
  }
  void link(const std::string& from, const std::string& to) const {
    ASSERT_EQ(::link((home_ + from).c_str(), (home_ + to).c_str()), 0) << from << " -> " << to;
  }
  bool secret(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat((home_ + name).c_str(), &info), 0) << name;
    return SecretLinks::isLinkToSecret(info, home_);
  }

  std::string home_;
};

TEST_F(SecretLinksTest, AHardLinkToASecretFileIsSecret) {
  link("/.ssh/id_ed25519", "/notes/key.txt");
  link("/.password-store/work/mail.gpg", "/notes/deep.txt");
  link("/.netrc", "/notes/hosts.txt");
  link("/notes/plain.txt", "/notes/plain-too.txt");
  put("/notes/alone.txt", "alone");
  struct Case {
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {"/notes/key.txt", true},
      {"/notes/deep.txt", true},    // anywhere inside a secret folder
      {"/notes/hosts.txt", true},   // a secret name in the home folder
      {"/notes/plain-too.txt", false},  // linked, but to nothing secret
      {"/notes/alone.txt", false},
      {"/notes", false},  // not a regular file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secret(c.name), c.secret);
  }
}

TEST_F(SecretLinksTest, LinksAndSecretsMadeLaterAreSeen) {
  link("/notes/plain.txt", "/notes/plain-too.txt");
  EXPECT_FALSE(secret("/notes/plain-too.txt"));  // the secret places are listed now
  // A link made afterwards to a secret file already listed.
  link("/.ssh/id_ed25519", "/notes/later.txt");
  EXPECT_TRUE(secret("/notes/later.txt"));
  // A secret place and a file in it that did not exist at the listing.
  fs::create_directories(home_ + "/.aws");
  put("/.aws/credentials", "aws");
  link("/.aws/credentials", "/notes/aws.txt");
  EXPECT_TRUE(secret("/notes/aws.txt"));
  // A secret file swapped for a new one (a rename over it).
  put("/.ssh/new", "new key");
  fs::rename(home_ + "/.ssh/new", home_ + "/.ssh/id_ed25519");
  link("/.ssh/id_ed25519", "/notes/new-key.txt");
  EXPECT_TRUE(secret("/notes/new-key.txt"));
}

TEST_F(SecretLinksTest, ASecretFolderThatIsALinkIsFollowed) {
  // Dot-file managers keep the folder elsewhere and link to it.
  fs::create_directories(home_ + "/dotfiles/gnupg");
  put("/dotfiles/gnupg/private.key", "gpg");
  ASSERT_EQ(::symlink((home_ + "/dotfiles/gnupg").c_str(), (home_ + "/.gnupg").c_str()), 0);
  link("/dotfiles/gnupg/private.key", "/notes/gpg.txt");
  EXPECT_TRUE(secret("/notes/gpg.txt"));
}

}  // namespace
}  // namespace velmo
