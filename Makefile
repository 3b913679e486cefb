# Every target installs what is missing first (scripts/setup.sh).
VENV_PYTHON := .venv/bin/python

.PHONY: setup demo test test-fast test-oldest-numpy test-sanitize bench wheels-portable
setup:
	@bash scripts/setup.sh

demo: setup
	@$(VENV_PYTHON) -P examples/demo.py

# What CI runs: the suite on the newest NumPy, on the oldest supported NumPy,
# and under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-fast test-oldest-numpy test-sanitize

test-fast: setup
	@bash scripts/test-heading.sh .venv "on the newest NumPy"
	@$(VENV_PYTHON) -P -m pytest $(PYTEST_ARGS)

test-oldest-numpy:
	@bash scripts/test-oldest-numpy.sh $(PYTEST_ARGS)

test-sanitize:
	@bash scripts/test-sanitized.sh $(PYTEST_ARGS)

# Element access, the risk questions against a clean price (benchmarks/risk.py),
# then the whole pricing job (benchmarks/job.py).
bench: setup
	@$(VENV_PYTHON) -P benchmarks/run.py
	@$(VENV_PYTHON) -P benchmarks/risk.py
	@$(VENV_PYTHON) -P benchmarks/job.py

# Wheels that carry QuantLib's library, for machines without it, into dist/.
wheels-portable: setup
	@bash scripts/build-portable-wheels.sh
