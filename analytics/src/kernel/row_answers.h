// What the kernel's entries share: the per-bond statuses, the inputs given
// once or per bond, the yield quote's checks and the order in which a row
// is refused before its question is asked.
#pragma once

#include <Python.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "book_object.h"
#include "parallel.h"
#include "pricing.h"

namespace corvane::bonds_kernel {

// 0 answered, 1 the caller asks the bond itself, 2 a settlement date
// outside QuantLib's dates, 3 a settlement on or after the redemption's date.
enum Status : std::uint8_t { answered = 0, ask_the_bond = 1, bad_settlement = 2, not_tradable = 3 };

inline bool settlement_ok(Serial s) { return s >= qv::min_serial && s <= qv::max_serial; }

// A per-bond input, kept open for the call and read as one value for all
// bonds or one per bond.
template <class T>
struct Input {
    Column<T> column;
    Broadcast<T> at{};
    const T& operator[](std::int64_t i) const { return at[i]; }
};

// Opens `object` as an input for `n` bonds; false with an exception set.
template <class T>
bool open_input(PyObject* object, const char* name, const char* kinds, std::int64_t n, Input<T>& input) {
    return input.column.open(object, name, kinds) && broadcast(input.column, n, name, input.at);
}

// The book and the per-bond inputs of a question at settlement dates: the
// dates and one number per bond.
struct SettledInputs {
    BookHandle c;
    Input<std::int32_t> settle;
    Input<double> given;

    std::int64_t size() const { return c.book.size; }
    // After c.open(book); false with an exception set.
    bool open(PyObject* settle_object, PyObject* given_object, const char* given_name) {
        return open_input(settle_object, "settlement", int32_kinds, size(), settle) &&
               open_input(given_object, given_name, float64_kinds, size(), given);
    }
};

// The out and status columns of a question of one number per bond.
struct OneAnswer {
    Column<double> out;
    Column<std::uint8_t> status;

    bool open(PyObject* out_object, PyObject* status_object, std::int64_t n) {
        return output(out_object, "out", float64_kinds, n, out) &&
               output(status_object, "status", uint8_kinds, n, status);
    }
};

inline bool day_counter_ok(int day_counter) { return day_counter >= 0 && day_counter < qv::day_counter_count; }
inline bool compounding_ok(int compounding) { return compounding >= 0 && compounding < qv::compounding_count; }

// Runs `row` (i, flows) for every bond of `book` on `threads` threads, each
// chunk of rows with a flow buffer of its own: None, or nullptr with an
// exception set (see run_rows).
template <class Row>
PyObject* each_bond(const Book& book, int threads, PyObject* progress, const Row& row) {
    if (run_rows(book.size, threads, progress, [&](std::int64_t begin, std::int64_t end) {
            std::vector<Flow> flows;
            for (std::int64_t i = begin; i < end; ++i) row(i, flows);
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// The statuses of every row, refused in the order the bond itself refuses:
// the settlement date, the bond's flows, its redemption, then `answer`
// (flows, i, value) -> bool. `write` (i, status, value) stores the row,
// with `unanswered` as the value of every row not answered.
template <class Value, class Answer, class Write>
PyObject* settle_rows(const Book& book, const Broadcast<std::int32_t>& settle, int threads, PyObject* progress,
                      const Value& unanswered, const Answer& answer, const Write& write) {
    return each_bond(book, threads, progress, [&](std::int64_t i, std::vector<Flow>& flows) {
        Value value = unanswered;
        std::uint8_t s = ask_the_bond;
        if (!settlement_ok(settle[i]))
            s = bad_settlement;
        else if (!bond_flows(book, i, flows, settle[i]))
            s = ask_the_bond;
        else if (!tradable(flows, settle[i]))
            s = not_tradable;
        else if (answer(flows, i, value))
            s = answered;
        write(i, s, s == answered ? value : unanswered);
    });
}

// settle_rows for the one-pass answers: `answer` (i, value) -> status after
// the settlement date's check.
template <class Value, class Answer, class Write>
PyObject* settle_rows_in_one_pass(const Book& book, const Broadcast<std::int32_t>& settle, int threads,
                                  PyObject* progress, const Value& unanswered, const Answer& answer,
                                  const Write& write) {
    return each_bond(book, threads, progress, [&](std::int64_t i, std::vector<Flow>&) {
        Value value = unanswered;
        const std::uint8_t s = settlement_ok(settle[i]) ? answer(i, value) : bad_settlement;
        write(i, s, s == answered ? value : unanswered);
    });
}

// settle_rows for a question of one number per bond, into `out`.
template <class Answer>
PyObject* settle_into(const Book& book, const Broadcast<std::int32_t>& settle, Column<double>& out,
                      Column<std::uint8_t>& status, int threads, PyObject* progress, const Answer& answer) {
    return settle_rows(book, settle, threads, progress, static_cast<double>(NAN), answer,
                       [&](std::int64_t i, std::uint8_t s, double value) {
                           out.data()[i] = value;
                           status.data()[i] = s;
                       });
}

}  // namespace corvane::bonds_kernel
