"""A corvane package with only what corvane.portfolio.instruments.bonds
relies on: the types it imports, of the sizes it checks, publishing the
native method tables it tests, and the few calls it makes. Nothing more (no
curves, no risk questions, no date columns), so that a test can see what
needs more than the module's own contract. The module itself is found where
it is installed (corvane/portfolio/instruments/__init__.py)."""
