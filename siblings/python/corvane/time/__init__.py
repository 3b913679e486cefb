"""Dates, periods, day counters, schedules and business day conventions."""
