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
          const LibraryOpener::Opened opened = LibraryOpener::open(
              "libvelmo_language.so", "velmo_language_guess",
              reinterpret_cast<const void*>(&LibraryOpener::folders), binding);
          if (opened.symbol == nullptr) {
            std::cerr << "not opened: " << opened.problem;
            std::exit(2);
          }
          std::exit((::dlsym(RTLD_DEFAULT, "velmo_language_guess") != nullptr) == shared ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

// A library that is not there, or a file of that name that is no library,
// makes nothing (the caller's feature then says it has no answer), never a
// crash; each call tries again.
TEST(LibraryOpener, AMissingOrDamagedLibraryMakesNothing) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string damagedName = "libvelmo_damaged" + std::to_string(::getpid()) + ".so";
  const fs::path damaged = fs::path(self).parent_path() / damagedName;
  std::ofstream(damaged) << "not a library\n";
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove(path); }
  } remove{damaged};
  for (const std::string& name : {std::string("libvelmo_absent.so"), damagedName}) {
    SCOPED_TRACE(name);
    for (int call = 0; call < 2; ++call)
      EXPECT_EQ(LibraryOpener::madeOnce(name, "velmo_anything", reinterpret_cast<const void*>(&mapped)), nullptr);
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
