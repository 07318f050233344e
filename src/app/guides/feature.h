// The feature guide's feature: which looping demo its page plays.
#pragma once

#include <array>

namespace velmo {

struct Feature {
  enum class Demo {
    ask, selection, dictate, snippets, dictionary, meeting, reminders, grabText, askScreen, readAloud, agent,
    providers, avatar, search, page, macActions, memory
  };
  static constexpr std::array<Demo, 17> allDemos = {
      Demo::ask,       Demo::selection, Demo::dictate,  Demo::snippets,  Demo::dictionary, Demo::meeting,
      Demo::reminders, Demo::grabText,  Demo::askScreen, Demo::readAloud, Demo::agent,      Demo::providers,
      Demo::avatar,    Demo::search,    Demo::page,      Demo::macActions, Demo::memory};
};

}  // namespace velmo
