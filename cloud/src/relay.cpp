/*
 * Passes messages and files between a desktop and a phone that share a session id and key.
 * Sessions, queues and file records live in the database, so several instances can serve one
 * session; memory holds only the polls now waiting. A push stores a row and then wakes the waiters
 * of that side, here and through a database notice elsewhere, and each woken poll looks in the
 * table again. Every public call on a session passes check() first, except register_session(),
 * which creates or refreshes it.
 */
#include "relay.h"

#include <algorithm>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "crypto.h"

namespace qvc {

// The allowed characters hold no dot or slash, so a registered id can serve as a folder name under
// m_file_dir. regex_match needs the whole string to fit.
bool valid_relay_id(const std::string& sid) {
    static const std::regex pattern("^[A-Za-z0-9_-]{8,128}$");
    return std::regex_match(sid, pattern);
}

namespace {
constexpr const char* kChannel = "quvera_relay";

bool valid_key(const std::string& key) { return key.size() >= 8 && key.size() <= 256; }

// A permission request holds up a task on the desktop until the phone (or the desktop) answers
// it; progress messages can go, a later one says as much.
bool awaits_answer(const std::string& msg) {
    // A cheap first sieve: most messages lack the quoted word and are not parsed. The word may
    // also stand in another field, so the type decides. Broken JSON parses to a discarded value
    // instead of throwing, and that is not an object.
    if (msg.find("\"approval\"") == std::string::npos) return false;
    auto parsed = nlohmann::json::parse(msg, nullptr, false);
    return parsed.is_object() && parsed.value("type", "") == "approval";
}

// How far into the queue a full queue looks for something it may drop.
constexpr size_t kEvictionScan = 32;

// Names one side of one session, both in m_waiters and as the notice payload, so on_notice() can
// look a payload up directly. The desktop side of "abc12345" is "d:abc12345".
std::string waiter_key(const std::string& sid, bool to_desktop) { return (to_desktop ? "d:" : "p:") + sid; }
int64_t side(bool to_desktop) { return to_desktop ? 1 : 0; }
}  // namespace

Relay::Relay(Db& db, Clock clock, RelayLimits limits, std::filesystem::path file_dir)
    : m_db(db),
      m_clock(std::move(clock)),
      m_limits(limits),
      m_file_dir(std::move(file_dir)),
      // With notifications a second look is only a safety net; without them it is how a
      // message pushed through another instance on the same file is found.
      m_recheck(db.has_notifications() ? 2000 : 500) {
    // Files of sessions that no longer exist (an earlier run); other instances' stay.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(m_file_dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A folder goes only when the query worked and found no session; if the database cannot
        // answer, the folder stays.
        auto rows = m_db.query("SELECT 1 FROM relay_sessions WHERE sid = ?", {it->path().filename().string()});
        if (rows && rows->empty()) std::filesystem::remove_all(it->path(), ec);
    }
    m_listener = m_db.listen(kChannel, [this](const std::string& payload) { on_notice(payload); });
}

Relay::~Relay() {
    // Held polls are told to leave first; then the listener goes while the mutex and the waiter
    // map its callback uses still exist.
    close();
    m_listener.reset();
}

void Relay::on_notice(const std::string& payload) {
    // Too short for a side prefix and an id, so it names no waiter; every poll is told to look
    // again.
    if (payload.size() < 3) return wake_all();
    std::lock_guard lock(m_mutex);
    if (auto it = m_waiters.find(payload); it != m_waiters.end()) {
        // The counter is what makes the wake stick: a poll that is reading the table, not
        // sleeping, sees the changed number before it waits.
        ++it->second.generation;
        it->second.cv.notify_all();
    }
}

void Relay::wake(const std::string& sid, bool to_desktop, bool others) {
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_waiters.find(waiter_key(sid, to_desktop)); it != m_waiters.end()) {
            ++it->second.generation;
            it->second.cv.notify_all();
        }
    }
    // Sent after the lock is released, so the database call does not hold up polls that need
    // m_mutex.
    if (others) m_db.notify(kChannel, waiter_key(sid, to_desktop));
}

void Relay::wake_all() {
    std::lock_guard lock(m_mutex);
    for (auto& [k, w] : m_waiters) {
        ++w.generation;
        w.cv.notify_all();
    }
}

