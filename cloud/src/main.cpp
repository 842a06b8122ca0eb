// quvera-cloud: serve, or run one operator command.
#include <csignal>
#include <iostream>
#include <thread>

#include "operator.h"
#include "options.h"
#include "service.h"

// Exit codes tell a caller what went wrong: 2 for a command line that does not parse, 1 for a
// service that cannot start, 0 for a stop that was asked for.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto inv = qvc::parse_command_line(args);
    if (!inv) {
        std::cerr << "quvera-cloud: " << inv.error() << "\n";
        return 2;
    }
    if (std::holds_alternative<qvc::Help>(inv->command)) {
        std::cout << qvc::usage_text();
        return 0;
    }
    if (!std::holds_alternative<qvc::ServeOptions>(inv->command))
        return qvc::run_operator_command(*inv, std::cin, std::cout, std::cerr);

    // Stop cleanly on SIGINT / SIGTERM: the signals are taken by a waiting thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before Service::create so that threads started from here on inherit the mask. A
    // thread with SIGTERM unblocked could receive it with the default action, which ends the
    // process without stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection whose peer has gone raises SIGPIPE, which kills the process by
    // default; ignored, the write returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    const auto& options = std::get<qvc::ServeOptions>(inv->command);
    auto service = qvc::Service::create(options, qvc::system_clock());
    if (!service) {
        std::cerr << "quvera-cloud: " << service.error() << "\n";
        return 1;
    }
    auto port = (*service)->bind();
    if (!port) {
        std::cerr << "quvera-cloud: " << port.error() << "\n";
        return 1;
    }
    // Comes after bind() because with --port 0 the port is not known earlier; std::endl flushes,
    // so a parent reading a pipe gets the line at once.
    std::cout << "QUVERA_CLOUD_URL=" << (*service)->base_url() << std::endl;
    if ((*service)->context().upstream.base_url.empty())
        std::cerr << "quvera-cloud: no upstream configured; official models answer 503\n";

    qvc::Service* svc = service->get();
    std::thread waiter([&signals, svc] {
        int sig = 0;
        sigwait(&signals, &sig);
        svc->stop();
    });
    svc->run();
    // run() returns only after stop(); the waiter has called it and is finishing.
    waiter.join();
    return 0;
}
