"""The wheels the set-up builds: what each holds, what its metadata says, and a
fresh environment with only the module's wheel, then with the stand-ins too."""

from __future__ import annotations

import email.parser
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[1]


def find_wheels() -> Path | None:
    for folder in (Path(sys.prefix) / "wheels", ROOT / ".venv" / "wheels"):
        if any(folder.glob("corvane_portfolio_bonds-*.whl")):
            return folder
    return None


WHEELS = find_wheels()
pytestmark = pytest.mark.skipif(WHEELS is None, reason="no wheels built by scripts/setup.sh")


def wheel(name: str) -> Path:
    (path,) = WHEELS.glob(f"{name}-*.whl")
    return path


def contents(name: str) -> set[str]:
    with zipfile.ZipFile(wheel(name)) as archive:
        return {n for n in archive.namelist() if ".dist-info/" not in n}


def metadata(name: str):
    with zipfile.ZipFile(wheel(name)) as archive:
        (meta,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
        return email.parser.Parser().parsestr(archive.read(meta).decode())


def test_the_module_wheel_holds_the_module_and_nothing_else():
    files = contents("corvane_portfolio_bonds")
    libraries = sorted(f for f in files if f.endswith(".so"))
    assert [f.split(".")[0] for f in libraries] == ["corvane/portfolio/instruments/bonds"]
    assert all(".cpython-312-" in f for f in libraries)
    folder = "corvane/portfolio/instruments/"
    assert files == {*libraries, folder + "bonds.pyi", folder + "py.typed"}


def test_the_analytics_wheel_holds_bonds_book_and_nothing_of_corvane():
    files = contents("corvane_bonds_book")
    libraries = sorted(f for f in files if f.endswith(".so"))
    assert [f.split(".")[0] for f in libraries] == ["bonds_book/_kernel"]
    assert all(".cpython-312-" in f for f in libraries)
    assert files == {
        *libraries,
        *(
            "bonds_book/" + f
            for f in (
                "__init__.py",
                "_requires.py",
                "_scenarios.py",
                "analytics.py",
                "check.py",
                "cli.py",
                "frames.py",
                "plot.py",
                "portfolio.py",
                "scenarios.py",
                "_kernel.pyi",
                "py.typed",
            )
        ),
    }


def test_stand_ins_and_test_helpers_are_wheels_of_their_own():
    siblings = contents("corvane_siblings")
    assert not any(
        f.startswith("corvane/portfolio/instruments/") and f != "corvane/portfolio/instruments/__init__.py"
        for f in siblings
    )
    assert any(f.startswith("corvane/instruments/bonds/fixedratebond.") for f in siblings)
    assert [f.split(".")[0] for f in contents("corvane_bonds_tests")] == ["corvane/portfolio/instruments/_bonds_tests"]


def test_metadata_tells_the_truth():
    meta = metadata("corvane_portfolio_bonds")
    assert meta["Requires-Python"] == "<3.13,>=3.12"
    assert meta.get_all("Requires-Dist") == ["numpy<3,>=1.26"]
    assert meta.get_all("Provides-Extra") is None
    book = metadata("corvane_bonds_book")
    assert book["Requires-Python"] == "<3.13,>=3.12"
    requires = book.get_all("Requires-Dist")
    assert requires[:3] == ["corvane-portfolio-bonds>=0.2", "corvane-siblings>=0.2", "numpy<3,>=1.26"]
    assert sorted(book.get_all("Provides-Extra")) == ["dask", "frames", "plot"]
    extras = {(r.split(";")[0].split(">=")[0].strip(), r.split("extra == ")[1].strip("'\"")) for r in requires[3:]}
    assert extras == {
        ("pyarrow", "dask"),
        ("pandas", "dask"),
        ("dask[dataframe]", "dask"),
        ("distributed", "dask"),
        ("pandas", "frames"),
        ("matplotlib", "plot"),
    }
    for meta in (meta, book):
        assert "License :: OSI Approved :: MIT License" in meta.get_all("Classifier")
        assert "Programming Language :: Python :: 3.12" in meta.get_all("Classifier")
    with zipfile.ZipFile(wheel("corvane_portfolio_bonds")) as archive:
        assert any(n.endswith(".dist-info/licenses/LICENSE") for n in archive.namelist())
        assert not any(n.endswith(".dist-info/entry_points.txt") for n in archive.namelist())
    with zipfile.ZipFile(wheel("corvane_bonds_book")) as archive:
        assert any(n.endswith(".dist-info/licenses/LICENSE") for n in archive.namelist())
        (points,) = [n for n in archive.namelist() if n.endswith(".dist-info/entry_points.txt")]
        assert "corvane-bonds = bonds_book.cli:main" in archive.read(points).decode()
    # The tested range includes the NumPy running this suite.
    major, minor = (int(p) for p in np.__version__.split(".")[:2])
    assert (1, 26) <= (major, minor) < (3, 0)


@pytest.fixture(scope="module")
def fresh_environment(tmp_path_factory):
    """A new environment with NumPy (linked from this one) and the module's wheel only."""
    venv = tmp_path_factory.mktemp("fresh") / "venv"
    subprocess.run([sys._base_executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = venv / "bin" / "python"
    site = Path(
        subprocess.run(
            [python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.strip()
    )
    numpy_home = Path(np.__file__).parent
    for item in (numpy_home, numpy_home.parent / "numpy.libs"):
        if item.exists():
            (site / item.name).symlink_to(item)
    install(python, "corvane_portfolio_bonds")
    return python


def install(python: Path, name: str) -> None:
    subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "--python",
            str(python),
            "install",
            "-q",
            "--no-deps",
            "--no-index",
            str(wheel(name)),
        ],
        check=True,
        env={**os.environ, "PIP_NO_INPUT": "1"},
    )


PRICE = """
from corvane.portfolio.instruments.bonds import FixedRateBonds
from corvane.portfolio.time.schedules import Schedules
from corvane.time.date import Date
from corvane.time.daycounter import DayCounter
import numpy as np
schedules = Schedules.generate(["2020-01-15"], ["2025-01-15"], 12)
bonds = FixedRateBonds([2], [100.0], schedules, [0.05], DayCounter("30/360"))
print(round(bonds[0].clean_price(0.05, Date(2020, 1, 15)), 9))
"""


def run(python: Path, code: str) -> subprocess.CompletedProcess:
    return subprocess.run([python, "-P", "-c", code], capture_output=True, text=True, cwd="/")


def test_a_fresh_environment_with_the_module_alone_and_then_with_the_stand_ins(fresh_environment):
    alone = run(fresh_environment, "import corvane.portfolio.instruments.bonds")
    assert alone.returncode == 1
    assert alone.stderr.strip().endswith("ModuleNotFoundError: No module named 'corvane.time'")
    install(fresh_environment, "corvane_siblings")
    together = run(fresh_environment, PRICE)
    assert together.returncode == 0, together.stderr
    assert together.stdout.strip() == "100.0"
    absent = run(fresh_environment, "import bonds_book")
    assert absent.stderr.strip().endswith("ModuleNotFoundError: No module named 'bonds_book'")
    install(fresh_environment, "corvane_bonds_book")
    bulk = run(
        fresh_environment,
        PRICE.replace(
            "print(round(bonds[0].clean_price(0.05, Date(2020, 1, 15)), 9))",
            "from bonds_book import analytics\n"
            "print(round(analytics.clean_prices(bonds, 0.05, Date(2020, 1, 15))[0], 9))",
        ),
    )
    assert bulk.returncode == 0, bulk.stderr
    assert bulk.stdout.strip() == "100.0"