void Relay::remove_session(const std::string& sid) {
    (void)m_db.exec("DELETE FROM relay_messages WHERE sid = ?", {sid});
    (void)m_db.exec("DELETE FROM relay_files WHERE sid = ?", {sid});
    (void)m_db.exec("DELETE FROM relay_sessions WHERE sid = ?", {sid});
    std::error_code ec;
    std::filesystem::remove_all(m_file_dir / sid, ec);
    // Both sides are woken so that held polls run check() again and end with BadKey instead of
    // waiting out their time.
    wake(sid, true, true);
    wake(sid, false, true);
}

// A missing session, an expired one, a wrong key and a failed query all answer BadKey, so a caller
// cannot tell them apart. An expired session is removed on sight, without waiting for sweep().
// Passing the check does not extend the session; last_beat moves in register_session().
std::expected<void, RelayError> Relay::check(const std::string& sid, const std::string& key) {
    if (sid.empty() || sid.size() > 128) return std::unexpected(RelayError::BadKey);
    auto rows = m_db.query("SELECT key_digest, last_beat FROM relay_sessions WHERE sid = ?", {sid});
    if (!rows || rows->empty()) return std::unexpected(RelayError::BadKey);
    if (m_clock() - rows->at(0).i(1) > m_limits.session_ttl_ms) {
        remove_session(sid);
        return std::unexpected(RelayError::BadKey);
    }
    // The table holds a digest of the key, not the key. The constant-time comparison keeps the
    // answer's timing from showing how much of it matched.
    if (!constant_time_equal(rows->at(0).s(0), raw_digest(key))) return std::unexpected(RelayError::BadKey);
    return {};
}

bool Relay::valid_session(const std::string& sid, const std::string& key) { return check(sid, key).has_value(); }

// Also serves as the heartbeat: the first call creates the session, and later calls with the same
// key refresh last_beat, name and version. A client must repeat it within session_ttl_ms or lose
// the session with its queues and files.
std::expected<void, RelayError> Relay::register_session(const std::string& sid, const std::string& key,
                                                        const std::string& name, const std::string& ver,
                                                        const std::string& client) {
    if (!valid_relay_id(sid) || !valid_key(key)) return std::unexpected(RelayError::Invalid);
    RelayError refusal = RelayError::Busy;
    // A refusal leaves the transaction through these two variables, because the body's own error
    // is kept for database failures, which are answered as Busy.
    bool refused = false;
    int64_t now = m_clock();
    auto done = m_db.transaction([&]() -> std::expected<void, std::string> {
        auto rows = m_db.query("SELECT key_digest, last_beat FROM relay_sessions WHERE sid = ?", {sid});
        if (!rows) return std::unexpected(rows.error());
        // An expired session counts as absent, so its id can be taken with a new key. Clearing the
        // rows sends the code on to the insert path.
        if (!rows->empty() && now - rows->at(0).i(1) > m_limits.session_ttl_ms) {
            remove_session(sid);
            rows->clear();
        }
        if (!rows->empty()) {
            if (!constant_time_equal(rows->at(0).s(0), raw_digest(key))) {
                refused = true;
                refusal = RelayError::BadKey;
                return {};
            }
            auto r = m_db.exec("UPDATE relay_sessions SET last_beat = ?, name = ?, ver = ? WHERE sid = ?",
                               {now, name.substr(0, 128), ver.substr(0, 32), sid});
            if (!r) return std::unexpected(r.error());
            return {};
        }
        // Counts all sessions and this client's in one query. The test is made before the insert,
        // so with a limit of 16 per client the seventeenth session is refused.
        auto full = [&]() -> std::expected<bool, std::string> {
            auto counts = m_db.query(
                "SELECT COUNT(*), COALESCE(SUM(CASE WHEN client = ? THEN 1 ELSE 0 END), 0) "
                "FROM relay_sessions",
                {client});
            if (!counts) return std::unexpected(counts.error());
            return static_cast<size_t>(counts->at(0).i(0)) >= m_limits.max_sessions ||
                   static_cast<size_t>(counts->at(0).i(1)) >= m_limits.sessions_per_client;
        };
        auto is_full = full();
        if (!is_full) return std::unexpected(is_full.error());
        if (*is_full) {
            // Expired sessions hold their places until something removes them, so they are cleared
            // out and the count repeated before a new client is turned away. If this query fails,
            // the second count simply finds the table still full.
            auto expired =
                m_db.query("SELECT sid FROM relay_sessions WHERE last_beat < ?", {now - m_limits.session_ttl_ms});
            if (expired)
                for (const auto& r : *expired) remove_session(r.s(0));
            is_full = full();
            if (!is_full) return std::unexpected(is_full.error());
            if (*is_full) {
                refused = true;
                return {};
            }
        }
        auto r = m_db.exec(
            "INSERT INTO relay_sessions (sid, key_digest, name, ver, client, last_beat) VALUES (?, ?, ?, ?, ?, ?)",
            {sid, Blob{raw_digest(key)}, name.substr(0, 128), ver.substr(0, 32), client, now});
        if (!r) return std::unexpected(r.error());
        return {};
    });
    if (!done) return std::unexpected(RelayError::Busy);
    if (refused) return std::unexpected(refusal);
    return {};
}

