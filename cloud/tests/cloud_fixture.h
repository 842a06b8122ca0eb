#pragma once
// A real quvera-cloud on a loopback port, with its own data folder and a clock the test
// moves by hand.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "service.h"

namespace qvc::test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvcloud-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// With QV_CLOUD_TEST_PG_HOST set (cloud/tests/with-postgres.sh), every test gets a database
// of its own on that PostgreSQL server instead of SQLite in its data folder.
struct TestDatabase {
    std::string name;
    DatabaseOptions options;

    static bool wanted() { return std::getenv("QV_CLOUD_TEST_PG_HOST") != nullptr; }
    static std::string url(const std::string& db) {
        return std::string("postgresql:///") + db + "?host=" + std::getenv("QV_CLOUD_TEST_PG_HOST") +
               "&user=" + std::getenv("QV_CLOUD_TEST_PG_USER");
    }
    static bool admin(const std::string& sql) {
        std::string conninfo = url("postgres");
        const char* keys[] = {"dbname", "password", nullptr};
        const char* values[] = {conninfo.c_str(), std::getenv("QV_CLOUD_TEST_PG_PASSWORD"), nullptr};
        PGconn* c = PQconnectdbParams(keys, values, 1);
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!ok) ADD_FAILURE() << PQerrorMessage(c);
            PQclear(r);
        } else {
            ADD_FAILURE() << PQerrorMessage(c);
        }
        PQfinish(c);
        return ok;
    }
    void create() {
        static std::mt19937_64 rng{std::random_device{}()};
        name = "qvt_" + std::to_string(rng() % 1'000'000'000'000ULL);
        ASSERT_TRUE(admin("CREATE DATABASE " + name));
        options.url = url(name);
        options.password_env = "QV_CLOUD_TEST_PG_PASSWORD";
    }
    ~TestDatabase() {
        if (!name.empty()) admin("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
};

class CloudTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (svc) svc->stop();
    }

    // The storage options of this test: SQLite in the data folder, or its own PostgreSQL database.
    DatabaseOptions database() {
        if (!TestDatabase::wanted()) return {};
        if (db_handle.name.empty()) db_handle.create();
        return db_handle.options;
    }

    // Starts the service; `tweak` may change the options (upstream, limits) first.
    void start(const std::function<void(ServeOptions&)>& tweak = {}) {
        ServeOptions o;
        o.port = 0;
        o.data_dir = dir.path;
        o.database = database();
        if (tweak) tweak(o);
        auto created = Service::create(o, clock.clock());
        ASSERT_TRUE(created) << created.error();
        svc = std::move(*created);
        auto p = svc->bind();
        ASSERT_TRUE(p) << p.error();
        port = *p;
        svc->start();
    }

    Context& ctx() { return svc->context(); }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(40);
        return c;
    }

    User add_user(const std::string& email, const std::string& name = "测试用户", int64_t points = 1000,
                  const std::string& password = "correct horse") {
        auto u = ctx().accounts->add_user(email, name, password, points);
        EXPECT_TRUE(u) << u.error();
        return u.value_or(User{});
    }

    std::string token_for(const User& u) { return ctx().accounts->issue_token(u.id, TokenKind::Api).value(); }

    static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

    static nlohmann::json body(const httplib::Result& r) {
        if (!r) return nlohmann::json();
        return nlohmann::json::parse(r->body, nullptr, false);
    }

    TestDatabase db_handle;  // dropped after the service has stopped (members end in reverse order)
    TempDir dir;
    ManualClock clock{1'750'000'000'000};
    std::unique_ptr<Service> svc;
    int port = 0;
};

}  // namespace qvc::test
