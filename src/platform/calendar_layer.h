// CalendarLayer: the calendar store on Evolution Data Server (libecal and
// the libraries it brings) kept in libvelmo_calendar.so
// (src/platform/calendar), opened when the first store is made rather than
// at every start. makeEdsCalendarStore() is its public face.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/calendar_store.h"

namespace velmo {

class CalendarLayer {
 public:
  static constexpr std::string_view layerName = "calendar";

  virtual ~CalendarLayer() = default;
  // A store in `timeZone` (the system's when empty).
  virtual std::shared_ptr<CalendarStore> store(std::string timeZone) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static CalendarLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::CalendarLayer* velmo_calendar_layer();
