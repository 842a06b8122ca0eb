#pragma once
// The points ledger the chat proxy writes and the usage answers read. One point is one
// cent of the local currency, so a call's fee in cents is the points it took.
#include <cstdint>
#include <expected>
#include <string>

#include "clock.h"
#include "db.h"
#include "http_util.h"

namespace qvc {

struct Charge {
    int64_t fee = 0;      // points actually taken (never more than the balance held)
    int64_t balance = 0;  // points left afterwards
};

class Ledger {
public:
    Ledger(Db& db, Clock clock) : m_db(db), m_clock(std::move(clock)) {}

    // Records one call and takes its fee from the account, never below zero.
    std::expected<Charge, std::string> record_call(int64_t user_id, const std::string& model, int64_t input_tokens,
                                                   int64_t output_tokens, int64_t fee);
    // The usage summary: totals, per-model day lists (last 30 days), account day list,
    // and the calls of the last two days.
    std::expected<Json, std::string> summary(int64_t user_id);

private:
    Db& m_db;
    Clock m_clock;
};

}  // namespace qvc
