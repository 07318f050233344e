#!/usr/bin/env python3
"""Expands an event of an iCalendar file the way a reader outside Evolution
Data Server does, and prints the start of each occurrence in UTC
(YYYYMMDDTHHMMSSZ), one a line, earliest first.

    expand_occurrences.py READER FILE UID FROM TO    (FROM, TO: YYYYMMDDTHHMMSSZ)

READER is "dateutil" (python3-dateutil's rrulestr over the DTSTART, RRULE,
RDATE, EXDATE and EXRULE lines of the event's series) or "recurring"
(python3-recurring-ical-events over the whole file, with the occurrences
changed on their own). A floating time is read in the zone of the
environment (TZ), as such a reader does on a machine in that zone. A reader
that fails prints its error and ends with status 1.
"""

import datetime
import sys


def utc(value):
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    # A naive time is local to the machine, as the reader takes it.
    return value.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def instant(text):
    return datetime.datetime.strptime(text, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)


def unfolded(text):
    lines = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line[:1] in (" ", "\t") and lines:
            lines[-1] += line[1:]
        else:
            lines.append(line)
    return lines


def series_lines(text, uid):
    block, inside = [], False
    for line in unfolded(text):
        if line == "BEGIN:VEVENT":
            block, inside = [], True
        elif line == "END:VEVENT":
            inside = False
            if "UID:" + uid in block and not any(l.startswith("RECURRENCE-ID") for l in block):
                return block
        elif inside:
            block.append(line)
    raise SystemExit("no series " + uid)


def by_dateutil(text, uid, start, stop):
    from dateutil import rrule, tz

    # A rule's value as an iCalendar reader hands it over, without the
    # parameters of its property (EDS adds one of its own).
    rules = []
    for line in series_lines(text, uid):
        name = line.split(";")[0].split(":")[0]
        if name in ("RRULE", "EXRULE"):
            rules.append(name + ":" + line.split(":", 1)[1])
        elif name in ("DTSTART", "RDATE", "EXDATE"):
            rules.append(line)
    rules = "\n".join(rules)
    # TZIDs as Evolution writes them name the zone after a prefix.
    zones = lambda name: tz.gettz(name.split("/freeassociation.sourceforge.net/")[-1])
    found = rrule.rrulestr(rules, forceset=True, tzids=zones)
    aware = found[0].tzinfo is not None if found.count() else False
    bounds = (start, stop) if aware else (start.astimezone().replace(tzinfo=None), stop.astimezone().replace(tzinfo=None))
    return [utc(t) for t in found.between(*bounds, inc=True)]


def by_recurring(text, uid, start, stop):
    import icalendar
    import recurring_ical_events

    calendar = icalendar.Calendar.from_ical(text)
    events = recurring_ical_events.of(calendar).between(start, stop)
    return sorted(utc(e["DTSTART"].dt) for e in events if str(e.get("UID")) == uid)


def main():
    reader, path, uid, start, stop = sys.argv[1:6]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    read = {"dateutil": by_dateutil, "recurring": by_recurring}[reader]
    try:
        starts = read(text, uid, instant(start), instant(stop))
    except Exception as error:  # the reader's own failure is the answer
        print(f"{type(error).__name__}: {error}")
        return 1
    print("\n".join(sorted(starts)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
