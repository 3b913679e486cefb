from typing import Any

from corvane.instruments.bond import Bond

class FixedRateBond(Bond):
    def __new__(
        cls,
        settlement_days: Any,
        face_amount: Any,
        schedule: Any,
        coupons: Any,
        accrual_day_counter: Any,
        payment_convention: Any,
        redemption: Any,
        issue_date: Any,
        /,
    ) -> FixedRateBond: ...
    @property
    def settlement_days(self) -> Any: ...
    @property
    def face_amount(self) -> Any: ...
    @property
    def schedule(self) -> Any: ...
    @property
    def coupons(self) -> Any: ...
    @property
    def accrual_day_counter(self) -> Any: ...
    @property
    def payment_convention(self) -> Any: ...
    @property
    def redemption(self) -> Any: ...
    @property
    def issue_date(self) -> Any: ...
