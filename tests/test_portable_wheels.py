"""The portable wheels (scripts/build-portable-wheels.sh): pip installs them
alone into a fresh environment, where, with the system's QuantLib hidden from
the loader or not, they import, price one bond at a time (and in bulk where
the module's wheel has the bulk module), and the process maps one QuantLib:
the runtime wheel's."""

from __future__ import annotations

import datetime
import email.parser
import io
import json
import os
import posixpath
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import numpy as np
import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

import corvane.portfolio.instruments.bonds  # noqa: F401  (maps this environment's QuantLib)

ROOT = Path(__file__).resolve().parents[1]
RUNTIME = "corvane_libquantlib"


def reason_to_skip() -> str | None:
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        return "a sanitizer build is not made portable; the plain run tests the portable wheels"
    if not any((Path(sys.prefix) / "wheels").glob("corvane_portfolio_bonds-*.whl")):
        return (
            "this environment has no wheels of its own; the run of the one that built them (.venv) makes them portable"
        )
    if shutil.which("unshare") is None:
        return "unshare (util-linux) is needed to hide the system's QuantLib"
    return None


pytestmark = pytest.mark.skipif(reason_to_skip() is not None, reason=str(reason_to_skip()))


def mapped(name: str) -> set[str]:
    """The files mapped into this process whose name contains `name`."""
    with open("/proc/self/maps") as maps:
        fields = (line.split(maxsplit=5) for line in maps)
        return {f[5].strip() for f in fields if len(f) == 6 and name in posixpath.basename(f[5])}


@pytest.fixture(scope="module")
def portable_wheels() -> dict[str, Path]:
    """The four wheels, built once from this environment's wheels (the
    script does nothing when its inputs are unchanged)."""
    built = subprocess.run(
        ["bash", str(ROOT / "scripts" / "build-portable-wheels.sh")],
        capture_output=True,
        text=True,
        env={**os.environ, "VENV": sys.prefix},
        timeout=600,
    )
    assert built.returncode == 0, built.stderr
    paths = [Path(line) for line in built.stdout.split()]
    return {path.name.split("-")[0]: path for path in paths}


def elf_files(wheel: Path) -> dict[str, tuple[str | None, list[str], str | None]]:
    """Every ELF file of the wheel: (SONAME, NEEDED, RUNPATH) by path in the wheel."""
    found = {}
    with zipfile.ZipFile(wheel) as archive:
        for name in archive.namelist():
            data = archive.read(name)
            if not data.startswith(b"\x7fELF"):
                continue
            tags = {"DT_NEEDED": [], "DT_SONAME": [], "DT_RUNPATH": []}
            for section in ELFFile(io.BytesIO(data)).iter_sections():
                if isinstance(section, DynamicSection):
                    for tag in section.iter_tags():
                        if tag.entry.d_tag in tags:
                            tags[tag.entry.d_tag].append(getattr(tag, tag.entry.d_tag[3:].lower()))
            found[name] = (next(iter(tags["DT_SONAME"]), None), tags["DT_NEEDED"], next(iter(tags["DT_RUNPATH"]), None))
    return found


