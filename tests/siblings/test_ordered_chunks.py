"""Threaded schedule generation works a chunk only once its place in the
ring is free: the chunk a window before it has been taken. A worker holds
its first chunk back while the calling thread works every chunk it may;
a chunk started before its place is free is counted. `make test-tsan` runs
this file under ThreadSanitizer."""

from __future__ import annotations

import pytest

from corvane.portfolio.instruments import _bonds_tests


@pytest.mark.parametrize("chunks", [12, 40])
def test_no_chunk_starts_before_its_place_is_free(chunks):
    assert _bonds_tests.ordered_chunks_overtaken(chunks, 2) == 0
