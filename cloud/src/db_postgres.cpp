// The shared storage: a PostgreSQL server through libpq, with a small pool of connections so
// request threads do not queue behind one another. A transaction keeps its connection for the
// thread that runs it.
#include <libpq-fe.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstdio>
#include <mutex>

#include "db.h"
#include "schema.h"

namespace qvc {

namespace {

// Connections opened at start and kept; when all eight are lent out, the next thread waits in
// Lease until one comes back.
constexpr size_t kPoolSize = 8;

// Oids of the built-in types the service reads.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

// `?` placeholders become `$1`, `$2`, ...; question marks inside quoted text stay.
std::string numbered(std::string_view sql) {
    // `a = ? AND b = '?'` becomes `a = $1 AND b = '?'`. A doubled quote inside a literal closes
    // and reopens it at once, so the quoted state is right again for the next character.
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$' + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Results are requested in text form, so numbers are parsed from their digits here and the
// column's type oid picks the variant member. Types not listed, such as timestamps, stay text.
DbValue column_value(PGresult* res, int row, int col) {
    if (PQgetisnull(res, row, col)) return nullptr;
    const char* text = PQgetvalue(res, row, col);
    size_t len = static_cast<size_t>(PQgetlength(res, row, col));
    switch (PQftype(res, col)) {
        // Postgres writes booleans as t and f; they become 1 and 0, so DbRow::i reads them like an
        // integer flag.
        case kBool: return int64_t{text[0] == 't'};
        case kInt2:
        case kInt4:
        case kInt8: return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
        case kFloat4:
        case kFloat8: return std::strtod(text, nullptr);
        case kNumeric:
            // Sums of integer columns arrive as numeric; they are whole numbers.
            if (std::string_view(text, len).find_first_of(".eE") == std::string_view::npos)
                return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
            return std::strtod(text, nullptr);
        case kBytea: {
            std::string bytes;
            // Hex output spells two digits a byte after a \x prefix: \x4869 has length 6, reserves
            // 2 bytes and yields 0x48 and 0x69, the text Hi.
            if (len >= 2 && text[0] == '\\' && text[1] == 'x') {
                bytes.reserve((len - 2) / 2);
                for (size_t i = 2; i + 1 < len; i += 2)
                    bytes += static_cast<char>(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
            }
            return Blob{std::move(bytes)};
        }
        default: return std::string(text, len);
    }
}

std::string error_of(PGconn* conn, PGresult* res) {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string text = primary ? primary : PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Callers recognise a duplicate the way SQLite words it.
    if (state && std::string_view(state) == "23505") return "UNIQUE constraint failed: " + text;
    return text;
}

PGconn* connect(const std::string& url, const std::string& password, std::string& error);

// A connection of its own that LISTENs and hands each notification's payload to fn.
class PgListener final : public DbListener {
public:
    PgListener(std::string url, std::string password, std::string channel, std::function<void(const std::string&)> fn)
        : m_url(std::move(url)), m_password(std::move(password)), m_channel(std::move(channel)), m_fn(std::move(fn)) {
        m_thread = std::thread([this] { run(); });
    }
    ~PgListener() override {
        // The thread looks at this flag between its short waits. It has to be joined before
        // PQfinish, since it uses m_conn without a lock.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_conn) PQfinish(m_conn);
    }

private:
    bool subscribe() {
        if (m_conn) PQfinish(m_conn);
        std::string error;
        m_conn = connect(m_url, m_password, error);
        if (!m_conn) return false;
        // Quoted because a bare name would be folded to lower case, while pg_notify takes the
        // channel exactly as given; a mixed-case channel would then never match.
        char* quoted = PQescapeIdentifier(m_conn, m_channel.c_str(), m_channel.size());
        std::string sql = std::string("LISTEN ") + (quoted ? quoted : "");
        PQfreemem(quoted);
        PGresult* r = PQexec(m_conn, sql.c_str());
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        // Whatever was sent while not listening is looked for again.
        if (ok) m_fn("");
        return ok;
    }
    void run() {
        while (!m_stop) {
            if ((!m_conn || PQstatus(m_conn) != CONNECTION_OK) && !subscribe()) {
                // About a second between attempts, slept in ten steps of 100 ms so that a stop is
                // noticed in between.
                for (int i = 0; i < 10 && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            pollfd p{PQsocket(m_conn), POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            if (!PQconsumeInput(m_conn)) continue;  // the status check above reconnects
            // One read can bring several notifications, so the queue is drained before polling
            // again; what is left in it would not make the socket readable.
            while (PGnotify* n = PQnotifies(m_conn)) {
                m_fn(n->extra ? n->extra : "");
                PQfreemem(n);
            }
        }
    }

    std::string m_url, m_password, m_channel;
    std::function<void(const std::string&)> m_fn;
    PGconn* m_conn = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class PostgresDb final : public Db {
public:
    // m_all is copied before m_free takes the vector by move. Members are initialised in
    // declaration order, so m_all must stay declared above m_free.
    PostgresDb(std::vector<PGconn*> conns, std::string url, std::string password)
        : m_all(conns), m_free(std::move(conns)), m_url(std::move(url)), m_password(std::move(password)) {}

    bool has_notifications() const override { return true; }
    // Goes through query, so inside a transaction it uses that transaction's connection and
    // Postgres delivers the payload on commit; a rollback drops it. A failure is ignored.
    void notify(const std::string& channel, const std::string& payload) override {
        (void)query("SELECT pg_notify(?, ?)", {channel, payload});
    }
    std::unique_ptr<DbListener> listen(const std::string& channel,
                                       std::function<void(const std::string&)> fn) override {
        // The listener gets a connection outside the pool, because notifications arrive on the
        // session that issued LISTEN, and pool connections pass from thread to thread.
        return std::make_unique<PgListener>(m_url, m_password, channel, std::move(fn));
    }
    ~PostgresDb() override {
        for (PGconn* c : m_all) PQfinish(c);
    }

    Dialect dialect() const override { return Dialect::Postgres; }

    std::expected<std::vector<DbRow>, std::string> query(std::string_view sql,
                                                         const std::vector<DbValue>& params) override {
        Lease lease(*this);
        auto res = run(lease.conn, sql, params);
        if (!res) return std::unexpected(res.error());
        std::vector<DbRow> rows;
        int n = PQntuples(res->get()), cols = PQnfields(res->get());
        rows.reserve(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) {
            DbRow row;
            row.cols.reserve(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) row.cols.push_back(column_value(res->get(), r, c));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    std::expected<int64_t, std::string> exec(std::string_view sql, const std::vector<DbValue>& params) override {
        Lease lease(*this);
        auto res = run(lease.conn, sql, params);
        if (!res) return std::unexpected(res.error());
        // PQcmdTuples gives an empty string for statements without a row count, such as CREATE
        // TABLE; that parses as 0.
        return static_cast<int64_t>(std::strtoll(PQcmdTuples(res->get()), nullptr, 10));
    }

    // A nested call joins the outer transaction: it issues no BEGIN or COMMIT of its own, and its
    // error undoes the work if the outer fn passes that error on.
    std::expected<void, std::string> transaction(const std::function<std::expected<void, std::string>()>& fn) override {
        if (t_held.db == this) return fn();  // already inside one on this thread
        Lease lease(*this);
        t_held = {this, lease.conn};
        // Locals are destroyed in reverse order, so t_held is cleared before lease returns the
        // connection, on the early returns below as well. Otherwise this thread could go on using
        // a connection it had given back.
        struct Release {
            ~Release() { t_held = {}; }
        } release;
        if (auto r = run(lease.conn, "BEGIN", {}); !r) return std::unexpected(r.error());
        std::expected<void, std::string> result = fn();
        if (!result) {
            (void)run(lease.conn, "ROLLBACK", {});
            return result;
        }
        if (auto r = run(lease.conn, "COMMIT", {}); !r) {
            (void)run(lease.conn, "ROLLBACK", {});
            return std::unexpected(r.error());
        }
        return {};
    }

    std::expected<int, std::string> migrate() override {
        // The advisory lock lasts until the transaction ends, so a second instance blocks until
        // the first has committed or rolled back. Instances using different numbers here would not
        // wait for each other.
        return apply_migrations(*this, postgres_schema(), "SELECT pg_advisory_xact_lock(7213455)");
    }

private:
    struct Held {
        PostgresDb* db = nullptr;
        PGconn* conn = nullptr;
    };
    static thread_local Held t_held;

    struct Lease {
        PostgresDb& db;
        PGconn* conn;
        bool owned;
        // owned is false inside this thread's transaction: the lease borrows that connection and
        // its destructor leaves it alone. Taking a second one there would run the statement
        // outside the transaction, and could wait for ever once transactions hold the whole pool.
        explicit Lease(PostgresDb& d) : db(d), conn(nullptr), owned(t_held.db != &d) {
            if (!owned) {
                conn = t_held.conn;
                return;
            }
            std::unique_lock lock(db.m_mutex);
            db.m_has_free.wait(lock, [&] { return !db.m_free.empty(); });
            conn = db.m_free.back();
            db.m_free.pop_back();
        }
        ~Lease() {
            if (!owned) return;
            {
                std::lock_guard lock(db.m_mutex);
                db.m_free.push_back(conn);
            }
            db.m_has_free.notify_one();
        }
    };

    using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

    std::expected<Result, std::string> run(PGconn* conn, std::string_view sql, const std::vector<DbValue>& params) {
        // A connection the server dropped (a restart, a fail-over) is opened again once.
        if (PQstatus(conn) != CONNECTION_OK) PQreset(conn);
        // Owns the text that the pointers in values refer to. Sized up front, because growth could
        // move the strings and leave those pointers dangling.
        std::vector<std::string> text(params.size());
        std::vector<const char*> values(params.size());
        std::vector<int> lengths(params.size()), formats(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const DbValue& v = params[i];
            if (std::holds_alternative<std::nullptr_t>(v)) {
                values[i] = nullptr;
                continue;
            }
            if (auto* n = std::get_if<int64_t>(&v))
                text[i] = std::to_string(*n);
            else if (auto* f = std::get_if<double>(&v)) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.17g", *f);
                text[i] = buf;
            } else if (auto* t = std::get_if<std::string>(&v))
                text[i] = *t;
            else if (auto* b = std::get_if<Blob>(&v)) {
                text[i] = b->bytes;
                // Binary format: the bytes go as they are, zero bytes included, where a text
                // parameter ends at its first zero.
                formats[i] = 1;
            }
            values[i] = text[i].data();
            lengths[i] = static_cast<int>(text[i].size());
        }
        std::string statement = numbered(sql);
        // No parameter types are given, so the server infers them from the statement. PQexecParams
        // accepts one command per call, so a string holding several statements fails.
        Result res(PQexecParams(conn, statement.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                lengths.data(), formats.data(), 0),
                   &PQclear);
        auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return std::unexpected(error_of(conn, res.get()));
        return res;
    }

    std::vector<PGconn*> m_all;
    std::mutex m_mutex;
    std::condition_variable m_has_free;
    std::vector<PGconn*> m_free;
    std::string m_url, m_password;
};

thread_local PostgresDb::Held PostgresDb::t_held;

PGconn* connect(const std::string& url, const std::string& password, std::string& error) {
    // With expand_dbname set to 1, the URL passed as dbname is split into its parts. The password
    // is an entry of its own, and a null value counts as not given.
    const char* keys[] = {"dbname", "password", "application_name", nullptr};
    const char* values[] = {url.c_str(), password.empty() ? nullptr : password.c_str(), "quvera-cloud", nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
        while (!error.empty() && error.back() == '\n') error.pop_back();
        PQfinish(conn);
        return nullptr;
    }
    // Notices (an index that already exists, ...) are not the service's output.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return conn;
}

}  // namespace

std::expected<std::unique_ptr<Db>, std::string> open_postgres(const std::string& url, const std::string& password) {
    std::vector<PGconn*> conns;
    for (size_t i = 0; i < kPoolSize; ++i) {
        std::string error;
        PGconn* c = connect(url, password, error);
        if (!c) {
            // All or nothing: if the fifth of eight fails, the four already open are closed here,
            // since no PostgresDb exists yet to own them.
            for (PGconn* done : conns) PQfinish(done);
            return std::unexpected("cannot reach the database: " + error);
        }
        conns.push_back(c);
    }
    return std::unique_ptr<Db>(new PostgresDb(std::move(conns), url, password));
}

}  // namespace qvc
