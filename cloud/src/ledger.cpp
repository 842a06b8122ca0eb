/*
 * Charges model calls against an account's points and reports its usage. record_call lowers
 * users.points and adds a ledger row in one transaction, so the balance and the history change
 * together. summary only reads: it runs five queries over the ledger rows and shapes them into one
 * JSON object. Fees stay integers in the database and are divided by 100 only for the "cost"
 * fields.
 */
#include "ledger.h"

#include <map>

namespace qvc {

namespace {
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int kDayListDays = 30;
constexpr int kRecentMax = 2000;

// first is the column where the day starts: 1 for the per-model query, which has the model in
// front, and 0 for the overall one.
Json day_entry(const DbRow& r, size_t first) {
    // Columns from `first`: day, calls, input, output, fee.
    return Json{{"t", r.s(first)},
                {"calls", r.i(first + 1)},
                {"input_tokens", r.i(first + 2)},
                {"output_tokens", r.i(first + 3)},
                {"tokens", r.i(first + 2) + r.i(first + 3)},
                {"cost", static_cast<double>(r.i(first + 4)) / 100.0}};
}
}  // namespace

std::expected<Charge, std::string> Ledger::record_call(int64_t user_id, const std::string& model, int64_t input_tokens,
                                                       int64_t output_tokens, int64_t fee) {
    Charge charge;
    auto done = m_db.transaction([&]() -> std::expected<void, std::string> {
        auto rows = m_db.query("SELECT points FROM users WHERE id = ?", {user_id});
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return std::unexpected("no such account");
        int64_t held = rows->at(0).i(0);
        // An account is never charged more than it holds: with 50 points and a fee of 80, the
        // charge is 50 and the balance 0. A negative fee becomes 0. The inner max keeps the upper
        // bound at 0 or more, since std::clamp requires the bounds in order.
        charge.fee = std::clamp<int64_t>(fee, 0, std::max<int64_t>(held, 0));
        charge.balance = std::max<int64_t>(held - charge.fee, 0);
        // Writes an absolute balance worked out from the earlier SELECT, so both must stay in the
        // same transaction or a concurrent charge could be lost.
        if (auto r = m_db.exec("UPDATE users SET points = ? WHERE id = ?", {charge.balance, user_id}); !r)
            return std::unexpected(r.error());
        // Stores the clamped fee, not the requested one, so sums over the ledger show what was
        // charged.
        if (auto r = m_db.exec("INSERT INTO ledger (user_id, at_ms, model, input_tokens, output_tokens, fee) VALUES "
                               "(?, ?, ?, ?, ?, ?)",
                               {user_id, m_clock(), model, input_tokens, output_tokens, charge.fee});
            !r)
            return std::unexpected(r.error());
        return {};
    });
    // The lambda fills charge before the commit, so it is handed out only once the transaction has
    // succeeded.
    if (!done) return std::unexpected(done.error());
    return charge;
}

std::expected<Json, std::string> Ledger::summary(int64_t user_id) {
    int64_t now = m_clock();
    // An SQL expression, not a value: it is spliced into the queries below so that grouping by day
    // happens in the database.
    const std::string kDay = m_db.local_day("at_ms");
    // Without GROUP BY this returns one row even for an account with no calls. SUM is then NULL,
    // which COALESCE turns into 0, and at(0) below can rely on the row.
    auto totals = m_db.query(
        "SELECT COUNT(*), COALESCE(SUM(input_tokens + output_tokens), 0), COALESCE(SUM(fee), 0) "
        "FROM ledger WHERE user_id = ?",
        {user_id});
    if (!totals) return std::unexpected(totals.error());
    // Covers the whole history, unlike the day lists. No COALESCE is needed over rows, since a
    // group exists only where there is at least one.
    auto per_model = m_db.query(
        "SELECT model, COUNT(*), SUM(input_tokens + output_tokens), SUM(fee) FROM ledger "
        "WHERE user_id = ? GROUP BY model ORDER BY model",
        {user_id});
    if (!per_model) return std::unexpected(per_model.error());
    // A rolling window of 30 times 24 hours, not calendar days. If it is noon now, the oldest day
    // in the lists counts only its calls from noon on.
    int64_t since = now - kDayListDays * kDayMs;
    auto model_days = m_db.query(std::string("SELECT model, ") + kDay +
                                     " AS day, COUNT(*), SUM(input_tokens), SUM(output_tokens), SUM(fee) "
                                     "FROM ledger WHERE user_id = ? AND at_ms >= ? GROUP BY model, day ORDER BY day",
                                 {user_id, since});
    if (!model_days) return std::unexpected(model_days.error());
    auto days = m_db.query(std::string("SELECT ") + kDay +
                               " AS day, COUNT(*), SUM(input_tokens), SUM(output_tokens), SUM(fee) "
                               "FROM ledger WHERE user_id = ? AND at_ms >= ? GROUP BY day ORDER BY day",
                           {user_id, since});
    if (!days) return std::unexpected(days.error());
    // The last 48 hours, newest first, so that the limit of 2000 cuts off the oldest calls.
    auto recent = m_db.query("SELECT " + m_db.local_datetime("at_ms") +
                                 ", model, "
                                 "input_tokens + output_tokens, fee FROM ledger WHERE user_id = ? AND at_ms >= ? "
                                 "ORDER BY at_ms DESC LIMIT ?",
                             {user_id, now - 2 * kDayMs, static_cast<int64_t>(kRecentMax)});
    if (!recent) return std::unexpected(recent.error());

    std::map<std::string, Json> day_lists;
    // A new map entry starts as JSON null, and push_back turns it into an array. The query's order
    // by day carries over into each model's list.
    for (const auto& r : *model_days) day_lists[r.s(0)].push_back(day_entry(r, 1));
    Json models = Json::array();
    for (const auto& r : *per_model) {
        // A model last used more than 30 days ago has no day list; it gets an empty array and not
        // null.
        Json d = day_lists.contains(r.s(0)) ? day_lists[r.s(0)] : Json::array();
        models.push_back({{"model", r.s(0)},
                          {"calls", r.i(1)},
                          {"tokens", r.i(2)},
                          {"cost", static_cast<double>(r.i(3)) / 100.0},
                          {"days", d}});
    }
    Json day_list = Json::array();
    for (const auto& r : *days) day_list.push_back(day_entry(r, 0));
    Json recent_list = Json::array();
    // Walks backwards to give the client the calls oldest first.
    for (auto it = recent->rbegin(); it != recent->rend(); ++it)
        recent_list.push_back({{"at", it->s(0)},
                               {"model", it->s(1)},
                               {"tokens", it->i(2)},
                               {"cost", static_cast<double>(it->i(3)) / 100.0}});
    const DbRow& t = totals->at(0);
    return Json{{"totalCalls", t.i(0)}, {"totalTokens", t.i(1)}, {"totalCost", static_cast<double>(t.i(2)) / 100.0},
                {"models", models},     {"days", day_list},      {"recent", recent_list}};
}

}  // namespace qvc
