// A copy of a QuantLib calendar that counts its references apart from the
// calendar it copies. A QuantLib::Calendar is a shared handle to one
// implementation per calendar, and every copy adds to one shared count:
// threads that copy the same calendar into every schedule they make all
// write that count. A thread that copies its own handle writes only the
// handle's count.
#pragma once

#include <ql/time/calendar.hpp>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace corvane::siblings {

class CalendarHandle : public QuantLib::Calendar {
public:
    // The same implementation as `calendar` (so equal to it, with its
    // holidays), kept alive by one reference that the handle's own count
    // owns. Copies of the handle, sliced to QuantLib::Calendar, share that
    // count. May throw std::bad_alloc.
    explicit CalendarHandle(const QuantLib::Calendar& calendar) : QuantLib::Calendar(calendar) {
        if (!impl_) return;
        const auto owner = boost::make_shared<QuantLib::ext::shared_ptr<Impl>>(impl_);
        impl_ = QuantLib::ext::shared_ptr<Impl>(owner, owner->get());
    }
};

}  // namespace corvane::siblings
