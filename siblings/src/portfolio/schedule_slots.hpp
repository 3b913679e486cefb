// Room for the QuantLib::Schedule of the rows of a bulk generation that are
// on their way: a row's schedule is made in a slot on any thread and moved
// out into its Python object on the calling thread, and the slot is open
// for another row. Whatever is still in a slot when the slots go is
// destroyed with them.
#pragma once

#include <ql/time/schedule.hpp>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace corvane::siblings {

class ScheduleSlots {
public:
    enum State : std::uint8_t {
        open,  // nothing in it: not yet used, taken, or the making of its row threw
        made,  // a schedule is in the slot
        left,  // the calling thread makes the row (by QuantLib, or its error)
    };

    // `rows` slots, all open; `storage`: whether schedules are made in them
    // at all (without it every row is left). Throws std::bad_alloc.
    ScheduleSlots(std::int64_t rows, bool storage)
        : rows_(rows),
          states_(new State[static_cast<size_t>(rows)]()),
          slots_(storage ? new Slot[static_cast<size_t>(rows)] : nullptr) {}
    ScheduleSlots(const ScheduleSlots&) = delete;
    ScheduleSlots& operator=(const ScheduleSlots&) = delete;
    ~ScheduleSlots() {
        for (std::int64_t i = 0; i < rows_; ++i)
            if (states_[i] == made) destroy(i);
    }

    bool has_storage() const noexcept { return slots_ != nullptr; }
    State state(std::int64_t i) const noexcept { return states_[i]; }
    void leave(std::int64_t i) noexcept { states_[i] = left; }
    void reopen(std::int64_t i) noexcept { states_[i] = open; }

    // Makes row i's schedule in its slot from `make()`, a QuantLib::Schedule
    // made in place. What `make` throws leaves the slot open.
    template <class Make>
    void make(std::int64_t i, Make&& make) {
        new (slots_[i].bytes) QuantLib::Schedule(std::forward<Make>(make)());
        states_[i] = made;
    }

    // The schedule in slot i (made), to move out of before destroy(i).
    QuantLib::Schedule& schedule(std::int64_t i) noexcept {
        return *std::launder(reinterpret_cast<QuantLib::Schedule*>(slots_[i].bytes));
    }
    void destroy(std::int64_t i) noexcept {
        schedule(i).~Schedule();
        states_[i] = open;
    }

private:
    struct Slot {
        alignas(QuantLib::Schedule) unsigned char bytes[sizeof(QuantLib::Schedule)];
    };
    std::int64_t rows_;
    std::unique_ptr<State[]> states_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace corvane::siblings
