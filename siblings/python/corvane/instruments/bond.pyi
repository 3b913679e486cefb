# Type stub of the stand-in corvane.instruments.bond: Price and Bond.

from typing import final

from corvane.instrument import Instrument

@final
class Price: ...

class Bond(Instrument): ...
