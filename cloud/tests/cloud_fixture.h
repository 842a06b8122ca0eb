/*
 * Lets a test reach a running service over HTTP and, through its context, from inside the same
 * process. A test calls start() first; it creates the service, binds a port and begins serving,
 * and only then do client(), ctx(), add_user() and token_for() work. The test and the service
 * share the data folder and the clock, so files written to dir and calls to clock.advance() affect
 * the running service.
 */
#pragma once
// A real quvera-cloud on a loopback port, with its own data folder and a clock the test
// moves by hand.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "service.h"

namespace qvc::test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvcloud-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error code does not throw on a failed removal, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class CloudTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (svc) svc->stop();
  }

  // Starts the service; `tweak` may change the options (upstream, limits) first.
  void start(const std::function<void(ServeOptions&)>& tweak = {}) {
    ServeOptions o;
    // Port 0 lets the system pick a free one; bind() returns the real number.
    o.port = 0;
    o.data_dir = dir.path;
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
    // A failed request gives null, and an unreadable body gives a discarded value, so neither
    // throws here.
    if (!r) return nlohmann::json();
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  // Declared before svc, so the folder and the clock outlive the service when members are
  // destroyed in reverse order.
  TempDir dir;
  ManualClock clock{1'750'000'000'000};
  std::unique_ptr<Service> svc;
  int port = 0;
};

}  // namespace qvc::test