std::expected<void, std::string> Relay::enqueue(const std::string& sid, bool to_desktop, const std::string& msg) {
    // A side that stops reading must not grow the table: the oldest messages give way, so the
    // newest state (the final answer) is what a late reader still sees. Unanswered permission
    // requests are passed over while others can go. The common case (room to spare) is two
    // statements; only a full queue takes a transaction to trim itself.
    auto r =
        m_db.exec("INSERT INTO relay_messages (sid, to_desktop, body, approval, bytes) VALUES (?, ?, ?, ?, ?)",
                  {sid, side(to_desktop), Blob{msg}, int64_t{awaits_answer(msg)}, static_cast<int64_t>(msg.size())});
    if (!r) return std::unexpected(r.error());
    // Woken before any trimming, so a waiting reader may empty the queue and spare the work below.
    wake(sid, to_desktop, true);
    const char* totals_sql =
        "SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM relay_messages WHERE sid = ? AND to_desktop = ?";
    // Exactly at a limit is still allowed; only going past it starts the trim.
    auto over = [&](const DbRow& t) {
        return static_cast<size_t>(t.i(0)) > m_limits.queue_max_messages ||
               static_cast<size_t>(t.i(1)) > m_limits.queue_max_bytes;
    };
    auto first = m_db.query(totals_sql, {sid, side(to_desktop)});
    if (!first) return std::unexpected(first.error());
    if (!over(first->at(0))) return {};
    return m_db.transaction([&]() -> std::expected<void, std::string> {
        // Counted again inside the transaction, since a poll or another push may have changed the
        // queue since the first look.
        auto totals = m_db.query(totals_sql, {sid, side(to_desktop)});
        if (!totals) return std::unexpected(totals.error());
        size_t count = static_cast<size_t>(totals->at(0).i(0));
        size_t bytes = static_cast<size_t>(totals->at(0).i(1));
        while (count > m_limits.queue_max_messages || bytes > m_limits.queue_max_bytes) {
            // Asking for count - 1 rows keeps the newest message out of reach. With 5 queued, the
            // oldest 4 are candidates; with 1, the limit is 0, no row comes back and the loop
            // ends, so a lone message stays even if it exceeds the byte limit.
            auto oldest = m_db.query(
                "SELECT id, approval, bytes FROM relay_messages WHERE sid = ? AND to_desktop = ? "
                "ORDER BY id LIMIT ?",
                {sid, side(to_desktop), static_cast<int64_t>(std::min(count - 1, kEvictionScan))});
            if (!oldest) return std::unexpected(oldest.error());
            if (oldest->empty()) break;
            auto victim = std::find_if(oldest->begin(), oldest->end(), [](const DbRow& row) { return row.i(1) == 0; });
            // When every row looked at awaits an answer, the oldest goes anyway; without this the
            // loop could not bring the queue under its limits.
            if (victim == oldest->end()) victim = oldest->begin();
            if (auto d = m_db.exec("DELETE FROM relay_messages WHERE id = ?", {victim->i(0)}); !d)
                return std::unexpected(d.error());
            // The local tallies follow each delete, so the totals need no new query per round.
            --count;
            bytes -= static_cast<size_t>(victim->i(2));
        }
        return {};
    });
}

std::vector<std::string> Relay::take(const std::string& sid, bool to_desktop) {
    // One statement takes the messages, so two polls (on two instances) never get the same one.
    auto rows = m_db.query(
        "DELETE FROM relay_messages WHERE id IN (SELECT id FROM relay_messages WHERE sid = ? AND "
        "to_desktop = ? ORDER BY id LIMIT ?) RETURNING id, body",
        {sid, side(to_desktop), static_cast<int64_t>(m_limits.poll_batch)});
    std::vector<std::string> out;
    // A failed query looks like an empty queue to the caller.
    if (!rows) return out;
    // RETURNING promises no order, so the ids restore the order in which the messages were queued.
    std::sort(rows->begin(), rows->end(), [](const DbRow& a, const DbRow& b) { return a.i(0) < b.i(0); });
    for (const auto& r : *rows) out.push_back(r.s(1));
    return out;
}

