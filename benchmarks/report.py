"""Writes a benchmark's result tables into docs/performance.md.

Every benchmark that ``make bench`` runs owns one section of that page,
between the markers ``<!-- bench:NAME -->`` and ``<!-- /bench:NAME -->``.
Wrapped around the code that prints its tables, ``section(NAME)`` lets the
output through to the terminal as before and, when the block ends without
an error, replaces the section's content by that output, headed by when,
where and on what it was measured. The rest of the page is left as it is,
so the prose around the markers is written by hand and the figures only by
a run:

    with report.section("job"):
        print_table(results)

A section missing from the page is added at its end.
"""

from __future__ import annotations

import contextlib
import datetime
import importlib.metadata
import io
import os
import pathlib
import platform
import re
import subprocess
import sys
from collections.abc import Iterator

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGE = ROOT / "docs" / "performance.md"
# The distributions whose versions a figure depends on, those installed.
DISTRIBUTIONS = (
    "corvane-portfolio-bonds",
    "corvane-siblings",
    "corvane-bonds-book",
    "numpy",
    "pyperf",
    "dask",
    "distributed",
    "pyarrow",
)


class _Tee(io.TextIOBase):
    """Writes go to the terminal's stream and are kept."""

    def __init__(self, stream) -> None:
        self.stream, self.kept = stream, io.StringIO()

    def write(self, text: str) -> int:
        self.stream.write(text)
        return self.kept.write(text)

    def flush(self) -> None:
        self.stream.flush()


def cpu_model() -> str:
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def quantlib_version() -> str:
    try:
        found = subprocess.run(
            ["pkg-config", "--modversion", "quantlib"], capture_output=True, text=True, check=True, timeout=10
        )
        return found.stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def commit() -> str:
    """The checkout's commit, and whether files other than documents differ from it."""
    try:
        head = subprocess.run(
            ["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, capture_output=True, text=True, check=True, timeout=10
        ).stdout.strip()
        changed = subprocess.run(
            ["git", "status", "--porcelain", "--untracked-files=no", "--", ".", ":(exclude)docs", ":(exclude)*.md"],
            cwd=ROOT,
            capture_output=True,
            text=True,
            check=True,
            timeout=10,
        ).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"
    return head + (" with uncommitted changes" if changed else "")


# Taken when the benchmark starts: what it measures is the code of that commit.
COMMIT_AT_START = commit()


def heading(note: str = "") -> str:
    """When, where and on what: the line above every section's tables."""
    versions = []
    for name in DISTRIBUTIONS:
        try:
            versions.append(f"{name} {importlib.metadata.version(name)}")
        except importlib.metadata.PackageNotFoundError:
            pass
    usable = len(os.sched_getaffinity(0))
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        f"*Measured {when} by `{pathlib.Path(sys.argv[0]).name}` at commit {COMMIT_AT_START}, "
        f"on {cpu_model()}, {os.cpu_count()} logical CPUs ({usable} usable by the run); "
        f"Python {platform.python_version()}, QuantLib {quantlib_version()}, {', '.join(versions)}.*",
    ]
    if note:
        lines.append(f"*{note}*")
    return "\n\n".join(lines)


def replace_section(page: str, name: str, body: str) -> str:
    start, end = f"<!-- bench:{name} -->", f"<!-- /bench:{name} -->"
    block = f"{start}\n{body.strip()}\n{end}"
    pattern = re.compile(re.escape(start) + r".*?" + re.escape(end), re.DOTALL)
    if pattern.search(page):
        return pattern.sub(lambda _: block, page, count=1)
    return page.rstrip("\n") + f"\n\n{block}\n"


def markdown(text: str) -> str:
    """``text`` with a blank line before each table, as Markdown needs."""
    lines: list[str] = []
    for line in text.strip().splitlines():
        if line.startswith("|") and lines and lines[-1] and not lines[-1].startswith("|"):
            lines.append("")
        lines.append(line.rstrip())
    return "\n".join(lines)


def write(name: str, tables: str, note: str = "") -> None:
    """Puts ``tables`` (Markdown) into the page's section ``name``."""
    tables = markdown(tables)
    page = PAGE.read_text() if PAGE.exists() else "# Performance\n"
    PAGE.write_text(replace_section(page, name, heading(note) + "\n\n" + tables.strip()))
    print(f"\nwritten to {PAGE.relative_to(ROOT)}, section {name}", file=sys.stderr)


def pyperf_note(runner) -> str:
    """How a pyperf suite ran: its processes and values, and the CPUs it was pinned to."""
    args = runner.args
    pinned = f"pinned to CPU {args.affinity}" if args.affinity else "not pinned"
    return (
        f"pyperf: {args.processes} processes of {args.values} values each, after {args.warmups} warm-up(s); {pinned}."
    )


@contextlib.contextmanager
def section(name: str, note: str = "") -> Iterator[None]:
    """What the block prints is also written into the page's section ``name``."""
    tee = _Tee(sys.stdout)
    with contextlib.redirect_stdout(tee):
        yield
    write(name, tee.kept.getvalue(), note)
