# Every target installs what is missing first (scripts/setup.sh).
VENV_PYTHON := .venv/bin/python

.PHONY: setup demo test test-fast test-oldest-numpy test-sanitize test-tsan bench
setup:
	@bash scripts/setup.sh

demo: setup
	@$(VENV_PYTHON) -P examples/demo.py

# What CI runs: the suite on the newest NumPy, on the oldest supported NumPy,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# tests under ThreadSanitizer.
test: test-fast test-oldest-numpy test-sanitize test-tsan

test-fast: setup
	@$(VENV_PYTHON) -P -m pytest $(PYTEST_ARGS)

test-oldest-numpy:
	@bash scripts/test-oldest-numpy.sh $(PYTEST_ARGS)

test-sanitize:
	@bash scripts/test-sanitized.sh $(PYTEST_ARGS)

test-tsan:
	@bash scripts/test-tsan.sh $(PYTEST_ARGS)

# Element access, the whole pricing job (benchmarks/job.py), then the whole
# book in one call (benchmarks/bulk.py).
bench: setup
	@$(VENV_PYTHON) -P benchmarks/run.py
	@$(VENV_PYTHON) -P benchmarks/job.py
	@$(VENV_PYTHON) -P benchmarks/bulk.py
