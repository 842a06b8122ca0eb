#include "app/task_runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/strand.h"

namespace {

// A task that throws on a worker thread (a handler meeting a value of the wrong type) used to
// take the whole program down with std::terminate; the runtime and the strands go on.
TEST(TaskRuntime, AThrowingTaskEndsNeitherTheWorkerNorTheProgram) {
    qv::TaskRuntime runtime(1);
    qv::Strand strand(runtime);
    struct Case {
        const char* name;
        std::function<void()> throws;
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("bad manifest"); }},
        {"anything else", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        runtime.spawn(c.throws);
        std::promise<void> after_runtime;
        runtime.spawn([&] { after_runtime.set_value(); });
        EXPECT_EQ(after_runtime.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;

        strand.post(c.throws);
        std::promise<void> after_strand;
        strand.post([&] { after_strand.set_value(); });
        EXPECT_EQ(after_strand.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    }
}

}  // namespace
