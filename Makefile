# Every target installs what is missing first (scripts/setup.sh).
VENV_PYTHON := .venv/bin/python

.PHONY: setup demo test test-fast test-oldest-numpy test-sanitize test-tsan test-newest lock format bench wheels-portable
setup:
	@bash scripts/setup.sh

demo: setup
	@$(VENV_PYTHON) -P examples/demo.py

# What CI runs: the suite on the newest NumPy, on the oldest supported NumPy,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# tests under ThreadSanitizer.
test: test-fast test-oldest-numpy test-sanitize test-tsan

test-fast: setup
	@bash scripts/test-heading.sh .venv "on the newest NumPy"
	@$(VENV_PYTHON) -P -m pytest $(PYTEST_ARGS)

test-oldest-numpy:
	@bash scripts/test-oldest-numpy.sh $(PYTEST_ARGS)

test-sanitize:
	@bash scripts/test-sanitized.sh $(PYTEST_ARGS)

test-tsan:
	@bash scripts/test-tsan.sh $(PYTEST_ARGS)

# Not part of `make test`: the fast suite in a throwaway environment of the
# newest versions of everything (requirements-dev.txt's ranges, unlocked), to
# see an upstream break before `make lock` takes it in.
test-newest:
	@bash scripts/test-newest.sh $(PYTEST_ARGS)

# The lock files, refreshed to the newest versions the registry has.
lock:
	@bash scripts/lock.sh

# Every C++ and Python source formatted (clang-format, ruff).
format: setup
	@bash scripts/format.sh

# Element access, the risk questions against a clean price (benchmarks/risk.py),
# the whole pricing job (benchmarks/job.py), the whole book in one call
# (benchmarks/bulk.py, the calls against the tightest same-bits program in
# benchmarks/limit.py, benchmarks/bulk_risk.py), K scenarios in one call
# (benchmarks/scenarios.py), a fresh process's first calls
# (benchmarks/first_call.py), Schedules.generate in bulk
# (benchmarks/generate.py), then a portfolio file on Dask
# (benchmarks/dask_speedup.py) and a book larger than a worker's memory on Dask
# (benchmarks/dask_memory.py). Each writes its tables into docs/performance.md.
# The single-threaded pyperf suites run pinned to the CPU BENCH_CPU.
BENCH_CPU ?= 14
bench: setup
	@$(VENV_PYTHON) -P benchmarks/run.py --affinity=$(BENCH_CPU)
	@$(VENV_PYTHON) -P benchmarks/risk.py --affinity=$(BENCH_CPU)
	@$(VENV_PYTHON) -P benchmarks/job.py --affinity=$(BENCH_CPU)
	@$(VENV_PYTHON) -P benchmarks/bulk.py
	@$(VENV_PYTHON) -P benchmarks/limit.py
	@$(VENV_PYTHON) -P benchmarks/bulk_risk.py
	@$(VENV_PYTHON) -P benchmarks/scenarios.py
	@$(VENV_PYTHON) -P benchmarks/first_call.py
	@$(VENV_PYTHON) -P benchmarks/generate.py
	@$(VENV_PYTHON) -P benchmarks/dask_speedup.py
	@$(VENV_PYTHON) -P benchmarks/dask_memory.py

# Wheels that carry QuantLib's library, for machines without it, into dist/.
wheels-portable: setup
	@bash scripts/build-portable-wheels.sh
