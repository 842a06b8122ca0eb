/*
 * Carries out a single operator command and turns its outcome into an exit code. The crypto
 * library and the database are opened first; then a chain of tests on the command variant finds
 * the alternative held and runs it through Accounts, Plugins or, for a notice, a direct insert.
 * Each branch writes its result to out or its error to err and returns. So 0 means done, 1 a
 * failure on the way, and 2 a command that is not an operator's.
 */
#include "operator.h"

#include <iostream>

#include "accounts.h"
#include "crypto.h"
#include "plugins.h"
#include "service.h"

namespace qvc {

namespace {

// Takes one line, without a prompt. getline drops the newline, and the carriage return of a CRLF
// line is dropped here, so "secret\r\n" yields "secret". Empty input yields an empty string, which
// is passed on to add_user() as it is.
std::string read_password(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int run_operator_command(const Invocation& inv, std::istream& password_in, std::ostream& out, std::ostream& err) {
    if (!crypto_init()) {
        err << "libsodium failed to start\n";
        return 1;
    }
    auto db = open_data(inv.data_dir, inv.database);
    if (!db) {
        err << "cannot open the data folder: " << db.error() << "\n";
        return 1;
    }
    // Has no step of its own: a successful open_data() above is all the work this command asks
    // for.
    if (std::holds_alternative<Migrate>(inv.command)) {
        out << "schema is up to date\n";
        return 0;
    }
    Clock clock = system_clock();
    Accounts accounts(**db, clock);
    Plugins plugins(**db, inv.data_dir / "plugins");

    if (auto* add = std::get_if<UserAdd>(&inv.command)) {
        std::string password = read_password(password_in);
        auto user = accounts.add_user(add->email, add->name, password, add->points);
        if (!user) {
            err << "user add: " << user.error() << "\n";
            return 1;
        }
        out << "added " << user->email << " (" << user->name << "), " << user->points << " points\n";
        return 0;
    }
    // The account is looked up first because set_points() works on the id, while the operator
    // knows only the email.
    if (auto* pts = std::get_if<UserPoints>(&inv.command)) {
        auto user = accounts.find_by_email(pts->email);
        if (!user) {
            err << "user points: no account " << pts->email << "\n";
            return 1;
        }
        if (auto r = accounts.set_points(user->id, pts->points); !r) {
            err << "user points: " << r.error() << "\n";
            return 1;
        }
        out << user->email << " now has " << pts->points << " points\n";
        return 0;
    }
    if (std::holds_alternative<PluginList>(inv.command)) {
        auto all = plugins.all();
        if (!all) {
            err << "plugin list: " << all.error() << "\n";
            return 1;
        }
        for (const auto& p : *all)
            out << p.id << "\t" << p.status << "\t" << p.title << "\t" << p.publisher << "\t" << p.file_name << " ("
                << p.file_size << " B)\t" << (inv.data_dir / "plugins" / p.id / "package").string() << "\n";
        return 0;
    }
    if (auto* review = std::get_if<PluginReview>(&inv.command)) {
        // One command type serves both verdicts. The new status overwrites whatever was there, so
        // an approved plugin can be rejected later and the other way round; an unknown id comes
        // back as an error.
        if (auto r = plugins.set_status(review->id, review->approve ? "approved" : "rejected"); !r) {
            err << "plugin: " << r.error() << "\n";
            return 1;
        }
        out << review->id << (review->approve ? " approved\n" : " rejected\n");
        return 0;
    }
    if (auto* note = std::get_if<Notify>(&inv.command)) {
        // Stays NULL in the row when no email was given, so the notice names no account. A given
        // email that matches nobody ends the command before the insert, rather than leaving a
        // notice with a NULL owner.
        DbValue owner = nullptr;
        if (!note->email.empty()) {
            auto user = accounts.find_by_email(note->email);
            if (!user) {
                err << "notify: no account " << note->email << "\n";
                return 1;
            }
            owner = user->id;
        }
        std::string id = "n_" + random_hex(8);
        auto r = (*db)->exec(
            "INSERT INTO notifications (id, user_id, type, title, body, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {id, owner, note->type, note->title, note->body, clock()});
        if (!r) {
            err << "notify: " << r.error() << "\n";
            return 1;
        }
        out << "notification " << id << " added\n";
        return 0;
    }
    // Reached with ServeOptions or Help in the variant; main() deals with both before calling, so
    // this answers other callers.
    err << "not an operator command\n";
    return 2;
}

}  // namespace qvc
