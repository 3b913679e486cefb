# Every target installs what is missing first (scripts/setup.sh).
VENV_PYTHON := .venv/bin/python

.PHONY: setup demo test test-sanitize bench
setup:
	@bash scripts/setup.sh

demo: setup
	@$(VENV_PYTHON) -P examples/demo.py

test: setup
	@$(VENV_PYTHON) -P -m pytest $(PYTEST_ARGS)

test-sanitize:
	@bash scripts/test-sanitized.sh $(PYTEST_ARGS)

bench: setup
	@$(VENV_PYTHON) -P benchmarks/run.py