def test_one_quantlib_on_disk_which_the_other_wheels_require_and_link(portable_wheels):
    assert sorted(portable_wheels) == [
        "corvane_bonds_book",
        "corvane_libquantlib",
        "corvane_portfolio_bonds",
        "corvane_siblings",
    ]
    elves = {name: elf_files(path) for name, path in portable_wheels.items()}
    copies = [(name, path) for name, files in elves.items() for path in files if "libQuantLib" in path]
    assert len(copies) == 1 and copies[0][0] == RUNTIME, copies
    quantlib = copies[0][1]
    assert posixpath.dirname(quantlib) == f"{RUNTIME}.libs"
    soname = elves[RUNTIME][quantlib][0]
    version = portable_wheels[RUNTIME].name.split("-")[1]
    for name in ("corvane_portfolio_bonds", "corvane_siblings", "corvane_bonds_book"):
        with zipfile.ZipFile(portable_wheels[name]) as archive:
            (meta,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
            requires = email.parser.Parser().parsestr(archive.read(meta).decode()).get_all("Requires-Dist")
        assert f"corvane-libquantlib=={version}" in requires
        linking = {path: runpath for path, (_, needed, runpath) in elves[name].items() if soname in needed}
        assert linking, f"no extension of {name} links {soname}"
        assert not [
            path
            for path, (_, needed, _) in elves[name].items()
            if any("libQuantLib" in n and n != soname for n in needed)
        ]
        for path, runpath in linking.items():
            # Where the RUNPATH leads once installed, from site-packages.
            assert runpath and runpath.startswith("$ORIGIN/"), (path, runpath)
            target = posixpath.normpath(posixpath.join(posixpath.dirname(path), runpath.removeprefix("$ORIGIN/")))
            assert target == f"{RUNTIME}.libs", (path, runpath)


@pytest.fixture(scope="module")
def fresh_environment(portable_wheels, tmp_path_factory) -> tuple[Path, Path]:
    """A new environment with NumPy (linked from this one, its metadata
    copied so that pip sees it) and what pip installs from the portable
    wheels' folder, asked for the module, the stand-ins and the analytics by name: its
    interpreter and its site-packages."""
    venv = tmp_path_factory.mktemp("portable") / "venv"
    subprocess.run([sys._base_executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = venv / "bin" / "python"
    site = Path(
        subprocess.run(
            [python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.strip()
    )
    numpy_home = Path(np.__file__).parent
    for item in (numpy_home, numpy_home.parent / "numpy.libs"):
        if item.exists():
            (site / item.name).symlink_to(item)
    shutil.copytree(numpy_home.parent / f"numpy-{np.__version__}.dist-info", site / f"numpy-{np.__version__}.dist-info")
    folder = {path.parent for path in portable_wheels.values()}.pop()
    installed = subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "--python",
            str(python),
            "install",
            "--no-index",
            "--find-links",
            str(folder),
            "corvane-portfolio-bonds",
            "corvane-siblings",
            "corvane-bonds-book",
        ],
        capture_output=True,
        text=True,
        env={**os.environ, "PIP_NO_INPUT": "1"},
        timeout=300,
    )
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert "corvane-libquantlib" in installed.stdout
    return python, site


# Annual coupons on 30/360, every date on a day below the 30th, so that the
# year fractions below are exact; settlement between two coupon dates.
SETTLEMENT = datetime.date(2022, 4, 15)
BONDS = [  # effective date, termination date, coupon, face amount, yield
    (datetime.date(2020, 1, 15), datetime.date(2025, 1, 15), 0.04, 100.0, 0.05),
    (datetime.date(2021, 3, 10), datetime.date(2031, 3, 10), 0.025, 1_000.0, 0.03),
    (datetime.date(2019, 6, 20), datetime.date(2027, 6, 20), 0.07, 500.0, 0.06),
]


def thirty_360(start: datetime.date, end: datetime.date) -> float:
    return ((end.year - start.year) * 360 + (end.month - start.month) * 30 + (end.day - start.day)) / 360


def expected_clean_price(effective, termination, coupon, _face, rate) -> float:
    """The bond-price formula per 100 of face: each remaining flow discounted
    at (1 + y)^-t with t from settlement, less the accrued coupon."""
    dates = [effective.replace(year=year) for year in range(effective.year + 1, termination.year + 1)]
    remaining = [d for d in dates if d > SETTLEMENT]
    dirty = sum(100 * coupon / (1 + rate) ** thirty_360(SETTLEMENT, d) for d in remaining)
    dirty += 100 / (1 + rate) ** thirty_360(SETTLEMENT, termination)
    last_coupon = max([effective] + [d for d in dates if d <= SETTLEMENT])
    return dirty - 100 * coupon * thirty_360(last_coupon, SETTLEMENT)


CHECK = """
import ctypes, json, sys
import numpy as np
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter

bonds_table, settlement, hidden, bulk = json.loads(sys.argv[1])
effective, termination, coupons, faces, yields = zip(*bonds_table)
schedules = Schedules.generate(np.array(effective, dtype="datetime64[D]"), np.array(termination, dtype="datetime64[D]"), 12)
bonds = FixedRateBonds(np.full(len(faces), 2), np.array(faces), schedules, np.array(coupons), DayCounter("30/360"))
settlement = Date(*settlement)
report = {"prices": [bond.clean_price(rate, settlement) for bond, rate in zip(bonds, yields)]}
if bulk:
    from bonds_book import analytics as bonds_analytics
    report["bulk"] = np.asarray(bonds_analytics.clean_prices(bonds, np.array(yields), settlement)).tolist()

def mapped(name):
    with open("/proc/self/maps") as maps:
        fields = (line.split(maxsplit=5) for line in maps)
        return sorted({f[5].strip() for f in fields if len(f) == 6 and name in f[5].rsplit("/", 1)[-1]})

report["quantlib"], report["gomp"] = mapped("libQuantLib"), mapped("libgomp")
if hidden:
    try:
        ctypes.CDLL("libQuantLib.so.0")
        report["system_quantlib"] = "loaded"
    except OSError as error:
        report["system_quantlib"] = str(error)
print(json.dumps(report))
"""


def hiding(files: set[str], empty: Path) -> list[str]:
    """The start of a command line that runs the rest in a mount namespace of
    its own, where each of `files` reads as an empty file."""
    empty.touch()
    unshare = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user", "--mount"]
    script = (
        'set -e; empty="$1"; shift; while [ "$1" != -- ]; do mount --bind "$empty" "$1"; shift; done; shift; exec "$@"'
    )
    return [*unshare, "sh", "-c", script, "sh", str(empty), *sorted(files), "--"]


@pytest.mark.parametrize("hide_system_quantlib", [True, False], ids=["system QuantLib hidden", "system QuantLib there"])
def test_a_fresh_environment_prices_on_the_one_quantlib_it_carries(
    portable_wheels, fresh_environment, tmp_path, hide_system_quantlib
):
    system = {os.path.realpath(path) for path in mapped("libQuantLib")}
    assert system, "this environment's wheels link no QuantLib"
    with zipfile.ZipFile(portable_wheels["corvane_bonds_book"]) as archive:
        bulk = any(n.startswith("bonds_book/analytics.") for n in archive.namelist())
    table = [[e.isoformat(), t.isoformat(), c, f, y] for e, t, c, f, y in BONDS]
    argument = json.dumps([table, [SETTLEMENT.year, SETTLEMENT.month, SETTLEMENT.day], hide_system_quantlib, bulk])
    python, site = fresh_environment
    command = [str(python), "-P", "-c", CHECK, argument]
    if hide_system_quantlib:
        probe = subprocess.run([*hiding(system, tmp_path / "empty"), "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            pytest.skip(f"no mount namespace to hide the system's QuantLib in: {probe.stderr.strip()}")
        command = hiding(system, tmp_path / "empty") + command
    result = subprocess.run(command, capture_output=True, text=True, cwd="/", timeout=120)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)

    if hide_system_quantlib:
        assert report["system_quantlib"] != "loaded"
    runtime = (site / f"{RUNTIME}.libs").resolve()
    (quantlib,) = report["quantlib"]
    assert Path(quantlib).resolve().parent == runtime
    assert report["gomp"] and all(Path(path).resolve().parent == runtime for path in report["gomp"])

    expected = [expected_clean_price(*bond) for bond in BONDS]
    assert report["prices"] == pytest.approx(expected, rel=1e-12, abs=0)
    if bulk:
        assert report["bulk"] == pytest.approx(expected, rel=1e-12, abs=0)
