// The start-up's one call plugs every built command module into the dispatcher.
#include <gtest/gtest.h>

#include <map>

#include "runtime/data/Game_Variables.h"
#include "runtime/script/CommandModules.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

// The handler slots and both link structures outlive the test, so it puts back what it found for
// the tests that run after it.
TEST(CommandModulesTest, EveryModuleIsPluggedInByOneCall) {
    const std::int32_t codes[] = {101, 102, 106, 111, 121, 123, 125, 126,
                                  140, 141, 170, 210, 250, 251, 252, 300};
    std::map<std::int32_t, CommandHandler> before;
    // SetCommandHandler returns the handler it replaces, so one pass saves and empties each slot;
    // a handler left from earlier would satisfy the checks below without the install.
    for (std::int32_t code : codes) before[code] = SetCommandHandler(code, nullptr);
    // Held by value, so later changes to the live links don't reach the saved ones.
    const InterpreterLinks links = GetInterpreterLinks();
    const VariableStoreLinks storeLinks = GetVariableStoreLinks();

    InstallCommandModules();
    // EXPECT, unlike ASSERT, goes on after a failure, so the restore at the end still runs.
    for (std::int32_t code : codes) EXPECT_NE(GetCommandHandler(code), nullptr) << code;
    EXPECT_NE(GetInterpreterLinks().evaluateInput, nullptr);
    EXPECT_NE(GetInterpreterLinks().getLineInputText, nullptr);
    EXPECT_NE(GetVariableStoreLinks().getSystemVariable, nullptr);
    EXPECT_NE(GetVariableStoreLinks().setSystemString, nullptr);
    // A second call changes nothing.
    const CommandHandler message = GetCommandHandler(101);
    InstallCommandModules();
    EXPECT_EQ(GetCommandHandler(101), message);

    // A slot that was empty at the start gets its null back.
    for (const auto& [code, handler] : before) SetCommandHandler(code, handler);
    GetInterpreterLinks() = links;
    GetVariableStoreLinks() = storeLinks;
}

}  // namespace
