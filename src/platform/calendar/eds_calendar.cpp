// The calendar store on Evolution Data Server, in the calendar layer's
// library. One thread owns everything of EDS (the source registry, one
// client per calendar and task list, their views) and runs its own GLib main
// context; callers hand it jobs and wait. GLib's headers come before
// anything of Qt's.
#include <libecal/libecal.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "platform/calendar_layer.h"
#include "platform/calendar_store.h"

namespace velmo {

namespace {

struct OccurrenceId {
  std::string source, uid, rid;
};

std::string makeId(const OccurrenceId& id) {
  return encodeIdPart(id.source) + "/" + encodeIdPart(id.uid) + "/" + encodeIdPart(id.rid);
}

std::optional<OccurrenceId> parseId(std::string_view text) {
  const auto first = text.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('/', first + 1);
  if (second == std::string_view::npos || text.find('/', second + 1) != std::string_view::npos) return std::nullopt;
  auto source = decodeIdPart(text.substr(0, first));
  auto uid = decodeIdPart(text.substr(first + 1, second - first - 1));
  auto rid = decodeIdPart(text.substr(second + 1));
  if (!source || !uid || !rid || source->empty() || uid->empty()) return std::nullopt;
  // EDS reads them as C strings: one cut at a NUL could name another event.
  for (const std::string* part : {&*source, &*uid, &*rid})
    if (part->find('\0') != std::string::npos) return std::nullopt;
  return OccurrenceId{std::move(*source), std::move(*uid), std::move(*rid)};
}

// Takes a GError and gives its message ("" for none), freeing it.
std::string take(GError*& error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr) g_clear_error(&error);
  return message;
}

[[noreturn]] void fail(const std::string& what, GError*& error) {
  const std::string detail = take(error);
  throw CalendarStoreError(detail.empty() ? what + "." : what + ": " + detail + ".");
}

template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

dates::TimePoint fromTimeT(time_t t) { return dates::fromUnixSeconds(static_cast<double>(t)); }
time_t toTimeT(dates::TimePoint t) { return static_cast<time_t>(std::floor(dates::unixSeconds(t))); }

// A property's value as the user wrote it: a TEXT value unescaped (a
// backslash and a comma back to the comma), anything else (a URI) as it
// stands.
std::string propertyText(ICalComponent* ic, ICalPropertyKind kind) {
  ICalProperty* prop = i_cal_component_get_first_property(ic, kind);
  if (prop == nullptr) return {};
  std::string out;
  ICalValue* value = i_cal_property_get_value(prop);
  if (value != nullptr && i_cal_value_isa(value) == I_CAL_TEXT_VALUE) {
    const gchar* text = i_cal_value_get_text(value);
    out = text != nullptr ? text : "";
  } else {
    gchar* text = i_cal_property_get_value_as_string(prop);
    out = text != nullptr ? text : "";
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  g_object_unref(prop);
  return out;
}

// Sets LOCATION or DESCRIPTION to the text as given: libical escapes it when
// it writes the component, so nothing in it is read as iCalendar syntax.
void setText(ICalComponent* ic, ICalPropertyKind kind, const std::string& value) {
  e_cal_util_component_remove_property_by_kind(ic, kind, TRUE);
  if (value.empty()) return;
  ICalProperty* prop = kind == I_CAL_LOCATION_PROPERTY ? i_cal_property_new_location(value.c_str())
                                                       : i_cal_property_new_description(value.c_str());
  i_cal_component_take_property(ic, prop);
}

struct Calendar {
  std::string sourceUid;
  Ref<ECalClient> client;
  Ref<ECalClientView> view;
  std::vector<std::string> userAddresses;  // lower case, without "mailto:"
};

class EdsCalendarStore final : public CalendarStore {
 public:
  explicit EdsCalendarStore(std::string timeZone) : zoneName_(std::move(timeZone)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { runLoop(); });
    // The first snapshot comes with the connection; nobody waits for it.
    post([this] {
      connect();
      readSnapshot();
    });
  }

  ~EdsCalendarStore() override {
    post([this] {
      events_.clear();
      tasks_.clear();
      registry_.reset();
      g_main_loop_quit(loop_);
    });
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  int calendarCount() override {
    return call<int>([this] {
      connect();
      return static_cast<int>(events_.size());
    });
  }

  int taskListCount() override {
    return call<int>([this] {
      connect();
      return static_cast<int>(tasks_.size());
    });
  }

  std::vector<CalendarEvent> events(dates::TimePoint from, dates::TimePoint to) override {
    return call<std::vector<CalendarEvent>>([&] {
      connect();
      return readEvents(from, to);
    });
  }

  std::optional<CalendarEvent> event(const std::string& id) override {
    return call<std::optional<CalendarEvent>>([&]() -> std::optional<CalendarEvent> {
      connect();
      const auto parsed = parseId(id);
      if (!parsed) return std::nullopt;
      Calendar* calendar = find(*parsed);
      if (calendar == nullptr) return std::nullopt;
      ICalComponent* ic = fetch(*calendar, *parsed);
      if (ic == nullptr) return std::nullopt;
      CalendarEvent out = describe(*calendar, ic, parsed->rid, std::nullopt, std::nullopt);
      g_object_unref(ic);
      return out;
    });
  }

  CalendarEvent add(const EventDraft& draft) override {
    return call<CalendarEvent>([&] {
      connect();
      // The default calendar, else the first that takes new events (a
      // desktop may list only read-only ones, such as birthdays).
      const auto writable = [](Calendar& c) { return e_client_is_readonly(E_CLIENT(c.client.get())) == FALSE; };
      Ref<ESource> source(e_source_registry_ref_default_calendar(registry_.get()));
      Calendar* calendar = source ? calendarOf(events_, e_source_get_uid(source.get())) : nullptr;
      if (calendar != nullptr && !writable(*calendar)) calendar = nullptr;
      for (auto it = events_.begin(); calendar == nullptr && it != events_.end(); ++it)
        if (writable(*it)) calendar = &*it;
      if (calendar == nullptr && events_.empty()) throw CalendarStoreError(noCalendarText);
      if (calendar == nullptr)
        throw CalendarStoreError(
            "None of the calendars on this computer takes new events. Add one in a calendar app that keeps its "
            "calendars in Evolution Data Server, such as GNOME Calendar or Evolution, then try again.");
      ICalComponent* ic = i_cal_component_new(I_CAL_VEVENT_COMPONENT);
      gchar* uid = e_util_generate_uid();
      i_cal_component_set_uid(ic, uid);
      g_free(uid);
      i_cal_component_set_summary(ic, draft.title.c_str());
      setTimes(*calendar, ic, draft.start, draft.end, draft.allDay);
      setText(ic, I_CAL_LOCATION_PROPERTY, draft.location);
      setText(ic, I_CAL_DESCRIPTION_PROPERTY, draft.notes);
      GError* error = nullptr;
      gchar* newUid = nullptr;
      const gboolean ok = e_cal_client_create_object_sync(calendar->client.get(), ic, E_CAL_OPERATION_FLAG_NONE,
                                                          &newUid, nullptr, &error);
      g_object_unref(ic);
      if (!ok) fail("Couldn't add the event", error);
      const OccurrenceId id{calendar->sourceUid, newUid != nullptr ? newUid : "", ""};
      g_free(newUid);
      ICalComponent* saved = fetch(*calendar, id);
      if (saved == nullptr) throw CalendarStoreError("The event was added but can't be read back.");
      CalendarEvent out = describe(*calendar, saved, "", std::nullopt, std::nullopt);
      g_object_unref(saved);
      scheduleSnapshot();
      return out;
    });
  }

  CalendarEvent change(const EventChange& change) override {
    return call<CalendarEvent>([&] {
      connect();
      const auto parsed = parseId(change.id);
      Calendar* calendar = parsed ? find(*parsed) : nullptr;
      ICalComponent* ic = calendar != nullptr ? fetch(*calendar, *parsed) : nullptr;
      if (ic == nullptr) throw CalendarStoreError("That event wasn't found");
      // A change refused on the way (moveTimes) writes nothing.
      const Ref<ICalComponent> owned(ic);
      const bool series = parsed->rid.empty() && e_cal_util_component_has_recurrences(ic);
      if (!parsed->rid.empty()) {
        // This occurrence alone: its own RECURRENCE-ID, no rules of the series.
        for (const auto kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXDATE_PROPERTY,
                                I_CAL_EXRULE_PROPERTY})
          e_cal_util_component_remove_property_by_kind(ic, kind, TRUE);
      }
      // The texts the series had, which its changed occurrences that kept
      // them take along.
      const std::string oldTitle = propertyText(ic, I_CAL_SUMMARY_PROPERTY);
      const std::string oldLocation = propertyText(ic, I_CAL_LOCATION_PROPERTY);
      const std::string oldNotes = propertyText(ic, I_CAL_DESCRIPTION_PROPERTY);
      // Only a text that changes is written again: one kept as it was keeps
      // its parameters (a LOCATION's ALTREP link, a LANGUAGE).
      if (change.title && propertyText(ic, I_CAL_SUMMARY_PROPERTY) != *change.title)
        i_cal_component_set_summary(ic, change.title->c_str());
      if (change.location && propertyText(ic, I_CAL_LOCATION_PROPERTY) != *change.location)
        setText(ic, I_CAL_LOCATION_PROPERTY, *change.location);
      if (change.notes && (propertyText(ic, I_CAL_DESCRIPTION_PROPERTY) != *change.notes || change.notes->empty())) {
        setText(ic, I_CAL_DESCRIPTION_PROPERTY, *change.notes);
        // The notes as HTML, which other calendar apps show first, would
        // still say what the old notes said.
        while (e_cal_util_component_remove_x_property(ic, "X-ALT-DESC")) {
        }
      }
      std::optional<WallShift> moved;
      if (change.start || change.end) moved = moveTimes(*calendar, ic, change, series);
      GError* error = nullptr;
      const gboolean ok = e_cal_client_modify_object_sync(calendar->client.get(), ic,
                                                          parsed->rid.empty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_THIS,
                                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
      ICalTimezone* seriesZone = series && moved ? formOf(*calendar, ic, I_CAL_DTSTART_PROPERTY).zone : nullptr;
      if (!ok) fail("Couldn't change the event", error);
      if (series) retitleOverrides(*calendar, parsed->uid, change, {oldTitle, oldLocation, oldNotes});
      if (seriesZone != nullptr) moveOverrides(*calendar, parsed->uid, *moved, seriesZone);
      ICalComponent* saved = fetch(*calendar, *parsed);
      if (saved == nullptr) throw CalendarStoreError("The event was changed but can't be read back.");
      CalendarEvent out = describe(*calendar, saved, parsed->rid, std::nullopt, std::nullopt);
      g_object_unref(saved);
      scheduleSnapshot();
      return out;
    });
  }

  void remove(const std::string& id) override {
    call<int>([&] {
      connect();
      const auto parsed = parseId(id);
      Calendar* calendar = parsed ? find(*parsed) : nullptr;
      if (calendar == nullptr) throw CalendarStoreError("That event wasn't found.");
      const auto removeObject = [&](const char* rid, ECalObjModType mod) {
        GError* error = nullptr;
        if (!e_cal_client_remove_object_sync(calendar->client.get(), parsed->uid.c_str(), rid, mod,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
          fail("Couldn't remove the event", error);
      };
      if (parsed->rid.empty()) {
        removeObject(nullptr, E_CAL_OBJ_MOD_ALL);
      } else {
        Parts parts = partsOf(*calendar, parsed->uid);
        // The occurrence changed on its own, by the name EDS keeps it under
        // or by the one the series gives it.
        ICalComponent* own = nullptr;
        for (ICalComponent* d : parts.detached)
          if (recurrenceIdOf(d) == parsed->rid) own = d;
        for (ICalComponent* d : parts.detached)
          if (own == nullptr && seriesNameOf(*calendar, parts.series, d) == parsed->rid) own = d;
        if (parts.series == nullptr && own == nullptr) throw CalendarStoreError("That event wasn't found.");
        // The changed occurrence goes by the name EDS keeps it under; the
        // series then excludes the occurrence it replaced by its start in
        // UTC, which EDS writes as an EXDATE every other reader takes the
        // same way (a time without its zone is read in whatever zone the
        // reader is in).
        const std::string excluded = own != nullptr ? seriesNameOf(*calendar, parts.series, own) : parsed->rid;
        if (own != nullptr) removeObject(recurrenceIdOf(own).c_str(), E_CAL_OBJ_MOD_ONLY_THIS);
        if (parts.series != nullptr)
          removeObject(exclusionId(*calendar, parts.series, excluded).c_str(), E_CAL_OBJ_MOD_THIS);
      }
      scheduleSnapshot();
      return 0;
    });
  }

  void addReminders(const std::vector<ReminderDraft>& reminders) override {
    call<int>([&] {
      connect();
      Ref<ESource> source(e_source_registry_ref_default_task_list(registry_.get()));
      Calendar* list = source ? calendarOf(tasks_, e_source_get_uid(source.get())) : nullptr;
      if (list == nullptr && !tasks_.empty()) list = &tasks_.front();
      if (list == nullptr) throw NoTaskListError();
      std::vector<std::string> made;
      try {
        for (const auto& reminder : reminders) made.push_back(createTask(*list, reminder));
      } catch (...) {
        // All or nothing: what this call made goes again.
        for (const auto& uid : made) {
          GError* ignored = nullptr;
          e_cal_client_remove_object_sync(list->client.get(), uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &ignored);
          take(ignored);
        }
        throw;
      }
      return 0;
    });
  }

  std::vector<CalendarEvent> snapshot() const override {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
  }

  void refreshSnapshot() override {
    call<int>([this] {
      connect();
      readSnapshot();
      return 0;
    });
  }

 private:
  // --- the thread -------------------------------------------------------------

  void runLoop() {
    g_main_context_push_thread_default(context_);
    // Every minute the snapshot is read again, so that "now" moves along.
    GSource* minute = g_timeout_source_new_seconds(60);
    g_source_set_callback(
        minute,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<EdsCalendarStore*>(data);
          if (self->retryFailed_ && self->registry_) {
            self->retryFailed_ = false;
            self->sourcesChanged_ = true;
            try {
              self->connect();
            } catch (const CalendarStoreError&) {
            }
          }
          self->readSnapshot();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(minute, context_);
    g_main_loop_run(loop_);
    g_source_destroy(minute);
    g_source_unref(minute);
    g_main_context_pop_thread_default(context_);
  }

  void post(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* f = static_cast<std::function<void()>*>(data);
          try {
            (*f)();
          } catch (const std::exception& e) {
            logLine(std::string("Calendar: ") + e.what());
          }
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  template <class T, class F>
  T call(F&& work) {
    std::promise<T> promise;
    auto future = promise.get_future();
    post([&] {
      try {
        promise.set_value(work());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future.get();
  }

  // --- connection ---------------------------------------------------------

  ICalTimezone* userZone() {
    if (zone_ != nullptr) return zone_;
    std::string name = zoneName_;
    if (name.empty()) {
      try {
        name = dates::Calendar::current().timeZoneID();
      } catch (const dates::CalendarError&) {
      }
    }
    zone_ = name.empty() ? nullptr : i_cal_timezone_get_builtin_timezone(name.c_str());
    if (zone_ == nullptr) zone_ = i_cal_timezone_get_utc_timezone();
    return zone_;
  }

  void connect() {
    if (!registry_) {
      // GLib ends the whole process when the shared session-bus connection
      // closes; losing the calendars must not end the app.
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
      }
      GError* error = nullptr;
      registry_.reset(e_source_registry_new_sync(nullptr, &error));
      if (!registry_) fail("Couldn't reach your calendars", error);
      const auto changed = +[](ESourceRegistry*, ESource*, gpointer self) {
        static_cast<EdsCalendarStore*>(self)->sourcesChanged_ = true;
      };
      for (const char* signal : {"source-added", "source-removed", "source-enabled", "source-disabled"})
        g_signal_connect(registry_.get(), signal, G_CALLBACK(changed), this);
      sourcesChanged_ = true;
    }
    if (!sourcesChanged_) return;
    sourcesChanged_ = false;
    sync(events_, E_SOURCE_EXTENSION_CALENDAR, E_CAL_CLIENT_SOURCE_TYPE_EVENTS);
    sync(tasks_, E_SOURCE_EXTENSION_TASK_LIST, E_CAL_CLIENT_SOURCE_TYPE_TASKS);
  }

  // The clients of the enabled sources of one kind, in the registry's order;
  // a source that cannot be opened is left out (and tried again later).
  void sync(std::vector<Calendar>& calendars, const char* extension, ECalClientSourceType type) {
    std::vector<Calendar> next;
    GList* sources = e_source_registry_list_enabled(registry_.get(), extension);
    for (GList* item = sources; item != nullptr; item = item->next) {
      auto* source = static_cast<ESource*>(item->data);
      const std::string uid = e_source_get_uid(source);
      if (Calendar* kept = calendarOf(calendars, uid)) {
        next.push_back(std::move(*kept));
        continue;
      }
      GError* error = nullptr;
      // An unbounded wait value returns at once instead of waiting 30 s for
      // a backend that is offline.
      EClient* client = e_cal_client_connect_sync(source, type, static_cast<guint32>(-1), nullptr, &error);
      if (client == nullptr) {
        // Tried again with the next minute's reading, not with every call.
        logLine("Calendar: couldn't open " + uid + ": " + take(error));
        retryFailed_ = true;
        continue;
      }
      Calendar calendar;
      calendar.sourceUid = uid;
      calendar.client.reset(E_CAL_CLIENT(client));
      e_cal_client_set_default_timezone(calendar.client.get(), userZone());
      calendar.userAddresses = addressesOf(calendar);
      if (type == E_CAL_CLIENT_SOURCE_TYPE_EVENTS) watch(calendar);
      next.push_back(std::move(calendar));
    }
    g_list_free_full(sources, g_object_unref);
    calendars = std::move(next);
  }

  // The user's own addresses: the calendar's, and every mail identity's.
  std::vector<std::string> addressesOf(Calendar& calendar) {
    std::vector<std::string> out;
    gchar* value = nullptr;
    if (e_client_get_backend_property_sync(E_CLIENT(calendar.client.get()), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS,
                                           &value, nullptr, nullptr) &&
        value != nullptr && *value != '\0')
      out.push_back(text::lowercased(value));
    g_free(value);
    GList* identities = e_source_registry_list_sources(registry_.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* item = identities; item != nullptr; item = item->next) {
      auto* extension = static_cast<ESourceMailIdentity*>(
          e_source_get_extension(static_cast<ESource*>(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
      const gchar* address = e_source_mail_identity_get_address(extension);
      if (address != nullptr && *address != '\0') out.push_back(text::lowercased(address));
    }
    g_list_free_full(identities, g_object_unref);
    return out;
  }

  // A view over the calendar, so that a change made anywhere reaches the
  // snapshot.
  void watch(Calendar& calendar) {
    ECalClientView* view = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_view_sync(calendar.client.get(), "#t", &view, nullptr, &error)) {
      take(error);
      return;
    }
    const auto changed = +[](ECalClientView*, gpointer, gpointer self) {
      static_cast<EdsCalendarStore*>(self)->scheduleSnapshot();
    };
    for (const char* signal : {"objects-added", "objects-modified", "objects-removed"})
      g_signal_connect(view, signal, G_CALLBACK(changed), this);
    e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    e_cal_client_view_start(view, &error);
    take(error);
    calendar.view.reset(view);
  }

  static Calendar* calendarOf(std::vector<Calendar>& calendars, const std::string& uid) {
    for (auto& c : calendars)
      if (c.sourceUid == uid) return &c;
    return nullptr;
  }

  Calendar* find(const OccurrenceId& id) { return calendarOf(events_, id.source); }

  // What EDS keeps for a uid and RECURRENCE-ID (empty: the series, with the
  // occurrences changed on their own in a VCALENDAR); nullptr for nothing.
  ICalComponent* object(Calendar& calendar, const std::string& uid, const std::string& rid) {
    ICalComponent* ic = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_object_sync(calendar.client.get(), uid.c_str(), rid.empty() ? nullptr : rid.c_str(), &ic,
                                      nullptr, &error)) {
      take(error);
      return nullptr;
    }
    return ic;
  }

  // The component of one occurrence (the series' own for an event that does
  // not repeat); nullptr when it is gone.
  ICalComponent* fetch(Calendar& calendar, const OccurrenceId& id) {
    ICalComponent* ic = object(calendar, id.uid, id.rid);
    // EDS finds an occurrence that was never changed only by its
    // RECURRENCE-ID in UTC, while ids name it in the series' own zone, as EDS
    // names the changed ones: then it is made from the series below.
    if (ic == nullptr && !id.rid.empty()) ic = object(calendar, id.uid, "");
    if (ic != nullptr && i_cal_component_isa(ic) == I_CAL_VCALENDAR_COMPONENT) {
      // Several components for the uid: this occurrence's own, else the series'.
      ICalComponent* match = nullptr;
      ICalComponent* series = nullptr;
      for (ICalComponent* sub = i_cal_component_get_first_component(ic, I_CAL_VEVENT_COMPONENT); sub != nullptr;
           sub = i_cal_component_get_next_component(ic, I_CAL_VEVENT_COMPONENT)) {
        const std::string rid = recurrenceIdOf(sub);
        if (rid == id.rid && match == nullptr) match = i_cal_component_clone(sub);
        if (rid.empty() && series == nullptr) series = i_cal_component_clone(sub);
        g_object_unref(sub);
      }
      g_object_unref(ic);
      if (match != nullptr && series != nullptr) g_object_unref(series);
      ic = match != nullptr ? match : series;
    }
    if (ic == nullptr || id.rid.empty()) return ic;
    if (recurrenceIdOf(ic) == id.rid && !e_cal_util_component_has_recurrences(ic)) return ic;
    // An occurrence that was never changed lives only in the series' rules;
    // EDS may hand back the series itself, with or without this
    // RECURRENCE-ID.
    ICalComponent* instance = occurrence(calendar, ic, id.rid);
    g_object_unref(ic);
    return instance;
  }

  // The occurrence of a series that the listing names `rid`, made from the
  // series: its texts, this RECURRENCE-ID (in the zone of the DTSTART, where
  // EDS keeps the occurrences changed on their own) and its own times, no
  // rules. nullptr when the series has no such occurrence.
  ICalComponent* occurrence(Calendar& calendar, ICalComponent* series, const std::string& rid) {
    ICalComponent* plain = i_cal_component_clone(series);
    e_cal_util_component_remove_property_by_kind(plain, I_CAL_RECURRENCEID_PROPERTY, TRUE);
    ICalTime* ridTime = i_cal_time_new_from_string(rid.c_str());
    struct Found {
      EdsCalendarStore* self;
      Calendar* calendar;
      const std::string* rid;
      std::optional<std::pair<dates::TimePoint, dates::TimePoint>> times;
    } found{this, &calendar, &rid, std::nullopt};
    if (e_cal_util_component_has_recurrences(plain) && i_cal_time_is_valid_time(ridTime) &&
        !i_cal_time_is_null_time(ridTime)) {
      // Its wall time read as UTC is within a day of the occurrence.
      const time_t around = i_cal_time_as_timet(ridTime);
      e_cal_client_generate_instances_for_object_sync(
          calendar.client.get(), plain, around - 2 * 86400, around + 2 * 86400, nullptr,
          [](ICalComponent* ic, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) -> gboolean {
            auto* f = static_cast<Found*>(data);
            if (f->self->recurrenceId(*f->calendar, ic, start) != *f->rid) return TRUE;
            f->times.emplace(f->self->instanceTime(start), f->self->instanceTime(end));
            return FALSE;
          },
          &found);
    }
    ICalComponent* instance = nullptr;
    if (found.times) {
      instance = i_cal_component_clone(plain);
      for (const auto kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_EXDATE_PROPERTY, I_CAL_EXRULE_PROPERTY})
        e_cal_util_component_remove_property_by_kind(instance, kind, TRUE);
      ICalProperty* recurrence = i_cal_property_new_recurrenceid(ridTime);
      if (!i_cal_time_is_utc(ridTime) && !i_cal_time_is_date(ridTime))
        if (ICalProperty* start = i_cal_component_get_first_property(plain, I_CAL_DTSTART_PROPERTY)) {
          if (ICalParameter* tzid = i_cal_property_get_first_parameter(start, I_CAL_TZID_PARAMETER)) {
            i_cal_property_take_parameter(recurrence, i_cal_parameter_new_tzid(i_cal_parameter_get_tzid(tzid)));
            g_object_unref(tzid);
          }
          g_object_unref(start);
        }
      i_cal_component_take_property(instance, recurrence);
      // Its times in the forms of the series' own (a DURATION stays).
      putTime(instance, I_CAL_DTSTART_PROPERTY, found.times->first, formOf(calendar, plain, I_CAL_DTSTART_PROPERTY));
      if (e_cal_util_component_has_property(plain, I_CAL_DTEND_PROPERTY))
        putTime(instance, I_CAL_DTEND_PROPERTY, found.times->second, formOf(calendar, plain, I_CAL_DTEND_PROPERTY));
    }
    g_object_unref(ridTime);
    g_object_unref(plain);
    return instance;
  }

  // A time the instance generator gives: a date in the user's zone, a time
  // in its own zone (or the user's, for a floating time).
  dates::TimePoint instanceTime(ICalTime* t) {
    ICalTimezone* zone = i_cal_time_get_timezone(t);
    return fromTimeT(i_cal_time_as_timet_with_zone(t, i_cal_time_is_date(t) || zone == nullptr ? userZone() : zone));
  }

  static std::string recurrenceIdOf(ICalComponent* ic) {
    gchar* rid = e_cal_util_component_get_recurid_as_string(ic);
    std::string out = rid != nullptr ? rid : "";
    g_free(rid);
    return out;
  }

  // The zone of the DTSTART's TZID; nullptr without one.
  ICalTimezone* startZone(Calendar& calendar, ICalComponent* ic) {
    ICalTimezone* zone = nullptr;
    if (ICalProperty* prop = i_cal_component_get_first_property(ic, I_CAL_DTSTART_PROPERTY)) {
      if (ICalParameter* tzid = i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER)) {
        e_cal_client_get_timezone_sync(calendar.client.get(), i_cal_parameter_get_tzid(tzid), &zone, nullptr,
                                       nullptr);
        g_object_unref(tzid);
      }
      g_object_unref(prop);
    }
    return zone;
  }

  // --- reading ----------------------------------------------------------------

  static ICalTime* timeValue(ICalProperty* prop, ICalPropertyKind kind) {
    switch (kind) {
      case I_CAL_DTSTART_PROPERTY:
        return i_cal_property_get_dtstart(prop);
      case I_CAL_DTEND_PROPERTY:
        return i_cal_property_get_dtend(prop);
      case I_CAL_RECURRENCEID_PROPERTY:
        return i_cal_property_get_recurrenceid(prop);
      default:
        return i_cal_property_get_due(prop);
    }
  }

  // A DTSTART/DTEND/DUE/RECURRENCE-ID value as an instant: in its own zone,
  // else the user's.
  dates::TimePoint instant(Calendar& calendar, ICalComponent* ic, ICalPropertyKind kind, bool* isDate) {
    ICalProperty* prop = i_cal_component_get_first_property(ic, kind);
    if (prop == nullptr) {
      if (isDate) *isDate = false;
      return {};
    }
    ICalTime* t = timeValue(prop, kind);
    const TimeForm form = formOf(calendar, prop, t);
    if (isDate) *isDate = form.date;
    const time_t seconds = i_cal_time_as_timet_with_zone(t, form.zone);
    g_object_unref(t);
    g_object_unref(prop);
    return fromTimeT(seconds);
  }

  CalendarEvent describe(Calendar& calendar, ICalComponent* ic, const std::string& rid,
                         std::optional<dates::TimePoint> start, std::optional<dates::TimePoint> end) {
    CalendarEvent out;
    const gchar* uid = i_cal_component_get_uid(ic);
    out.id = makeId({calendar.sourceUid, uid != nullptr ? uid : "", rid});
    out.title = propertyText(ic, I_CAL_SUMMARY_PROPERTY);
    out.location = propertyText(ic, I_CAL_LOCATION_PROPERTY);
    out.notes = propertyText(ic, I_CAL_DESCRIPTION_PROPERTY);
    if (std::string url = propertyText(ic, I_CAL_URL_PROPERTY); !url.empty()) out.url = std::move(url);
    bool isDate = false;
    out.start = start ? *start : instant(calendar, ic, I_CAL_DTSTART_PROPERTY, &isDate);
    if (start) instant(calendar, ic, I_CAL_DTSTART_PROPERTY, &isDate);
    out.allDay = isDate;
    if (end) {
      out.end = *end;
    } else if (ICalProperty* dtend = i_cal_component_get_first_property(ic, I_CAL_DTEND_PROPERTY)) {
      g_object_unref(dtend);
      out.end = instant(calendar, ic, I_CAL_DTEND_PROPERTY, nullptr);
    } else {
      // A DURATION as iCalendar counts it: whole days on the calendar of the
      // start's zone, then the rest as time. An all-day event lasts whole
      // days, at least one.
      int days = 0, seconds = 0;
      if (ICalDuration* duration = i_cal_component_get_duration(ic)) {
        const int sign = i_cal_duration_is_neg(duration) ? -1 : 1;
        days = sign * static_cast<int>(i_cal_duration_get_weeks(duration) * 7 + i_cal_duration_get_days(duration));
        seconds = sign * static_cast<int>(i_cal_duration_get_hours(duration) * 3600 +
                                          i_cal_duration_get_minutes(duration) * 60 +
                                          i_cal_duration_get_seconds(duration));
        g_object_unref(duration);
      }
      if (isDate) days = std::max(days + seconds / 86400, 1), seconds = 0;
      out.end = shifted(out.start, {days, 0}, formOf(calendar, ic, I_CAL_DTSTART_PROPERTY).zone) +
                std::chrono::seconds(seconds);
    }
    if (rid.empty() && e_cal_util_component_has_recurrences(ic)) out.repeats = repeatOf(calendar, ic);
    out.free = text::uppercased(propertyText(ic, I_CAL_TRANSP_PROPERTY)) == "TRANSPARENT";
    out.readOnly = e_client_is_readonly(E_CLIENT(calendar.client.get())) != FALSE;
    for (ICalProperty* prop = i_cal_component_get_first_property(ic, I_CAL_ATTENDEE_PROPERTY); prop != nullptr;
         prop = i_cal_component_get_next_property(ic, I_CAL_ATTENDEE_PROPERTY)) {
      CalendarAttendee attendee;
      if (const gchar* value = i_cal_property_get_attendee(prop)) attendee.address = value;
      if (ICalParameter* cn = i_cal_property_get_first_parameter(prop, I_CAL_CN_PARAMETER)) {
        if (const gchar* name = i_cal_parameter_get_cn(cn)) attendee.name = name;
        g_object_unref(cn);
      }
      std::string bare = text::lowercased(attendee.address);
      if (bare.starts_with("mailto:")) bare.erase(0, 7);
      attendee.isCurrentUser = std::find(calendar.userAddresses.begin(), calendar.userAddresses.end(), bare) !=
                               calendar.userAddresses.end();
      out.attendees.push_back(std::move(attendee));
      g_object_unref(prop);
    }
    return out;
  }

  // How a series repeats, by its first rule; without one, on its own dates.
  CalendarRepeat repeatOf(Calendar& calendar, ICalComponent* ic) {
    CalendarRepeat out;
    out.unit = CalendarRepeat::Unit::dates;
    ICalProperty* prop = i_cal_component_get_first_property(ic, I_CAL_RRULE_PROPERTY);
    if (prop == nullptr) return out;
    const Ref<ICalProperty> ownedProp(prop);
    const Ref<ICalRecurrence> rule(i_cal_property_get_rrule(prop));
    if (!rule) return out;
    using Unit = CalendarRepeat::Unit;
    switch (i_cal_recurrence_get_freq(rule.get())) {
      case I_CAL_SECONDLY_RECURRENCE: out.unit = Unit::second; break;
      case I_CAL_MINUTELY_RECURRENCE: out.unit = Unit::minute; break;
      case I_CAL_HOURLY_RECURRENCE: out.unit = Unit::hour; break;
      case I_CAL_DAILY_RECURRENCE: out.unit = Unit::day; break;
      case I_CAL_WEEKLY_RECURRENCE: out.unit = Unit::week; break;
      case I_CAL_MONTHLY_RECURRENCE: out.unit = Unit::month; break;
      case I_CAL_YEARLY_RECURRENCE: out.unit = Unit::year; break;
      default: return out;
    }
    out.interval = std::max(1, static_cast<int>(i_cal_recurrence_get_interval(rule.get())));
    // Plain weekdays only: "the last Friday" of a month is not every Friday.
    for (guint i = 0; i < I_CAL_BY_DAY_SIZE; ++i) {
      const gshort day = i_cal_recurrence_get_by_day(rule.get(), i);
      if (day == I_CAL_RECURRENCE_ARRAY_MAX) break;
      if (i_cal_recurrence_day_position(day) != 0) {
        out.weekdays.clear();
        break;
      }
      out.weekdays.push_back(static_cast<int>(i_cal_recurrence_day_day_of_week(day)));
    }
    if (const int count = i_cal_recurrence_get_count(rule.get()); count > 0) out.count = count;
    if (const Ref<ICalTime> until(i_cal_recurrence_get_until(rule.get()));
        until && !i_cal_time_is_null_time(until.get())) {
      // A date or a floating time as the start is read; UTC as written.
      ICalTimezone* zone = i_cal_time_is_utc(until.get()) ? i_cal_timezone_get_utc_timezone()
                           : i_cal_time_is_date(until.get()) ? userZone()
                                                              : formOf(calendar, ic, I_CAL_DTSTART_PROPERTY).zone;
      out.until = fromTimeT(i_cal_time_as_timet_with_zone(until.get(), zone));
    }
    return out;
  }

  // The RECURRENCE-ID text of an instance that starts at `start`: in the
  // zone (or as the date) of the series' DTSTART, as EDS names instances.
  std::string recurrenceId(Calendar& calendar, ICalComponent* ic, ICalTime* instanceStart) {
    if (std::string own = recurrenceIdOf(ic); !own.empty()) return own;
    if (!e_cal_util_component_has_recurrences(ic)) return {};
    ICalTime* t = i_cal_time_clone(instanceStart);
    ICalTimezone* zone = startZone(calendar, ic);
    if (!i_cal_time_is_date(t)) {
      // In the series' own zone, or in UTC when it is written in UTC.
      ICalProperty* prop = i_cal_component_get_first_property(ic, I_CAL_DTSTART_PROPERTY);
      bool utc = false;
      if (prop != nullptr) {
        ICalTime* start = i_cal_property_get_dtstart(prop);
        utc = i_cal_time_is_utc(start);
        g_object_unref(start);
        g_object_unref(prop);
      }
      if (utc) zone = i_cal_timezone_get_utc_timezone();
      if (zone != nullptr) i_cal_time_convert_to_zone_inplace(t, zone);
    }
    gchar* text = i_cal_time_as_ical_string(t);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(t);
    return out;
  }

  // The components EDS keeps for a uid: the series' own (nullptr when there
  // is none) and those of the occurrences changed on their own.
  struct Parts {
    struct Free {
      void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
    };
    std::unique_ptr<GSList, Free> list;
    ICalComponent* series = nullptr;
    std::vector<ICalComponent*> detached;
  };

  Parts partsOf(Calendar& calendar, const std::string& uid) {
    Parts parts;
    GSList* list = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_objects_for_uid_sync(calendar.client.get(), uid.c_str(), &list, nullptr, &error)) {
      take(error);
      return parts;
    }
    parts.list.reset(list);
    for (GSList* item = list; item != nullptr; item = item->next) {
      ICalComponent* ic = e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(item->data));
      if (recurrenceIdOf(ic).empty())
        parts.series = ic;
      else
        parts.detached.push_back(ic);
    }
    return parts;
  }

  // The name the series' own expansion gives the occurrence a changed one
  // replaces (as recurrenceId() names it). Other apps write a RECURRENCE-ID
  // in any zone, or the series moves to another zone after it was written:
  // what counts is the instant it names, in its own zone (a floating one in
  // the series' zone, as EDS reads it), written in the form of the series'
  // start.
  std::string seriesNameOf(Calendar& calendar, ICalComponent* series, ICalComponent* detached) {
    const std::string own = recurrenceIdOf(detached);
    ICalProperty* prop = series != nullptr && e_cal_util_component_has_property(series, I_CAL_DTSTART_PROPERTY)
                             ? i_cal_component_get_first_property(detached, I_CAL_RECURRENCEID_PROPERTY)
                             : nullptr;
    if (prop == nullptr) return own;
    const Ref<ICalProperty> ownedProp(prop);
    const Ref<ICalTime> value(i_cal_property_get_recurrenceid(prop));
    const TimeForm form = formOf(calendar, prop, value.get());
    const TimeForm seriesForm = formOf(calendar, series, I_CAL_DTSTART_PROPERTY);
    if (form.date || seriesForm.date || (form.utc == seriesForm.utc && form.tzid == seriesForm.tzid)) return own;
    // A zone the calendar doesn't know tells no instant: EDS matches its
    // wall time to the series' as it does a floating one's.
    const bool floating = !form.utc && (form.tzid.empty() || !form.knownZone);
    const time_t at = i_cal_time_as_timet_with_zone(value.get(), floating ? seriesForm.zone : form.zone);
    const Ref<ICalTime> named(i_cal_time_new_from_timet_with_zone(at, FALSE, seriesForm.zone));
    i_cal_time_set_timezone(named.get(), seriesForm.utc ? seriesForm.zone : nullptr);
    gchar* text = i_cal_time_as_ical_string(named.get());
    std::string out = text != nullptr ? text : own;
    g_free(text);
    return out;
  }

  // The RECURRENCE-ID that removing an occurrence of the series takes: the
  // occurrence's own as the series names it, in UTC when the series is in a
  // zone.
  std::string exclusionId(Calendar& calendar, ICalComponent* series, const std::string& rid) {
    ICalTimezone* zone = startZone(calendar, series);
    ICalTime* t = i_cal_time_new_from_string(rid.c_str());
    std::string out = rid;
    if (zone != nullptr && i_cal_time_is_valid_time(t) && !i_cal_time_is_null_time(t) && !i_cal_time_is_date(t) &&
        !i_cal_time_is_utc(t)) {
      i_cal_time_set_timezone(t, zone);
      i_cal_time_convert_to_zone_inplace(t, i_cal_timezone_get_utc_timezone());
      gchar* text = i_cal_time_as_ical_string(t);
      if (text != nullptr) out = text;
      g_free(text);
    }
    g_object_unref(t);
    return out;
  }

  // Every occurrence overlapping [from, to): the instances of each series,
  // with the occurrences that were changed on their own (detached instances)
  // in place of the ones they replace, wherever they were moved.
  std::vector<CalendarEvent> readEvents(dates::TimePoint from, dates::TimePoint to) {
    std::vector<CalendarEvent> out;
    const auto overlaps = [&](const CalendarEvent& e) { return e.start < to && (e.end > from || e.start >= from); };
    for (auto& calendar : events_) {
      // Every repeating series too: an occurrence moved into the range on
      // its own is not found by the range alone.
      const std::string sexp = "(or (occur-in-time-range? (make-time \"" + isoDate(from) + "\") (make-time \"" +
                               isoDate(to) + "\")) (has-recurrences?))";
      GSList* found = nullptr;
      GError* error = nullptr;
      if (!e_cal_client_get_object_list_as_comps_sync(calendar.client.get(), sexp.c_str(), &found, nullptr, &error)) {
        logLine("Calendar: couldn't read " + calendar.sourceUid + ": " + take(error));
        continue;
      }
      std::vector<std::string> uids;
      for (GSList* item = found; item != nullptr; item = item->next) {
        const gchar* uid = e_cal_component_get_uid(static_cast<ECalComponent*>(item->data));
        if (uid != nullptr && std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.emplace_back(uid);
      }
      g_slist_free_full(found, g_object_unref);
      for (const auto& uid : uids) {
        const Parts parts = partsOf(calendar, uid);
        ICalComponent* series = parts.series;
        // Each changed occurrence hides the one of the series it replaces,
        // however its RECURRENCE-ID is written.
        std::vector<std::pair<std::string, ICalComponent*>> detached;
        for (ICalComponent* ic : parts.detached) detached.emplace_back(seriesNameOf(calendar, series, ic), ic);
        if (series != nullptr && e_cal_util_component_has_recurrences(series)) {
          struct Context {
            EdsCalendarStore* self;
            Calendar* calendar;
            std::vector<CalendarEvent>* out;
            const std::vector<std::pair<std::string, ICalComponent*>>* detached;
          } context{this, &calendar, &out, &detached};
          e_cal_client_generate_instances_for_object_sync(
              calendar.client.get(), series, toTimeT(from), std::max(toTimeT(to), toTimeT(from) + 1), nullptr,
              [](ICalComponent* ic, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) -> gboolean {
                auto* c = static_cast<Context*>(data);
                // A changed occurrence is listed on its own below, whether
                // the series names it or EDS hands it over itself.
                const std::string rid = c->self->recurrenceId(*c->calendar, ic, start);
                for (const auto& d : *c->detached)
                  if (d.first == rid || recurrenceIdOf(d.second) == rid) return TRUE;
                c->out->push_back(c->self->describe(*c->calendar, ic, rid, c->self->instanceTime(start),
                                                    c->self->instanceTime(end)));
                return TRUE;
              },
              &context);
        } else if (series != nullptr) {
          CalendarEvent event = describe(calendar, series, "", std::nullopt, std::nullopt);
          if (overlaps(event)) out.push_back(std::move(event));
        }
        for (const auto& [name, ic] : detached) {
          CalendarEvent event = describe(calendar, ic, recurrenceIdOf(ic), std::nullopt, std::nullopt);
          if (overlaps(event)) out.push_back(std::move(event));
        }
      }
    }
    return out;
  }

  static std::string isoDate(dates::TimePoint t) {
    const time_t seconds = toTimeT(t);
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
    return buffer;
  }

  void readSnapshot() {
    if (!registry_) return;
    const auto now = dates::now();
    auto events = readEvents(now - std::chrono::hours(3), now + std::chrono::hours(1));
    std::lock_guard lock(snapshotMutex_);
    snapshot_ = std::move(events);
  }

  // One read soon after a burst of changes.
  void scheduleSnapshot() {
    if (snapshotPending_) return;
    snapshotPending_ = true;
    GSource* idle = g_timeout_source_new(200);
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<EdsCalendarStore*>(data);
          self->snapshotPending_ = false;
          self->readSnapshot();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(idle, context_);
    g_source_unref(idle);
  }

  // --- writing ----------------------------------------------------------------

  // The wall time in the user's zone, marked with that zone (libical gives
  // the wall time but marks it as UTC).
  ICalTime* localTime(dates::TimePoint t) {
    ICalTime* out = i_cal_time_new_from_timet_with_zone(toTimeT(t), FALSE, userZone());
    i_cal_time_set_timezone(out, userZone());
    return out;
  }

  ICalTime* localDate(dates::TimePoint t) {
    ICalTime* out = i_cal_time_new_from_timet_with_zone(toTimeT(t), TRUE, userZone());
    i_cal_time_set_is_date(out, TRUE);
    return out;
  }

  // Midnight in the user's zone `days` days after the day of t.
  dates::TimePoint laterDay(dates::TimePoint t, int days) {
    ICalTime* day = localDate(t);
    i_cal_time_adjust(day, days, 0, 0, 0);
    const auto out = fromTimeT(i_cal_time_as_timet_with_zone(day, userZone()));
    g_object_unref(day);
    return out;
  }

  void addZone(Calendar& calendar) {
    ICalTimezone* zone = userZone();
    if (zone == i_cal_timezone_get_utc_timezone()) return;
    GError* error = nullptr;
    e_cal_client_add_timezone_sync(calendar.client.get(), zone, nullptr, &error);
    take(error);
  }

  // DTSTART and DTEND: dates (the end at least the next day) for an all-day
  // event, else times in the user's zone with its TZID.
  void setTimes(Calendar& calendar, ICalComponent* ic, dates::TimePoint start, dates::TimePoint end, bool allDay) {
    e_cal_util_component_remove_property_by_kind(ic, I_CAL_DTSTART_PROPERTY, TRUE);
    e_cal_util_component_remove_property_by_kind(ic, I_CAL_DTEND_PROPERTY, TRUE);
    e_cal_util_component_remove_property_by_kind(ic, I_CAL_DURATION_PROPERTY, TRUE);
    ICalTime* first = allDay ? localDate(start) : localTime(start);
    ICalTime* last = allDay ? localDate(end) : localTime(end);
    if (allDay && i_cal_time_compare_date_only(last, first) <= 0) {
      g_object_unref(last);
      last = i_cal_time_clone(first);
      i_cal_time_adjust(last, 1, 0, 0, 0);
    }
    const auto put = [&](ICalTime* t, bool isStart) {
      ICalProperty* prop = isStart ? i_cal_property_new_dtstart(t) : i_cal_property_new_dtend(t);
      if (!allDay && !i_cal_time_is_utc(t))
        i_cal_property_take_parameter(prop, i_cal_parameter_new_tzid(i_cal_timezone_get_tzid(userZone())));
      i_cal_component_take_property(ic, prop);
    };
    put(first, true);
    put(last, false);
    g_object_unref(first);
    g_object_unref(last);
    if (!allDay) addZone(calendar);
  }

  // How a time is written: as a date, in UTC, in a zone (with its TZID as
  // written) or floating. `zone` is where its wall time is read: the TZID's
  // (the user's for a TZID the calendar doesn't know, as it is read), UTC,
  // or the user's for dates and floating times.
  struct TimeForm {
    bool date = false;
    bool utc = false;
    std::string tzid;
    ICalTimezone* zone = nullptr;
    bool knownZone = true;  // false: a TZID the calendar has no zone for
  };

  TimeForm formOf(Calendar& calendar, ICalProperty* prop, ICalTime* value) {
    TimeForm form;
    form.date = i_cal_time_is_date(value);
    form.utc = !form.date && i_cal_time_is_utc(value);
    form.zone = form.utc ? i_cal_timezone_get_utc_timezone() : userZone();
    if (ICalParameter* tzid = i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER)) {
      if (const gchar* name = i_cal_parameter_get_tzid(tzid); name != nullptr && !form.date && !form.utc) {
        form.tzid = name;
        ICalTimezone* found = nullptr;
        form.knownZone =
            e_cal_client_get_timezone_sync(calendar.client.get(), name, &found, nullptr, nullptr) && found != nullptr;
        if (form.knownZone) form.zone = found;
      }
      g_object_unref(tzid);
    }
    return form;
  }

  // The form of the DTSTART or DTEND; of the DTSTART when there is no DTEND.
  TimeForm formOf(Calendar& calendar, ICalComponent* ic, ICalPropertyKind kind) {
    ICalProperty* prop = i_cal_component_get_first_property(ic, kind);
    if (prop == nullptr) return kind == I_CAL_DTSTART_PROPERTY ? TimeForm{false, false, {}, userZone()}
                                                               : formOf(calendar, ic, I_CAL_DTSTART_PROPERTY);
    ICalTime* value = timeValue(prop, kind);
    TimeForm form = formOf(calendar, prop, value);
    g_object_unref(value);
    g_object_unref(prop);
    return form;
  }

  // t as a value of that form (libical gives the wall time marked as UTC).
  ICalTime* timeIn(dates::TimePoint t, const TimeForm& form) {
    if (form.date) return localDate(t);
    ICalTime* out = i_cal_time_new_from_timet_with_zone(toTimeT(t), FALSE, form.zone);
    i_cal_time_set_timezone(out, form.utc || !form.tzid.empty() ? form.zone : nullptr);
    return out;
  }

  // Sets the DTSTART or DTEND to t in that form; a property already there
  // keeps its parameters.
  void putTime(ICalComponent* ic, ICalPropertyKind kind, dates::TimePoint t, const TimeForm& form) {
    ICalTime* value = timeIn(t, form);
    const bool start = kind == I_CAL_DTSTART_PROPERTY;
    if (ICalProperty* prop = i_cal_component_get_first_property(ic, kind)) {
      if (start)
        i_cal_property_set_dtstart(prop, value);
      else
        i_cal_property_set_dtend(prop, value);
      g_object_unref(prop);
    } else {
      ICalProperty* made = start ? i_cal_property_new_dtstart(value) : i_cal_property_new_dtend(value);
      if (!form.tzid.empty()) i_cal_property_take_parameter(made, i_cal_parameter_new_tzid(form.tzid.c_str()));
      i_cal_component_take_property(ic, made);
    }
    g_object_unref(value);
  }

  // A move on the calendar of a zone: days, then seconds of the clock.
  struct WallShift {
    int days = 0;
    int seconds = 0;
    bool none() const { return days == 0 && seconds == 0; }
    // In 64 bits: 68 years of seconds fill an int.
    bool later() const { return std::int64_t{days} * 86400 + seconds > 0; }
  };

  static WallShift shiftBetween(dates::TimePoint from, dates::TimePoint to, ICalTimezone* zone) {
    ICalTime* a = i_cal_time_new_from_timet_with_zone(toTimeT(from), FALSE, zone);
    ICalTime* b = i_cal_time_new_from_timet_with_zone(toTimeT(to), FALSE, zone);
    const auto day = [](ICalTime* t) {
      return std::chrono::sys_days(std::chrono::year(i_cal_time_get_year(t)) /
                                   static_cast<unsigned>(i_cal_time_get_month(t)) /
                                   static_cast<unsigned>(i_cal_time_get_day(t)))
          .time_since_epoch()
          .count();
    };
    const auto clock = [](ICalTime* t) {
      return i_cal_time_get_hour(t) * 3600 + i_cal_time_get_minute(t) * 60 + i_cal_time_get_second(t);
    };
    const WallShift out{static_cast<int>(day(b) - day(a)), clock(b) - clock(a)};
    g_object_unref(a);
    g_object_unref(b);
    return out;
  }

  // t moved on the calendar of the zone: its wall time there, moved, read
  // there again.
  static dates::TimePoint shifted(dates::TimePoint t, WallShift by, ICalTimezone* zone) {
    ICalTime* wall = i_cal_time_new_from_timet_with_zone(toTimeT(t), FALSE, zone);
    i_cal_time_adjust(wall, by.days, 0, 0, by.seconds);
    const auto out = fromTimeT(i_cal_time_as_timet_with_zone(wall, zone));
    g_object_unref(wall);
    return out;
  }

  // The whole days on the calendar of the zone from `from` up to `to`, and
  // the time left over: a length as iCalendar counts a nominal one.
  struct NominalLength {
    int days = 0;
    std::chrono::duration<double> rest{};
  };

  static NominalLength nominalLength(dates::TimePoint from, dates::TimePoint to, ICalTimezone* zone) {
    int days = shiftBetween(from, to, zone).days;
    if (days > 0 && shifted(from, {days, 0}, zone) > to) --days;
    return {days, to - shifted(from, {days, 0}, zone)};
  }

  // Writes the times a change gives, each in the form the event's own is in;
  // a new start alone keeps the length in days and time (9:00 to 17:00 two
  // days later still ends at 17:00 when a clock change comes between).
  // Alarms set at a date and time move as far as the start, and so do a
  // series' exclusions (so the occurrences cancelled stay cancelled). Gives
  // how far the start moved on the calendar of its zone.
  WallShift moveTimes(Calendar& calendar, ICalComponent* ic, const EventChange& change, bool series) {
    const CalendarEvent before = describe(calendar, ic, "", std::nullopt, std::nullopt);
    const TimeForm startForm = formOf(calendar, ic, I_CAL_DTSTART_PROPERTY);
    ICalTimezone* zone = startForm.zone;
    dates::TimePoint start = before.start;
    if (change.start) start = startForm.date ? laterDay(*change.start, 0) : *change.start;
    dates::TimePoint end = before.end;
    if (change.end) {
      end = *change.end;
    } else if (start != before.start) {
      const NominalLength length = nominalLength(before.start, before.end, zone);
      end = shifted(start, {length.days, 0}, zone) + length.rest;
    }
    if (startForm.date) {
      end = laterDay(end, 0);
      if (!(end > start)) end = laterDay(start, 1);
    }
    if (start != before.start) putTime(ic, I_CAL_DTSTART_PROPERTY, start, startForm);
    if (e_cal_util_component_has_property(ic, I_CAL_DTEND_PROPERTY)) {
      if (end != before.end) putTime(ic, I_CAL_DTEND_PROPERTY, end, formOf(calendar, ic, I_CAL_DTEND_PROPERTY));
    } else if (change.end && end != before.end) {
      // A DURATION stays while only the start moves (it is the length in
      // days and time already); a new end replaces it.
      e_cal_util_component_remove_property_by_kind(ic, I_CAL_DURATION_PROPERTY, TRUE);
      putTime(ic, I_CAL_DTEND_PROPERTY, end, startForm);
    }
    const WallShift shift = shiftBetween(before.start, start, zone);
    if (shift.none()) return shift;
    for (ICalComponent* alarm = i_cal_component_get_first_component(ic, I_CAL_VALARM_COMPONENT); alarm != nullptr;
         alarm = i_cal_component_get_next_component(ic, I_CAL_VALARM_COMPONENT)) {
      moveAbsoluteTrigger(alarm, shift, zone);
      g_object_unref(alarm);
    }
    if (!series) return shift;
    moveRules(ic, before.start, start, shift, zone);
    for (ICalProperty* prop = i_cal_component_get_first_property(ic, I_CAL_EXDATE_PROPERTY); prop != nullptr;
         prop = i_cal_component_get_next_property(ic, I_CAL_EXDATE_PROPERTY)) {
      ICalTime* value = i_cal_property_get_exdate(prop);
      ICalTime* moved = movedTime(calendar, prop, value, shift, zone);
      i_cal_property_set_exdate(prop, moved);
      g_object_unref(moved);
      g_object_unref(value);
      g_object_unref(prop);
    }
    // The series' extra occurrences move with it as its others do.
    for (ICalProperty* prop = i_cal_component_get_first_property(ic, I_CAL_RDATE_PROPERTY); prop != nullptr;
         prop = i_cal_component_get_next_property(ic, I_CAL_RDATE_PROPERTY)) {
      ICalDatetimeperiod* value = i_cal_property_get_rdate(prop);
      ICalTime* time = i_cal_datetimeperiod_get_time(value);
      if (time != nullptr && !i_cal_time_is_null_time(time)) {
        ICalTime* moved = movedTime(calendar, prop, time, shift, zone);
        i_cal_datetimeperiod_set_time(value, moved);
        g_object_unref(moved);
      } else if (ICalPeriod* period = i_cal_datetimeperiod_get_period(value)) {
        // A period: its start moves, and its end when it has one rather
        // than a duration.
        ICalTime* from = i_cal_period_get_start(period);
        ICalTime* movedFrom = movedTime(calendar, prop, from, shift, zone);
        i_cal_period_set_start(period, movedFrom);
        ICalTime* to = i_cal_period_get_end(period);
        if (to != nullptr && !i_cal_time_is_null_time(to)) {
          ICalTime* movedTo = movedTime(calendar, prop, to, shift, zone);
          i_cal_period_set_end(period, movedTo);
          g_object_unref(movedTo);
        }
        if (to != nullptr) g_object_unref(to);
        i_cal_datetimeperiod_set_period(value, period);
        g_object_unref(movedFrom);
        g_object_unref(from);
        g_object_unref(period);
      }
      if (time != nullptr) g_object_unref(time);
      i_cal_property_set_rdate(prop, value);
      g_object_unref(value);
      g_object_unref(prop);
    }
    return shift;
  }

  // A series' rules follow its start from `from` to `to`: the end of a rule
  // (UNTIL) moves as far, else the last occurrences would fall after it and
  // be lost, and a weekly rule's days turn with the start's day. A rule tied
  // to days or hours that can't follow the move (a day of the month, the
  // first Monday, 9 and 15 o'clock) would keep the series where it was and
  // add the new start beside it: such a move is refused.
  static void moveRules(ICalComponent* ic, dates::TimePoint from, dates::TimePoint to, WallShift shift,
                        ICalTimezone* zone) {
    const Ref<ICalTime> a(i_cal_time_new_from_timet_with_zone(toTimeT(from), FALSE, zone));
    const Ref<ICalTime> b(i_cal_time_new_from_timet_with_zone(toTimeT(to), FALSE, zone));
    const bool otherMonth = i_cal_time_get_month(a.get()) != i_cal_time_get_month(b.get());
    const bool otherMonthDay = i_cal_time_get_day(a.get()) != i_cal_time_get_day(b.get());
    const int turn = ((shift.days % 7) + 7) % 7;
    for (const auto kind : {I_CAL_RRULE_PROPERTY, I_CAL_EXRULE_PROPERTY})
      for (ICalProperty* prop = i_cal_component_get_first_property(ic, kind); prop != nullptr;
           prop = i_cal_component_get_next_property(ic, kind)) {
        const Ref<ICalProperty> owned(prop);
        const bool rrule = kind == I_CAL_RRULE_PROPERTY;
        const Ref<ICalRecurrence> rule(rrule ? i_cal_property_get_rrule(prop) : i_cal_property_get_exrule(prop));
        if (!rule) continue;
        ICalRecurrence* r = rule.get();
        const auto has = [&](gshort (*get)(ICalRecurrence*, guint)) { return get(r, 0) != I_CAL_RECURRENCE_ARRAY_MAX; };
        bool stuck = (has(i_cal_recurrence_get_by_hour) || has(i_cal_recurrence_get_by_minute) ||
                      has(i_cal_recurrence_get_by_second)) && shift.seconds != 0;
        stuck = stuck || (shift.days != 0 && (has(i_cal_recurrence_get_by_year_day) ||
                                              has(i_cal_recurrence_get_by_week_no) ||
                                              has(i_cal_recurrence_get_by_set_pos)));
        stuck = stuck || (otherMonth && has(i_cal_recurrence_get_by_month)) ||
                (otherMonthDay && has(i_cal_recurrence_get_by_month_day));
        if (shift.days != 0 && has(i_cal_recurrence_get_by_day)) {
          // 1 Sunday … 7 Saturday, turned as far as the start.
          const auto turned = [&](int weekday) { return (weekday - 1 + turn) % 7 + 1; };
          const bool weekly = i_cal_recurrence_get_freq(r) == I_CAL_WEEKLY_RECURRENCE;
          for (guint i = 0; i < I_CAL_BY_DAY_SIZE; ++i) {
            const gshort day = i_cal_recurrence_get_by_day(r, i);
            if (day == I_CAL_RECURRENCE_ARRAY_MAX) break;
            // The nth weekday of a month, or weekdays that pick among the
            // days of another rule, stay where they are.
            if (i_cal_recurrence_day_position(day) != 0 || (!weekly && turn != 0)) {
              stuck = true;
              break;
            }
            i_cal_recurrence_set_by_day(r, i, static_cast<gshort>(turned(i_cal_recurrence_day_day_of_week(day))));
          }
          // Every other week (or third…): the weeks turn too, else a day
          // turned past the week's start would land in a week off.
          if (weekly && i_cal_recurrence_get_interval(r) > 1) {
            int weekStart = i_cal_recurrence_get_week_start(r);
            if (weekStart < I_CAL_SUNDAY_WEEKDAY || weekStart > I_CAL_SATURDAY_WEEKDAY) weekStart = I_CAL_MONDAY_WEEKDAY;
            i_cal_recurrence_set_week_start(r, static_cast<ICalRecurrenceWeekday>(turned(weekStart)));
          }
        }
        if (stuck)
          throw CalendarStoreError(
              "This repeating event can't be moved to another day or hour: its rule names the days or hours it "
              "repeats on. Move its occurrences one at a time, or change the series in a calendar app.");
        if (const Ref<ICalTime> until(i_cal_recurrence_get_until(r)); until && !i_cal_time_is_null_time(until.get())) {
          Ref<ICalTime> moved;
          if (i_cal_time_is_date(until.get())) {
            moved.reset(i_cal_time_clone(until.get()));
            i_cal_time_adjust(moved.get(), shift.days, 0, 0, 0);
          } else {
            // In UTC as iCalendar has it, or floating as a floating start.
            const bool utc = i_cal_time_is_utc(until.get());
            ICalTimezone* in = utc ? i_cal_timezone_get_utc_timezone() : zone;
            const auto at = shifted(fromTimeT(i_cal_time_as_timet_with_zone(until.get(), in)), shift, zone);
            moved.reset(i_cal_time_new_from_timet_with_zone(toTimeT(at), FALSE, in));
            i_cal_time_set_timezone(moved.get(), utc ? in : nullptr);
          }
          i_cal_recurrence_set_until(r, moved.get());
        }
        if (rrule)
          i_cal_property_set_rrule(prop, r);
        else
          i_cal_property_set_exrule(prop, r);
      }
  }

  // An alarm's TRIGGER at a date and time, moved; one relative to the start
  // or end follows the event anyway.
  static void moveAbsoluteTrigger(ICalComponent* alarm, WallShift shift, ICalTimezone* zone) {
    ICalProperty* prop = i_cal_component_get_first_property(alarm, I_CAL_TRIGGER_PROPERTY);
    if (prop == nullptr) return;
    ICalTrigger* trigger = i_cal_property_get_trigger(prop);
    ICalTime* at = trigger != nullptr ? i_cal_trigger_get_time(trigger) : nullptr;
    if (at != nullptr && !i_cal_time_is_null_time(at)) {
      ICalTimezone* utc = i_cal_timezone_get_utc_timezone();
      const auto when = shifted(fromTimeT(i_cal_time_as_timet_with_zone(at, utc)), shift, zone);
      ICalTime* moved = i_cal_time_new_from_timet_with_zone(toTimeT(when), FALSE, utc);
      i_cal_trigger_set_time(trigger, moved);
      i_cal_property_set_trigger(prop, trigger);
      g_object_unref(moved);
    }
    if (at != nullptr) g_object_unref(at);
    if (trigger != nullptr) g_object_unref(trigger);
    g_object_unref(prop);
  }

  // A time of a series' EXDATE or RECURRENCE-ID moved as far as the series'
  // start, in its own form: a date by whole days, a time in its zone, in UTC
  // or floating (read in the series' zone, as EDS reads it).
  ICalTime* movedTime(Calendar& calendar, ICalProperty* prop, ICalTime* value, WallShift shift,
                      ICalTimezone* seriesZone) {
    if (i_cal_time_is_date(value)) {
      ICalTime* out = i_cal_time_clone(value);
      i_cal_time_adjust(out, shift.days, 0, 0, 0);
      return out;
    }
    TimeForm form = formOf(calendar, prop, value);
    if (!form.utc && form.tzid.empty()) form.zone = seriesZone;
    return timeIn(shifted(fromTimeT(i_cal_time_as_timet_with_zone(value, form.zone)), shift, seriesZone), form);
  }

  // The occurrences of a series changed on their own name the occurrence
  // they replace by its start: when the series moves, they are renamed with
  // it, else they would stand beside the occurrence they replaced. One that
  // kept the occurrence's times moves with it too. Each is written under its
  // new name before the old one goes, in the order that frees each name
  // before it is taken. One that can't be moved is said, not passed over.
  void moveOverrides(Calendar& calendar, const std::string& uid, WallShift shift, ICalTimezone* seriesZone) {
    const Parts parts = partsOf(calendar, uid);
    std::vector<ICalComponent*> detached = parts.detached;
    const auto startOf = [&](ICalComponent* ic) { return instant(calendar, ic, I_CAL_RECURRENCEID_PROPERTY, nullptr); };
    std::sort(detached.begin(), detached.end(), [&](ICalComponent* a, ICalComponent* b) {
      return shift.later() ? startOf(a) > startOf(b) : startOf(a) < startOf(b);
    });
    int stuck = 0;
    for (ICalComponent* old : detached) {
      const std::string rid = recurrenceIdOf(old);
      ICalComponent* renamed = i_cal_component_clone(old);
      ICalProperty* prop = i_cal_component_get_first_property(renamed, I_CAL_RECURRENCEID_PROPERTY);
      ICalTime* value = i_cal_property_get_recurrenceid(prop);
      ICalTime* moved = movedTime(calendar, prop, value, shift, seriesZone);
      i_cal_property_set_recurrenceid(prop, moved);
      if (instant(calendar, old, I_CAL_DTSTART_PROPERTY, nullptr) == startOf(old)) {
        const CalendarEvent before = describe(calendar, old, rid, std::nullopt, std::nullopt);
        putTime(renamed, I_CAL_DTSTART_PROPERTY, shifted(before.start, shift, seriesZone),
                formOf(calendar, renamed, I_CAL_DTSTART_PROPERTY));
        if (e_cal_util_component_has_property(renamed, I_CAL_DTEND_PROPERTY))
          putTime(renamed, I_CAL_DTEND_PROPERTY, shifted(before.end, shift, seriesZone),
                  formOf(calendar, renamed, I_CAL_DTEND_PROPERTY));
      }
      g_object_unref(moved);
      g_object_unref(value);
      g_object_unref(prop);
      GError* error = nullptr;
      if (!e_cal_client_modify_object_sync(calendar.client.get(), renamed, E_CAL_OBJ_MOD_THIS,
                                           E_CAL_OPERATION_FLAG_NONE, nullptr, &error) ||
          !e_cal_client_remove_object_sync(calendar.client.get(), uid.c_str(), rid.c_str(), E_CAL_OBJ_MOD_ONLY_THIS,
                                           E_CAL_OPERATION_FLAG_NONE, nullptr, &error)) {
        logLine("Calendar: couldn't move an occurrence of " + uid + " with its series: " + take(error));
        ++stuck;
      }
      g_object_unref(renamed);
    }
    if (stuck > 0)
      throw CalendarStoreError("The series was moved, but " +
                               (stuck == 1 ? std::string("one occurrence changed on its own wasn't")
                                           : std::to_string(stuck) + " occurrences changed on their own weren't") +
                               " moved with it.");
  }

  // A new title, location or notes of a whole series reach the occurrences
  // changed on their own that still had the series' old text (one moved to
  // another day keeps the series' name); one with a text of its own keeps
  // it. One that can't be written is said, not passed over.
  struct SeriesTexts {
    std::string title, location, notes;
  };
  void retitleOverrides(Calendar& calendar, const std::string& uid, const EventChange& change,
                        const SeriesTexts& old) {
    const Parts parts = partsOf(calendar, uid);
    int stuck = 0;
    for (ICalComponent* detached : parts.detached) {
      const Ref<ICalComponent> ic(i_cal_component_clone(detached));
      bool changed = false;
      const auto follow = [&](ICalPropertyKind kind, const std::optional<std::string>& value, const std::string& was) {
        if (!value || *value == was || propertyText(ic.get(), kind) != was) return false;
        if (kind == I_CAL_SUMMARY_PROPERTY)
          i_cal_component_set_summary(ic.get(), value->c_str());
        else
          setText(ic.get(), kind, *value);
        changed = true;
        return true;
      };
      follow(I_CAL_SUMMARY_PROPERTY, change.title, old.title);
      follow(I_CAL_LOCATION_PROPERTY, change.location, old.location);
      if (follow(I_CAL_DESCRIPTION_PROPERTY, change.notes, old.notes))
        while (e_cal_util_component_remove_x_property(ic.get(), "X-ALT-DESC")) {
        }
      if (!changed) continue;
      GError* error = nullptr;
      if (!e_cal_client_modify_object_sync(calendar.client.get(), ic.get(), E_CAL_OBJ_MOD_THIS,
                                           E_CAL_OPERATION_FLAG_NONE, nullptr, &error)) {
        logLine("Calendar: couldn't change an occurrence of " + uid + " with its series: " + take(error));
        ++stuck;
      }
    }
    if (stuck > 0)
      throw CalendarStoreError("The series was changed, but " +
                               (stuck == 1 ? std::string("one occurrence changed on its own wasn't")
                                           : std::to_string(stuck) + " occurrences changed on their own weren't") +
                               " changed with it.");
  }

  std::string createTask(Calendar& list, const ReminderDraft& reminder) {
    ICalComponent* ic = i_cal_component_new(I_CAL_VTODO_COMPONENT);
    gchar* uid = e_util_generate_uid();
    i_cal_component_set_uid(ic, uid);
    g_free(uid);
    i_cal_component_set_summary(ic, reminder.title.c_str());
    if (reminder.notes) setText(ic, I_CAL_DESCRIPTION_PROPERTY, *reminder.notes);
    if (reminder.due) {
      const auto& d = *reminder.due;
      ICalTime* due = i_cal_time_new_null_time();
      i_cal_time_set_date(due, d.year, d.month, d.day);
      ICalProperty* prop = nullptr;
      if (d.hour && d.minute) {
        i_cal_time_set_time(due, *d.hour, *d.minute, 0);
        i_cal_time_set_timezone(due, userZone());
        prop = i_cal_property_new_due(due);
        if (userZone() != i_cal_timezone_get_utc_timezone())
          i_cal_property_take_parameter(prop, i_cal_parameter_new_tzid(i_cal_timezone_get_tzid(userZone())));
        addZone(list);
      } else {
        i_cal_time_set_is_date(due, TRUE);
        prop = i_cal_property_new_due(due);
      }
      i_cal_component_take_property(ic, prop);
      g_object_unref(due);
    }
    if (reminder.alarm) {
      ICalComponent* alarm = i_cal_component_new(I_CAL_VALARM_COMPONENT);
      ICalProperty* action = i_cal_property_new_action(I_CAL_ACTION_DISPLAY);
      i_cal_component_take_property(alarm, action);
      i_cal_component_take_property(alarm, i_cal_property_new_description(reminder.title.c_str()));
      ICalTime* at = i_cal_time_new_from_timet_with_zone(toTimeT(*reminder.alarm), FALSE,
                                                        i_cal_timezone_get_utc_timezone());
      ICalTrigger* trigger = i_cal_trigger_new_from_int(0);
      i_cal_trigger_set_time(trigger, at);
      i_cal_component_take_property(alarm, i_cal_property_new_trigger(trigger));
      g_object_unref(trigger);
      g_object_unref(at);
      i_cal_component_take_component(ic, alarm);
    }
    GError* error = nullptr;
    gchar* newUid = nullptr;
    const gboolean ok =
        e_cal_client_create_object_sync(list.client.get(), ic, E_CAL_OPERATION_FLAG_NONE, &newUid, nullptr, &error);
    g_object_unref(ic);
    if (!ok) fail("Couldn't add the reminder", error);
    std::string out = newUid != nullptr ? newUid : "";
    g_free(newUid);
    return out;
  }

  std::string zoneName_;
  ICalTimezone* zone_ = nullptr;  // built in, never freed
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  Ref<ESourceRegistry> registry_;
  bool sourcesChanged_ = true;
  bool retryFailed_ = false;
  bool snapshotPending_ = false;
  std::vector<Calendar> events_;
  std::vector<Calendar> tasks_;
  mutable std::mutex snapshotMutex_;
  std::vector<CalendarEvent> snapshot_;
};

class Layer final : public CalendarLayer {
 public:
  std::shared_ptr<CalendarStore> store(std::string timeZone) override {
    return std::make_shared<EdsCalendarStore>(std::move(timeZone));
  }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::CalendarLayer* velmo_calendar_layer() {
  static velmo::CalendarLayer* layer = new velmo::Layer;  // never destroyed: stores may outlive static objects
  return layer;
}
