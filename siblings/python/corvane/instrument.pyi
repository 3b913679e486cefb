# Type stub of the stand-in corvane.instrument: Instrument, an Observable with terms.

from corvane.observable import Observable

class Instrument(Observable): ...
