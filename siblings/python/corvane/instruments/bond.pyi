from typing import final

from corvane.instrument import Instrument

@final
class Price: ...

class Bond(Instrument): ...
