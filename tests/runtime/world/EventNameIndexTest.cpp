#include "runtime/world/EventNameIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace {

// Thousands of names, many given twice, against a std::map doing the same: a later id replaces
// the earlier one, every name is found after the table grew many times, others are not; a copy
// keeps its own names after the original is cleared.
TEST(EventNameIndex, AgreesWithAMapThroughGrowthAndCopies) {
    EventNameIndex index;
    std::map<std::string, std::int32_t> model;
    for (std::int32_t i = 0; i < 5000; ++i) {
        const std::string name = "Event " + std::to_string(i % 3700) + " イベント";
        index[name] = i;
        model[name] = i;
    }
    index[""] = 77;
    model[""] = 77;
    ASSERT_EQ(index.size(), model.size());
    const EventNameIndex copy = index;
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find("Event 1 イベント"), index.end());
    for (const auto& [name, id] : model) {
        const auto it = copy.find(name);
        ASSERT_NE(it, copy.end()) << name;
        EXPECT_EQ(it->second, id) << name;
        EXPECT_EQ(copy.at(name), id) << name;
    }
    EXPECT_EQ(copy.find("Event 3700 イベント"), copy.end());
    EXPECT_EQ(copy.find("Event 1"), copy.end());
    EXPECT_THROW(copy.at("Wall"), std::out_of_range);
}

}  // namespace
