"""The module's folder, wherever on sys.path it is installed."""

import os
import sys

__path__ += [
    folder
    for folder in (os.path.join(entry, *__name__.split(".")) for entry in sys.path if isinstance(entry, str))
    if os.path.isdir(folder) and folder not in __path__
]
