#!/usr/bin/env python3
"""Date and time fixtures from Python's calendar (datetime, strftime, isocalendar).

dates_days.csv  : day number (days from 1960-01-01), expected text of the pattern
                  %d|%m|%y|%Y|%j|%U|%W|%V|%G|%a|%A|%b|%B|%u|%w|%e for a sample of days,
                  every edge day, and days past 9999 (by the 400-year period of the calendar).
dates_crc.csv   : first day, last day, CRC-32 of the expected lines ("text\\n") of every
                  day in the span, one row per century from 1582 to 9999.
dates_times.csv : second of the day, expected %H|%M|%S|%I|%p, every 97th second, plus a
                  last row with second -1 holding the CRC-32 of all 86400 lines.
"""
import csv
import datetime as dt
import os
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures")
EPOCH = dt.date(1960, 1, 1)
PERIOD = 146097  # days in 400 Gregorian years; weekdays repeat too
PATTERN = "%d|%m|%y|%Y|%j|%U|%W|%V|%G|%a|%A|%b|%B|%u|%w|%e"


def text_of(day):
    """Expected text of a day number; days past 9999 go back whole 400-year periods."""
    shift = 0
    while day + EPOCH.toordinal() > dt.date.max.toordinal():
        day -= PERIOD
        shift += 400
    d = dt.date.fromordinal(EPOCH.toordinal() + day)
    iso = d.isocalendar()
    assert d.strftime("%G|%V|%u") == "%04d|%02d|%d" % (iso[0], iso[1], iso[2])
    parts = d.strftime(PATTERN).split("|")
    year = d.year + shift
    parts[2] = "%02d" % (year % 100)
    parts[3] = "%04d" % year
    parts[8] = "%04d" % (iso[0] + shift)
    return "|".join(parts)


def day_of(y, m, d):
    return dt.date(y, m, d).toordinal() - EPOCH.toordinal()


def main():
    first = day_of(1582, 1, 1)
    last = day_of(9999, 12, 31)
    days = set(range(first, last + 1, 1999))
    years = list(range(1582, 1600)) + [1600, 1700, 1800, 1900, 1960, 1999, 2000, 2020, 2021, 2100, 2400, 9999]
    for y in years:
        for k in range(1, 8):
            days.add(day_of(y, 1, k))
        for k in range(25, 32):
            days.add(day_of(y, 12, k))
        days.add(day_of(y, 2, 28))
        days.add(day_of(y, 3, 1))
        if y % 4 == 0 and (y % 100 != 0 or y % 400 == 0):
            days.add(day_of(y, 2, 29))
    days.update([first, last, 0, -1])
    # past 9999: up to the last valid day (6589335, in the year 20000)
    days.update([last + 1, last + 7, 6589335, 6589335 - 366, 5000000])
    with open(os.path.join(OUT, "dates_days.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["day", "text"])
        for day in sorted(days):
            w.writerow([day, text_of(day)])

    with open(os.path.join(OUT, "dates_crc.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["first", "last", "crc32"])
        start = first
        for century in range(1600, 10001, 100):
            end = min(day_of(century, 1, 1) - 1 if century <= 9999 else last, last)
            crc = 0
            for day in range(start, end + 1):
                crc = zlib.crc32((text_of(day) + "\n").encode(), crc)
            w.writerow([start, end, crc])
            start = end + 1

    with open(os.path.join(OUT, "dates_times.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["second", "text"])
        crc = 0
        base = dt.datetime(2000, 1, 1)
        for s in range(86400):
            t = (base + dt.timedelta(seconds=s)).strftime("%H|%M|%S|%I|%p")
            crc = zlib.crc32((t + "\n").encode(), crc)
            if s % 97 == 0 or s in (43199, 43200, 46800, 86399):
                w.writerow([s, t])
        w.writerow([-1, crc])


if __name__ == "__main__":
    main()
