#include "core/library_opener.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/chatgpt_auth.h"
#include "core/document_text.h"
#include "core/meaning.h"
#include "document_fixtures.h"
#include "process_probe.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

bool mapped(const std::string& name) { return test::hasMapped(getpid(), name); }

// Each of the core's rarely used libraries is loaded by its first use and
// not before; ends the process with 0 when so, else 1 with what is wrong.
[[noreturn]] void useEachLibraryOnce() {
  struct Case {
    const char* name;
    std::function<bool()> firstUse;
    std::vector<std::string> libraries;
  } cases[] = {
      {"language",
       [] { return meaning::dominantLanguage("Das ist ein ganz gewöhnlicher deutscher Satz über das Wetter.") == "de"; },
       {"libvelmo_language.so", "libcld2"}},
      {"crypto",
       [] {
         // RFC 7636's example.
         return ChatGPTAuth::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk") ==
                "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
       },
       // This program links libzip, and libcrypto under it, for its fixtures.
       {"libvelmo_crypto.so"}},
      {"zip",
       [] { return DocumentText::docxText(test::docxPackage(test::documentXML({"Harbour"}))) == "Harbour"; },
       {"libvelmo_zip.so"}},
  };
  for (const Case& c : cases) {
    for (const std::string& library : c.libraries) {
      if (mapped(library)) {
        std::cerr << c.name << ": " << library << " is loaded before its first use";
        std::exit(1);
      }
    }
    if (!c.firstUse()) {
      std::cerr << c.name << ": the first use gave a wrong answer";
      std::exit(1);
    }
    for (const std::string& library : c.libraries) {
      if (!mapped(library)) {
        std::cerr << c.name << ": " << library << " is not loaded after its first use";
        std::exit(1);
      }
    }
  }
  std::exit(0);
}

// A start uses none of the core's rarely used libraries, so they come with
// their first use. Run in a process of its own, so that no earlier test in
// this one opened them.
TEST(LibraryOpener, EachCoreLibraryOpensWithItsFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(useEachLibraryOnce(), testing::ExitedWithCode(0), "");
}

// A library opened for itself keeps its names to itself; one opened as the
// app's own library (the start opens the app's that way) joins the process's
// lookup, as a program's linked libraries do. Each in a process of its own,
// where the library was not open before.
TEST(LibraryOpener, OnlyASharedLibraryJoinsTheProcesssLookup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const LibraryOpener::Binding binding : {LibraryOpener::Binding::own, LibraryOpener::Binding::shared}) {
    const bool shared = binding == LibraryOpener::Binding::shared;
    SCOPED_TRACE(shared ? "shared" : "own");
    EXPECT_EXIT(
        {
          try {
            LibraryOpener::entry("libvelmo_language.so", "velmo_language_guess",
                                 reinterpret_cast<const void*>(&LibraryOpener::folders), binding);
          } catch (const LibraryOpener::Missing& missing) {
            std::cerr << "not opened: " << missing.what();
            std::exit(2);
          }
          std::exit((::dlsym(RTLD_DEFAULT, "velmo_language_guess") != nullptr) == shared ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// A library is opened once and kept: a second call finds the same entry, and
// the library counts as open.
TEST(LibraryOpener, ALibraryIsOpenedOnceAndKept) {
  const auto anchor = reinterpret_cast<const void*>(&LibraryOpener::folders);
  void* first = LibraryOpener::entry("libvelmo_language.so", "velmo_language_guess", anchor);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(LibraryOpener::isOpen("libvelmo_language.so"));
  EXPECT_EQ(LibraryOpener::entry("libvelmo_language.so", "velmo_language_guess", anchor), first);
}

// A library that is not there, a file of that name that is no library, or a
// library without the entry asked for gives the one sentence the user sees,
// naming the file and why, never a crash; madeOnce gives nothing then (the
// caller's feature says it has no answer). Each call tries again: the file
// put right, the next call opens it.
TEST(LibraryOpener, AMissingOrDamagedLibraryGivesOneSentenceUntilItIsThere) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const fs::path folder = fs::path(self).parent_path();
  const std::string damagedName = "libvelmo_damaged" + std::to_string(::getpid()) + ".so";
  const fs::path damaged = folder / damagedName;
  std::ofstream(damaged) << "not a library\n";
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove(path); }
  } remove{damaged};
  // Looked for beside the core library, then beside this program.
  const auto anchor = reinterpret_cast<const void*>(&LibraryOpener::folders);

  struct Case {
    std::string name;
    std::string symbol;
    std::string why;
  } cases[] = {
      {"libvelmo_absent.so", "velmo_anything", "libvelmo_absent.so: it is not in Velmo's folder)"},
      {damagedName, "velmo_anything", damagedName + ": "},
      {"libvelmo_language.so", "velmo_anything", "libvelmo_language.so: it has no velmo_anything)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int call = 0; call < 2; ++call) {
      try {
        LibraryOpener::made(c.name, c.symbol, anchor);
        ADD_FAILURE() << "made";
      } catch (const LibraryOpener::Missing& missing) {
        const std::string text = missing.what();
        EXPECT_EQ(text.rfind("Part of Velmo is missing or damaged (" + c.why, 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - std::string("). Reinstall Velmo to use this.").size()),
                  "). Reinstall Velmo to use this.")
            << text;
      }
    }
    EXPECT_EQ(LibraryOpener::madeOnce<int>(c.name, c.symbol, anchor), nullptr);
  }
  EXPECT_FALSE(LibraryOpener::isOpen("libvelmo_absent.so"));

  fs::copy_file(fs::path(LibraryOpener::folders(anchor).front()) / "libvelmo_language.so", damaged,
                fs::copy_options::overwrite_existing);
  EXPECT_NE(LibraryOpener::entry(damagedName, "velmo_language_guess", anchor), nullptr);
  EXPECT_TRUE(LibraryOpener::isOpen(damagedName));
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
