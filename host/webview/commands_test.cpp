#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bridge/catalogue.h"
#include "bridge/dispatcher.h"

namespace qv {
namespace {

// The table the program runs with: every command the Page may call has a handler, and
// no handler answers to a name the catalogue does not hold.
TEST(AllCommands, MatchTheCatalogueBothWays) {
    CommandTable table = all_commands();
    std::set<std::string> missing;
    for (const auto& spec : catalogue())
        if (!table.find(spec.name)) missing.insert(std::string(spec.name));
    EXPECT_TRUE(missing.empty()) << "no handler for: " << testing::PrintToString(missing);
    for (auto name : table.names()) EXPECT_NE(find_command(name), nullptr) << name;
}

}  // namespace
}  // namespace qv