std::expected<std::vector<std::string>, RelayError> Relay::wait(const std::string& sid, const std::string& key,
                                                                bool to_desktop, int64_t wait_ms) {
    if (auto ok = check(sid, key); !ok) return std::unexpected(ok.error());
    // A negative wait becomes 0, which means one look at the queue and an immediate answer.
    wait_ms = std::clamp<int64_t>(wait_ms, 0, m_limits.max_wait_ms);
    auto got = take(sid, to_desktop);
    if (!got.empty() || wait_ms == 0) return got;

    std::string wkey = waiter_key(sid, to_desktop);
    std::unique_lock lock(m_mutex);
    if (m_closed) return std::unexpected(RelayError::Closing);
    // Creates the entry if it is missing, which is why the refusal below erases it again when
    // nobody waits on it. The reference stays good while count is above zero, since entries are
    // erased only at zero.
    Waiters& w = m_waiters[wkey];
    // More polls than a client needs, or than the pool can spare, are answered at once.
    if (w.count >= m_limits.waiters_per_side || m_held >= m_limits.max_held_polls) {
        if (w.count == 0) m_waiters.erase(wkey);
        return std::unexpected(RelayError::Busy);
    }
    ++w.count;
    ++m_held;
    // Must run with m_mutex held, once for each poll that was counted in. After the last one
    // leaves, w refers to an erased entry and must not be touched.
    auto leave = [&] {
        --m_held;
        if (--w.count == 0) m_waiters.erase(wkey);
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        // Read under the lock before looking in the table. A message that arrives while the lock
        // is off raises generation, so the wait below returns at once instead of sleeping past it.
        uint64_t seen = w.generation;
        lock.unlock();
        // Messages are only ever queued for a session that exists, so what is found is delivered;
        // only an empty look asks whether the session is still there.
        got = take(sid, to_desktop);
        std::expected<void, RelayError> alive;
        if (got.empty()) alive = check(sid, key);
        lock.lock();
        if (!alive) {
            leave();
            return std::unexpected(alive.error());
        }
        // Messages taken are already deleted from the table, so they are handed over before
        // closing or the deadline is considered; dropping them here would lose them.
        if (!got.empty()) break;
        if (m_closed) {
            leave();
            return std::unexpected(RelayError::Closing);
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Sleeps no longer than m_recheck at a time. With a recheck of 500 ms and 1200 ms left,
        // the table is looked at again after about 500, 1000 and 1200 ms even if no wake comes.
        auto until = std::min(deadline, now + m_recheck);
        w.cv.wait_until(lock, until, [&] { return w.generation != seen || m_closed; });
    }
    // Running out of time is not an error: the poll answers an empty list.
    leave();
    return got;
}

std::expected<std::vector<std::string>, RelayError> Relay::desktop_poll(const std::string& sid, const std::string& key,
                                                                        int64_t wait_ms) {
    return wait(sid, key, true, wait_ms);
}

std::expected<std::vector<std::string>, RelayError> Relay::phone_poll(const std::string& sid, const std::string& key,
                                                                      int64_t wait_ms) {
    return wait(sid, key, false, wait_ms);
}

std::expected<void, RelayError> Relay::desktop_push(const std::string& sid, const std::string& key,
                                                    const std::vector<std::string>& msgs) {
    // All sizes are tested before anything is queued, so one oversized message refuses the whole
    // batch.
    for (const auto& m : msgs)
        if (m.size() > m_limits.message_max_bytes) return std::unexpected(RelayError::TooLarge);
    if (auto ok = check(sid, key); !ok) return std::unexpected(ok.error());
    for (const auto& m : msgs)
        if (!enqueue(sid, false, m)) return std::unexpected(RelayError::Busy);
    return {};
}

std::expected<void, RelayError> Relay::phone_send(const std::string& sid, const std::string& key,
                                                  const std::string& msg) {
    if (msg.size() > m_limits.message_max_bytes) return std::unexpected(RelayError::TooLarge);
    if (auto ok = check(sid, key); !ok) return std::unexpected(ok.error());
    if (!enqueue(sid, true, msg)) return std::unexpected(RelayError::Busy);
    return {};
}

// Works in four steps: reserve a row with ready = 0, write the bytes, set ready to 1, then queue a
// note for the desktop. file() serves only ready rows, so a half-written file is not handed out.
std::expected<std::string, RelayError> Relay::add_file(const std::string& sid, const std::string& key,
                                                       const std::string& name, const std::string& bytes) {
    if (bytes.size() > m_limits.file_max_bytes) return std::unexpected(RelayError::TooLarge);
    if (auto ok = check(sid, key); !ok) return std::unexpected(ok.error());
    std::string id = random_hex(12);
    std::filesystem::path path = m_file_dir / sid / id;
    // Stays false when a limit is hit, which ends the transaction without an error; either way the
    // caller gets Busy.
    bool room = false;
    // The size is reserved now, and the file written below outside any transaction.
    auto reserved = m_db.transaction([&]() -> std::expected<void, std::string> {
        // The number of files is counted for this session, the bytes over all sessions. Reserved
        // rows whose files are still being written count too, so parallel uploads see each other's
        // sizes.
        auto use = m_db.query(
            "SELECT COALESCE(SUM(CASE WHEN sid = ? THEN 1 ELSE 0 END), 0), COALESCE(SUM(size), 0) "
            "FROM relay_files",
            {sid});
        if (!use) return std::unexpected(use.error());
        if (static_cast<size_t>(use->at(0).i(0)) >= m_limits.files_per_session ||
            static_cast<uint64_t>(use->at(0).i(1)) + bytes.size() > m_limits.files_total_bytes)
            return {};
        auto r = m_db.exec("INSERT INTO relay_files (id, sid, name, size, ready) VALUES (?, ?, ?, ?, 0)",
                           {id, sid, name, static_cast<int64_t>(bytes.size())});
        if (!r) return std::unexpected(r.error());
        room = true;
        return {};
    });
    if (!reserved || !room) return std::unexpected(RelayError::Busy);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing pushes buffered bytes out so that a full disk shows here. A folder that could not
    // be created shows here too, since the stream then failed to open.
    bool written = static_cast<bool>(out.flush());
    out.close();
    if (!written) {
        (void)m_db.exec("DELETE FROM relay_files WHERE id = ?", {id});
        std::filesystem::remove(path, ec);
        return std::unexpected(RelayError::Busy);
    }
    auto ready = m_db.exec("UPDATE relay_files SET ready = 1 WHERE id = ?", {id});
    // Zero changed rows means remove_session() deleted the reservation during the write, so the
    // file would be left with no record pointing to it.
    if (!ready || *ready == 0) {
        std::filesystem::remove(path, ec);  // the session ended meanwhile
        return std::unexpected(RelayError::BadKey);
    }
    nlohmann::json note{{"type", "file"}, {"id", id}, {"name", name}, {"size", bytes.size()}};
    // A file name may hold bytes that are not valid UTF-8, on which dump() throws by default; the
    // replace handler puts a substitute character there.
    if (!enqueue(sid, true, note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
        return std::unexpected(RelayError::Busy);
    return id;
}

std::expected<RelayFile, RelayError> Relay::file(const std::string& sid, const std::string& key,
                                                 const std::string& id) {
    if (auto ok = check(sid, key); !ok) return std::unexpected(ok.error());
    // Matching on sid as well ties a file to its session: a file id from another session answers
    // Invalid, even with a valid key for this one.
    auto rows = m_db.query("SELECT name, size FROM relay_files WHERE id = ? AND sid = ? AND ready = 1", {id, sid});
    if (!rows || rows->empty()) return std::unexpected(RelayError::Invalid);
    return RelayFile{rows->at(0).s(0), m_file_dir / sid / id, static_cast<uint64_t>(rows->at(0).i(1)), true};
}

size_t Relay::session_count() {
    auto rows = m_db.query("SELECT COUNT(*) FROM relay_sessions");
    // A failed query reads as 0, the same as no sessions.
    return rows ? static_cast<size_t>(rows->at(0).i(0)) : 0;
}

// Removes sessions whose heartbeat has stopped, including those no client asks about any more,
// which check() would not meet. The cut-off is the same as there: older than session_ttl_ms, not
// equal to it.
void Relay::sweep() {
    auto expired =
        m_db.query("SELECT sid FROM relay_sessions WHERE last_beat < ?", {m_clock() - m_limits.session_ttl_ms});
    if (!expired) return;
    for (const auto& r : *expired) remove_session(r.s(0));
}

void Relay::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    // No generation is raised, because waiting polls test m_closed themselves. A poll that finds
    // messages at its first look still gets them after this; only one that would have to wait is
    // refused.
    for (auto& [k, w] : m_waiters) w.cv.notify_all();
}

}  // namespace qvc
