#include "bridge/catalogue_json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qv {
namespace {

// The Page keeps the catalogue it was written against in page/src/host/commands.json, and its own
// tests hold the typed command map to that file: a command added here without it fails here.
TEST(CatalogueJson, MatchesThePagesCopy) {
#ifndef QV_COMMANDS_JSON
    GTEST_SKIP() << "the Page's copy is checked on the build machine";
#else
    std::ifstream in(QV_COMMANDS_JSON);
    ASSERT_TRUE(in) << "cannot read " << QV_COMMANDS_JSON;
    std::stringstream text;
    text << in.rdbuf();
    Json pages = Json::parse(text.str());
    EXPECT_EQ(pages, catalogue_json()) << "the command catalogue changed: run `build/bin/quvera-catalogue > "
                                          "page/src/host/commands.json` and update page/src/host/commands.ts";
#endif
}

TEST(CatalogueJson, WritesTypesDefaultsAndRecords) {
    Json all = catalogue_json();
    auto find = [&](std::string_view name) {
        for (const auto& c : all)
            if (c["name"] == name) return c;
        return Json();
    };
    EXPECT_EQ(find("fs_read"), Json::parse(R"({"name":"fs_read","runs":"sync","args":[
        {"name":"path","type":"path","required":true},
        {"name":"maxBytes","type":"u64","required":false,"default":2097152}]})"));
    EXPECT_EQ(find("smart_root")["runs"], "async");
    const Json shell = find("shell_run")["args"][0];
    EXPECT_EQ(shell["type"], "record");
    EXPECT_EQ(shell["fields"][1], Json::parse(R"({"name":"args","type":"string_list","required":false,"default":[]})"));
}

}  // namespace
}  // namespace qv
